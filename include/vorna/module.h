// Loadable modules: the references that keep a module's code loaded.
#pragma once

#include <vorna/compiler.h>
#include <vorna/types.h>

struct exception_table_entry;

// The memory regions of a module; the last three hold boot-only code and data,
// freed once the module's init has run.
enum module_region_kind {
	REGION_TEXT = 0,
	REGION_DATA = 1,
	REGION_RODATA = 2,
	REGION_RO_AFTER_INIT = 3,
	REGION_INIT_TEXT = 4,
	REGION_INIT_DATA = 5,
	REGION_INIT_RODATA = 6,
};

struct module_region {
	void *base;
	u8 is_rox;	// from the read-only-executable allocator
	u32 size;	// bytes
};

// Stand-in: the fields the exception-table trimming reads; module loading owns the rest.
struct module {
	unsigned int ex_count;
	const exception_table_entry *ex_entries;
	module_region regions[REGION_INIT_RODATA + 1];
};

// Code built into the kernel belongs to no module.
#define THIS_MODULE (static_cast<module *>(nullptr))

void __module_get(module *mod);
void module_put(module *mod);
// Takes a reference unless the module is going; a null module always succeeds.
bool try_module_get(module *mod);

// Asks user space to load the module named by the format (waiting for it
// when wait is set): 0 when the helper ran and succeeded, else an error.
__printf(2, 3) int __request_module(bool wait, const char *fmt, ...);

// Prints the list of loaded modules (warning and oops reports).
void print_modules();

// Whether a formed module's text or init text holds the address.
bool is_module_text_address(unsigned long addr);
// The exception entry for the address in the table of the module holding it.
const exception_table_entry *search_module_extables(unsigned long addr);
