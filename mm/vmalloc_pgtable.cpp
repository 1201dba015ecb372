// Kernel page tables of the vmalloc window: writing entries for pages and
// physical ranges, clearing them, and finding the page behind an address.
// Nothing here flushes the TLB but vunmap_range; the lazy purge batches that.
#include "vmalloc_internal.h"

#include <arch/cacheflush.h>
#include <arch/pgtable.h>
#include <arch/tlb.h>
#include <arch/tlbflush.h>
#include <vorna/errno.h>
#include <vorna/gfp.h>
#include <vorna/mmzone.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/sched.h>

namespace {

// Serialises installing a table in the reference directory.
DEFINE_SPINLOCK(kernel_pgtable_lock);

const unsigned long invalid_table = reinterpret_cast<unsigned long>(invalid_pte_table);

pgd_t *kernel_pgd(unsigned long addr) { return &swapper_pg_dir[pgd_index(addr)]; }

// Gives the directory entry of addr a table of its own when it has none.
int pte_alloc_kernel(unsigned long addr)
{
	pgd_t *pgd = kernel_pgd(addr);

	if (READ_ONCE(pgd->pgd) != invalid_table)
		return 0;
	unsigned long table = get_zeroed_page(GFP_KERNEL);
	if (!table)
		return -ENOMEM;
	spin_lock(&kernel_pgtable_lock);
	if (pgd->pgd == invalid_table) {
		// The zeroed table must be visible before the entry that leads to it.
		__atomic_thread_fence(__ATOMIC_RELEASE);
		WRITE_ONCE(pgd->pgd, table);
		table = 0;
	}
	spin_unlock(&kernel_pgtable_lock);
	if (table)
		free_page(table);
	return 0;
}

pte_t *kernel_pte(unsigned long addr)
{
	return reinterpret_cast<pte_t *>(kernel_pgd(addr)->pgd) + pte_index(addr);
}

pte_t *pair_partner(pte_t *ptep)
{
	return reinterpret_cast<pte_t *>(reinterpret_cast<uintptr_t>(ptep) ^ sizeof(pte_t));
}

// An entry holding only the global bit maps nothing.
bool pte_is_empty(u32 v) { return !(v & ~_PAGE_GLOBAL); }

void set_kernel_pte(unsigned long addr, pte_t *ptep, u32 val)
{
	u32 old = READ_ONCE(ptep->pte);

	// A page mapped anew (or a different page) may still have lines from its
	// other mappings in an aliasing data cache.
	if ((val & _PAGE_PRESENT) &&
	    (!(old & _PAGE_PRESENT) || (old >> _PFN_SHIFT) != (val >> _PFN_SHIFT)))
		__update_cache(addr, val);
	WRITE_ONCE(ptep->pte, val);
	// The TLB loads pages in pairs: an empty partner of a global entry must be
	// global too. The partner may belong to another owner's range.
	if (val & _PAGE_GLOBAL) {
		u32 expected = 0;
		__atomic_compare_exchange_n(&pair_partner(ptep)->pte, &expected, _PAGE_GLOBAL, false,
					    __ATOMIC_RELAXED, __ATOMIC_RELAXED);
	}
}

void clear_kernel_pte(pte_t *ptep)
{
	htw_stop();
	WRITE_ONCE(ptep->pte, (READ_ONCE(pair_partner(ptep)->pte) & _PAGE_GLOBAL) ? _PAGE_GLOBAL : 0);
	htw_start();
}

void cache_vmap_hook()
{
	if (__flush_cache_vmap)
		__flush_cache_vmap();
}

void cache_vunmap_hook()
{
	if (__flush_cache_vunmap)
		__flush_cache_vunmap();
}

unsigned long next_table(unsigned long addr, unsigned long end)
{
	unsigned long boundary = (addr + PGDIR_SIZE) & ~(PGDIR_SIZE - 1);
	return boundary - 1 < end - 1 ? boundary : end;
}

} // namespace

u32 pgprot_kernel()
{
	// Present, writable, accessed, modified, global, valid and dirty, cached
	// the way ordinary memory is.
	return static_cast<u32>(_page_cachable_default) | _PAGE_PRESENT | _PAGE_WRITE |
	       _PAGE_ACCESSED | _PAGE_MODIFIED | _PAGE_GLOBAL | _PAGE_VALID | _PAGE_DIRTY;
}

int vmap_pages_range_noflush(unsigned long addr, unsigned long end, u32 prot, page **pages,
			     unsigned int page_shift)
{
	unsigned int nr = 0;

	WARN_ON(page_shift < PAGE_SHIFT);
	BUG_ON(addr >= end);
	while (addr != end) {
		unsigned long next = next_table(addr, end);

		if (pte_alloc_kernel(addr))
			return -ENOMEM;
		for (; addr != next; addr += PAGE_SIZE) {
			pte_t *ptep = kernel_pte(addr);
			page *p = pages[nr];

			if (WARN_ON(!pte_is_empty(READ_ONCE(ptep->pte))))
				return -ENOMEM;
			if (WARN_ON(!p))
				return -ENOMEM;
			if (WARN_ON(!pfn_valid(page_to_pfn(p))))
				return -ENOMEM;
			set_kernel_pte(addr, ptep, static_cast<u32>(page_to_pfn(p) << _PFN_SHIFT) | prot);
			nr++;
		}
	}
	return 0;
}

int vmap_page_range(unsigned long addr, unsigned long end, phys_addr_t phys_addr, u32 prot)
{
	unsigned long pfn = phys_addr >> PAGE_SHIFT;

	BUG_ON(addr >= end);
	while (addr != end) {
		unsigned long next = next_table(addr, end);

		if (pte_alloc_kernel(addr))
			return -ENOMEM;
		for (; addr != next; addr += PAGE_SIZE, pfn++) {
			pte_t *ptep = kernel_pte(addr);

			if (!pte_is_empty(READ_ONCE(ptep->pte))) {
				if (pfn_valid(pfn))
					pr_alert("page:%px pfn:%#lx remapping already mapped page\n",
						 static_cast<void *>(pfn_to_page_inline(pfn)), pfn);
				BUG();
			}
			set_kernel_pte(addr, ptep, static_cast<u32>(pfn << _PFN_SHIFT) | prot);
		}
	}
	cache_vmap_hook();
	return 0;
}

int ioremap_page_range(unsigned long addr, unsigned long end, phys_addr_t phys_addr, u32 prot)
{
	vm_struct *area = find_vm_area(reinterpret_cast<void *>(addr));

	if (!area || !(area->flags & VM_IOREMAP)) {
		WARN_ONCE(1, "vm_area at addr %lx is not marked as VM_IOREMAP\n", addr);
		return -EINVAL;
	}
	unsigned long area_start = reinterpret_cast<unsigned long>(area->addr);
	unsigned long area_end = area_start + get_vm_area_size(area);
	if (addr != area_start || end != area_end) {
		WARN_ONCE(1, "ioremap request [%lx,%lx) doesn't match vm_area [%lx, %lx)\n", addr, end,
			  area_start, area_end);
		return -ERANGE;
	}
	return vmap_page_range(addr, end, phys_addr, prot);
}

void vunmap_range_noflush(unsigned long start, unsigned long end)
{
	unsigned long addr = start;

	BUG_ON(addr >= end);
	while (addr != end) {
		unsigned long next = next_table(addr, end);
		pgd_t *pgd = kernel_pgd(addr);

		if (pgd->pgd == invalid_table) {
			addr = next;
			continue;
		}
		if (pgd->pgd & (PAGE_SIZE - 1)) {
			pr_err("bad pmd %08lx.\n", pgd->pgd);
			pgd->pgd = invalid_table;
			addr = next;
			continue;
		}
		for (; addr != next; addr += PAGE_SIZE) {
			pte_t *ptep = kernel_pte(addr);
			u32 old = READ_ONCE(ptep->pte);

			WARN_ON(!pte_is_empty(old) && !(old & _PAGE_PRESENT));
			clear_kernel_pte(ptep);
		}
		cond_resched();
	}
}

void vunmap_range(unsigned long addr, unsigned long end)
{
	cache_vunmap_hook();
	vunmap_range_noflush(addr, end);
	flush_tlb_kernel_range(addr, end);
}

page *vmalloc_to_page(const void *vmalloc_addr)
{
	unsigned long addr = reinterpret_cast<unsigned long>(vmalloc_addr);
	unsigned long entry = kernel_pgd(addr)->pgd;

	if (entry == invalid_table)
		return nullptr;
	if (WARN_ON_ONCE(entry & (PAGE_SIZE - 1)))
		return nullptr;
	u32 pte = READ_ONCE(kernel_pte(addr)->pte);
	if (!(pte & _PAGE_PRESENT))
		return nullptr;
	return pfn_to_page_inline(pte >> _PFN_SHIFT);
}

unsigned long vmalloc_to_pfn(const void *vmalloc_addr)
{
	return page_to_pfn(vmalloc_to_page(vmalloc_addr));
}
