// The kernel log: message levels and the printing entry points.
#pragma once

#include <stdarg.h>
#include <vorna/compiler.h>
#include <vorna/types.h>

struct dev_printk_info;

#define KERN_SOH "\001"
#define KERN_EMERG KERN_SOH "0"
#define KERN_ALERT KERN_SOH "1"
#define KERN_CRIT KERN_SOH "2"
#define KERN_ERR KERN_SOH "3"
#define KERN_WARNING KERN_SOH "4"
#define KERN_NOTICE KERN_SOH "5"
#define KERN_INFO KERN_SOH "6"
#define KERN_DEBUG KERN_SOH "7"
#define KERN_DEFAULT ""
#define KERN_CONT KERN_SOH "c"

#define KERN_SOH_ASCII '\001'

#define LOGLEVEL_SCHED (-2)	// a caller that must not drive the consoles
#define LOGLEVEL_DEFAULT (-1)
#define LOGLEVEL_EMERG 0
#define LOGLEVEL_ALERT 1
#define LOGLEVEL_CRIT 2
#define LOGLEVEL_ERR 3
#define LOGLEVEL_WARNING 4
#define LOGLEVEL_NOTICE 5
#define LOGLEVEL_INFO 6
#define LOGLEVEL_DEBUG 7

// The console log levels: console_loglevel, default_message_loglevel,
// minimum_console_loglevel and default_console_loglevel.
extern int console_printk[4];
#define console_loglevel (console_printk[0])
#define default_message_loglevel (console_printk[1])
#define minimum_console_loglevel (console_printk[2])
#define default_console_loglevel (console_printk[3])

constexpr int CONSOLE_LOGLEVEL_DEFAULT = 7;
constexpr int MESSAGE_LOGLEVEL_DEFAULT = 4;
constexpr int CONSOLE_LOGLEVEL_MIN = 1;
constexpr int CONSOLE_LOGLEVEL_QUIET = 4;	// "quiet"
constexpr int CONSOLE_LOGLEVEL_DEBUG = 10;	// "debug"
constexpr int CONSOLE_LOGLEVEL_MOTORMOUTH = 15;	// everything, for oopses and debugging

extern bool console_no_auto_verbose;
extern int suppress_printk;

// Print everything from now on (oopses, panics).
static inline void console_verbose()
{
	if (console_loglevel && !console_no_auto_verbose)
		console_loglevel = CONSOLE_LOGLEVEL_MOTORMOUTH;
}

__printf(1, 2) int _printk(const char *fmt, ...);
__printf(1, 0) int vprintk(const char *fmt, va_list args);
__printf(1, 0) int vprintk_default(const char *fmt, va_list args);
__printf(4, 0) int vprintk_emit(int facility, int level, const dev_printk_info *dev_info,
				const char *fmt, va_list args);
__printf(4, 0) int vprintk_store(int facility, int level, const dev_printk_info *dev_info,
				 const char *fmt, va_list args);
__printf(1, 2) int _printk_deferred(const char *fmt, ...);

u16 printk_parse_prefix(const char *text, int *level, u8 *flags);
__printf(5, 0) u16 printk_sprint(char *text, u16 size, int facility, u8 *flags, const char *fmt,
				 va_list args);

void printk_trigger_flush();
void wake_up_klogd();
void defer_console_output();
void __wake_up_klogd(int val);

void printk_force_console_enter();
void printk_force_console_exit();
bool is_printk_force_console();

// Sections in which console output is deferred to interrupt work instead of
// being printed by the caller.
void __printk_safe_enter();
void __printk_safe_exit();
void __printk_deferred_enter();
void __printk_deferred_exit();

// A CPU-wide reentrant ownership that keeps the lines of a multi-line dump
// from interleaving with another CPU's.
int __printk_cpu_sync_try_get();
void __printk_cpu_sync_wait();
void __printk_cpu_sync_put();
bool is_printk_cpu_sync_owner();

#define printk(fmt, ...) _printk(fmt, ##__VA_ARGS__)
#define printk_deferred(fmt, ...) _printk_deferred(fmt, ##__VA_ARGS__)

#define printk_once(fmt, ...) ({                       \
	static bool __print_once;                       \
	bool __ret_print_once = !__print_once;          \
	if (!__print_once) {                            \
		__print_once = true;                    \
		printk(fmt, ##__VA_ARGS__);             \
	}                                               \
	unlikely(__ret_print_once); })

// A file may define pr_fmt before including this header to prefix its messages.
#ifndef pr_fmt
#define pr_fmt(fmt) fmt
#endif

#define pr_emerg(fmt, ...) printk(KERN_EMERG pr_fmt(fmt), ##__VA_ARGS__)
#define pr_alert(fmt, ...) printk(KERN_ALERT pr_fmt(fmt), ##__VA_ARGS__)
#define pr_crit(fmt, ...) printk(KERN_CRIT pr_fmt(fmt), ##__VA_ARGS__)
#define pr_err(fmt, ...) printk(KERN_ERR pr_fmt(fmt), ##__VA_ARGS__)
#define pr_warn(fmt, ...) printk(KERN_WARNING pr_fmt(fmt), ##__VA_ARGS__)
#define pr_notice(fmt, ...) printk(KERN_NOTICE pr_fmt(fmt), ##__VA_ARGS__)
#define pr_info(fmt, ...) printk(KERN_INFO pr_fmt(fmt), ##__VA_ARGS__)
#define pr_cont(fmt, ...) printk(KERN_CONT fmt, ##__VA_ARGS__)
#define pr_debug(fmt, ...) do { } while (0)

#define pr_err_once(fmt, ...) printk_once(KERN_ERR pr_fmt(fmt), ##__VA_ARGS__)
#define pr_warn_once(fmt, ...) printk_once(KERN_WARNING pr_fmt(fmt), ##__VA_ARGS__)
#define pr_info_once(fmt, ...) printk_once(KERN_INFO pr_fmt(fmt), ##__VA_ARGS__)

// The log buffer: set up once during start-up, after the command line was parsed.
void setup_log_buf(int early);
void log_buf_len_update(u64 size);
void print_log_buf_usage_stats();


// The current task's identity and stack trace, in the log.
void dump_stack();
void dump_stack_lvl(const char *log_lvl);
void dump_stack_print_info(const char *log_lvl);
// Text printed as "Hardware name:" with every stack dump.
__printf(1, 2) void dump_stack_set_arch_desc(const char *fmt, ...);
void show_regs_print_info(const char *log_lvl);
// The stack and call trace of a task (null: the caller), from sp when given.
struct task_struct;
void show_stack(task_struct *task, unsigned long *sp, const char *loglvl);
