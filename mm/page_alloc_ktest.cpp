// The page allocator on the board's memory: blocks of every order, a zone run
// dry under each kind of request, high-memory mappings, and the cost of the
// per-CPU fast path.
#include "internal.h"

#include <arch/page.h>
#include <arch/timex.h>
#include <vorna/highmem.h>
#include <vorna/ktest.h>
#include <vorna/string.h>

namespace {

// Free pages of all zones, exactly, with the per-CPU lists given back first.
long total_free()
{
	long n = 0;

	drain_all_pages(nullptr);
	for_each_populated_zone(z)
		n += zone_page_state_snapshot(z, NR_FREE_PAGES);
	return n;
}

// Watermarks come from a post-core initcall; make sure they are in force.
void watermarks()
{
	if (!contig_page_data.node_zones[ZONE_NORMAL]._watermark[WMARK_MIN])
		init_per_zone_wmark_min();
}

void every_order()
{
	long before = total_free();

	for (unsigned int order = 0; order <= MAX_PAGE_ORDER; order++) {
		page *p = alloc_pages(GFP_KERNEL, order);
		KTEST_EXPECT(p);
		if (!p)
			continue;
		KTEST_EXPECT_EQ(page_to_pfn(p) & ((1ul << order) - 1), 0);
		KTEST_EXPECT_EQ(page_ref_count(p), 1);
		KTEST_EXPECT(page_zonenum(p) <= ZONE_NORMAL);
		// Both ends of the block are ours to write.
		u8 *mem = static_cast<u8 *>(page_address(p));
		mem[0] = 0x5a;
		mem[(PAGE_SIZE << order) - 1] = 0xa5;
		KTEST_EXPECT(mem[0] == 0x5a && mem[(PAGE_SIZE << order) - 1] == 0xa5);
		__free_pages(p, order);
	}
	KTEST_EXPECT(!alloc_pages(GFP_KERNEL | __GFP_NOWARN, MAX_PAGE_ORDER + 1));

	page *p = alloc_pages(GFP_KERNEL | __GFP_DMA | __GFP_ZERO | __GFP_COMP, 2);
	KTEST_EXPECT(p && page_zonenum(p) == ZONE_DMA);
	if (p) {
		const u8 *mem = static_cast<const u8 *>(page_address(p));
		bool zero = true;
		for (unsigned long i = 0; i < 4 * PAGE_SIZE; i++)
			zero &= mem[i] == 0;
		KTEST_EXPECT(zero);
		KTEST_EXPECT_EQ(folio_order(page_folio(p + 3)), 2);
		__free_pages(p, 2);
	}
	KTEST_EXPECT_EQ(total_free(), before);
}

// Takes blocks until the request fails; returns how many pages, the blocks
// linked through their list words with the order in their private word.
long drain_zone(gfp_t gfp, unsigned int order, list_head *taken)
{
	long n = 0;

	while (page *p = alloc_pages(gfp, order)) {
		p->private_ = order;
		list_add(&p->lru, taken);
		n += 1l << order;
	}
	return n;
}

// Orders above 3 bypass the per-CPU lists, so the zone's own free count is
// what the watermark sees.
void exhausted_zone()
{
	watermarks();
	zone *z = &contig_page_data.node_zones[ZONE_DMA];
	long before = total_free();
	long dma_before = zone_page_state_snapshot(z, NR_FREE_PAGES);
	LIST_HEAD(taken);

	// Ordinary requests stop where the zone fails its min watermark.
	long normal = drain_zone(GFP_KERNEL | __GFP_DMA | __GFP_NOWARN, 4, &taken);
	long left = zone_page_state_snapshot(z, NR_FREE_PAGES);
	KTEST_EXPECT(normal > 0 && left > 0);
	KTEST_EXPECT(!zone_watermark_ok(z, 4, min_wmark_pages(z), ZONE_DMA, 0));
	KTEST_EXPECT_EQ(left + normal, dma_before);
	// Non-blocking requests fail quietly; high-priority atomic ones still reach
	// into the reserve, and memory-reserve ones take all of it.
	KTEST_EXPECT(!alloc_pages(GFP_NOWAIT | __GFP_DMA, 4));
	long atomic = drain_zone(GFP_ATOMIC | __GFP_DMA | __GFP_NOWARN, 0, &taken);
	KTEST_EXPECT(atomic > 0 && atomic < left);
	long reserve = drain_zone(GFP_KERNEL | __GFP_DMA | __GFP_MEMALLOC | __GFP_NOWARN, 0, &taken);
	KTEST_EXPECT(reserve > 0);
	KTEST_EXPECT_EQ(zone_page_state_snapshot(z, NR_FREE_PAGES), 0);
	KTEST_EXPECT(!alloc_pages(GFP_ATOMIC | __GFP_DMA | __GFP_NOWARN, 0));
	// Requests limited to DMA left the other zones alone.
	KTEST_EXPECT_EQ(total_free(), before - (normal + atomic + reserve));

	while (!list_empty(&taken)) {
		page *p = list_first_entry(&taken, page, lru);
		list_del(&p->lru);
		__free_pages(p, p->private_);
	}
	KTEST_EXPECT_EQ(total_free(), before);
	KTEST_EXPECT_EQ(static_cast<long>(zone_page_state_snapshot(z, NR_FREE_PAGES)), dma_before);
}

void split_and_exact()
{
	long before = total_free();

	void *v = alloc_pages_exact(5 * PAGE_SIZE + 1, GFP_KERNEL);
	KTEST_EXPECT(v);
	KTEST_EXPECT_EQ(total_free(), before - 6);
	free_pages_exact(v, 5 * PAGE_SIZE + 1);

	page *p = alloc_pages(GFP_KERNEL, 3);
	KTEST_EXPECT(p);
	if (p) {
		split_page(p, 3);
		for (int i = 7; i >= 0; i--)
			__free_pages(p + i, 0);
	}
	KTEST_EXPECT_EQ(total_free(), before);
}

// With more than 256 MiB on the 24K and 34K, the frames above the direct map are
// high memory; without, high-memory requests get directly mapped pages.
void high_memory()
{
	zone *hz = &contig_page_data.node_zones[ZONE_HIGHMEM];
	long before = total_free();

	// Low memory passes straight through, both ways.
	page *low = alloc_pages(GFP_KERNEL, 0);
	KTEST_EXPECT(low);
	if (low) {
		KTEST_EXPECT_EQ(__kmap_local_page_prot(low, 0), page_address(low));
		KTEST_EXPECT_EQ(__kmap_to_page(page_address(low)), low);
		__free_pages(low, 0);
	}

	page *p = alloc_pages(GFP_HIGHUSER | __GFP_ZERO, 0);

	KTEST_ASSERT(p);
	if (!populated_zone(hz)) {
		KTEST_EXPECT(page_zonenum(p) != ZONE_HIGHMEM);
		KTEST_EXPECT_EQ(page_address(p), __va(page_to_phys(p)));
		KTEST_EXPECT_EQ(kmap_local_page(p), page_address(p));
		__free_pages(p, 0);
		KTEST_EXPECT_EQ(total_free(), before);
		return;
	}
	KTEST_EXPECT_EQ(page_zonenum(p), ZONE_HIGHMEM);
	KTEST_EXPECT(!page_address(p));

	u32 *local = static_cast<u32 *>(kmap_local_page(p));
	KTEST_EXPECT(reinterpret_cast<unsigned long>(local) >= 0xfff00000ul);
	KTEST_EXPECT(local[0] == 0 && local[1023] == 0);
	local[0] = 0xfeedf00d;
	local[1023] = 0x0badcafe;
	kunmap_local(local);

	u32 *a = static_cast<u32 *>(kmap_high(p));
	u32 *b = static_cast<u32 *>(kmap_high(p));
	KTEST_EXPECT_EQ(a, b);
	KTEST_EXPECT(reinterpret_cast<unsigned long>(a) >= 0xff800000ul &&
		     reinterpret_cast<unsigned long>(a) < 0xffc00000ul);
	KTEST_EXPECT_EQ(page_address(p), a);
	KTEST_EXPECT(a[0] == 0xfeedf00d && a[1023] == 0x0badcafe);
	kunmap_high(p);
	kunmap_high(p);
	// Still mapped until the slots wrap around: the address stays known.
	KTEST_EXPECT_EQ(page_address(p), a);
	KTEST_EXPECT_EQ(__totalhigh_pages(), zone_managed_pages(hz));
	__free_pages(p, 0);
	KTEST_EXPECT_EQ(total_free(), before);
}

// Order-0 allocate and free through the per-CPU lists.
void order0_pair_cost()
{
	constexpr int pairs = 64;
	long before = total_free();

	// Warm the lists so that every round runs on the per-CPU path.
	__free_pages(alloc_pages(GFP_KERNEL, 0), 0);
	ktest_bench("page_alloc.order0_pair", pairs, [] {
		cycles_t start = get_cycles();
		for (int i = 0; i < pairs; i++) {
			page *p = alloc_pages(GFP_KERNEL, 0);
			__free_pages(p, 0);
		}
		return get_cycles() - start;
	});
	per_cpu_pages *pcp = this_cpu_ptr(contig_page_data.node_zones[ZONE_NORMAL].per_cpu_pageset);
	KTEST_EXPECT(pcp->count > 0);
	KTEST_EXPECT_EQ(total_free(), before);
}

}

KTEST_SUITE(page_alloc, "pages",
	{"every_order", every_order},
	{"exhausted_zone", exhausted_zone},
	{"split_and_exact", split_and_exact},
	{"high_memory", high_memory});

KTEST_SUITE(page_alloc_bench, "bench",
	{"page_alloc.order0_pair", order0_pair_cost});
