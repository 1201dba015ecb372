// Mapping a user page table under its directory entry, with or without the
// space's page-table lock, and the single-entry operations of the walkers.
#include <arch/pgtable.h>
#include <arch/tlbflush.h>
#include <vorna/compiler.h>
#include <vorna/mm.h>
#include "pagewalk.h"
#include <vorna/printk.h>
#include <vorna/spinlock.h>

void pmd_clear_bad(pgd_t *dir_entry)
{
	printk("%s:%d: bad pgd %08lx.\n", "mm/pgtable-generic", 55, pgd_val(*dir_entry));
	WRITE_ONCE(dir_entry->pgd, reinterpret_cast<unsigned long>(invalid_pte_table));
}

pte_t *___pte_offset_map(pgd_t *dir_entry, unsigned long addr, pgd_t *dir_value)
{
	pgd_t d{ READ_ONCE(dir_entry->pgd) };

	if (dir_value)
		*dir_value = d;
	if (pgd_none(d))
		return nullptr;
	if (unlikely(pgd_bad(d))) {
		pmd_clear_bad(dir_entry);
		return nullptr;
	}
	return pgd_page_table(d) + pte_index(addr);
}

// One lock guards every table of a space.
static spinlock_t *pte_lockptr(mm_struct *mm) { return &mm->page_table_lock; }

pte_t *pte_offset_map_ro_nolock(mm_struct *mm, pgd_t *dir_entry, unsigned long addr, spinlock_t **lock)
{
	pte_t *pte = ___pte_offset_map(dir_entry, addr, nullptr);

	if (pte)
		*lock = pte_lockptr(mm);
	return pte;
}

pte_t *pte_offset_map_rw_nolock(mm_struct *mm, pgd_t *dir_entry, unsigned long addr,
				pgd_t *dir_value, spinlock_t **lock)
{
	pte_t *pte = ___pte_offset_map(dir_entry, addr, dir_value);

	if (pte)
		*lock = pte_lockptr(mm);
	return pte;
}

pte_t *__pte_offset_map_lock(mm_struct *mm, pgd_t *dir_entry, unsigned long addr, spinlock_t **lock)
{
	for (;;) {
		pgd_t seen;
		pte_t *pte = ___pte_offset_map(dir_entry, addr, &seen);

		if (!pte)
			return nullptr;
		spinlock_t *ptl = pte_lockptr(mm);
		spin_lock(ptl);
		// The lock-free look was only a hint: the table may have gone meanwhile.
		if (likely(READ_ONCE(dir_entry->pgd) == pgd_val(seen))) {
			*lock = ptl;
			return pte;
		}
		spin_unlock(ptl);
	}
}

pte_t ptep_clear_flush(vm_area_struct *vma, unsigned long address, pte_t *ptep)
{
	pte_t old = ptep_get(ptep);

	pte_clear(ptep);
	flush_tlb_page(vma, address);
	return old;
}

int ptep_clear_flush_young(vm_area_struct *vma, unsigned long address, pte_t *ptep)
{
	pte_t old = ptep_get(ptep);

	if (!pte_young(old))
		return 0;
	set_pte(ptep, pte_mkold(old));
	flush_tlb_page(vma, address);
	return 1;
}
