// Faulting in and pinning user pages.
#include <vorna/mm.h>

void mm_populate(unsigned long addr, unsigned long len)
{
	// Stand-in: do_mmap creates no mappings yet, so no range ever asks to be
	// populated.
	(void)addr;
	(void)len;
}
