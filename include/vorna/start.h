// Start-up state shared with the rest of the kernel.
#pragma once

#include <vorna/types.h>

enum system_states {
	SYSTEM_BOOTING = 0,
	SYSTEM_SCHEDULING = 1,
	SYSTEM_FREEING_INITMEM = 2,
	SYSTEM_RUNNING = 3,
	SYSTEM_HALT = 4,
	SYSTEM_POWER_OFF = 5,
	SYSTEM_RESTART = 6,
};

extern int system_state;

extern "C" [[noreturn]] void start_kernel();

// The boot command line and the copies that start-up builds from it.
extern char boot_cmdline[];
extern char *saved_cmdline;
extern unsigned int saved_cmdline_len;
// The saved copy of boot_cmdline and the parse copy of the architecture's line.
void setup_command_line(char *command_line);
// The early option pass; only the first call runs it.
void parse_early_param();
void parse_early_options(char *cmdline);
// The ordinary pass over the parse copy, the report of words handed to the
// first program, and the pass over the words after "--".
void parse_boot_args();
