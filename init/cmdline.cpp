// The saved and parse copies of the command line, and the option passes.
#include <vorna/start.h>

char *saved_command_line;
unsigned int saved_command_line_len;

void setup_command_line(char *command_line)
{
	// Stand-in: no boot memory for exact-size copies yet; the architecture's
	// buffer stands in for the saved copy.
	saved_command_line = command_line;
	saved_command_line_len = 0;
	while (command_line[saved_command_line_len])
		saved_command_line_len++;
}

void parse_early_param()
{
	// Stand-in: no boot-option table yet; early options are not interpreted.
}

void parse_boot_args(char *command_line)
{
	// Stand-in: no boot-option or parameter tables yet; words are not interpreted.
	(void)command_line;
}
