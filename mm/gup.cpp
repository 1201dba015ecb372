// Faulting in and pinning user pages.
#include <vorna/mm.h>

#include "internal.h"

void mm_populate(unsigned long addr, unsigned long len)
{
	// Stand-in: do_mmap creates no mappings yet, so no range ever asks to be
	// populated.
	(void)addr;
	(void)len;
}

long populate_vma_page_range(vm_area_struct *vma, unsigned long start, unsigned long end, int *locked)
{
	// Stand-in: no faulting-in of ranges yet; the pages fault in at their
	// first access instead.
	(void)vma;
	(void)start;
	(void)end;
	(void)locked;
	return 0;
}
