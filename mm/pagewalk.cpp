// Page-table walks: the generic walker over a range of a space with a table of
// callbacks, and the walk that finds the entries mapping a folio in one area.
// Tables have two levels; the walker's three middle levels are all the
// directory slot itself.
#include <arch/pgtable.h>
#include <arch/tlbflush.h>
#include <vorna/errno.h>
#include <vorna/mm.h>
#include "pagewalk.h"
#include <vorna/panic.h>
#include <vorna/spinlock.h>

static unsigned long slot_end(unsigned long addr, unsigned long end)
{
	unsigned long next = (addr + PGDIR_SIZE) & ~(PGDIR_SIZE - 1);

	return next - 1 < end - 1 ? next : end;
}

static int walk_pte_range_inner(pte_t *pte, unsigned long addr, unsigned long end, page_walk *walk)
{
	const page_walk_ops *ops = walk->ops;

	for (; addr != end; addr += PAGE_SIZE, pte++) {
		if (ops->install_entry && pte_none(ptep_get(pte))) {
			pte_t entry;
			int err = ops->install_entry(addr, addr + PAGE_SIZE, &entry, walk);

			if (err)
				return err;
			set_ptes(walk->mm, addr, pte, entry, 1);
			if (walk->area)
				update_mmu_cache(walk->area, addr, pte);
			else
				WARN_ONCE(1, "%s: entry installed without an area\n", "mm/pagewalk");
		}
		if (ops->on_entry) {
			int err = ops->on_entry(pte, addr, addr + PAGE_SIZE, walk);
			if (err)
				return err;
		}
	}
	return 0;
}

static int walk_pte_range(pgd_t *dir, unsigned long addr, unsigned long end, page_walk *walk, bool *again)
{
	spinlock_t *ptl;
	pte_t *pte;
	int err;

	if (walk->area) {
		pte = __pte_offset_map_lock(walk->mm, dir, addr, &ptl);
		if (!pte) {
			*again = true;
			return 0;
		}
		err = walk_pte_range_inner(pte, addr, end, walk);
		pte_unmap_unlock(pte, ptl);
		return err;
	}
	// Walks without an area run on directories the caller owns.
	pte = ___pte_offset_map(dir, addr, nullptr);
	if (!pte)
		return 0;
	return walk_pte_range_inner(pte, addr, end, walk);
}

static int walk_pgd_range(unsigned long addr, unsigned long end, page_walk *walk)
{
	const page_walk_ops *ops = walk->ops;
	pgd_t *base = walk->root ? walk->root : walk->mm->pgd;
	bool lower = ops->on_level2 || ops->on_level3 || ops->on_middle || ops->on_entry || ops->install_entry;
	int err;

	for (unsigned long next; addr != end; addr = next) {
		pgd_t *dir = base + pgd_index(addr);

		next = slot_end(addr, end);
		if (ops->on_dir) {
			err = ops->on_dir(dir, addr, next, walk);
			if (err)
				return err;
		}
		if (!lower)
			continue;

		// The folded upper levels are this same slot.
		bool skip = false;
		int (*const folded[])(pgd_t *, unsigned long, unsigned long, page_walk *) = {
			ops->on_level2, ops->on_level3,
		};
		for (auto cb : folded) {
			do {
				walk->action = ACTION_SUBTREE;
				if (cb) {
					err = cb(dir, addr, next, walk);
					if (err)
						return err;
				}
			} while (walk->action == ACTION_AGAIN);
			if (walk->action == ACTION_CONTINUE) {
				skip = true;
				break;
			}
		}
		if (skip)
			continue;

		for (;;) {
			walk->action = ACTION_SUBTREE;
			if (pgd_none(*dir)) {
				if (ops->install_entry) {
					err = __pte_alloc(walk->mm, dir);
					if (err)
						return err;
				} else {
					if (ops->on_hole) {
						err = ops->on_hole(addr, next, 0, walk);
						if (err)
							return err;
					}
					break;
				}
			}
			if (ops->on_middle) {
				err = ops->on_middle(dir, addr, next, walk);
				if (err)
					return err;
			}
			if (walk->action == ACTION_AGAIN)
				continue;
			if (walk->action == ACTION_CONTINUE || (!ops->on_entry && !ops->install_entry))
				break;
			if (!walk->area && pgd_none(*dir))
				break;
			bool again = false;
			err = walk_pte_range(dir, addr, next, walk, &again);
			if (err)
				return err;
			if (!again)
				break;
		}
	}
	return 0;
}

static int walk_page_test(unsigned long start, unsigned long end, page_walk *walk)
{
	const page_walk_ops *ops = walk->ops;

	if (ops->test_area)
		return ops->test_area(start, end, walk);
	// Raw frames have no page records to visit.
	if (walk->area->vm_flags & VM_PFNMAP) {
		int err = 1;

		if (ops->on_hole)
			err = ops->on_hole(start, end, -1, walk);
		return err ? err : 1;
	}
	return 0;
}

static int __walk_page_range(unsigned long start, unsigned long end, page_walk *walk)
{
	const page_walk_ops *ops = walk->ops;
	int err = 0;

	if (ops->before_area) {
		err = ops->before_area(start, end, walk);
		if (err)
			return err;
	}
	err = walk_pgd_range(start, end, walk);
	if (ops->after_area)
		ops->after_area(walk);
	return err;
}

static bool lock_ok(mm_struct *mm, int mode)
{
	switch (mode) {
	case PGWALK_RDLOCK:
		return rwsem_is_locked(&mm->mmap_lock);
	case PGWALK_WRLOCK:
	case PGWALK_WRLOCK_VERIFY:
		return atomic_read(&mm->mmap_lock.count) & RWSEM_WRITER_LOCKED;
	default:
		return true;
	}
}

int walk_page_range_mm(mm_struct *mm, unsigned long start, unsigned long end, const page_walk_ops *ops,
		       void *private_)
{
	page_walk walk{ ops, mm, nullptr, nullptr, 0, false, private_ };

	if (start >= end || !mm)
		return -EINVAL;
	WARN_ON_ONCE(!lock_ok(mm, ops->lock_mode));

	vm_area_struct *vma = find_vma(mm, start);
	int err = 0;
	do {
		unsigned long next;

		if (!vma) {
			// After the last area.
			walk.area = nullptr;
			next = end;
			if (ops->on_hole)
				err = ops->on_hole(start, next, -1, &walk);
		} else if (start < vma->vm_start) {
			walk.area = nullptr;
			next = min(end, vma->vm_start);
			if (ops->on_hole)
				err = ops->on_hole(start, next, -1, &walk);
		} else {
			walk.area = vma;
			next = min(end, vma->vm_end);
			vma = find_vma(mm, vma->vm_end);
			err = walk_page_test(start, next, &walk);
			if (err > 0) {
				// A positive test result skips the area and is not passed on.
				err = 0;
				start = next;
				continue;
			}
			if (err < 0)
				break;
			err = __walk_page_range(start, next, &walk);
		}
		if (err)
			break;
		start = next;
	} while (start < end);
	return err;
}

int walk_page_range(mm_struct *mm, unsigned long start, unsigned long end, const page_walk_ops *ops,
		    void *private_)
{
	if (ops->install_entry)
		return -EINVAL;
	return walk_page_range_mm(mm, start, end, ops, private_);
}

int walk_page_range_vma(vm_area_struct *vma, unsigned long start, unsigned long end,
			const page_walk_ops *ops, void *private_)
{
	page_walk walk{ ops, vma->vm_mm, nullptr, vma, 0, false, private_ };

	if (start >= end || !walk.mm || start < vma->vm_start || end > vma->vm_end || ops->install_entry)
		return -EINVAL;
	WARN_ON_ONCE(!lock_ok(walk.mm, ops->lock_mode));
	return __walk_page_range(start, end, &walk);
}

// ---- Entries of a folio in one area ------------------------------------

static bool pvmw_candidate(const struct page_vma_mapped_walk *pvmw, pte_t pte)
{
	if (pvmw->flags & PVMW_MIGRATION)
		return !pte_present(pte) && !pte_none(pte);
	return pte_present(pte);
}

static bool pvmw_match(const struct page_vma_mapped_walk *pvmw, pte_t pte)
{
	unsigned long pfn;

	if (pvmw->flags & PVMW_MIGRATION) {
		u32 type = (pte_val(pte) >> 8) & 0x1f;

		if (pte_present(pte) || type < 28 || type > 30)
			return false;
		pfn = pte_val(pte) >> 13;
	} else {
		if (!pte_present(pte))
			return false;
		pfn = pte_pfn(pte);
	}
	return pfn >= pvmw->pfn && pfn - pvmw->pfn < pvmw->nr_pages;
}

// The address after the folio's last page in the area.
static unsigned long pvmw_end(const struct page_vma_mapped_walk *pvmw)
{
	vm_area_struct *vma = pvmw->area;

	if (pvmw->nr_pages == 1)
		return pvmw->address + PAGE_SIZE;
	unsigned long end = vma->vm_start + ((pvmw->pgoff + pvmw->nr_pages - vma->vm_pgoff) << PAGE_SHIFT);
	return end - 1 < vma->vm_end - 1 ? end : vma->vm_end;
}

// Maps (and, for a synchronous walk, locks) the table of the current address;
// false when the directory slot is empty.
static bool pvmw_map(struct page_vma_mapped_walk *pvmw)
{
	mm_struct *mm = pvmw->area->vm_mm;

	pvmw->dir_entry = pgd_offset(mm, pvmw->address);
	if (pvmw->flags & PVMW_SYNC) {
		pvmw->entry = __pte_offset_map_lock(mm, pvmw->dir_entry, pvmw->address, &pvmw->lock);
		return pvmw->entry;
	}
	pgd_t dir_value;
	spinlock_t *ptl;
	pvmw->entry = pte_offset_map_rw_nolock(mm, pvmw->dir_entry, pvmw->address, &dir_value, &ptl);
	return pvmw->entry;
}

bool page_vma_mapped_walk(struct page_vma_mapped_walk *pvmw)
{
	unsigned long end = pvmw_end(pvmw);
	bool advance = pvmw->entry;

	// Continuing after a match: a single page has no more.
	if (advance && pvmw->nr_pages == 1)
		goto done;
	for (;;) {
		if (advance) {
			advance = false;
			pvmw->address += PAGE_SIZE;
			if (pvmw->address >= end)
				goto done;
			if (pte_index(pvmw->address) == 0) {
				if (pvmw->lock) {
					spin_unlock(pvmw->lock);
					pvmw->lock = nullptr;
				}
				pvmw->flags |= PVMW_PGTABLE_CROSSED;
				pvmw->entry = nullptr;
			} else {
				pvmw->entry++;
			}
		}
		if (!pvmw->entry && !pvmw_map(pvmw)) {
			// No table: on to the next 4 MiB boundary.
			unsigned long next = (pvmw->address + PGDIR_SIZE) & ~(PGDIR_SIZE - 1);

			if (!next || next >= end)
				goto done;
			pvmw->address = next;
			continue;
		}
		pte_t pte = ptep_get(pvmw->entry);
		if (!pvmw->lock) {
			if (!pvmw_candidate(pvmw, pte)) {
				advance = true;
				continue;
			}
			pgd_t seen{ READ_ONCE(pvmw->dir_entry->pgd) };
			pvmw->lock = &pvmw->area->vm_mm->page_table_lock;
			spin_lock(pvmw->lock);
			if (pgd_none(seen) || READ_ONCE(pvmw->dir_entry->pgd) != pgd_val(seen) ||
			    pgd_page_table(seen) != pvmw->entry - pte_index(pvmw->address)) {
				// The table changed under the lock-free look: look it up again.
				spin_unlock(pvmw->lock);
				pvmw->lock = nullptr;
				pvmw->entry = nullptr;
				continue;
			}
			pte = ptep_get(pvmw->entry);
		}
		if (pvmw_match(pvmw, pte))
			return true;
		advance = true;
	}
done:
	page_vma_mapped_walk_done(pvmw);
	return false;
}
