// What the formatter's pointer extensions reach outside the formatter, for unit
// tests that link lib/vsprintf.cpp without testing those extensions. The
// services of other subsystems answer as the kernel's stand-ins do; library
// code that a test must link itself to use stops the test, saying so. Every
// definition is weak: a test's own (or the real library's) takes its place.
#include <vorna/capability.h>
#include <vorna/clk.h>
#include <vorna/compiler.h>
#include <vorna/cred.h>
#include <vorna/errname.h>
#include <vorna/errno.h>
#include <vorna/fwnode.h>
#include <vorna/kallsyms.h>
#include <vorna/of.h>
#include <vorna/panic.h>
#include <vorna/preempt.h>
#include <vorna/random.h>
#include <vorna/siphash.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>
#include <vorna/string_helpers.h>
#include <vorna/time.h>

#define NOT_LINKED() panic("%s is not linked into this test\n", __func__)

// Library code.
__weak u64 siphash_1u32(u32, const siphash_key *) { NOT_LINKED(); }
__weak const char *errname(int) { NOT_LINKED(); }
__weak int string_escape_mem(const char *, size_t, char *, size_t, unsigned int, const char *) { NOT_LINKED(); }
__weak void time64_to_tm(time64_t, int, tm *) { NOT_LINKED(); }

// Symbols: none known, every address prints bare.
__weak int sprint_symbol(char *buffer, unsigned long address) { return sprintf(buffer, "0x%lx", address); }
__weak int sprint_symbol_build_id(char *buffer, unsigned long address) { return sprintf(buffer, "0x%lx", address); }
__weak int sprint_symbol_no_offset(char *buffer, unsigned long address) { return sprintf(buffer, "0x%lx", address); }
__weak int sprint_backtrace(char *buffer, unsigned long address) { return sprintf(buffer, "0x%lx", address); }
__weak int sprint_backtrace_build_id(char *buffer, unsigned long address) { return sprintf(buffer, "0x%lx", address); }

// Firmware nodes, the device tree and clocks: none registered.
__weak const char *fwnode_get_name(const fwnode_handle *) { return nullptr; }
__weak const char *fwnode_get_name_prefix(const fwnode_handle *) { return nullptr; }
__weak unsigned int fwnode_count_parents(const fwnode_handle *) { return 0; }
__weak fwnode_handle *fwnode_get_nth_parent(fwnode_handle *fwnode, unsigned int depth) { return depth ? nullptr : fwnode; }
__weak void fwnode_handle_put(fwnode_handle *) {}
__weak property *of_find_property(const device_node *, const char *, int *) { return nullptr; }
__weak const char *of_prop_next_string(const property *, const char *) { return nullptr; }
__weak int of_property_read_string(const device_node *, const char *, const char **) { return -EINVAL; }
__weak const char *__clk_get_name(const clk *) { return nullptr; }

// The random generator is never seeded: %p prints "(ptrval)".
__weak int execute_with_initialized_rng(notifier_entry *) { return 0; }
__weak void get_random_bytes(void *buf, size_t len) { memset(buf, 0, len); }

// One task in task context, with the initial credentials and every capability.
__weak bool in_task() { return true; }
__weak bool has_capability_noaudit(task_struct *, int) { return true; }
__weak const cred *current_cred()
{
	static const cred init_cred = {0, 0, 0, 0};
	return &init_cred;
}
