// What the formatter's pointer extensions reach outside the formatter, for unit
// tests that link lib/vsprintf.cpp without testing those extensions. The
// services of other subsystems answer as the kernel's stand-ins do. Every
// definition is weak: a test's own takes its place.
//
// A stand-in for code that a kernel library holds lives in a file of its own
// (fwnode.cpp, of.cpp, string_helpers.cpp, timeconv.cpp): a weak definition
// that another stand-in brought in first would keep the linker from taking the
// real one out of a library the test links.
#include <vorna/capability.h>
#include <vorna/clk.h>
#include <vorna/compiler.h>
#include <vorna/cred.h>
#include <vorna/kallsyms.h>
#include <vorna/preempt.h>
#include <vorna/random.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>

// Symbols: none known, every address prints bare.
__weak int sprint_symbol(char *buffer, unsigned long address) { return sprintf(buffer, "0x%lx", address); }
__weak int sprint_symbol_build_id(char *buffer, unsigned long address) { return sprintf(buffer, "0x%lx", address); }
__weak int sprint_symbol_no_offset(char *buffer, unsigned long address) { return sprintf(buffer, "0x%lx", address); }
__weak int sprint_backtrace(char *buffer, unsigned long address) { return sprintf(buffer, "0x%lx", address); }
__weak int sprint_backtrace_build_id(char *buffer, unsigned long address) { return sprintf(buffer, "0x%lx", address); }

// Clocks: none registered.
__weak const char *__clk_get_name(const clk *) { return nullptr; }

// The random generator is never seeded: %p prints "(ptrval)".
__weak int execute_with_initialized_rng(notifier_entry *) { return 0; }
__weak void get_random_bytes(void *buf, size_t len) { memset(buf, 0, len); }

// One task in task context, with the initial credentials and every capability.
__weak bool in_task() { return true; }
__weak bool has_capability_noaudit(task_struct *, int) { return true; }
__weak const cred *current_cred()
{
	static const cred init_cred = {.usage = ATOMIC_INIT(1), .uid = 0, .gid = 0, .euid = 0, .egid = 0};
	return &init_cred;
}
