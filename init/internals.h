// What the files of start-up share among themselves (and with their tests, which
// include this file by path).
#pragma once

#include <vorna/init.h>
#include <vorna/list.h>
#include <vorna/types.h>

// Start-up's own state.
extern bool early_irqs_disabled;
// The stack-protector guard the compiler's checks read; set from init_task's canary.
extern unsigned long __stack_chk_guard;
[[noreturn]] void rest_init();

// The first program's arguments and environment, built by the option passes;
// the report of words that did not fit names the vector and the word.
constexpr int MAX_INIT_ARGS = 32;
constexpr int MAX_INIT_ENVS = 32;
extern const char *init_argv[MAX_INIT_ARGS + 2];
extern const char *init_envp[MAX_INIT_ENVS + 2];
extern const char *rdinit_program;
extern const char *init_program;
extern const char *init_args_overflow;
extern const char *init_args_overflow_word;

// Handlers that the passes give to parse_args.
int do_early_param(char *param, char *val, const char *doing, void *arg);
int unknown_bootoption(char *param, char *val, const char *doing, void *arg);
int set_init_arg(char *param, char *val, const char *doing, void *arg);
int ignore_unknown_bootoption(char *param, char *val, const char *doing, void *arg);
void repair_env_string(char *param, char *val);

// Initcalls named by "initcall_blacklist=" are not run.
struct blacklist_entry {
	list_head next;
	char *buf;
};
extern list_head initcall_blacklist_entries;

// "initcall_debug": name and time every initcall.
extern bool initcall_debug;
bool initcall_blacklisted(initcall_t fn);
// Runs fn unless it is blacklisted (-EPERM); repairs a preemption count or an
// interrupt state that fn left changed.
int do_one_initcall(initcall_t fn);

// Starts the init program in the calling task: a negative error, or no return
// to the caller's plan (the task continues in the program).
int run_init_process(const char *init_filename);
// The same, reporting a program that exists but cannot be executed.
int try_to_run_init_process(const char *init_filename);

// Mounts the real root file system and makes it process 1's root.
void prepare_namespace();

// Boot-configuration trailer at the end of an initial RAM disk.
constexpr u32 BOOTCONFIG_SIZE_MAX = 32767;
enum class bootconfig_result { none, stripped, too_big, beyond_initrd, bad_checksum };
bootconfig_result bootconfig_find(const u8 *start, const u8 *end, const u8 **data, u32 *size);
void setup_boot_config();

// Root mount options: "root=" (at most 63 characters; empty when not given),
// "rootfstype=" (comma-separated types, or null), "rootflags=" (the option text
// of every root mount attempt, or null), the mount flags (bit 0 read-only, bit
// 15 silent while probing), "rootdelay=", "rootwait" (0: do not wait; -1: wait
// without limit; else milliseconds), "noinitrd" (clears initrd_enabled) and the
// 1 KiB block at which a RAM-disk image starts inside its source.
extern char root_device_name[64];
extern const char *root_fs_type_list;
extern const char *root_mount_options;
extern u32 root_mnt_flags;
extern unsigned int root_delay_secs;
extern int root_wait_ms;
extern int initrd_enabled;
extern int ramdisk_start_block;

// "initramfs_async=": unpack the initial RAM file system in the background.
extern bool unpack_async;
// "retain_initrd": keep the RAM disk's memory after unpacking it.
extern int keep_initrd;
