// mremap: resizing a mapping in place, or moving it with its page-table
// entries to a new address (optionally fixed, optionally leaving the old range
// mapped and empty); and the page-table mover exec uses to move the stack down.
#include "internal.h"
#include "pagewalk.h"
#include "vma.h"

#include <arch/cacheflush.h>
#include <arch/pgtable.h>
#include <arch/tlbflush.h>
#include <vorna/capability.h>
#include <vorna/errno.h>
#include <vorna/fs.h>
#include <vorna/fs_types.h>
#include <vorna/kernel.h>
#include <vorna/mm.h>
#include <vorna/mman.h>
#include <vorna/mmu_gather.h>
#include <vorna/panic.h>
#include <vorna/pfn.h>
#include <vorna/printk.h>
#include <vorna/rmap.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/spinlock.h>
#include <vorna/syscalls.h>

// ---- Moving page-table entries ----

static unsigned long unit_start(unsigned long addr) { return addr & ~(PGDIR_SIZE - 1); }

// Whether addr may be taken down to its unit's start on vma's side of the
// move: nothing else may lie between the unit start and the area.
static bool can_align_down(pagetable_move_control *pmc, vm_area_struct *vma, unsigned long addr)
{
	unsigned long masked = unit_start(addr);

	if (!pmc->for_stack && vma->vm_start != addr)
		return false;
	// The stack mode moves from inside an area that already covers both ranges.
	if (pmc->for_stack && masked >= vma->vm_start)
		return true;
	return !find_vma_intersection(vma->vm_mm, masked, vma->vm_start);
}

// Moves both starts down to their unit's start when they sit at the same
// offset inside it and the move crosses the next boundary: the walk then
// covers whole tables.
static void try_realign_addr(pagetable_move_control *pmc)
{
	unsigned long offset = pmc->old_addr & (PGDIR_SIZE - 1);

	if (!offset || offset != (pmc->new_addr & (PGDIR_SIZE - 1)))
		return;
	if (pmc->old_end <= unit_start(pmc->old_addr) + PGDIR_SIZE)
		return;
	if (!can_align_down(pmc, pmc->old, pmc->old_addr) || !can_align_down(pmc, pmc->new_, pmc->new_addr))
		return;
	pmc->old_addr = unit_start(pmc->old_addr);
	pmc->new_addr = unit_start(pmc->new_addr);
}

// With the reverse-map locks held, a walk that found a folio through the old
// area never misses its entry half-way between the two tables. The file's
// mapping lock comes first, as in every area change.
static void take_rmap_locks(vm_area_struct *vma)
{
	if (vma->vm_file)
		i_mmap_lock_write(vma->vm_file->f_mapping);
	if (vma->anon_vma)
		anon_vma_lock_write(vma->anon_vma);
}

static void drop_rmap_locks(vm_area_struct *vma)
{
	if (vma->anon_vma)
		anon_vma_unlock_write(vma->anon_vma);
	if (vma->vm_file)
		i_mmap_unlock_write(vma->vm_file->f_mapping);
}

// Moves the entries of [old_addr, old_addr + extent), all inside one table,
// to the table under new_dir. One lock guards every table of a space, so the
// two tables are locked together.
static void move_ptes(pagetable_move_control *pmc, unsigned long extent, pgd_t *old_dir, pgd_t *new_dir)
{
	vm_area_struct *vma = pmc->old;
	mm_struct *mm = vma->vm_mm;
	unsigned long old_addr = pmc->old_addr, new_addr = pmc->new_addr;
	unsigned long old_end = old_addr + extent;
	bool flush = false;
	spinlock_t *ptl;

	if (pmc->need_rmap_locks)
		take_rmap_locks(vma);
	pte_t *old_pte = __pte_offset_map_lock(mm, old_dir, old_addr, &ptl);
	if (!old_pte)
		goto out;
	{
		pte_t *new_pte = ___pte_offset_map(new_dir, new_addr, nullptr);

		if (WARN_ON_ONCE(!new_pte)) {
			pte_unmap_unlock(old_pte, ptl);
			goto out;
		}
		for (; old_addr < old_end; old_pte++, new_pte++, old_addr += PAGE_SIZE, new_addr += PAGE_SIZE) {
			pte_t pte = ptep_get(old_pte);

			if (pte_none(pte))
				continue;
			pte_clear(old_pte);
			if (pte_present(pte)) {
				// The frame appears at a new address: bring its cache
				// colour up to date there.
				set_ptes(mm, new_addr, new_pte, pte, 1);
				flush = true;
			} else {
				set_pte(new_pte, pte);
			}
		}
		// Another processor may still reach the frames through the old
		// addresses; it must not once the lock is gone.
		if (flush)
			flush_tlb_range(vma, old_end - extent, old_end);
		pte_unmap_unlock(old_pte, ptl);
	}
out:
	if (pmc->need_rmap_locks)
		drop_rmap_locks(vma);
}

unsigned long move_page_tables(pagetable_move_control *pmc)
{
	unsigned long old_addr_orig = pmc->old_addr;
	mm_struct *mm = pmc->old->vm_mm;
	unsigned long extent;

	if (!pmc->len_in)
		return 0;
	try_realign_addr(pmc);
	flush_cache_range(pmc->old, pmc->old_addr, pmc->old_end);

	for (; pmc->old_addr < pmc->old_end; pmc->old_addr += extent, pmc->new_addr += extent) {
		cond_resched();
		// Up to the next boundary of either table, within the range.
		extent = unit_start(pmc->old_addr) + PGDIR_SIZE - pmc->old_addr;
		extent = min(extent, unit_start(pmc->new_addr) + PGDIR_SIZE - pmc->new_addr);
		extent = min(extent, pmc->old_end - pmc->old_addr);

		pgd_t *old_dir = pgd_offset(mm, pmc->old_addr);
		if (!___pte_offset_map(old_dir, pmc->old_addr, nullptr))
			continue;	// no table: nothing to move
		pgd_t *new_dir = pgd_offset(mm, pmc->new_addr);
		if (pgd_none(*new_dir) && __pte_alloc(mm, new_dir))
			break;
		move_ptes(pmc, extent, old_dir, new_dir);
	}
	// What was moved from the requested start on (the realigned head holds
	// nothing of the request).
	if (pmc->old_addr <= old_addr_orig)
		return 0;
	return min(pmc->old_addr, pmc->old_end) - old_addr_orig;
}

// ---- The exec stack ----

int relocate_vma_down(vm_area_struct *vma, unsigned long shift)
{
	mm_struct *mm = vma->vm_mm;
	unsigned long old_start = vma->vm_start;
	unsigned long old_end = vma->vm_end;
	unsigned long length = old_end - old_start;
	unsigned long new_start = old_start - shift;
	unsigned long new_end = old_end - shift;
	VMA_ITERATOR(vmi, mm, new_start);
	tlb_gather tlb;

	BUG_ON(new_start > new_end);
	// Nothing may lie between the new start and the area.
	if (vma_next(&vmi) != vma)
		return -EFAULT;

	// Cover both ranges while the entries move.
	vma_merge_struct vmg = {};
	vmg.mm = mm;
	vmg.vmi = &vmi;
	vmg.target = vma;
	vmg.start = new_start;
	vmg.end = old_end;
	vmg.pgoff = vma->vm_pgoff;
	vmg.flags = vma->vm_flags;
	if (vma_expand(&vmg))
		return -ENOMEM;

	pagetable_move_control pmc = {};
	pmc.old = vma;
	pmc.new_ = vma;
	pmc.old_addr = old_start;
	pmc.old_end = old_end;
	pmc.new_addr = new_start;
	pmc.len_in = length;
	pmc.for_stack = true;
	// On failure the half-moved space is the caller's to tear down.
	if (move_page_tables(&pmc) != length)
		return -ENOMEM;

	// The tables only the old range used go, up to the next area.
	vma_iter_set(&vmi, old_end);
	vm_area_struct *next = vma_next(&vmi);
	unsigned long ceiling = next ? next->vm_start : 0;
	tlb_gather_mmu(&tlb, mm);
	if (new_end > old_start)
		free_pgd_range(&tlb, new_end, old_end, new_end, ceiling);
	else
		free_pgd_range(&tlb, old_start, old_end, new_end, ceiling);
	tlb_finish_mmu(&tlb);

	vma_iter_set(&vmi, new_start);
	return vma_shrink(&vmi, vma, new_start, new_end, vma->vm_pgoff);
}

// ---- mremap ----

constexpr unsigned long MREMAP_FLAGS = MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP;

enum mremap_type {
	MREMAP_INVALID = 0,
	MREMAP_NO_RESIZE = 1,
	MREMAP_SHRINK = 2,
	MREMAP_EXPAND = 3,
};

// One mremap request.
struct vma_remap_struct {
	unsigned long addr;
	unsigned long old_len;	// page aligned
	unsigned long new_len;	// page aligned
	unsigned long flags;	// MREMAP_*
	unsigned long new_addr;
	list_head *uf_unmap_early;	// user-fault lists: none here
	list_head *uf_unmap;
	vm_area_struct *vma;	// the source; null whenever an unmap may have freed it
	unsigned long delta;	// the size difference
	bool populate_expand;	// fault the added part in afterwards
	mremap_type remap_type;
	bool mmap_locked;	// the write lock is still held
	unsigned long charged;	// committed pages taken
	bool vmi_needs_invalidate;	// the tree changed under a caller's cursor
};

static unsigned long err_value(long err) { return static_cast<unsigned long>(err); }

static bool vrm_implies_new_addr(const vma_remap_struct *vrm)
{
	return vrm->flags & (MREMAP_FIXED | MREMAP_DONTUNMAP);
}

static bool vrm_overlaps(const vma_remap_struct *vrm)
{
	unsigned long end_old = vrm->addr + vrm->old_len;
	unsigned long end_new = vrm->new_addr + vrm->new_len;

	return end_old > vrm->new_addr && end_new > vrm->addr;
}

static int check_mremap_params(vma_remap_struct *vrm)
{
	if (vrm->flags & ~MREMAP_FLAGS)
		return -EINVAL;
	if (vrm->addr & (PAGE_SIZE - 1))
		return -EINVAL;
	// A zero old length duplicates a shared mapping; a zero new length means nothing.
	if (!vrm->new_len || vrm->new_len > TASK_SIZE)
		return -EINVAL;
	if (!vrm_implies_new_addr(vrm))
		return 0;
	if (vrm->new_addr > TASK_SIZE - vrm->new_len)
		return -EINVAL;
	if (vrm->new_addr & (PAGE_SIZE - 1))
		return -EINVAL;
	if (!(vrm->flags & MREMAP_MAYMOVE))
		return -EINVAL;
	if ((vrm->flags & MREMAP_DONTUNMAP) && vrm->old_len != vrm->new_len)
		return -EINVAL;
	if (vrm_overlaps(vrm))
		return -EINVAL;
	// Unmapping at both ends may split two areas in three each: refuse now
	// rather than after the destination is gone.
	if (get_current()->mm->map_count + 2 >= sysctl_max_map_count - 3)
		return -ENOMEM;
	return 0;
}

static void vrm_set_delta(vma_remap_struct *vrm)
{
	if (vrm->new_len > vrm->old_len) {
		vrm->delta = vrm->new_len - vrm->old_len;
		vrm->remap_type = MREMAP_EXPAND;
	} else if (vrm->new_len < vrm->old_len) {
		vrm->delta = vrm->old_len - vrm->new_len;
		vrm->remap_type = MREMAP_SHRINK;
	} else {
		vrm->delta = 0;
		vrm->remap_type = MREMAP_NO_RESIZE;
	}
}

static bool vrm_will_map_new(const vma_remap_struct *vrm)
{
	return vrm->remap_type == MREMAP_EXPAND || vrm_implies_new_addr(vrm);
}

static int check_prep_vma(vma_remap_struct *vrm)
{
	mm_struct *mm = get_current()->mm;
	vm_area_struct *vma = vrm->vma;
	unsigned long addr = vrm->addr;
	unsigned long old_len, pgoff;

	if (!vma)
		return -EFAULT;
	vrm_set_delta(vrm);
	if (!vrm_implies_new_addr(vrm))
		vrm->new_addr = addr;
	if (!vrm_will_map_new(vrm))
		return 0;

	// Duplicating a private mapping would make a fresh one unrelated to it.
	if (!vrm->old_len && !(vma->vm_flags & (VM_SHARED | VM_MAYSHARE))) {
		printk_once(KERN_WARNING
			    "%s (%d): attempted to duplicate a private mapping with mremap.  This is not supported.\n",
			    get_current()->comm, task_pid_nr(get_current()));
		return -EINVAL;
	}
	if ((vrm->flags & MREMAP_DONTUNMAP) && (vma->vm_flags & (VM_DONTEXPAND | VM_PFNMAP)))
		return -EINVAL;
	// A shrink may unmap across areas; what stays must lie in this one.
	old_len = vrm->remap_type == MREMAP_SHRINK ? vrm->new_len : vrm->old_len;
	if (old_len > vma->vm_end - addr)
		return -EFAULT;
	if (vrm->new_len == vrm->old_len)
		return 0;

	if ((vma->vm_flags & VM_LOCKED) && vrm->remap_type == MREMAP_EXPAND)
		vrm->populate_expand = true;
	pgoff = vma->vm_pgoff + ((addr - vma->vm_start) >> PAGE_SHIFT);
	if (pgoff + (vrm->new_len >> PAGE_SHIFT) < pgoff)
		return -EINVAL;
	if (vma->vm_flags & (VM_DONTEXPAND | VM_PFNMAP))
		return -EFAULT;
	if (!mlock_future_ok(mm, vma->vm_flags, vrm->delta))
		return -EAGAIN;
	if (!may_expand_vm(mm, vma->vm_flags, vrm->delta >> PAGE_SHIFT))
		return -ENOMEM;
	return 0;
}

// Takes the committed charge the result needs: the whole new range when the
// old one stays mapped, else the growth.
static bool vrm_calc_charge(vma_remap_struct *vrm)
{
	unsigned long charged;

	// Each area of a multi-area move is charged on its own.
	vrm->charged = 0;
	if (!(vrm->vma->vm_flags & VM_ACCOUNT))
		return true;
	if (vrm->flags & MREMAP_DONTUNMAP)
		charged = vrm->new_len >> PAGE_SHIFT;
	else
		charged = vrm->delta >> PAGE_SHIFT;
	if (__vm_enough_memory(get_current()->mm, static_cast<long>(charged), capable(CAP_SYS_ADMIN)))
		return false;
	vrm->charged = charged;
	return true;
}

static void vrm_uncharge(vma_remap_struct *vrm)
{
	if (vrm->charged)
		vm_unacct_memory(static_cast<long>(vrm->charged));
	vrm->charged = 0;
}

static void vrm_stat_account(vma_remap_struct *vrm, unsigned long bytes)
{
	mm_struct *mm = get_current()->mm;
	unsigned long pages = bytes >> PAGE_SHIFT;

	vm_stat_account(mm, vrm->vma->vm_flags, static_cast<long>(pages));
	if (vrm->vma->vm_flags & VM_LOCKED)
		mm->locked_vm += pages;
}

static int shrink_vma(vma_remap_struct *vrm, bool drop_lock)
{
	mm_struct *mm = get_current()->mm;
	unsigned long unmap_start = vrm->addr + vrm->new_len;
	VMA_ITERATOR(vmi, mm, unmap_start);

	int err = do_vmi_munmap(&vmi, mm, unmap_start, vrm->delta, vrm->uf_unmap, drop_lock);
	vrm->vma = nullptr;
	if (err)
		return err;	// the lock is still held
	if (drop_lock) {
		vrm->mmap_locked = false;
		return 0;
	}
	vrm->vma = vma_lookup(mm, vrm->addr);
	return vrm->vma ? 0 : -EFAULT;
}

static int vrm_set_new_addr(vma_remap_struct *vrm)
{
	vm_area_struct *vma = vrm->vma;
	unsigned long pgoff = vma->vm_pgoff + ((vrm->addr - vma->vm_start) >> PAGE_SHIFT);
	unsigned long hint = 0, map_flags = 0;

	if (vrm->flags & MREMAP_FIXED) {
		hint = vrm->new_addr;
		map_flags |= MAP_FIXED;
	}
	if (vma->vm_flags & VM_MAYSHARE)
		map_flags |= MAP_SHARED;
	unsigned long res = get_unmapped_area(vma->vm_file, hint, vrm->new_len, pgoff, map_flags);
	if (IS_ERR_VALUE(res))
		return static_cast<int>(static_cast<long>(res));
	vrm->new_addr = res;
	return 0;
}

static int prep_move_vma(vma_remap_struct *vrm)
{
	vm_area_struct *vma = vrm->vma;
	unsigned long old_end = vrm->addr + vrm->old_len;
	int err = 0;

	// Unmapping the source later may split it in three.
	if (get_current()->mm->map_count >= sysctl_max_map_count - 3)
		return -ENOMEM;
	if (vma->vm_ops && vma->vm_ops->may_split) {
		if (vma->vm_start != vrm->addr)
			err = vma->vm_ops->may_split(vma, vrm->addr);
		if (!err && vma->vm_end != old_end)
			err = vma->vm_ops->may_split(vma, old_end);
		if (err)
			return err;
	}
	// A locked source that stays mapped loses its lock: only the moved range may.
	if ((vrm->flags & MREMAP_DONTUNMAP) && (vma->vm_flags & VM_LOCKED)) {
		VMA_ITERATOR(vmi, vma->vm_mm, vrm->addr);

		if (vma->vm_start < vrm->addr) {
			err = split_vma(&vmi, vma, vrm->addr, 1);
			if (err)
				return err;
		}
		if (vma->vm_end > old_end) {
			err = split_vma(&vmi, vma, old_end, 0);
			if (err)
				return err;
		}
	}
	return 0;
}

// Creates the destination and moves the entries into it. On failure the
// moved part goes back and the destination becomes the range to remove.
static int copy_vma_and_data(vma_remap_struct *vrm, vm_area_struct **new_vma_out)
{
	vm_area_struct *vma = vrm->vma;
	unsigned long pgoff = vma->vm_pgoff + ((vrm->addr - vma->vm_start) >> PAGE_SHIFT);
	bool need_rmap_locks = false;
	int err = 0;

	vm_area_struct *new_vma = copy_vma(&vma, vrm->new_addr, vrm->new_len, pgoff, &need_rmap_locks,
					   (vrm->flags & MREMAP_DONTUNMAP) != 0);
	*new_vma_out = new_vma;
	if (!new_vma) {
		vrm_uncharge(vrm);
		return -ENOMEM;
	}
	vrm->vma = vma;

	pagetable_move_control pmc = {};
	pmc.old = vma;
	pmc.new_ = new_vma;
	pmc.old_addr = vrm->addr;
	pmc.old_end = vrm->addr + vrm->old_len;
	pmc.new_addr = vrm->new_addr;
	pmc.len_in = vrm->old_len;
	pmc.need_rmap_locks = need_rmap_locks;
	unsigned long moved = move_page_tables(&pmc);
	if (moved < vrm->old_len)
		err = -ENOMEM;
	else if (vma->vm_ops && vma->vm_ops->mremap)
		err = vma->vm_ops->mremap(new_vma);

	if (err) {
		// The way back only needs tables that already exist.
		pagetable_move_control back = {};
		back.old = new_vma;
		back.new_ = vma;
		back.old_addr = vrm->new_addr;
		back.old_end = vrm->new_addr + moved;
		back.new_addr = vrm->addr;
		back.len_in = moved;
		back.need_rmap_locks = true;
		move_page_tables(&back);
		vrm->vma = new_vma;
		vrm->old_len = vrm->new_len;
		vrm->addr = vrm->new_addr;
	}
	return err;
}

// With the old range left mapped: it is an empty range of the source now.
static void dontunmap_complete(vma_remap_struct *vrm, vm_area_struct *new_vma)
{
	vm_area_struct *vma = vrm->vma;

	vma->vm_flags &= ~VM_LOCKED_MASK;
	if (new_vma != vma && vma->vm_start == vrm->addr && vma->vm_end == vrm->addr + vrm->old_len) {
		// Its pages went with the entries; it starts afresh.
		unlink_anon_vmas(vma);
		if (vma_is_anonymous(vma))
			vma->vm_pgoff = vrm->addr >> PAGE_SHIFT;
	}
}

// Removes the source range. A moved charge stays with the destination: the
// source gives up VM_ACCOUNT for the unmap and what remains of it on either
// side takes the flag back.
static void unmap_source_vma(vma_remap_struct *vrm, int move_err)
{
	mm_struct *mm = get_current()->mm;
	vm_area_struct *vma = vrm->vma;
	unsigned long addr = vrm->addr, len = vrm->old_len, end = addr + len;
	bool accountable_move = (vma->vm_flags & VM_ACCOUNT) && !(vrm->flags & MREMAP_DONTUNMAP);
	unsigned long vm_start = vma->vm_start, vm_end = vma->vm_end;
	VMA_ITERATOR(vmi, mm, addr);

	if (accountable_move)
		vma->vm_flags &= ~VM_ACCOUNT;
	int err = do_vmi_munmap(&vmi, mm, addr, len, vrm->uf_unmap, false);
	vrm->vma = nullptr;
	vrm->vmi_needs_invalidate = true;
	if (!accountable_move)
		return;
	// A failed move removes the destination instead, whose only charge of
	// its own is the one this call took.
	if (move_err)
		vrm_uncharge(vrm);
	if (err) {
		// The range stays mapped and charged as before, by every piece the
		// failed unmap may have split off; its pages now count twice.
		VMA_ITERATOR(again, mm, vm_start);
		vm_area_struct *piece;
		for_each_vma_range(again, piece, vm_end)
			piece->vm_flags |= VM_ACCOUNT;
		vm_acct_memory(static_cast<long>(len >> PAGE_SHIFT));
		return;
	}
	if (vm_start < addr) {
		vm_area_struct *prev = vma_lookup(mm, addr - 1);
		if (prev)
			prev->vm_flags |= VM_ACCOUNT;
	}
	if (vm_end > end) {
		vm_area_struct *next = vma_lookup(mm, end);
		if (next)
			next->vm_flags |= VM_ACCOUNT;
	}
}

static unsigned long move_vma(vma_remap_struct *vrm)
{
	mm_struct *mm = get_current()->mm;
	vm_area_struct *new_vma;
	unsigned long hiwater_vm;
	int err;

	err = prep_move_vma(vrm);
	if (err)
		return err_value(err);
	if (!vrm_calc_charge(vrm))
		return err_value(-ENOMEM);
	err = copy_vma_and_data(vrm, &new_vma);
	if (!new_vma)
		return err_value(err);

	// The move is not growth: the peak stays as it was.
	hiwater_vm = mm->hiwater_vm;
	if (!err && (vrm->flags & MREMAP_DONTUNMAP))
		dontunmap_complete(vrm, new_vma);
	vrm_stat_account(vrm, vrm->new_len);
	if (err || !(vrm->flags & MREMAP_DONTUNMAP))
		unmap_source_vma(vrm, err);
	mm->hiwater_vm = hiwater_vm;
	return err ? err_value(err) : vrm->new_addr;
}

static unsigned long mremap_to(vma_remap_struct *vrm)
{
	mm_struct *mm = get_current()->mm;
	int err;

	if (vrm->flags & MREMAP_FIXED) {
		err = do_munmap(mm, vrm->new_addr, vrm->new_len, vrm->uf_unmap_early);
		vrm->vma = nullptr;
		vrm->vmi_needs_invalidate = true;
		if (err)
			return err_value(err);
		// The destination may have been cut out of the source's area.
		vrm->vma = vma_lookup(mm, vrm->addr);
		if (!vrm->vma)
			return err_value(-EFAULT);
	}
	if (vrm->remap_type == MREMAP_SHRINK) {
		err = shrink_vma(vrm, false);
		if (err)
			return err_value(err);
		// Only the head moves now, with nothing added.
		vrm->old_len = vrm->new_len;
		vrm->delta = 0;
	}
	if ((vrm->flags & MREMAP_DONTUNMAP) && !may_expand_vm(mm, vrm->vma->vm_flags, vrm->old_len >> PAGE_SHIFT))
		return err_value(-ENOMEM);
	err = vrm_set_new_addr(vrm);
	if (err)
		return err_value(err);
	return move_vma(vrm);
}

static bool vma_expandable(vm_area_struct *vma, unsigned long delta)
{
	unsigned long end = vma->vm_end + delta;

	if (end < vma->vm_end)
		return false;
	if (find_vma_intersection(vma->vm_mm, vma->vm_end, end))
		return false;
	return !IS_ERR_VALUE(get_unmapped_area(nullptr, vma->vm_start, end - vma->vm_start, 0, MAP_FIXED));
}

static unsigned long expand_vma_in_place(vma_remap_struct *vrm)
{
	VMA_ITERATOR(vmi, vrm->vma->vm_mm, vrm->vma->vm_end);

	if (!vrm_calc_charge(vrm))
		return err_value(-ENOMEM);
	vm_area_struct *vma = vma_merge_extend(&vmi, vrm->vma, vrm->delta);
	if (!vma) {
		vrm_uncharge(vrm);
		return err_value(-ENOMEM);
	}
	vrm->vma = vma;
	vrm_stat_account(vrm, vrm->delta);
	return vrm->addr;
}

static unsigned long expand_vma(vma_remap_struct *vrm)
{
	if (vrm->vma->vm_end - vrm->addr == vrm->old_len && vma_expandable(vrm->vma, vrm->delta))
		return expand_vma_in_place(vrm);
	if (!(vrm->flags & MREMAP_MAYMOVE))
		return err_value(-ENOMEM);
	int err = vrm_set_new_addr(vrm);
	if (err)
		return err_value(err);
	return move_vma(vrm);
}

static unsigned long mremap_at(vma_remap_struct *vrm)
{
	switch (vrm->remap_type) {
	case MREMAP_INVALID:
		break;
	case MREMAP_NO_RESIZE:
		return vrm->addr;
	case MREMAP_SHRINK: {
		// In place always: the unmap does the accounting and may drop the lock.
		int err = shrink_vma(vrm, true);
		return err ? err_value(err) : vrm->addr;
	}
	case MREMAP_EXPAND:
		return expand_vma(vrm);
	}
	WARN_ON_ONCE(1);
	return err_value(-EINVAL);
}

// Whether an area may be one of several moved together: a file with its own
// placement may not honour the fixed addresses the later pieces need (shared
// memory's does).
static bool vma_multi_allowed(vm_area_struct *vma)
{
	file *f = vma->vm_file;

	return !f || !f->f_op->get_unmapped_area || shmem_file(f);
}

// MREMAP_FIXED without a size change: every area of the range moves, the
// gaps between them kept.
static unsigned long remap_move(vma_remap_struct *vrm)
{
	unsigned long start = vrm->addr, end = vrm->addr + vrm->old_len;
	unsigned long target_addr = vrm->new_addr;
	unsigned long res = err_value(-EFAULT), last_end = 0;
	bool seen_vma = false;
	vm_area_struct *vma;
	VMA_ITERATOR(vmi, get_current()->mm, start);

	for_each_vma_range(vmi, vma, end) {
		unsigned long addr = max(vma->vm_start, start);
		unsigned long len = min(end, vma->vm_end) - addr;
		unsigned long piece_end = addr + len;

		// The range must start inside an area.
		if (!seen_vma && start < vma->vm_start)
			return err_value(-EFAULT);
		unsigned long offset = seen_vma ? vma->vm_start - last_end : 0;
		last_end = vma->vm_end;

		vrm->vma = vma;
		vrm->addr = addr;
		vrm->new_addr = target_addr + offset;
		vrm->old_len = vrm->new_len = len;
		if (!vma_multi_allowed(vma) && (seen_vma || vma->vm_end < end))
			return err_value(-EFAULT);

		int err = check_prep_vma(vrm);
		unsigned long res_vma = err ? err_value(err) : mremap_to(vrm);
		if (IS_ERR_VALUE(res_vma))
			return res_vma;
		if (!seen_vma)
			res = res_vma;
		seen_vma = true;
		target_addr = res_vma + vrm->new_len;
		// The move changed the tree: walk on from the piece's end.
		vma_iter_set(&vmi, piece_end);
		vrm->vmi_needs_invalidate = false;
	}
	return res;
}

static unsigned long do_mremap(vma_remap_struct *vrm)
{
	mm_struct *mm = get_current()->mm;
	unsigned long res;
	int err;

	vrm->old_len = PAGE_ALIGN(vrm->old_len);
	vrm->new_len = PAGE_ALIGN(vrm->new_len);
	err = check_mremap_params(vrm);
	if (err)
		return err_value(err);
	if (mmap_write_lock_killable(mm))
		return err_value(-EINTR);
	vrm->mmap_locked = true;

	if ((vrm->flags & MREMAP_FIXED) && vrm->old_len == vrm->new_len) {
		res = remap_move(vrm);
	} else {
		vrm->vma = vma_lookup(mm, vrm->addr);
		err = check_prep_vma(vrm);
		if (err)
			res = err_value(err);
		else
			res = vrm_implies_new_addr(vrm) ? mremap_to(vrm) : mremap_at(vrm);
	}
	if (vrm->mmap_locked)
		mmap_write_unlock(mm);
	if (!IS_ERR_VALUE(res) && vrm->populate_expand)
		mm_populate(vrm->new_addr + vrm->old_len, vrm->delta);
	return res;
}

long sys_mremap(unsigned long addr, unsigned long old_len, unsigned long new_len, unsigned long flags,
		unsigned long new_addr)
{
	vma_remap_struct vrm = {};

	vrm.addr = addr;
	vrm.old_len = old_len;
	vrm.new_len = new_len;
	vrm.flags = flags;
	vrm.new_addr = new_addr;
	return static_cast<long>(do_mremap(&vrm));
}
