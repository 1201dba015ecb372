#include <vorna/random.h>

void random_init_early(const char *command_line)
{
	// Stand-in: no entropy pool yet.
	(void)command_line;
}

void random_init()
{
	// Stand-in: no entropy pool yet.
}

u32 get_random_u32()
{
	// Stand-in: no entropy pool yet; callers get 0.
	return 0;
}
