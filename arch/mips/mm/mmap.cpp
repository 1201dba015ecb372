// Where new mappings go on this processor: file and shared mappings are
// placed at the cache colour of their offset, so that every mapping of a page
// indexes the same lines of a virtually indexed cache.
#include <arch/cacheflush.h>
#include <vorna/errno.h>
#include <vorna/mm.h>
#include <vorna/mman.h>
#include <vorna/pfn.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>



static unsigned long colour_align(unsigned long addr, unsigned long pgoff)
{
	return ((addr + shm_align_mask) & ~shm_align_mask) + ((pgoff << PAGE_SHIFT) & shm_align_mask);
}

static unsigned long arch_get_unmapped_area_common(file *filp, unsigned long addr0, unsigned long len,
						   unsigned long pgoff, unsigned long flags, bool topdown)
{
	mm_struct *mm = get_current()->mm;
	unsigned long addr = addr0;
	bool do_color_align = filp || (flags & MAP_SHARED);

	if (len > TASK_SIZE)
		return static_cast<unsigned long>(-ENOMEM);
	if (flags & MAP_FIXED) {
		// Shared mappings must keep the colour of their offset.
		if ((flags & MAP_SHARED) && ((addr - (pgoff << PAGE_SHIFT)) & shm_align_mask))
			return static_cast<unsigned long>(-EINVAL);
		return addr;
	}
	if (addr) {
		addr = do_color_align ? colour_align(addr, pgoff) : PAGE_ALIGN(addr);
		vm_area_struct *vma = find_vma(mm, addr);
		if (TASK_SIZE - len >= addr && (!vma || addr + len <= vm_start_gap(vma)))
			return addr;
	}

	vm_unmapped_area_info info = {};
	info.length = len;
	if (do_color_align)
		info.align_mask = shm_align_mask & ~(PAGE_SIZE - 1);
	info.align_offset = pgoff << PAGE_SHIFT;
	if (topdown) {
		info.flags = VM_UNMAPPED_AREA_TOPDOWN;
		info.low_limit = PAGE_SIZE;
		info.high_limit = mm->mmap_base;
		addr = vm_unmapped_area(&info);
		if (!(addr & (PAGE_SIZE - 1)))
			return addr;
		// No room below the base: try above it.
		info.low_limit = mm->mmap_base;
		info.high_limit = TASK_SIZE;
		return vm_unmapped_area(&info);
	}
	info.low_limit = mm->mmap_base;
	info.high_limit = TASK_SIZE;
	return vm_unmapped_area(&info);
}

unsigned long arch_get_unmapped_area(file *filp, unsigned long addr, unsigned long len, unsigned long pgoff,
				     unsigned long flags, vm_flags_t vm_flags)
{
	(void)vm_flags;
	return arch_get_unmapped_area_common(filp, addr, len, pgoff, flags, false);
}

unsigned long arch_get_unmapped_area_topdown(file *filp, unsigned long addr, unsigned long len,
					     unsigned long pgoff, unsigned long flags, vm_flags_t vm_flags)
{
	(void)vm_flags;
	return arch_get_unmapped_area_common(filp, addr, len, pgoff, flags, true);
}
