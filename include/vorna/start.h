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
extern bool early_irqs_disabled;
extern unsigned long __stack_chk_guard;

constexpr int MAX_INIT_ARGS = 32;
constexpr int MAX_INIT_ENVS = 32;
extern const char *init_argv[MAX_INIT_ARGS + 2];
extern const char *init_envp[MAX_INIT_ENVS + 2];
extern const char *rdinit_program;
extern const char *init_program;
extern const char *init_args_overflow;
extern const char *init_args_overflow_word;

extern "C" [[noreturn]] void start_kernel();
[[noreturn]] void rest_init();

// Boot-configuration trailer at the end of an initial RAM disk.
constexpr u32 BOOTCONFIG_SIZE_MAX = 32767;
enum class bootconfig_result { none, stripped, too_big, beyond_initrd, bad_checksum };
bootconfig_result bootconfig_find(const u8 *start, const u8 *end, const u8 **data, u32 *size);
void setup_boot_config();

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

// Handlers that the passes give to parse_args.
int do_early_param(char *param, char *val, const char *doing, void *arg);
int unknown_bootoption(char *param, char *val, const char *doing, void *arg);
int set_init_arg(char *param, char *val, const char *doing, void *arg);
int ignore_unknown_bootoption(char *param, char *val, const char *doing, void *arg);
void repair_env_string(char *param, char *val);
