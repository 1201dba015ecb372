#include <vorna/mm.h>
#include <vorna/rmap.h>

void anon_vma_init()
{
	// Stand-in: no reverse mapping yet.
}

int __anon_vma_prepare(vm_area_struct *vma)
{
	// Stand-in: no reverse mapping yet; areas go without an anon_vma.
	(void)vma;
	return 0;
}

int anon_vma_clone(vm_area_struct *dst, vm_area_struct *src)
{
	// Stand-in: no area has an anon_vma yet, so there is nothing to link.
	(void)dst;
	(void)src;
	return 0;
}

void unlink_anon_vmas(vm_area_struct *vma)
{
	// Stand-in: no area has an anon_vma yet.
	(void)vma;
}

void anon_vma_lock_write(anon_vma *av)
{
	// Stand-in: no anon_vma exists yet that could be locked.
	(void)av;
}

void anon_vma_unlock_write(anon_vma *av)
{
	// Stand-in: see anon_vma_lock_write.
	(void)av;
}

void anon_vma_interval_tree_pre_update_vma(vm_area_struct *vma)
{
	// Stand-in: no anon_vma trees yet.
	(void)vma;
}

void anon_vma_interval_tree_post_update_vma(vm_area_struct *vma)
{
	// Stand-in: no anon_vma trees yet.
	(void)vma;
}
