// Address-space mappings.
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

void mmap_read_unlock(mm_struct *mm)
{
	// Stand-in: the space has no lock yet; lock_mm_and_find_vma takes none.
	(void)mm;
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

int mmap_write_lock_killable(mm_struct *mm)
{
	// Stand-in: the space has no lock yet, as for mmap_read_unlock; there is
	// nothing to wait for.
	(void)mm;
	return 0;
}

void mmap_write_unlock(mm_struct *mm)
{
	// Stand-in: mmap_write_lock_killable took nothing.
	(void)mm;
}
