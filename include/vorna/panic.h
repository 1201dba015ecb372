// Stopping the kernel on unrecoverable errors, and warnings that let it go on.
#pragma once

#include <vorna/compiler.h>

[[noreturn]] __printf(1, 2) void panic(const char *fmt, ...);
__printf(4, 5) void __warn_printk(const char *file, int line, bool once, const char *fmt, ...);

// Which CPU, if any, is handling a panic.
bool panic_in_progress();
bool panic_on_this_cpu();
bool panic_on_other_cpu();

// Set while the panicking CPU asks all CPUs for backtraces: they may log then.
extern bool panic_triggering_all_cpu_backtrace;
extern int oops_in_progress;

// Brackets a failure report: yes at its start, 0 at its end.
void bust_spinlocks(int yes);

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
