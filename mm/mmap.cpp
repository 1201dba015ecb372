// Address-space mappings.
#include <vorna/mm.h>

vm_area_struct *lock_mm_and_find_vma(mm_struct *mm, unsigned long addr, pt_regs *regs)
{
	// Stand-in: no mappings can be created yet, so no address is mapped.
	(void)mm;
	(void)addr;
	(void)regs;
	return nullptr;
}

void mmap_read_unlock(mm_struct *mm)
{
	// Stand-in: the space has no lock yet; lock_mm_and_find_vma takes none.
	(void)mm;
}
