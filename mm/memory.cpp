// Faults in user mappings: the walk to the entry, anonymous memory with the
// shared zero page, file and driver areas through their fault operations,
// copy on write; page tables installed on demand; pages and raw frames that
// drivers insert into areas.
//
// Publishing order: other CPUs' TLB refill handlers and faulting threads read
// directory and table entries without the page-table lock, so a page's zeroing
// or copying, and a new table's zeroing, are ordered with a write barrier
// before the entry that makes them reachable.
#include <arch/cacheflush.h>
#include <arch/pgtable.h>
#include <arch/tlbflush.h>
#include <arch/barrier.h>
#include <vorna/errno.h>
#include <vorna/gfp.h>
#include <vorna/highmem.h>
#include <vorna/init.h>
#include <vorna/mm.h>
#include <vorna/mmzone.h>
#include "pagewalk.h"
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/ratelimit.h>
#include <vorna/rmap.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/swap.h>
#include <vorna/uaccess.h>

#include "internal.h"

// Stand-in: the setting at its default, without its sysctl file and the
// "norandmaps" option yet.
int randomize_va_space = 2;

unsigned long zero_pfn;

static int __init init_zero_pfn()
{
	zero_pfn = __pa(reinterpret_cast<void *>(empty_zero_page)) >> PAGE_SHIFT;
	return 0;
}
early_initcall(init_zero_pfn);

// ---- Page tables -------------------------------------------------------

page *pte_alloc_one(mm_struct *)
{
	page *table = alloc_page(GFP_KERNEL_ACCOUNT | __GFP_ZERO | __GFP_COMP);

	if (!table)
		return nullptr;
	table->page_type = PGTY_table << 24;
	mod_node_page_state(page_zone(table)->zone_pgdat, NR_PAGETABLE, 1);
	return table;
}

void pte_free(mm_struct *, page *table)
{
	mod_node_page_state(page_zone(table)->zone_pgdat, NR_PAGETABLE, -1);
	table->page_type = 0xffffffffu;
	__free_page(table);
}

void pmd_install(mm_struct *mm, pgd_t *dir_entry, page **spare)
{
	spin_lock(&mm->page_table_lock);
	if (pgd_none(*dir_entry)) {
		atomic_long_add(PAGE_SIZE, &mm->pgtables_bytes);
		// The table's zeroing before the entry that publishes it.
		smp_wmb();
		WRITE_ONCE(dir_entry->pgd, reinterpret_cast<unsigned long>(page_address(*spare)));
		*spare = nullptr;
	}
	spin_unlock(&mm->page_table_lock);
}

int __pte_alloc(mm_struct *mm, pgd_t *dir_entry)
{
	page *table = pte_alloc_one(mm);

	if (!table)
		return -ENOMEM;
	pmd_install(mm, dir_entry, &table);
	if (table)	// another thread installed one first
		pte_free(mm, table);
	return 0;
}

pte_t *__get_locked_pte(mm_struct *mm, unsigned long addr, spinlock_t **lock)
{
	pgd_t *dir = pgd_offset(mm, addr);

	if (pgd_none(*dir) && __pte_alloc(mm, dir))
		return nullptr;
	return __pte_offset_map_lock(mm, dir, addr, lock);
}

void set_ptes(mm_struct *, unsigned long addr, pte_t *ptep, pte_t pte, unsigned int count)
{
	for (unsigned int i = 0; i < count; i++) {
		pte_t old = ptep_get(ptep + i);

		if (!pte_present(old) || pte_pfn(old) != pte_pfn(pte) + i) {
			__update_cache(addr, pte_val(pte));
			break;
		}
	}
	for (;;) {
		set_pte(ptep, pte);
		if (--count == 0)
			break;
		ptep++;
		pte = __pte(pte_val(pte) + (1u << _PFN_SHIFT));
	}
}

void update_mmu_cache(vm_area_struct *vma, unsigned long address, pte_t *ptep)
{
	__update_tlb(vma, address, ptep_get(ptep));
}

vm_fault_t handle_mm_fault(vm_area_struct *vma, unsigned long address, unsigned int flags,
			   pt_regs *regs)
{
	// Stand-in: no user page tables can be populated yet; the fault is an error.
	(void)vma;
	(void)address;
	(void)flags;
	(void)regs;
	return VM_FAULT_SIGSEGV;
}

void print_vma_addr(const char *prefix, unsigned long ip)
{
	// Stand-in: no mappings exist yet that could hold ip; nothing is printed.
	(void)prefix;
	(void)ip;
}

int access_process_vm(task_struct *tsk, unsigned long addr, void *buf, int len, unsigned int gup_flags)
{
	// Stand-in: no user page tables can be populated yet, so nothing of another
	// task's memory can be read.
	(void)tsk;
	(void)addr;
	(void)buf;
	(void)len;
	(void)gup_flags;
	return 0;
}
