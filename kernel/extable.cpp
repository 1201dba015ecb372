// The kernel's own exception table.
#include <vorna/extable.h>
#include <vorna/init.h>
#include <vorna/printk.h>

// Bounds of the table, from the linker script.
extern "C" exception_table_entry __start___ex_table[], __stop___ex_table[];

// The build leaves the table in link order, so start-up sorts it.
static constexpr bool extable_unsorted = true;

void __init sort_main_extable()
{
	// Through integers: the compiler may not reason about the distance
	// between two distinct arrays.
	size_t n = (reinterpret_cast<uintptr_t>(__stop___ex_table) -
		    reinterpret_cast<uintptr_t>(__start___ex_table)) / sizeof(exception_table_entry);

	if (extable_unsorted && n) {
		pr_notice("Sorting __ex_table...\n");
		sort_extable(__start___ex_table, __start___ex_table + n);
	}
}

bool __kernel_text_address(unsigned long addr)
{
	// Stand-in: the image's main text only; boot-time text, modules and BPF
	// programs come with their owners.
	extern char _stext[], _etext[];
	return addr >= reinterpret_cast<unsigned long>(_stext) &&
	       addr < reinterpret_cast<unsigned long>(_etext);
}
