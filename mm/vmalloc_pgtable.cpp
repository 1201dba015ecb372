// Kernel page tables of the vmalloc window: writing entries for pages and
// physical ranges, clearing them, and finding the page behind an address.
// Nothing here flushes the TLB but vunmap_range; the lazy purge batches that.
#include "vmalloc_internal.h"

#include <arch/cacheflush.h>
#include <arch/pgtable.h>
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

// Gives the directory entry of addr a table of its own when it has none.
int pte_alloc_kernel(unsigned long addr)
{
	pgd_t *pgd = pgd_offset_k(addr);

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

void map_kernel_pte(unsigned long addr, pte_t *ptep, pte_t pte)
{
	pte_t old = ptep_get(ptep);

	// A page mapped anew (or a different page) may still have lines from its
	// other mappings in an aliasing data cache.
	if (pte_present(pte) && (!pte_present(old) || pte_pfn(old) != pte_pfn(pte)))
		__update_cache(addr, pte_val(pte));
	set_pte(ptep, pte);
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
	return pgprot_val(PAGE_KERNEL);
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
		pgd_t *pgd = pgd_offset_k(addr);
		for (; addr != next; addr += PAGE_SIZE) {
			pte_t *ptep = pte_offset_kernel(pgd, addr);
			page *p = pages[nr];

			if (WARN_ON(!pte_none(ptep_get(ptep))))
				return -ENOMEM;
			if (WARN_ON(!p))
				return -ENOMEM;
			if (WARN_ON(!pfn_valid(page_to_pfn(p))))
				return -ENOMEM;
			map_kernel_pte(addr, ptep, pfn_pte(page_to_pfn(p), __pgprot(prot)));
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
		pgd_t *pgd = pgd_offset_k(addr);
		for (; addr != next; addr += PAGE_SIZE, pfn++) {
			pte_t *ptep = pte_offset_kernel(pgd, addr);

			if (!pte_none(ptep_get(ptep))) {
				if (pfn_valid(pfn))
					pr_alert("page:%px pfn:%#lx remapping already mapped page\n",
						 static_cast<void *>(pfn_to_page_inline(pfn)), pfn);
				BUG();
			}
			map_kernel_pte(addr, ptep, pfn_pte(pfn, __pgprot(prot)));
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
		pgd_t *pgd = pgd_offset_k(addr);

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
			pte_t *ptep = pte_offset_kernel(pgd, addr);
			pte_t old = ptep_get(ptep);

			WARN_ON(!pte_none(old) && !pte_present(old));
			pte_clear(ptep);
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
	pgd_t *pgd = pgd_offset_k(addr);

	if (pgd->pgd == invalid_table)
		return nullptr;
	if (WARN_ON_ONCE(pgd->pgd & (PAGE_SIZE - 1)))
		return nullptr;
	pte_t pte = ptep_get(pte_offset_kernel(pgd, addr));
	if (!pte_present(pte))
		return nullptr;
	return pfn_to_page_inline(pte_pfn(pte));
}

unsigned long vmalloc_to_pfn(const void *vmalloc_addr)
{
	return page_to_pfn(vmalloc_to_page(vmalloc_addr));
}
