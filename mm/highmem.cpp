// High-memory mappings: persistent mappings shared by all CPUs, short-lived
// local mappings in fixed-map slots, and the page-to-address table.
#include "internal.h"

#include <arch/irqflags.h>
#include <arch/pgtable.h>
#include <arch/tlbflush.h>
#include <vorna/cache.h>
#include <vorna/cpumask.h>
#include <vorna/highmem.h>
#include <vorna/kernel.h>
#include <vorna/panic.h>
#include <vorna/preempt.h>
#include <vorna/sched.h>
#include <vorna/smp.h>
#include <vorna/spinlock.h>
#include <vorna/string.h>

namespace {

constexpr unsigned int LAST_PKMAP = 1024;
constexpr unsigned long FIXADDR_TOP = 0xfffe0000ul;
constexpr unsigned int FIX_KMAP_BEGIN = 17;
constexpr unsigned int KM_MAX_IDX = 16;
constexpr unsigned int PA_HASH_ORDER = 7;

struct page_address_map {
	page *pg;
	void *virt;
	list_head list;
};

struct page_address_slot {
	list_head lh;
	spinlock_t lock;
} __aligned(SMP_CACHE_BYTES);

page_address_slot page_address_htable[1 << PA_HASH_ORDER];
page_address_map page_address_maps[LAST_PKMAP];
int pkmap_count[LAST_PKMAP];
unsigned int last_pkmap_nr;
DEFINE_SPINLOCK(kmap_lock);

// Local mappings: while nothing switches tasks, the stack of each CPU serves
// the code running on it.
struct kmap_ctrl {
	int idx;
	pte_t pteval[KM_MAX_IDX];
};
DEFINE_PER_CPU(kmap_ctrl, kmap_local);

page_address_slot *page_slot(const page *p)
{
	u32 h = static_cast<u32>(reinterpret_cast<uintptr_t>(p)) * 0x61c88647u;
	return &page_address_htable[h >> (32 - PA_HASH_ORDER)];
}

bool page_is_high(const page *p)
{
	return page_zonenum(p) == ZONE_HIGHMEM ||
	       (page_zonenum(p) == ZONE_MOVABLE && contig_page_data.node_zones[ZONE_HIGHMEM].spanned_pages &&
		page_to_pfn(p) >= contig_page_data.node_zones[ZONE_HIGHMEM].zone_start_pfn);
}

unsigned long kmap_local_vaddr(unsigned int cpu, int idx)
{
	return FIXADDR_TOP - ((FIX_KMAP_BEGIN + KM_MAX_IDX * cpu + idx) << PAGE_SHIFT);
}

void flush_all_zero_pkmaps()
{
	bool need_flush = false;

	for (unsigned int i = 0; i < LAST_PKMAP; i++) {
		if (pkmap_count[i] != 1)
			continue;
		pkmap_count[i] = 0;
		unsigned long vaddr = PKMAP_BASE + (i << PAGE_SHIFT);
		pte_t *ptep = virt_to_kpte(vaddr);
		pte_t pte = ptep_get(ptep);
		BUG_ON(pte_none(pte));
		page *p = pfn_to_page_inline(pte_pfn(pte));
		pte_clear(ptep);
		set_page_address(p, nullptr);
		need_flush = true;
	}
	// Every CPU may hold a translation of a released slot.
	if (need_flush)
		flush_tlb_kernel_range(PKMAP_BASE, PKMAP_BASE + (LAST_PKMAP << PAGE_SHIFT));
}

}

void page_address_init()
{
	for (auto &slot : page_address_htable) {
		INIT_LIST_HEAD(&slot.lh);
		spin_lock_init(&slot.lock);
	}
}

void *page_address(const page *p)
{
	if (!page_is_high(p))
		return __va(page_to_phys(p));

	page_address_slot *pas = page_slot(p);
	void *ret = nullptr;
	unsigned long flags;
	spin_lock_irqsave(&pas->lock, flags);
	for (list_head *pos = pas->lh.next; pos != &pas->lh; pos = pos->next) {
		page_address_map *pam = container_of(pos, &page_address_map::list);
		if (pam->pg == p) {
			ret = pam->virt;
			break;
		}
	}
	spin_unlock_irqrestore(&pas->lock, flags);
	return ret;
}

void set_page_address(page *p, void *virt)
{
	BUG_ON(!page_is_high(p));
	page_address_slot *pas = page_slot(p);
	unsigned long flags;

	if (virt) {
		page_address_map *pam = &page_address_maps[(reinterpret_cast<unsigned long>(virt) - PKMAP_BASE) >> PAGE_SHIFT];
		pam->pg = p;
		pam->virt = virt;
		spin_lock_irqsave(&pas->lock, flags);
		list_add_tail(&pam->list, &pas->lh);
		spin_unlock_irqrestore(&pas->lock, flags);
		return;
	}
	spin_lock_irqsave(&pas->lock, flags);
	for (list_head *pos = pas->lh.next; pos != &pas->lh; pos = pos->next) {
		page_address_map *pam = container_of(pos, &page_address_map::list);
		if (pam->pg == p) {
			list_del(&pam->list);
			break;
		}
	}
	spin_unlock_irqrestore(&pas->lock, flags);
}

static unsigned long map_new_virtual(page *p)
{
	for (;;) {
		unsigned int count = LAST_PKMAP;
		for (; count; count--) {
			last_pkmap_nr = (last_pkmap_nr + 1) & (LAST_PKMAP - 1);
			if (!last_pkmap_nr) {
				flush_all_zero_pkmaps();
				count = LAST_PKMAP;
			}
			if (!pkmap_count[last_pkmap_nr])
				break;
		}
		if (count) {
			unsigned long vaddr = PKMAP_BASE + (last_pkmap_nr << PAGE_SHIFT);
			set_pte(virt_to_kpte(vaddr), pfn_pte(page_to_pfn(p), PAGE_KERNEL));
			local_flush_tlb_one(vaddr);
			pkmap_count[last_pkmap_nr] = 1;
			set_page_address(p, reinterpret_cast<void *>(vaddr));
			return vaddr;
		}
		// Every slot is held. Nothing can sleep yet: let the holders run and look again.
		spin_unlock(&kmap_lock);
		cond_resched();
		spin_lock(&kmap_lock);
		if (void *v = page_address(p))
			return reinterpret_cast<unsigned long>(v);
	}
}

void *kmap_high(page *p)
{
	spin_lock(&kmap_lock);
	unsigned long vaddr = reinterpret_cast<unsigned long>(page_address(p));
	if (!vaddr)
		vaddr = map_new_virtual(p);
	unsigned int nr = (vaddr - PKMAP_BASE) >> PAGE_SHIFT;
	BUG_ON(++pkmap_count[nr] < 2);
	spin_unlock(&kmap_lock);
	return reinterpret_cast<void *>(vaddr);
}

void kunmap_high(page *p)
{
	spin_lock(&kmap_lock);
	unsigned long vaddr = reinterpret_cast<unsigned long>(page_address(p));
	BUG_ON(!vaddr);
	unsigned int nr = (vaddr - PKMAP_BASE) >> PAGE_SHIFT;
	BUG_ON(--pkmap_count[nr] == 0);
	spin_unlock(&kmap_lock);
}

void *__kmap_local_pfn_prot(unsigned long pfn, unsigned long prot)
{
	preempt_disable();
	unsigned int cpu = smp_processor_id();
	kmap_ctrl *kc = per_cpu_ptr(&kmap_local, cpu);
	int idx = ++kc->idx;
	BUG_ON(idx >= static_cast<int>(KM_MAX_IDX));
	unsigned long vaddr = kmap_local_vaddr(cpu, idx - 1);
	pte_t *ptep = virt_to_kpte(vaddr);
	BUG_ON(!pte_none(ptep_get(ptep)));
	pte_t pte = pfn_pte(pfn, __pgprot(static_cast<u32>(prot)));
	set_pte(ptep, pte);
	local_flush_tlb_one(vaddr);
	kc->pteval[idx - 1] = pte;
	return reinterpret_cast<void *>(vaddr);
}

void kmap_flush_tlb(unsigned long addr)
{
	flush_tlb_one(addr);
}

void *__kmap_local_page_prot(page *p, unsigned long prot)
{
	if (!page_is_high(p))
		return page_address(p);
	return __kmap_local_pfn_prot(page_to_pfn(p), prot);
}

void *kmap_local_page(page *p)
{
	return __kmap_local_page_prot(p, pgprot_val(PAGE_KERNEL));
}

page *__kmap_to_page(void *addr)
{
	unsigned long vaddr = reinterpret_cast<unsigned long>(addr) & ~(PAGE_SIZE - 1);

	if (vaddr >= PKMAP_BASE && vaddr < PKMAP_BASE + (LAST_PKMAP << PAGE_SHIFT)) {
		WARN_ON_ONCE(1);	// callers should keep the page they mapped
		return pfn_to_page_inline(pte_pfn(ptep_get(virt_to_kpte(vaddr))));
	}
	if (vaddr >= kmap_local_vaddr(nr_cpu_ids - 1, KM_MAX_IDX - 1) && vaddr <= kmap_local_vaddr(0, 0)) {
		WARN_ON_ONCE(1);
		preempt_disable();
		unsigned int cpu = smp_processor_id();
		kmap_ctrl *kc = per_cpu_ptr(&kmap_local, cpu);
		page *found = nullptr;
		for (int i = 0; i < kc->idx; i++) {
			if (kmap_local_vaddr(cpu, i) == vaddr) {
				found = pfn_to_page_inline(pte_pfn(kc->pteval[i]));
				break;
			}
		}
		preempt_enable();
		return found;
	}
	return pfn_to_page_inline((vaddr & 0x1fffffff) >> PAGE_SHIFT);
}

void kunmap_local_indexed(const void *addr)
{
	unsigned long vaddr = reinterpret_cast<unsigned long>(addr) & ~(PAGE_SIZE - 1);
	unsigned int cpu = smp_processor_id();

	if (vaddr < kmap_local_vaddr(NR_CPUS - 1, KM_MAX_IDX - 1) || vaddr > kmap_local_vaddr(0, 0)) {
		WARN_ON_ONCE(vaddr < PAGE_OFFSET);
		return;
	}
	kmap_ctrl *kc = per_cpu_ptr(&kmap_local, cpu);
	int idx = kc->idx;
	WARN_ON_ONCE(vaddr != kmap_local_vaddr(cpu, idx - 1));
	pte_clear(virt_to_kpte(vaddr));
	local_flush_tlb_one(vaddr);
	kc->pteval[idx - 1] = __pte(0);
	BUG_ON(--kc->idx < 0);
	preempt_enable();
}

void kunmap_local(const void *addr)
{
	kunmap_local_indexed(addr);
}

void clear_highpage(page *p)
{
	void *kaddr = kmap_local_page(p);

	clear_page(kaddr);
	if (page_is_high(p))
		kunmap_local(kaddr);
}

void zero_user_segments(page *p, unsigned int start1, unsigned int end1, unsigned int start2,
			unsigned int end2)
{
	unsigned int nr = PageHead(p) ? folio_nr_pages(reinterpret_cast<folio *>(p)) : 1;

	BUG_ON(end1 > nr * PAGE_SIZE || end2 > nr * PAGE_SIZE);
	if (start1 >= end1)
		start1 = end1 = 0;
	if (start2 >= end2)
		start2 = end2 = 0;
	for (unsigned int i = 0; i < nr; i++) {
		unsigned int this_end = PAGE_SIZE;
		if (start1 >= PAGE_SIZE) {
			start1 -= PAGE_SIZE;
			end1 -= PAGE_SIZE;
		} else {
			unsigned int e = min(end1, this_end);
			if (end1 > start1) {
				u8 *kaddr = static_cast<u8 *>(kmap_local_page(p + i));
				memset(kaddr + start1, 0, e - start1);
				if (page_is_high(p + i))
					kunmap_local(kaddr);
			}
			start1 = 0;
			end1 = end1 > PAGE_SIZE ? end1 - PAGE_SIZE : 0;
		}
		if (start2 >= PAGE_SIZE) {
			start2 -= PAGE_SIZE;
			end2 -= PAGE_SIZE;
		} else {
			unsigned int e = min(end2, this_end);
			if (end2 > start2) {
				u8 *kaddr = static_cast<u8 *>(kmap_local_page(p + i));
				memset(kaddr + start2, 0, e - start2);
				if (page_is_high(p + i))
					kunmap_local(kaddr);
			}
			start2 = 0;
			end2 = end2 > PAGE_SIZE ? end2 - PAGE_SIZE : 0;
		}
		if (!end1 && !end2)
			break;
	}
	BUG_ON(end1 || end2);
}

unsigned long __totalhigh_pages()
{
	unsigned long pages = 0;

	for_each_populated_zone(z)
		if (is_highmem(z))
			pages += zone_managed_pages(z);
	return pages;
}

unsigned long __nr_free_highpages()
{
	unsigned long pages = 0;

	for_each_populated_zone(z)
		if (is_highmem(z))
			pages += zone_page_state(z, NR_FREE_PAGES);
	return pages;
}
