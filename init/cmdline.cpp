// The saved and parse copies of the command line, and the option passes.
#include <vorna/init.h>
#include <vorna/printk.h>
#include <vorna/start.h>
#include <vorna/string.h>

char *saved_command_line;
unsigned int saved_command_line_len;

static char early_command_line[4096];
static char param_command_line[4096];
static bool early_params_done;

void setup_command_line(char *command_line)
{
	// Stand-in: no boot memory for exact-size copies yet; the architecture's
	// buffer stands in for the saved copy.
	saved_command_line = command_line;
	saved_command_line_len = static_cast<unsigned int>(strlen(command_line));
}

// Option names compare with "-" and "_" equal.
static bool option_name_eq(const char *a, const char *b, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		char x = a[i] == '-' ? '_' : a[i];
		char y = b[i] == '-' ? '_' : b[i];
		if (x != y)
			return false;
	}
	return true;
}

// Calls every handler whose option matches the word. A name ending in "=" takes
// the text after it; other names match the whole word and get the value, if any.
static bool run_boot_options(char *word, bool early)
{
	bool handled = false;
	char *eq = strchr(word, '=');
	size_t name_len = eq ? static_cast<size_t>(eq - word) : strlen(word);

	for (const boot_option *p = __setup_start; p < __setup_end; p++) {
		if (!!p->early != early)
			continue;
		size_t n = strlen(p->name);
		bool takes_value = n && p->name[n - 1] == '=';
		if (takes_value) {
			if (!eq || name_len != n - 1 || !option_name_eq(word, p->name, n - 1))
				continue;
			handled |= p->handler(eq + 1) != 0 || !early;
		} else {
			if (name_len != n || !option_name_eq(word, p->name, n))
				continue;
			if (p->handler(eq ? eq + 1 : nullptr) && early)
				pr_warn("Malformed early option '%.*s'\n", static_cast<int>(name_len), word);
			handled = true;
		}
	}
	return handled;
}

// Stand-in: words are split at blanks only; quoting and the built-in parameter
// table come with the full command-line parser.
static void for_each_word(char *line, bool early)
{
	char *p = line;

	while (*p) {
		while (*p == ' ')
			p++;
		if (!*p)
			break;
		char *word = p;
		while (*p && *p != ' ')
			p++;
		if (*p)
			*p++ = '\0';
		if (!strcmp(word, "--"))
			break;
		run_boot_options(word, early);
	}
}

void parse_early_param()
{
	if (early_params_done)
		return;
	size_t n = strnlen(saved_command_line ? saved_command_line : "", sizeof(early_command_line) - 1);
	memcpy(early_command_line, saved_command_line ? saved_command_line : "", n);
	early_command_line[n] = '\0';
	for_each_word(early_command_line, true);
	early_params_done = true;
}

void parse_boot_args(char *command_line)
{
	// Stand-in: words reach boot options only; nothing is handed to the init program yet.
	// Handlers may keep pointers into the words, so the pass cuts its own copy.
	size_t n = strnlen(command_line, sizeof(param_command_line) - 1);
	memcpy(param_command_line, command_line, n);
	param_command_line[n] = '\0';
	for_each_word(param_command_line, false);
}
