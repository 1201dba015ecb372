// Stopping the kernel on unrecoverable errors, warnings that let it go on, and
// the taint mask that says how far later reports can be trusted.
#pragma once

#include <stdarg.h>
#include <vorna/atomic.h>
#include <vorna/compiler.h>
#include <vorna/types.h>

struct pt_regs;
struct atomic_notifier_chain;

[[noreturn]] __printf(1, 2) void panic(const char *fmt, ...);
[[noreturn]] __printf(1, 0) void vpanic(const char *fmt, va_list args);
void nmi_panic(pt_regs *regs, const char *msg);
[[noreturn]] void panic_smp_self_stop();
[[noreturn]] void nmi_panic_self_stop(pt_regs *regs);
void crash_smp_send_stop();

// Which CPU, if any, is handling a panic: claimed once, by compare-and-exchange.
constexpr int PANIC_CPU_INVALID = -1;
extern atomic_t panic_cpu;
bool panic_in_progress();
bool panic_on_this_cpu();
bool panic_on_other_cpu();
bool panic_try_start();
void panic_reset();

// Set while the panicking CPU asks all CPUs for backtraces: they may log then.
extern bool panic_triggering_all_cpu_backtrace;
extern int oops_in_progress;

// Told (event 0, the message as data) when the system panics.
extern atomic_notifier_chain panic_notifier_list;
// Called with a state alternating 0 and 1 while a panic waits; returns the
// milliseconds it spent.
extern long (*panic_blink)(int state);

extern int panic_timeout;		// seconds; negative restarts at once, 0 waits forever
extern int panic_on_oops;
extern int panic_on_warn;
extern unsigned long panic_print;	// what to print after the message (PANIC_PRINT_*)
extern bool panic_console_replay;
extern bool crash_kexec_post_notifiers;
extern int pause_on_oops;		// seconds an oops keeps other CPUs' reports back
extern int sysctl_oops_all_cpu_backtrace;
extern unsigned int sysctl_warn_limit;	// panic after this many warnings; 0: never
extern atomic_t warn_counter;		// warnings since boot (/sys/kernel/warn_count)
extern unsigned long panic_on_taint;
extern bool panic_on_taint_nousertaint;

constexpr unsigned long PANIC_PRINT_CONSOLE_REPLAY = 0x20;
constexpr unsigned long PANIC_PRINT_ALL_CPU_BT = 0x40;

// Brackets a failure report: yes at its start, 0 at its end.
void bust_spinlocks(int yes);

void oops_enter();
void oops_exit();

// Taint flags: bit numbers of tainted_mask.
constexpr unsigned int TAINT_PROPRIETARY_MODULE = 0;
constexpr unsigned int TAINT_FORCED_MODULE = 1;
constexpr unsigned int TAINT_CPU_OUT_OF_SPEC = 2;
constexpr unsigned int TAINT_FORCED_RMMOD = 3;
constexpr unsigned int TAINT_MACHINE_CHECK = 4;
constexpr unsigned int TAINT_BAD_PAGE = 5;
constexpr unsigned int TAINT_USER = 6;
constexpr unsigned int TAINT_DIE = 7;
constexpr unsigned int TAINT_OVERRIDDEN_ACPI_TABLE = 8;
constexpr unsigned int TAINT_WARN = 9;
constexpr unsigned int TAINT_CRAP = 10;
constexpr unsigned int TAINT_FIRMWARE_WORKAROUND = 11;
constexpr unsigned int TAINT_OOT_MODULE = 12;
constexpr unsigned int TAINT_UNSIGNED_MODULE = 13;
constexpr unsigned int TAINT_SOFTLOCKUP = 14;
constexpr unsigned int TAINT_LIVEPATCH = 15;
constexpr unsigned int TAINT_AUX = 16;
constexpr unsigned int TAINT_RANDSTRUCT = 17;
constexpr unsigned int TAINT_TEST = 18;
constexpr unsigned int TAINT_FWCTL = 19;
constexpr unsigned int TAINT_FLAGS_COUNT = 20;
constexpr unsigned long TAINT_FLAGS_MAX = (1UL << TAINT_FLAGS_COUNT) - 1;

// One row of the taint table; the module code prints per-module taints from it too.
struct taint_flag {
	char c_true;	// the letter when set
	char c_false;	// the letter when clear
	bool module;	// modules record it as well
	const char *desc;
};

extern const taint_flag taint_flags[TAINT_FLAGS_COUNT];
extern unsigned long tainted_mask;

// Whether lock debugging can still be trusted after the taint.
constexpr bool LOCKDEP_STILL_OK = false;
constexpr bool LOCKDEP_NOW_UNRELIABLE = true;

void add_taint(unsigned int flag, bool lockdep_ok);
int test_taint(unsigned int flag);
unsigned long get_taint();
const char *print_tainted();
const char *print_tainted_verbose();

// Warning reports.
struct warn_args {
	const char *fmt;
	va_list args;
};

#define CUT_HERE "------------[ cut here ]------------\n"

__printf(4, 5) void warn_slowpath_fmt(const char *file, int line, unsigned int taint,
				      const char *fmt, ...);
void __warn(const char *file, int line, void *caller, unsigned int taint, pt_regs *regs,
	    warn_args *args);
void check_panic_on_warn(const char *origin);
// The entry point of the WARN macros: a warning that taints with TAINT_WARN.
__printf(4, 5) void __warn_printk(const char *file, int line, bool once, const char *fmt, ...);

// Warn with the source location and a stack dump; evaluates to the condition.
#define WARN(cond, fmt, ...) ({                                          \
	bool __c = !!(cond);                                              \
	if (unlikely(__c))                                                \
		__warn_printk(__FILE__, __LINE__, false, fmt, ##__VA_ARGS__); \
	__c; })

#define WARN_ON(cond) WARN(cond, "%s", "")

#define WARN_ONCE(cond, fmt, ...) ({                                     \
	static bool __warned;                                             \
	bool __c = !!(cond);                                              \
	if (unlikely(__c) && !__warned) {                                 \
		__warned = true;                                          \
		__warn_printk(__FILE__, __LINE__, true, fmt, ##__VA_ARGS__); \
	}                                                                 \
	__c; })

#define WARN_ON_ONCE(cond) WARN_ONCE(cond, "%s", "")

// A failed internal assertion stops the system with a bug report.
// Stand-in: no bug trap yet; the report goes through panic.
#define BUG() panic("kernel BUG at %s:%d!", __FILE__, __LINE__)
#define BUG_ON(cond) do { if (unlikely(cond)) BUG(); } while (0)
