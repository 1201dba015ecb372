// Walking user page tables (the memory manager's own): mapping a table under a directory entry with or
// without the space's page-table lock, installing new tables, single-entry
// operations, the generic range walker and the walk that finds the entries
// mapping a folio in one area.
#pragma once

#include <arch/pgtable.h>
#include <vorna/mm.h>
#include <vorna/spinlock.h>
#include <vorna/types.h>

// The directory entry of a user address (the folded levels are the same slot).
static inline pgd_t *pgd_offset(mm_struct *mm, unsigned long addr) { return mm->pgd + pgd_index(addr); }

// Installs and allocates page tables. pmd_install takes *spare when the entry
// is still empty (clearing *spare); otherwise the caller frees it.
[[nodiscard]] int __pte_alloc(mm_struct *mm, pgd_t *dir_entry);
void pmd_install(mm_struct *mm, pgd_t *dir_entry, page **spare);
// A zeroed page for a page table, marked as one and counted; and its release.
page *pte_alloc_one(mm_struct *mm);
void pte_free(mm_struct *mm, page *table);

// The table under a directory entry, mapped for addr without the lock: null
// when the entry is empty or bad (a bad one is reported and cleared).
// *dir_value gets the directory value seen, for a re-check under the lock.
pte_t *___pte_offset_map(pgd_t *dir_entry, unsigned long addr, pgd_t *dir_value);
pte_t *pte_offset_map_ro_nolock(mm_struct *mm, pgd_t *dir_entry, unsigned long addr,
				spinlock_t **lock);
pte_t *pte_offset_map_rw_nolock(mm_struct *mm, pgd_t *dir_entry, unsigned long addr,
				pgd_t *dir_value, spinlock_t **lock);
// The same with the table's lock taken; null when there is no table.
pte_t *__pte_offset_map_lock(mm_struct *mm, pgd_t *dir_entry, unsigned long addr, spinlock_t **lock);
static inline void pte_unmap(pte_t *) {}
static inline void pte_unmap_unlock(pte_t *, spinlock_t *lock) { spin_unlock(lock); }
// The locked entry of addr, allocating its table; null without memory.
pte_t *__get_locked_pte(mm_struct *mm, unsigned long addr, spinlock_t **lock);

// Empties a bad directory entry, reporting it.
void pmd_clear_bad(pgd_t *dir_entry);
// Clears an entry and its TLB entry: the old value.
pte_t ptep_clear_flush(vm_area_struct *vma, unsigned long address, pte_t *ptep);
// 1 when the entry was young (it is old now, its TLB entry flushed), else 0.
int ptep_clear_flush_young(vm_area_struct *vma, unsigned long address, pte_t *ptep);
// Stores count present entries for consecutive frames from pte: the data
// cache is brought up to date first when a slot gets a new frame.
void set_ptes(mm_struct *mm, unsigned long addr, pte_t *ptep, pte_t pte, unsigned int count);
// Loads the TLB with the current entry of address when the space is live here.
void update_mmu_cache(vm_area_struct *vma, unsigned long address, pte_t *ptep);

// The generic walker's callbacks, each optional.
struct page_walk;
struct page_walk_ops {
	int (*on_dir)(pgd_t *entry, unsigned long addr, unsigned long next, page_walk *walk);
	int (*on_level2)(pgd_t *entry, unsigned long addr, unsigned long next, page_walk *walk);
	int (*on_level3)(pgd_t *entry, unsigned long addr, unsigned long next, page_walk *walk);
	int (*on_middle)(pgd_t *entry, unsigned long addr, unsigned long next, page_walk *walk);
	int (*on_entry)(pte_t *entry, unsigned long addr, unsigned long next, page_walk *walk);
	// A range without an area (depth -1) or without a table (depth 0).
	int (*on_hole)(unsigned long addr, unsigned long next, int depth, page_walk *walk);
	int (*on_hugetlb)(pte_t *entry, unsigned long hmask, unsigned long addr, unsigned long next,
			  page_walk *walk);
	// Per area: positive skips it, negative ends the walk.
	int (*test_area)(unsigned long addr, unsigned long next, page_walk *walk);
	int (*before_area)(unsigned long addr, unsigned long next, page_walk *walk);
	void (*after_area)(page_walk *walk);
	// Creates an entry for an empty slot.
	int (*install_entry)(unsigned long addr, unsigned long next, pte_t *entry, page_walk *walk);
	int lock_mode;	// PGWALK_*
};
// What the walker checks of the space's map lock.
constexpr int PGWALK_RDLOCK = 0;
constexpr int PGWALK_WRLOCK = 1;
constexpr int PGWALK_WRLOCK_VERIFY = 2;
constexpr int PGWALK_NOLOCK = 3;

// One walk; callbacks steer it through action.
constexpr int ACTION_SUBTREE = 0;	// descend
constexpr int ACTION_CONTINUE = 1;	// skip the lower levels of this slot
constexpr int ACTION_AGAIN = 2;		// visit this slot again
struct page_walk {
	const page_walk_ops *ops;
	mm_struct *mm;
	pgd_t *root;		// a directory to walk instead of the space's own
	vm_area_struct *area;	// null in holes
	int action;
	bool no_area;		// the walk is not tied to areas
	void *private_;
};

[[nodiscard]] int walk_page_range(mm_struct *mm, unsigned long start, unsigned long end,
				  const page_walk_ops *ops, void *private_);
[[nodiscard]] int walk_page_range_mm(mm_struct *mm, unsigned long start, unsigned long end,
				     const page_walk_ops *ops, void *private_);
[[nodiscard]] int walk_page_range_vma(vm_area_struct *vma, unsigned long start, unsigned long end,
				      const page_walk_ops *ops, void *private_);

// The entries that map frames [pfn, pfn + nr_pages) in one area, one per call.
struct page_vma_mapped_walk {
	unsigned long pfn;
	unsigned long nr_pages;
	unsigned long pgoff;
	vm_area_struct *area;
	unsigned long address;
	pgd_t *dir_entry;
	pte_t *entry;
	spinlock_t *lock;
	unsigned int flags;	// PVMW_*
};
constexpr unsigned int PVMW_SYNC = 0x1;		// test entries only under the lock
constexpr unsigned int PVMW_MIGRATION = 0x2;	// look for migration entries
constexpr unsigned int PVMW_PGTABLE_CROSSED = 0x10000;	// the walk moved on to the next table
// True with entry and lock set at the next match; false when done (all released).
bool page_vma_mapped_walk(struct page_vma_mapped_walk *pvmw);
static inline void page_vma_mapped_walk_done(struct page_vma_mapped_walk *pvmw)
{
	if (pvmw->lock)
		spin_unlock(pvmw->lock);
	pvmw->lock = nullptr;
	pvmw->entry = nullptr;
}
