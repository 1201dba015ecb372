// Address-space mappings.
#include "internal.h"
#include <vorna/errno.h>
#include <vorna/mm.h>

vm_area_struct *lock_mm_and_find_vma(mm_struct *mm, unsigned long addr, pt_regs *regs)
{
	// Stand-in: no mappings can be created yet, so no address is mapped.
	(void)mm;
	(void)addr;
	(void)regs;
	return nullptr;
}

vm_area_struct *find_vma(mm_struct *mm, unsigned long addr)
{
	mmap_assert_locked(mm);
	unsigned long index = addr;
	return vma_iter_entry(mt_find(&mm->mm_mt, &index, ~0ul));
}

vm_area_struct *find_vma_intersection(mm_struct *mm, unsigned long start_addr, unsigned long end_addr)
{
	mmap_assert_locked(mm);
	if (end_addr <= start_addr)
		return nullptr;
	unsigned long index = start_addr;
	return vma_iter_entry(mt_find(&mm->mm_mt, &index, end_addr - 1));
}

vm_area_struct *find_vma_prev(mm_struct *mm, unsigned long addr, vm_area_struct **pprev)
{
	VMA_ITERATOR(vmi, mm, addr);
	vm_area_struct *vma = vma_iter_entry(mas_walk(&vmi.mas));
	*pprev = vma_prev(&vmi);
	if (!vma)
		vma = vma_next(&vmi);
	return vma;
}

// "legacy_va_layout": new programs get the bottom-up layout.
int sysctl_legacy_va_layout;

unsigned long do_mmap(file *file, unsigned long addr, unsigned long len, unsigned long prot,
		      unsigned long flags, unsigned long vm_flags, unsigned long pgoff,
		      unsigned long *populate, list_head *uf)
{
	// Stand-in: no mapping areas exist yet; every request fails.
	(void)file;
	(void)addr;
	(void)len;
	(void)prot;
	(void)flags;
	(void)vm_flags;
	(void)pgoff;
	(void)uf;
	*populate = 0;
	return static_cast<unsigned long>(-ENOSYS);
}

int dup_mmap(mm_struct *mm, mm_struct *oldmm)
{
	// Stand-in: areas cannot be copied yet; only a space without areas can be.
	(void)mm;
	return oldmm->map_count ? -ENOMEM : 0;
}

void exit_mmap(mm_struct *mm)
{
	// Stand-in: no teardown of areas yet; a space that never had any has
	// nothing to tear down.
	WARN_ON_ONCE(mm->map_count);
}

anon_vma *find_mergeable_anon_vma(vm_area_struct *vma)
{
	// Stand-in: areas are not merged yet, so no neighbour's anon_vma needs
	// sharing; the area gets one of its own.
	(void)vma;
	return nullptr;
}
