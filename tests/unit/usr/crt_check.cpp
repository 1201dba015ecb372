// Process entry as a program sees it: prints argc, argv and the environment
// entry VORNA_CHECK, one per line, and exits with 40 + argc through main's return.
#include <string.h>
#include <unistd.h>

namespace {

void put(const char *s)
{
	write(1, s, strlen(s));
	write(1, "\n", 1);
}

}

int main(int argc, char **argv)
{
	char count[2] = {static_cast<char>('0' + argc % 10), '\0'};

	put(count);
	for (int i = 0; i < argc; i++)
		put(argv[i]);
	if (argv[argc])
		put("argv is not null-terminated");
	for (char **e = environ; *e; e++)
		if (!strncmp(*e, "VORNA_CHECK=", 12))
			put(*e);
	return 40 + argc;
}
