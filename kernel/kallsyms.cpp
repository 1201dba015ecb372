// Kernel symbols: names of code and data addresses.
#include <vorna/kallsyms.h>
#include <vorna/sprintf.h>

int sprint_symbol(char *buffer, unsigned long address)
{
	// Stand-in: no symbol table yet; every address prints as one without a symbol.
	return sprintf(buffer, "0x%lx", address);
}

int sprint_symbol_build_id(char *buffer, unsigned long address)
{
	// Stand-in: no symbol table yet; every address prints as one without a symbol.
	return sprintf(buffer, "0x%lx", address);
}

int sprint_symbol_no_offset(char *buffer, unsigned long address)
{
	// Stand-in: no symbol table yet; every address prints as one without a symbol.
	return sprintf(buffer, "0x%lx", address);
}

int sprint_backtrace(char *buffer, unsigned long address)
{
	// Stand-in: no symbol table yet; every address prints as one without a symbol.
	return sprintf(buffer, "0x%lx", address);
}

int sprint_backtrace_build_id(char *buffer, unsigned long address)
{
	// Stand-in: no symbol table yet; every address prints as one without a symbol.
	return sprintf(buffer, "0x%lx", address);
}

unsigned long kallsyms_lookup_name(const char *name)
{
	// Stand-in: no symbol table yet; no name is found.
	(void)name;
	return 0;
}

bool kallsyms_lookup_size_offset(unsigned long addr, unsigned long *symbolsize,
				 unsigned long *offset)
{
	// Stand-in: no symbol table yet; no address lies in a known symbol.
	(void)addr;
	(void)symbolsize;
	(void)offset;
	return false;
}
