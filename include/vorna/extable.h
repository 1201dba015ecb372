// Exception tables: for every instruction that is allowed to fault (user-memory
// accesses, probing loads), the address to continue at. Tables are sorted by
// instruction address once and then searched by binary search from the fault
// handlers; the processor's bus-error table uses the same entries.
#pragma once

#include <vorna/types.h>

struct module;
struct mutex;

struct exception_table_entry {
	u32 insn;	// the instruction that may fault
	u32 fixup;	// where to continue when it does
};
static_assert(sizeof(exception_table_entry) == 8);
static_assert(offsetof(exception_table_entry, fixup) == 4);

void sort_extable(exception_table_entry *start, exception_table_entry *finish);
// The entry for exactly this instruction address, or null.
const exception_table_entry *search_extable(const exception_table_entry *base, size_t num,
					    unsigned long value);
// Drops the entries at both ends of a module's sorted table that point into
// its boot-only memory, once that memory is gone.
void trim_init_extable(module *m);

// Sorts the kernel's own table early in start-up.
void sort_main_extable();

// The entry for the address in the kernel's table, the table of the module
// holding it, or a BPF program's; null when none has one.
const exception_table_entry *search_exception_tables(unsigned long addr);

// The kernel's text, and its boot-time text until that is released.
bool core_kernel_text(unsigned long addr);
// core_kernel_text, module text or BPF program text.
bool kernel_text_address(unsigned long addr);
// kernel_text_address, or boot-time text even after its release (so that
// traces saved during boot still name their code).
bool __kernel_text_address(unsigned long addr);

// Held by every writer of kernel text.
extern mutex kernel_text_mutex;
