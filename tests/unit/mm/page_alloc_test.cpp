// The page allocator on a simulated machine: 128 MiB of RAM in a host buffer, fed
// through the boot memory map and the zone set-up exactly as at boot (DMA below
// 16 MiB, Normal above), then driven through the buddy lists, the per-CPU lists,
// the watermarks and the allocation flags.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <vector>

#include "../../../mm/internal.h"
#include "page_alloc_globals.h"
#include <test_support.h>
#include <vorna/highmem.h>
#include <vorna/jiffies.h>
#include <vorna/memblock.h>
#include <vorna/mm.h>

namespace {

constexpr phys_addr_t ALL = ~static_cast<phys_addr_t>(0);
constexpr phys_addr_t RAM_SIZE = 128u << 20;
constexpr unsigned long DMA_END_PFN = 0x1000;
constexpr unsigned long RAM_PAGES = RAM_SIZE >> 12;

u8 *ram()
{
	static u8 *buf = static_cast<u8 *>(aligned_alloc(4096, RAM_SIZE));
	return buf;
}

// The boot path: memory map, zones and page records, the hand-over, per-CPU
// lists, watermarks.
void boot()
{
	test_phys_base = ram();
	memblock_remove(0, ALL);
	memblock_phys_free(0, ALL);
	memblock_set_current_limit(ALL);
	reset_page_alloc_globals();
	test_log_clear();

	memblock_add(0, RAM_SIZE);
	memblock_reserve(0, 1u << 20);	// the kernel image
	unsigned long max_zone_pfn[3] = { DMA_END_PFN, RAM_PAGES, RAM_PAGES };
	free_area_init(max_zone_pfn);
	mm_core_init();
	setup_per_cpu_pageset();
	init_per_zone_wmark_min();
}

zone *dma() { return &contig_page_data.node_zones[ZONE_DMA]; }
zone *normal() { return &contig_page_data.node_zones[ZONE_NORMAL]; }
page *pfn(unsigned long n) { return pfn_to_page(n); }
long nr_free(zone *z) { return zone_page_state_snapshot(z, NR_FREE_PAGES); }

long list_len(zone *z, unsigned int order, int mt)
{
	long n = 0;
	list_head *h = &z->free_area[order].free_list[mt];
	for (list_head *p = h->next; p != h; p = p->next)
		n++;
	return n;
}

// Free pages counted from the lists, which must agree with the counter.
long listed_free(zone *z)
{
	long n = 0;
	for (unsigned int o = 0; o < NR_PAGE_ORDERS; o++) {
		long blocks = 0;
		for (int mt = 0; mt < MIGRATE_TYPES; mt++)
			blocks += list_len(z, o, mt);
		EXPECT_EQ(blocks, static_cast<long>(z->free_area[o].nr_free)) << "order " << o;
		n += blocks << o;
	}
	return n;
}

bool log_has(const char *text) { return strstr(test_log_text(), text) != nullptr; }

class PageAlloc : public ::testing::Test {
protected:
	void SetUp() override { boot(); }

	// Take every free block out of the zone, so that a test places exactly the
	// free blocks it wants.
	void empty(zone *z)
	{
		drain_all_pages(nullptr);
		spin_lock(&z->lock);
		for (int o = MAX_PAGE_ORDER; o >= 0; o--)
			for (int mt = 0; mt < MIGRATE_TYPES; mt++)
				while (__rmqueue_smallest(z, o, mt))
					;
		spin_unlock(&z->lock);
		ASSERT_EQ(nr_free(z), 0);
	}

	void free_block(zone *z, unsigned long first, unsigned int order, fpi_t fpi = FPI_NONE)
	{
		spin_lock(&z->lock);
		__free_one_page(pfn(first), first, z, order, get_pfnblock_migratetype(pfn(first), first), fpi);
		spin_unlock(&z->lock);
	}

	void set_type(unsigned long first, int mt) { set_pageblock_migratetype(pfn(first), mt); }
};

// ---- Boot ----

TEST_F(PageAlloc, BootHandsEveryFreePageToTheBuddyLists)
{
	EXPECT_TRUE(log_has("Zone ranges:\n"));
	EXPECT_TRUE(log_has("  DMA      [mem 0x0000000000000000-0x0000000000ffffff]\n"));
	EXPECT_TRUE(log_has("  Normal   [mem 0x0000000001000000-0x0000000007ffffff]\n"));
	EXPECT_TRUE(log_has("  HighMem  empty\n"));
	EXPECT_TRUE(log_has("Early memory node ranges\n"));
	EXPECT_TRUE(log_has("  node   0: [mem 0x0000000000000000-0x0000000007ffffff]\n"));
	EXPECT_TRUE(log_has("Initmem setup node 0 [mem 0x0000000000000000-0x0000000007ffffff]\n"));
	EXPECT_TRUE(log_has("mem auto-init: stack:off, heap alloc:off, heap free:off\n"));
	EXPECT_TRUE(log_has("Built 1 zonelists, mobility grouping on.  Total pages: "));

	EXPECT_EQ(dma()->spanned_pages, DMA_END_PFN);
	EXPECT_EQ(normal()->zone_start_pfn, DMA_END_PFN);
	EXPECT_EQ(dma()->present_pages + normal()->present_pages, RAM_PAGES);

	// What memblock did not keep (the image, the page records, the pageblock
	// flags) is free, managed and listed, nothing more.
	unsigned long free_frames = 0;
	u64 i;
	phys_addr_t start, end;
	for_each_free_mem_range(i, NUMA_NO_NODE, MEMBLOCK_NONE, &start, &end, nullptr)
		free_frames += ((end >> 12) > ((start + 4095) >> 12)) ? (end >> 12) - ((start + 4095) >> 12) : 0;
	drain_all_pages(nullptr);
	EXPECT_EQ(totalram_pages(), free_frames);
	EXPECT_GT(free_frames, RAM_PAGES - 1024);
	EXPECT_EQ(zone_managed_pages(dma()) + zone_managed_pages(normal()), totalram_pages());
	EXPECT_EQ(nr_free(dma()) + nr_free(normal()), static_cast<long>(totalram_pages()));
	EXPECT_EQ(listed_free(dma()), nr_free(dma()));
	EXPECT_EQ(listed_free(normal()), nr_free(normal()));
	// The first MiB is reserved: its records say so, and nothing there is free.
	EXPECT_TRUE(PageReserved(pfn(0)));
	EXPECT_TRUE(PageReserved(pfn(255)));
	EXPECT_FALSE(is_free_buddy_page(pfn(255)));
	EXPECT_TRUE(is_free_buddy_page(pfn(256)));
	// The DMA zone's memory above the first MiB ends up in maximal blocks.
	EXPECT_EQ(dma()->free_area[MAX_PAGE_ORDER].nr_free, 1u);
	EXPECT_EQ(buddy_order(pfn(2048)), MAX_PAGE_ORDER);
}

// ---- The buddy merge ----

TEST_F(PageAlloc, FreedPagesMergeUpToTheLargestOrder)
{
	empty(dma());
	set_type(2048, MIGRATE_MOVABLE);
	set_type(3072, MIGRATE_MOVABLE);
	for (unsigned long p = 3072; p < 4096; p++)
		free_block(dma(), p, 0);
	EXPECT_EQ(dma()->free_area[10].nr_free, 1u);
	EXPECT_EQ(list_len(dma(), 10, MIGRATE_MOVABLE), 1);
	for (unsigned int o = 0; o < 10; o++)
		EXPECT_EQ(dma()->free_area[o].nr_free, 0u) << o;
	EXPECT_EQ(zone_page_state_snapshot(dma(), NR_FREE_PAGES_BLOCKS), 1024ul);

	free_block(dma(), 2048, 10);
	EXPECT_EQ(dma()->free_area[10].nr_free, 0u);
	EXPECT_EQ(dma()->free_area[11].nr_free, 1u);
	EXPECT_TRUE(PageBuddy(pfn(2048)));
	EXPECT_FALSE(PageBuddy(pfn(3072)));
	EXPECT_EQ(nr_free(dma()), 2048);
	EXPECT_EQ(zone_page_state_snapshot(dma(), NR_FREE_PAGES_BLOCKS), 2048ul);
}

TEST_F(PageAlloc, Order10MergesFollowTheMigrateTypeRules)
{
	struct {
		int freed_type, buddy_type;
		bool merges;
	} cases[] = {
		{ MIGRATE_UNMOVABLE, MIGRATE_MOVABLE, true },
		{ MIGRATE_RECLAIMABLE, MIGRATE_UNMOVABLE, true },
		{ MIGRATE_MOVABLE, MIGRATE_HIGHATOMIC, false },
		{ MIGRATE_HIGHATOMIC, MIGRATE_MOVABLE, false },
	};
	for (auto &c : cases) {
		boot();
		empty(dma());
		set_type(3072, c.buddy_type);
		free_block(dma(), 3072, 10);
		set_type(2048, c.freed_type);
		free_block(dma(), 2048, 10);
		if (c.merges) {
			EXPECT_EQ(dma()->free_area[11].nr_free, 1u);
			EXPECT_EQ(list_len(dma(), 11, c.freed_type), 1);
			// The merged block takes the type of the block being freed.
			EXPECT_EQ(get_pfnblock_migratetype(pfn(3072), 3072), c.freed_type);
		} else {
			EXPECT_EQ(dma()->free_area[10].nr_free, 2u);
			EXPECT_EQ(list_len(dma(), 10, c.freed_type), 1);
			EXPECT_EQ(list_len(dma(), 10, c.buddy_type), 1);
		}
		EXPECT_EQ(listed_free(dma()), 2048);
		long highatomic = (c.freed_type == MIGRATE_HIGHATOMIC || c.buddy_type == MIGRATE_HIGHATOMIC) ? 1024 : 0;
		EXPECT_EQ(atomic_long_read(&dma()->nr_free_highatomic), highatomic);
	}
}

TEST_F(PageAlloc, BlocksWhoseBuddyIsNearlyWholeGoToTheTail)
{
	empty(dma());
	free_block(dma(), 2048 + 16, 0);	// a lone page: head
	free_block(dma(), 2048 + 2, 0);
	free_block(dma(), 2048 + 3, 0);		// merges with +2 into an order-1 block
	free_block(dma(), 2048 + 0, 0);		// its order-1 block's buddy (+2) is free
	list_head *h = &dma()->free_area[0].free_list[MIGRATE_MOVABLE];
	EXPECT_EQ(list_first_entry(h, page, lru), pfn(2048 + 16));
	EXPECT_EQ(list_last_entry(h, page, lru), pfn(2048 + 0));

	free_block(dma(), 2048 + 32, 0, FPI_TO_TAIL);
	EXPECT_EQ(list_last_entry(h, page, lru), pfn(2048 + 32));
}

TEST_F(PageAlloc, SplittingHandsOutTheLowerPartAndListsTheHalves)
{
	empty(dma());
	free_block(dma(), 2048, 3);
	spin_lock(&dma()->lock);
	page *p = __rmqueue_smallest(dma(), 0, MIGRATE_MOVABLE);
	spin_unlock(&dma()->lock);
	EXPECT_EQ(p, pfn(2048));
	EXPECT_FALSE(PageBuddy(p));
	EXPECT_EQ(buddy_order(pfn(2052)), 2u);
	EXPECT_EQ(buddy_order(pfn(2050)), 1u);
	EXPECT_EQ(buddy_order(pfn(2049)), 0u);
	EXPECT_TRUE(PageBuddy(pfn(2052)) && PageBuddy(pfn(2050)) && PageBuddy(pfn(2049)));
	EXPECT_EQ(nr_free(dma()), 7);
	EXPECT_EQ(listed_free(dma()), 7);
}

// ---- Fallback between migrate types ----

TEST_F(PageAlloc, MovableRequestStealsFromReclaimableBeforeUnmovable)
{
	empty(dma());
	set_type(2048, MIGRATE_UNMOVABLE);
	free_block(dma(), 2048, 2);
	set_type(3072, MIGRATE_RECLAIMABLE);
	free_block(dma(), 3072, 2);

	rmqueue_mode mode = RMQUEUE_NORMAL;
	spin_lock(&dma()->lock);
	page *p = __rmqueue(dma(), 0, MIGRATE_MOVABLE, 0, &mode);
	spin_unlock(&dma()->lock);
	EXPECT_EQ(p, pfn(3072));
	EXPECT_EQ(mode, RMQUEUE_STEAL);
	// A single block was stolen: the pageblock keeps its type, and the rest of
	// the block stays on the reclaimable lists.
	EXPECT_EQ(get_pfnblock_migratetype(p, 3072), MIGRATE_RECLAIMABLE);
	EXPECT_EQ(list_len(dma(), 1, MIGRATE_RECLAIMABLE), 1);
	EXPECT_EQ(list_len(dma(), 0, MIGRATE_RECLAIMABLE), 1);
	EXPECT_EQ(list_len(dma(), 2, MIGRATE_UNMOVABLE), 1);
}

TEST_F(PageAlloc, UnmovableRequestClaimsAMovablePageblockUnlessItIsMostlyInUse)
{
	// A quarter of the pageblock free, the rest kernel pages: claimed.
	empty(dma());
	free_block(dma(), 3072, 8);
	rmqueue_mode mode = RMQUEUE_NORMAL;
	spin_lock(&dma()->lock);
	page *p = __rmqueue(dma(), 2, MIGRATE_UNMOVABLE, 0, &mode);
	spin_unlock(&dma()->lock);
	ASSERT_TRUE(p);
	EXPECT_EQ(mode, RMQUEUE_NORMAL);
	EXPECT_EQ(get_pfnblock_migratetype(pfn(3072), 3072), MIGRATE_UNMOVABLE);
	EXPECT_EQ(list_len(dma(), 7, MIGRATE_UNMOVABLE), 1);
	EXPECT_EQ(list_len(dma(), 2, MIGRATE_UNMOVABLE), 1);

	// The same, but the pages in use are on LRU lists (movable): only a steal.
	boot();
	empty(dma());
	for (unsigned long q = 3328; q < 4096; q++)
		SetPageFlag(pfn(q), PG_lru);
	free_block(dma(), 3072, 8);
	mode = RMQUEUE_NORMAL;
	spin_lock(&dma()->lock);
	p = __rmqueue(dma(), 2, MIGRATE_UNMOVABLE, 0, &mode);
	spin_unlock(&dma()->lock);
	ASSERT_TRUE(p);
	EXPECT_EQ(mode, RMQUEUE_STEAL);
	EXPECT_EQ(get_pfnblock_migratetype(pfn(3072), 3072), MIGRATE_MOVABLE);
	EXPECT_EQ(list_len(dma(), 7, MIGRATE_MOVABLE), 1);
	for (unsigned long q = 3328; q < 4096; q++)
		ClearPageFlag(pfn(q), PG_lru);
}

TEST_F(PageAlloc, FallbackChoiceByOrderAndType)
{
	free_area area = {};
	for (auto &l : area.free_list)
		INIT_LIST_HEAD(&l);
	page a = {}, b = {};
	EXPECT_EQ(find_suitable_fallback(&area, 0, MIGRATE_MOVABLE, false), -1);
	list_add(&a.lru, &area.free_list[MIGRATE_UNMOVABLE]);
	area.nr_free = 1;
	EXPECT_EQ(find_suitable_fallback(&area, 0, MIGRATE_MOVABLE, false), MIGRATE_UNMOVABLE);
	list_add(&b.lru, &area.free_list[MIGRATE_RECLAIMABLE]);
	area.nr_free = 2;
	EXPECT_EQ(find_suitable_fallback(&area, 0, MIGRATE_MOVABLE, false), MIGRATE_RECLAIMABLE);
	EXPECT_EQ(find_suitable_fallback(&area, 0, MIGRATE_UNMOVABLE, false), MIGRATE_RECLAIMABLE);
	// Movable requests below order 5 never claim; unmovable ones may.
	EXPECT_EQ(find_suitable_fallback(&area, 4, MIGRATE_MOVABLE, true), -2);
	EXPECT_EQ(find_suitable_fallback(&area, 5, MIGRATE_MOVABLE, true), MIGRATE_RECLAIMABLE);
	EXPECT_EQ(find_suitable_fallback(&area, 0, MIGRATE_UNMOVABLE, true), MIGRATE_RECLAIMABLE);
	EXPECT_EQ(find_suitable_fallback(&area, 0, MIGRATE_HIGHATOMIC, false), -1);
}

// ---- Per-CPU lists ----

TEST_F(PageAlloc, PerCpuBatchAndHighMarks)
{
	struct {
		unsigned long managed;
		int batch;
	} cases[] = { { 131072, 31 }, { 4095, 1 }, { 4096, 1 }, { 65536, 15 }, { 1u << 20, 63 } };
	for (auto &c : cases) {
		zone *z = normal();
		atomic_long_set(&z->managed_pages, c.managed);
		z->_watermark[WMARK_LOW] = 1000;
		z->watermark_boost = 0;
		zone_set_pageset_high_and_batch(z, 0);
		EXPECT_EQ(z->pageset_batch, c.batch) << c.managed;
		unsigned int cpus = num_online_cpus();
		EXPECT_EQ(z->pageset_high_min, max(static_cast<int>(1000 / cpus), 4 * c.batch));
		EXPECT_EQ(z->pageset_high_max, max(static_cast<int>(c.managed / 8 / cpus), 4 * c.batch));
		EXPECT_EQ(per_cpu_ptr(z->per_cpu_pageset, 0)->batch, c.batch);
	}
	percpu_pagelist_high_fraction = 8;
	zone_set_pageset_high_and_batch(normal(), 0);
	EXPECT_EQ(normal()->pageset_high_min, normal()->pageset_high_max);
	EXPECT_EQ(normal()->pageset_high_min, static_cast<int>((1u << 20) / 8 / num_online_cpus()));
}

TEST_F(PageAlloc, PerCpuListsRefillInBatchesAndReturnAboveHigh)
{
	drain_all_pages(nullptr);
	zone *z = normal();
	per_cpu_pages *pcp = per_cpu_ptr(z->per_cpu_pageset, 0);
	ASSERT_GT(pcp->batch, 1);
	long before = nr_free(z);

	page *p = alloc_pages(GFP_KERNEL, 0);
	ASSERT_TRUE(p);
	EXPECT_EQ(page_zone(p), z);
	EXPECT_EQ(page_ref_count(p), 1);
	// One refill of a batch, less the page handed out, waits on the list.
	EXPECT_EQ(pcp->count, pcp->batch - 1);
	EXPECT_EQ(nr_free(z), before - pcp->batch);

	// Freeing keeps pages on the list until the count reaches the high mark.
	__free_pages(p, 0);
	EXPECT_EQ(pcp->count, pcp->batch);
	std::vector<page *> pages;
	for (int i = 0; i < 4 * pcp->high_max; i++)
		pages.push_back(alloc_pages(GFP_KERNEL, 0));
	for (page *q : pages)
		__free_pages(q, 0);
	EXPECT_LE(pcp->count, pcp->high_max);
	EXPECT_GT(pcp->count, 0);
	drain_all_pages(nullptr);
	EXPECT_EQ(pcp->count, 0);
	EXPECT_EQ(nr_free(z), before);
}

TEST_F(PageAlloc, StartupListSetNeverKeepsPages)
{
	zone *z = normal();
	drain_all_pages(nullptr);
	z->per_cpu_pageset = &boot_pageset;
	long before = nr_free(z);
	page *p = alloc_pages(GFP_KERNEL, 0);
	ASSERT_TRUE(p);
	EXPECT_EQ(per_cpu(boot_pageset, 0).count, 0);
	__free_pages(p, 0);
	EXPECT_EQ(per_cpu(boot_pageset, 0).count, 0);
	EXPECT_EQ(nr_free(z), before);
}

// A free through the reference count: a plain order-0 page goes straight to the
// per-CPU list, and each thing to undo or check on a page still gets done.
TEST_F(PageAlloc, FreeingAPageUndoesAndChecksWhatItCarries)
{
	enum Setup { PLAIN, ANON_AND_TYPED, MLOCKED, BAD_UNDER_CHECKS, ZEROED_ON_FREE };
	zone *z = normal();
	per_cpu_pages *pcp = per_cpu_ptr(z->per_cpu_pageset, 0);

	for (Setup setup : { PLAIN, ANON_AND_TYPED, MLOCKED, BAD_UNDER_CHECKS, ZEROED_ON_FREE }) {
		SCOPED_TRACE(setup);
		page *p = alloc_pages(GFP_KERNEL, 0);
		ASSERT_TRUE(p);
		u8 *mem = static_cast<u8 *>(page_address(p));
		memset(mem, 0xa5, 4096);
		switch (setup) {
		case PLAIN:
			break;
		case ANON_AND_TYPED:
			p->mapping = reinterpret_cast<address_space *>(0x1001);
			p->page_type = 0xf0000000u;
			break;
		case MLOCKED:
			SetPageFlag(p, PG_mlocked);
			mod_zone_page_state(z, NR_MLOCK, 1);
			break;
		case BAD_UNDER_CHECKS:
			page_checks_enabled = true;
			p->mapping = reinterpret_cast<address_space *>(0x1000);
			break;
		case ZEROED_ON_FREE:
			init_on_free = true;
			break;
		}
		unsigned long events[NR_VM_EVENT_ITEMS];
		all_vm_events(events);
		unsigned long cleared = events[UNEVICTABLE_PGCLEARED];
		long mlocked = zone_page_state_snapshot(z, NR_MLOCK);
		int listed = pcp->count;
		test_log_clear();

		__free_pages(p, 0);
		page_checks_enabled = init_on_free = false;

		all_vm_events(events);
		if (setup == BAD_UNDER_CHECKS) {
			// Reported and kept out of the allocator.
			EXPECT_TRUE(log_has("BUG: Bad page state"));
			EXPECT_TRUE(log_has("non-NULL mapping"));
			EXPECT_EQ(pcp->count, listed);
			continue;
		}
		EXPECT_STREQ(test_log_text(), "");
		EXPECT_EQ(pcp->count, listed + 1);
		int mt = get_pageblock_migratetype(p);
		EXPECT_EQ(list_first_entry(&pcp->lists[order_to_pindex(mt, 0)], page, lru), p);
		EXPECT_EQ(p->mapping, nullptr);
		EXPECT_EQ(p->page_type, 0xffffffffu);
		EXPECT_FALSE(PageFlag(p, PG_mlocked));
		EXPECT_EQ(events[UNEVICTABLE_PGCLEARED] - cleared, setup == MLOCKED ? 1u : 0u);
		EXPECT_EQ(zone_page_state_snapshot(z, NR_MLOCK), mlocked - (setup == MLOCKED));
		EXPECT_EQ(mem[0] == 0 && mem[4095] == 0, setup == ZEROED_ON_FREE);
	}
}

// The boost flag is cleared, and kswapd woken, only by allocations that may wake it.
TEST_F(PageAlloc, BoostFlagClearedByAllocationsThatMayWakeKswapd)
{
	zone *z = normal();

	zone_set_flag(z, ZONE_BOOSTED_WATERMARK);
	page *p = alloc_pages(GFP_KERNEL & ~__GFP_KSWAPD_RECLAIM, 0);
	ASSERT_TRUE(p);
	EXPECT_TRUE(zone_test_flag(z, ZONE_BOOSTED_WATERMARK));
	page *q = alloc_pages(GFP_KERNEL, 0);
	ASSERT_TRUE(q);
	EXPECT_FALSE(zone_test_flag(z, ZONE_BOOSTED_WATERMARK));
	__free_pages(q, 0);
	__free_pages(p, 0);
}

// ---- Watermarks ----

TEST_F(PageAlloc, WatermarksFromMinFreeKbytes)
{
	// Stand the zones up as a larger machine: 131072 Normal pages, 20480 HighMem.
	pglist_data *pgdat = &contig_page_data;
	atomic_long_set(&pgdat->node_zones[ZONE_DMA].managed_pages, 0);
	atomic_long_set(&pgdat->node_zones[ZONE_NORMAL].managed_pages, 131072);
	atomic_long_set(&pgdat->node_zones[ZONE_HIGHMEM].managed_pages, 20480);
	min_free_kbytes = 1448;
	setup_per_zone_wmarks();
	zone *z = normal();
	EXPECT_EQ(z->_watermark[WMARK_MIN], 362ul);
	EXPECT_EQ(z->_watermark[WMARK_LOW], 493ul);
	EXPECT_EQ(z->_watermark[WMARK_HIGH], 624ul);
	EXPECT_EQ(z->_watermark[WMARK_PROMO], 755ul);
	EXPECT_EQ(pgdat->node_zones[ZONE_HIGHMEM]._watermark[WMARK_MIN], 32ul);
	atomic_long_set(&pgdat->node_zones[ZONE_HIGHMEM].managed_pages, 262144);
	setup_per_zone_wmarks();
	EXPECT_EQ(pgdat->node_zones[ZONE_HIGHMEM]._watermark[WMARK_MIN], 128ul);

	// Lowmem reserves: what allocations allowed into higher zones leave here.
	setup_per_zone_lowmem_reserve();
	EXPECT_EQ(z->lowmem_reserve[ZONE_HIGHMEM], 262144 / 32);
	EXPECT_EQ(z->lowmem_reserve[ZONE_NORMAL], 0);
	EXPECT_EQ(pgdat->node_zones[ZONE_DMA].lowmem_reserve[ZONE_NORMAL], 0);
}

TEST_F(PageAlloc, WatermarkTestReserveArithmetic)
{
	zone *z = normal();
	for (auto &r : z->lowmem_reserve)
		r = 0;
	struct {
		unsigned int flags;
		long threshold;	// passes above, fails at or below
	} cases[] = {
		{ 0, 100 },
		{ ALLOC_MIN_RESERVE, 50 },
		{ ALLOC_MIN_RESERVE | ALLOC_NON_BLOCK, 38 },
		{ ALLOC_OOM, 50 },
		{ ALLOC_MIN_RESERVE | ALLOC_OOM, 25 },
	};
	for (auto &c : cases) {
		EXPECT_FALSE(__zone_watermark_ok(z, 0, 100, ZONE_NORMAL, c.flags, c.threshold)) << c.flags;
		EXPECT_TRUE(__zone_watermark_ok(z, 0, 100, ZONE_NORMAL, c.flags, c.threshold + 1)) << c.flags;
	}
	// Higher orders also need a free block of that order or above.
	EXPECT_TRUE(__zone_watermark_ok(z, 10, 100, ZONE_NORMAL, 0, 5000));
	empty(z);
	free_block(z, DMA_END_PFN, 3);
	EXPECT_FALSE(__zone_watermark_ok(z, 4, 100, ZONE_NORMAL, 0, 5000));
	EXPECT_TRUE(__zone_watermark_ok(z, 3, 100, ZONE_NORMAL, 0, 5000));
	// A lowmem reserve for requests that could use higher zones counts against them.
	z->lowmem_reserve[ZONE_MOVABLE] = 4000;
	EXPECT_FALSE(__zone_watermark_ok(z, 3, 100, ZONE_MOVABLE, 0, 4100));
	EXPECT_TRUE(__zone_watermark_ok(z, 3, 100, ZONE_NORMAL, 0, 4100));
}

// ---- Flags ----

TEST(Gfp, ZoneAndMigrateTypeFromFlags)
{
	EXPECT_EQ(gfp_zone(GFP_KERNEL), ZONE_NORMAL);
	EXPECT_EQ(gfp_zone(GFP_HIGHUSER_MOVABLE), ZONE_MOVABLE);
	EXPECT_EQ(gfp_zone(GFP_HIGHUSER), ZONE_HIGHMEM);
	EXPECT_EQ(gfp_zone(__GFP_DMA), ZONE_DMA);
	EXPECT_EQ(gfp_zone(__GFP_DMA | __GFP_MOVABLE), ZONE_DMA);
	EXPECT_EQ(gfp_zone(__GFP_DMA32), ZONE_NORMAL);
	EXPECT_EQ(gfp_zone(__GFP_DMA | __GFP_HIGHMEM), ZONE_DMA);
	EXPECT_EQ(gfp_zone(__GFP_MOVABLE), ZONE_NORMAL);

	page_group_by_mobility_disabled = 0;
	EXPECT_EQ(gfp_migratetype(GFP_HIGHUSER_MOVABLE), MIGRATE_MOVABLE);
	EXPECT_EQ(gfp_migratetype(GFP_KERNEL | __GFP_RECLAIMABLE), MIGRATE_RECLAIMABLE);
	EXPECT_EQ(gfp_migratetype(GFP_KERNEL), MIGRATE_UNMOVABLE);
	page_group_by_mobility_disabled = 1;
	EXPECT_EQ(gfp_migratetype(GFP_HIGHUSER_MOVABLE), MIGRATE_UNMOVABLE);
	page_group_by_mobility_disabled = 0;
}

TEST(Gfp, SlowPathAllocFlags)
{
	constexpr unsigned int atomic0 = ALLOC_WMARK_MIN | ALLOC_MIN_RESERVE | ALLOC_NON_BLOCK | ALLOC_KSWAPD;
	EXPECT_EQ(gfp_to_alloc_flags(GFP_ATOMIC, 0), atomic0);
	EXPECT_EQ(gfp_to_alloc_flags(GFP_ATOMIC, 1), atomic0 | ALLOC_HIGHATOMIC);
	EXPECT_EQ(gfp_to_alloc_flags(GFP_NOWAIT, 0),
		  ALLOC_WMARK_MIN | ALLOC_CPUSET | ALLOC_NON_BLOCK | ALLOC_KSWAPD);
	EXPECT_EQ(gfp_to_alloc_flags(GFP_KERNEL, 3), ALLOC_WMARK_MIN | ALLOC_CPUSET | ALLOC_KSWAPD);
}

TEST_F(PageAlloc, MobilityGroupingOffForcesUnmovableBlocks)
{
	page_group_by_mobility_disabled = 1;
	set_type(2048, MIGRATE_MOVABLE);
	EXPECT_EQ(get_pfnblock_migratetype(pfn(2048), 2048), MIGRATE_UNMOVABLE);
	set_type(2048, MIGRATE_HIGHATOMIC);
	EXPECT_EQ(get_pfnblock_migratetype(pfn(2048), 2048), MIGRATE_HIGHATOMIC);
	// The skip hint shares the block's four bits and survives type changes.
	set_pfnblock_bit(pfn(2048), 2048, PB_migrate_skip);
	set_type(2048, MIGRATE_RECLAIMABLE);
	EXPECT_TRUE(get_pfnblock_bit(pfn(2048), 2048, PB_migrate_skip));
	EXPECT_EQ(get_pfnblock_migratetype(pfn(2048), 2048), MIGRATE_UNMOVABLE);
}

// ---- Entry points ----

TEST_F(PageAlloc, SplitPageAndReferenceSplitting)
{
	drain_all_pages(nullptr);
	long before = nr_free(dma()) + nr_free(normal());

	page *p = alloc_pages(GFP_KERNEL, 2);
	ASSERT_TRUE(p);
	split_page(p, 2);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(page_ref_count(p + i), 1);
	for (int i = 0; i < 4; i++)
		__free_pages(p + i, 0);

	// A non-compound block with two references: the holder keeps the first page.
	p = alloc_pages(GFP_KERNEL, 2);
	ASSERT_TRUE(p);
	get_page(p);
	__free_pages(p, 2);
	EXPECT_EQ(page_ref_count(p), 1);
	drain_all_pages(nullptr);
	EXPECT_TRUE(is_free_buddy_page(p + 1));
	EXPECT_TRUE(is_free_buddy_page(p + 2));
	EXPECT_TRUE(is_free_buddy_page(p + 3));
	EXPECT_FALSE(is_free_buddy_page(p));
	__free_pages(p, 0);
	drain_all_pages(nullptr);
	EXPECT_EQ(nr_free(dma()) + nr_free(normal()), before);
}

TEST_F(PageAlloc, ExactAllocationGivesBackTheTail)
{
	drain_all_pages(nullptr);
	long before = nr_free(dma()) + nr_free(normal());

	void *v = alloc_pages_exact(5 * 4096 + 1, GFP_KERNEL);
	ASSERT_TRUE(v);
	page *p = virt_to_page(v);
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(page_ref_count(p + i), 1) << i;
	drain_all_pages(nullptr);
	EXPECT_TRUE(is_free_buddy_page(p + 6));
	EXPECT_TRUE(is_free_buddy_page(p + 7));
	EXPECT_EQ(nr_free(dma()) + nr_free(normal()), before - 6);
	free_pages_exact(v, 5 * 4096 + 1);
	drain_all_pages(nullptr);
	EXPECT_EQ(nr_free(dma()) + nr_free(normal()), before);
}

TEST_F(PageAlloc, CompoundPagesAndZeroing)
{
	page *p = alloc_pages(GFP_KERNEL | __GFP_COMP | __GFP_ZERO, 3);
	ASSERT_TRUE(p);
	folio *f = page_folio(p + 5);
	EXPECT_EQ(&f->page_, p);
	EXPECT_EQ(folio_order(f), 3u);
	EXPECT_EQ(folio_nr_pages(f), 8ul);
	EXPECT_TRUE(PageTail(p + 7));
	u8 *mem = static_cast<u8 *>(page_address(p));
	for (int i = 0; i < 8 * 4096; i++)
		ASSERT_EQ(mem[i], 0) << i;
	memset(mem, 0xa5, 8 * 4096);
	__free_pages(p, 3);
	drain_all_pages(nullptr);
	EXPECT_FALSE(PageTail(p + 7));
	EXPECT_EQ(folio_order(reinterpret_cast<folio *>(p)), 0u);
	EXPECT_TRUE(is_free_buddy_page(p));
}

TEST_F(PageAlloc, ZoneModifiersAndOrderLimits)
{
	page *p = alloc_pages(GFP_KERNEL | __GFP_DMA, 0);
	ASSERT_TRUE(p);
	EXPECT_EQ(page_zonenum(p), static_cast<unsigned int>(ZONE_DMA));
	__free_pages(p, 0);
	EXPECT_EQ(alloc_pages(GFP_KERNEL | __GFP_NOWARN, 12), nullptr);
	for (unsigned int order = 0; order <= MAX_PAGE_ORDER; order++) {
		p = alloc_pages(GFP_KERNEL, order);
		ASSERT_TRUE(p) << order;
		EXPECT_EQ(page_to_pfn(p) & ((1ul << order) - 1), 0ul);
		__free_pages(p, order);
	}
}

TEST_F(PageAlloc, ExhaustedZoneFailsPerFlagsAndRecovers)
{
	drain_all_pages(nullptr);
	long before = nr_free(dma()) + nr_free(normal());
	std::vector<page *> taken;

	// Ordinary requests stop at the min watermark...
	while (page *p = alloc_pages(GFP_KERNEL | __GFP_NOWARN, 0))
		taken.push_back(p);
	long left = nr_free(dma()) + nr_free(normal());
	EXPECT_GT(left, 0);
	EXPECT_LE(static_cast<unsigned long>(left), min_wmark_pages(dma()) + min_wmark_pages(normal()) +
							  dma()->lowmem_reserve[ZONE_NORMAL] + 2);
	// ...high-priority non-blocking ones dig into the reserve...
	page *atomic = alloc_pages(GFP_ATOMIC, 0);
	EXPECT_TRUE(atomic);
	// ...and __GFP_MEMALLOC ignores the watermarks.
	std::vector<page *> reserve;
	while (page *p = alloc_pages(GFP_KERNEL | __GFP_MEMALLOC | __GFP_NOWARN, 0))
		reserve.push_back(p);
	EXPECT_EQ(nr_free(dma()) + nr_free(normal()), 0);
	EXPECT_EQ(reserve.back()->compound_head, 2ul);	// the reserve mark

	for (page *p : taken)
		__free_pages(p, 0);
	for (page *p : reserve)
		__free_pages(p, 0);
	if (atomic)
		__free_pages(atomic, 0);
	drain_all_pages(nullptr);
	EXPECT_EQ(nr_free(dma()) + nr_free(normal()), before);
	EXPECT_EQ(listed_free(normal()), nr_free(normal()));
}

TEST_F(PageAlloc, FailureWarningAndSilence)
{
	while (alloc_pages(GFP_KERNEL | __GFP_MEMALLOC | __GFP_NOWARN, 0))
		;
	test_log_clear();
	jiffies = jiffies + 1001;	// past the failure warnings' rate limit
	EXPECT_EQ(alloc_pages(GFP_NOWAIT, 0), nullptr);
	EXPECT_FALSE(log_has("page allocation failure"));
	EXPECT_EQ(alloc_pages(GFP_KERNEL, 0), nullptr);
	EXPECT_TRUE(log_has("page allocation failure: order:0, mode:0xcc0(GFP_KERNEL)"));
	EXPECT_TRUE(log_has("Mem-Info:"));
}

TEST_F(PageAlloc, TrylockFreeDefersWhileTheZoneIsLocked)
{
	page *p = alloc_pages(GFP_KERNEL, 4);
	ASSERT_TRUE(p);
	zone *z = page_zone(p);
	long before = nr_free(z);
	spin_lock(&z->lock);
	free_pages_nolock(p, 4);
	spin_unlock(&z->lock);
	EXPECT_EQ(z->trylock_free_pages, p);
	EXPECT_EQ(nr_free(z), before);
	page *q = alloc_pages(GFP_KERNEL, 5);
	ASSERT_TRUE(q);
	__free_pages(q, 5);	// the next ordinary free to the zone takes the stack along
	EXPECT_EQ(z->trylock_free_pages, nullptr);
	EXPECT_TRUE(is_free_buddy_page(p));
}

}

namespace {

TEST_F(PageAlloc, LargeHashTablesRoundAndClamp)
{
	unsigned int shift = 0, mask = 0;

	test_log_clear();
	void *t = alloc_large_system_hash("test", 8, 1000, 0, HASH_ZERO, &shift, &mask, 0, 0);
	ASSERT_TRUE(t);
	EXPECT_EQ(shift, 10u);
	EXPECT_EQ(mask, 1023u);
	EXPECT_TRUE(log_has("test hash table entries: 1024 (order: 1, 8192 bytes, linear)\n"));
	const u8 *bytes = static_cast<const u8 *>(t);
	for (int i = 0; i < 8192; i++)
		ASSERT_EQ(bytes[i], 0);
	free_pages_exact(t, 8192);

	// The limits win over the asked size; early tables come from boot memory.
	t = alloc_large_system_hash("small", 4, 100, 0, HASH_EARLY, &shift, nullptr, 512, 0);
	EXPECT_EQ(shift, 9u);
	EXPECT_TRUE(log_has("small hash table entries: 512 (order: 0, 2048 bytes, linear)\n"));
	EXPECT_TRUE(memblock_is_region_reserved(__pa(t), 2048));
	alloc_large_system_hash("capped", 8, 1u << 16, 0, 0, &shift, nullptr, 0, 256);
	EXPECT_EQ(shift, 8u);
	// Sized from memory: one bucket per 2^14 bytes of low memory.
	t = alloc_large_system_hash("sized", 4, 0, 14, 0, &shift, nullptr, 0, 0);
	EXPECT_EQ(1ul << shift, 8192ul);	// 128 MiB, rounded to a power of two
}

}
