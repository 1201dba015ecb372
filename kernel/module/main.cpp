#include <vorna/module.h>

void __module_get(module *mod)
{
	// Stand-in: no loadable modules yet; only built-in code (null) asks, and
	// it holds no reference.
}

void module_put(module *mod)
{
	// Stand-in: no loadable modules yet; only built-in code (null) asks, and
	// it holds no reference.
}

void print_modules()
{
	// Stand-in: no loadable modules yet, so there is no list to print.
}

bool try_module_get(module *mod)
{
	// Stand-in: no loadable modules yet; only built-in code (null) asks, and
	// it is always there.
	return true;
}

bool is_module_text_address(unsigned long addr)
{
	// Stand-in: no loadable modules yet, so no module text.
	return false;
}

const exception_table_entry *search_module_extables(unsigned long addr)
{
	// Stand-in: no loadable modules yet, so no module exception tables.
	return nullptr;
}
