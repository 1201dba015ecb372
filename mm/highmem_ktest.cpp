// High-memory mappings on the running board: the local and permanent slots get
// their entries through the page-table interface, cached as ordinary memory is
// and global in pairs, and give them up again.
#include <arch/pgtable.h>
#include <vorna/gfp.h>
#include <vorna/highmem.h>
#include <vorna/ktest.h>
#include <vorna/mmzone.h>

namespace {

bool have_highmem() { return populated_zone(&contig_page_data.node_zones[ZONE_HIGHMEM]); }

bool partner_global(pte_t *ptep) { return pte_val(ptep_get(pte_partner(ptep))) & _PAGE_GLOBAL; }

// A high-memory page in a local slot; without high memory (the P5600, whose
// aliasing cache rules it out) a direct-mapped frame, which a slot maps as well.
void local_slot_entry()
{
	page *p = alloc_pages(have_highmem() ? GFP_HIGHUSER : GFP_KERNEL, 0);
	KTEST_ASSERT(p);
	unsigned long pfn = page_to_pfn(p);
	void *mapped = have_highmem() ? kmap_local_page(p)
				      : __kmap_local_pfn_prot(pfn, pgprot_val(PAGE_KERNEL));
	u32 *v = static_cast<u32 *>(mapped);
	pte_t *ptep = virt_to_kpte(reinterpret_cast<unsigned long>(v));

	KTEST_EXPECT_EQ(pte_val(ptep_get(ptep)), pte_val(pfn_pte(pfn, PAGE_KERNEL)));
	KTEST_EXPECT(partner_global(ptep));
	v[0] = 0x600dcafe;
	v[1023] = static_cast<u32>(pfn);
	KTEST_EXPECT(v[0] == 0x600dcafe && v[1023] == pfn);
	kunmap_local(v);

	pte_t left = ptep_get(ptep);
	KTEST_EXPECT(pte_none(left));
	KTEST_EXPECT(!!(pte_val(left) & _PAGE_GLOBAL) == partner_global(ptep));
	if (have_highmem()) {
		// The same frame through a permanent slot (high memory implies a cache
		// that does not alias, so the two addresses see the same data).
		u32 *h = static_cast<u32 *>(kmap_high(p));
		KTEST_EXPECT(h[0] == 0x600dcafe && h[1023] == pfn);
		kunmap_high(p);
	}
	__free_pages(p, 0);
}

// More pages than permanent slots, each mapped and released in turn: the slots
// wrap, the released ones are cleared (global beside their global partners) and
// handed out again, and every page keeps its data.
void permanent_slots_wrap()
{
	if (!have_highmem()) {
		KTEST_EXPECT_EQ(__totalhigh_pages(), 0);
		return;
	}
	constexpr unsigned int n = PTRS_PER_PTE + 8;
	static page *pages[n];
	static unsigned long slot[n];
	unsigned int got = 0;

	for (; got < n; got++) {
		page *p = alloc_pages(GFP_HIGHUSER, 0);
		KTEST_EXPECT(p && page_zonenum(p) == ZONE_HIGHMEM);
		if (!p || page_zonenum(p) != ZONE_HIGHMEM) {
			if (p)
				__free_pages(p, 0);
			break;
		}
		pages[got] = p;
		u32 *v = static_cast<u32 *>(kmap_high(p));
		slot[got] = reinterpret_cast<unsigned long>(v);
		pte_t *ptep = virt_to_kpte(slot[got]);
		KTEST_EXPECT_EQ(pte_val(ptep_get(ptep)), pte_val(pfn_pte(page_to_pfn(p), PAGE_KERNEL)));
		KTEST_EXPECT(partner_global(ptep));
		v[0] = got;
		v[1023] = ~got;
		kunmap_high(p);
	}

	unsigned int released = 0;
	for (unsigned int i = 0; i < got; i++) {
		if (page_address(pages[i]))
			continue;
		released++;
		pte_t *ptep = virt_to_kpte(slot[i]);
		pte_t pte = ptep_get(ptep);
		// Either cleared, or holding a page that took the slot later.
		if (pte_present(pte)) {
			page *now = pfn_to_page_inline(pte_pfn(pte));
			KTEST_EXPECT(now != pages[i] && page_address(now) == reinterpret_cast<void *>(slot[i]));
		} else {
			KTEST_EXPECT_EQ(pte_val(pte), _PAGE_GLOBAL);
			KTEST_EXPECT(partner_global(ptep));
		}
	}
	KTEST_EXPECT(got < n || released > 0);

	for (unsigned int i = 0; i < got; i++) {
		u32 *v = static_cast<u32 *>(kmap_high(pages[i]));
		KTEST_EXPECT(v[0] == i && v[1023] == ~i);
		kunmap_high(pages[i]);
	}
	for (unsigned int i = 0; i < got; i++)
		__free_pages(pages[i], 0);
}

}

KTEST_SUITE(highmem, "highmem",
	{"local_slot_entry", local_slot_entry},
	{"permanent_slots_wrap", permanent_slots_wrap});
