// Kernel symbols: names of code and data addresses.
#pragma once

#include <vorna/types.h>

constexpr int KSYM_NAME_LEN = 512;
// A name, "+0x<offset>/0x<size>" and " [<module>]".
constexpr int KSYM_SYMBOL_LEN = KSYM_NAME_LEN + 96;

// The address of the symbol with this name, 0 when there is none.
unsigned long kallsyms_lookup_name(const char *name);

// The size of the symbol holding addr and addr's offset in it; false when no
// symbol holds addr.
bool kallsyms_lookup_size_offset(unsigned long addr, unsigned long *symbolsize,
				 unsigned long *offset);

// Each writes the symbol text of an address into a buffer of KSYM_SYMBOL_LEN
// bytes and returns its length; an address without a symbol prints as "0x%lx".
int sprint_symbol(char *buffer, unsigned long address);
int sprint_symbol_build_id(char *buffer, unsigned long address);
int sprint_symbol_no_offset(char *buffer, unsigned long address);
// For return addresses: looked up at address - 1, the offset shown for address.
int sprint_backtrace(char *buffer, unsigned long address);
int sprint_backtrace_build_id(char *buffer, unsigned long address);
