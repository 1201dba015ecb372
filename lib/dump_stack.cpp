// Stack dumps.
#include <vorna/printk.h>

void dump_stack()
{
	// Stand-in: no stack unwinder yet; nothing is printed.
}
