// Memory statistics on the simulated 128 MiB machine of the page-allocator
// tests: the per-CPU differences and their thresholds, folding, the
// fragmentation figures and the text of the /proc views and the memory report.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#include "../../../mm/internal.h"
#include <algorithm>
#include <arch/page.h>
#include "page_alloc_globals.h"
#include <test_support.h>
#include <vorna/memblock.h>
#include <vorna/mm.h>
#include <vorna/seq_buf.h>
#include <vorna/vmstat.h>


namespace {

constexpr phys_addr_t ALL = ~static_cast<phys_addr_t>(0);
constexpr phys_addr_t RAM_SIZE = 128u << 20;
constexpr unsigned long RAM_PAGES = RAM_SIZE >> 12;

u8 *ram()
{
	static u8 *buf = static_cast<u8 *>(aligned_alloc(4096, RAM_SIZE));
	return buf;
}

void boot()
{
	test_phys_base = ram();
	memblock_remove(0, ALL);
	memblock_phys_free(0, ALL);
	memblock_set_current_limit(ALL);
	reset_page_alloc_globals();
	test_log_clear();

	memblock_add(0, RAM_SIZE);
	memblock_reserve(0, 1u << 20);
	unsigned long max_zone_pfn[3] = { 0x1000, RAM_PAGES, RAM_PAGES };
	free_area_init(max_zone_pfn);
	mm_core_init();
	setup_per_cpu_pageset();
	init_per_zone_wmark_min();
	drain_all_pages(nullptr);
}

zone *dma() { return &contig_page_data.node_zones[ZONE_DMA]; }
zone *normal() { return &contig_page_data.node_zones[ZONE_NORMAL]; }
pglist_data *node() { return &contig_page_data; }

// The text a view writes.
template <typename Show>
std::string text_of(Show show)
{
	static char buf[1 << 16];
	seq_buf s;
	seq_buf_init(&s, buf, sizeof(buf));
	show(&s);
	EXPECT_FALSE(seq_buf_has_overflowed(&s));
	return std::string(buf, seq_buf_used(&s));
}

std::vector<std::string> lines_of(const std::string &t)
{
	std::vector<std::string> out;
	size_t start = 0, nl;
	while ((nl = t.find('\n', start)) != std::string::npos) {
		out.push_back(t.substr(start, nl - start));
		start = nl + 1;
	}
	if (start < t.size())
		out.push_back(t.substr(start));
	return out;
}

class Vmstat : public ::testing::Test {
protected:
	void SetUp() override { boot(); }
	void TearDown() override { test_alloc_reset(); }

	// Takes every free block out of a zone and returns their counts per order
	// into saved, so that a test sees only the blocks it puts there.
	void empty(zone *z)
	{
		spin_lock(&z->lock);
		for (int o = MAX_PAGE_ORDER; o >= 0; o--)
			for (int mt = 0; mt < MIGRATE_TYPES; mt++)
				while (__rmqueue_smallest(z, o, mt))
					;
		spin_unlock(&z->lock);
	}

	void free_block(zone *z, unsigned long first, unsigned int order)
	{
		spin_lock(&z->lock);
		__free_one_page(pfn_to_page(first), first, z, order,
				get_pfnblock_migratetype(pfn_to_page(first), first), FPI_NONE);
		spin_unlock(&z->lock);
	}
};

// ---- Differences and thresholds ----

TEST_F(Vmstat, NormalThresholdFromCpusAndMemory)
{
	zone *z = normal();
	struct {
		unsigned int cpus;
		unsigned long managed_mib;
		int threshold;
	} rows[] = {
		{ 2, 200, 8 },		// mem = 1: 2 x 2 x 2
		{ 1, 64, 2 },		// mem = 0: 2 x 1 x 1
		{ 1, 128, 4 },		// mem = 1
		{ 2, 1u << 12, 28 },	// mem = 32: 2 x 2 x (1 + 6)
		{ 2, 1u << 20, 60 },	// mem = 8192: 2 x 2 x (1 + 14)
	};
	unsigned long saved = zone_managed_pages(z);
	for (auto &r : rows) {
		for (unsigned int cpu = 1; cpu < r.cpus; cpu++) {
			cpumask_set_cpu(cpu, &__cpu_online_mask);
			atomic_inc(&__num_online_cpus);
		}
		atomic_long_set(&z->managed_pages, r.managed_mib << 8);
		EXPECT_EQ(calculate_normal_threshold(z), r.threshold) << r.cpus << " " << r.managed_mib;
		for (unsigned int cpu = 1; cpu < r.cpus; cpu++) {
			cpumask_clear_cpu(cpu, &__cpu_online_mask);
			atomic_dec(&__num_online_cpus);
		}
	}
	atomic_long_set(&z->managed_pages, saved);
}

TEST_F(Vmstat, IncrementOverTheThresholdOverstepsByHalf)
{
	zone *z = normal();
	per_cpu_zonestat *pz = this_cpu_ptr(z->per_cpu_zonestats);
	per_cpu_nodestat *pn = this_cpu_ptr(node()->per_cpu_nodestats);
	page *p = pfn_to_page(0x2000);

	pz->stat_threshold = 8;
	pz->vm_stat_diff[NR_MLOCK] = 8;
	long zone_before = atomic_long_read(&z->vm_stat[NR_MLOCK]);
	long global_before = atomic_long_read(&vm_zone_stat[NR_MLOCK]);
	inc_zone_page_state(p, NR_MLOCK);
	EXPECT_EQ(atomic_long_read(&z->vm_stat[NR_MLOCK]) - zone_before, 13);
	EXPECT_EQ(atomic_long_read(&vm_zone_stat[NR_MLOCK]) - global_before, 13);
	EXPECT_EQ(pz->vm_stat_diff[NR_MLOCK], -4);
	// Below the threshold only the difference moves.
	dec_zone_page_state(p, NR_MLOCK);
	EXPECT_EQ(pz->vm_stat_diff[NR_MLOCK], -5);
	// Decrement past -t mirrors it.
	pz->vm_stat_diff[NR_MLOCK] = -8;
	dec_zone_page_state(p, NR_MLOCK);
	EXPECT_EQ(atomic_long_read(&z->vm_stat[NR_MLOCK]) - zone_before, 13 - 13);
	EXPECT_EQ(pz->vm_stat_diff[NR_MLOCK], 4);

	// The node forms do the same on the node's counters.
	pn->stat_threshold = 8;
	pn->vm_node_stat_diff[NR_SHMEM] = 8;
	long node_before = atomic_long_read(&node()->vm_stat[NR_SHMEM]);
	inc_node_page_state(p, NR_SHMEM);
	EXPECT_EQ(atomic_long_read(&node()->vm_stat[NR_SHMEM]) - node_before, 13);
	EXPECT_EQ(atomic_long_read(&vm_node_stat[NR_SHMEM]) - node_before, 13);
	EXPECT_EQ(pn->vm_node_stat_diff[NR_SHMEM], -4);
	pn->vm_node_stat_diff[NR_SHMEM] = -8;
	dec_node_page_state(p, NR_SHMEM);
	EXPECT_EQ(atomic_long_read(&node()->vm_stat[NR_SHMEM]) - node_before, 0);
	EXPECT_EQ(pn->vm_node_stat_diff[NR_SHMEM], 4);
	inc_node_state(node(), NR_SHMEM);
	EXPECT_EQ(pn->vm_node_stat_diff[NR_SHMEM], 5);
}

TEST_F(Vmstat, FoldingMovesEveryDifferenceToTheTotals)
{
	zone *z = normal();
	per_cpu_zonestat *pz = this_cpu_ptr(z->per_cpu_zonestats);
	per_cpu_nodestat *pn = this_cpu_ptr(node()->per_cpu_nodestats);

	long zone_before = atomic_long_read(&z->vm_stat[NR_ZSPAGES]);
	long node_before = atomic_long_read(&vm_node_stat[NR_FILE_PAGES]);
	pz->vm_stat_diff[NR_ZSPAGES] = 5;
	pn->vm_node_stat_diff[NR_FILE_PAGES] = -3;
	refresh_vm_stats(nullptr);
	EXPECT_EQ(atomic_long_read(&z->vm_stat[NR_ZSPAGES]) - zone_before, 5);
	EXPECT_EQ(atomic_long_read(&vm_zone_stat[NR_ZSPAGES]), atomic_long_read(&z->vm_stat[NR_ZSPAGES]));
	EXPECT_EQ(atomic_long_read(&vm_node_stat[NR_FILE_PAGES]) - node_before, -3);
	EXPECT_EQ(pz->vm_stat_diff[NR_ZSPAGES], 0);
	EXPECT_EQ(pn->vm_node_stat_diff[NR_FILE_PAGES], 0);
}

TEST_F(Vmstat, StatRefreshFoldsAndReportsNegativeTotals)
{
	zone *z = normal();
	per_cpu_zonestat *pz = this_cpu_ptr(z->per_cpu_zonestats);

	atomic_long_set(&vm_zone_stat[NR_MLOCK], 2);
	pz->vm_stat_diff[NR_MLOCK] = -5;		// folded first: the total goes to -3
	atomic_long_set(&vm_zone_stat[NR_ZONE_WRITE_PENDING], -1);	// skipped
	atomic_long_set(&vm_node_stat[NR_WRITEBACK], -1);		// skipped
	atomic_long_set(&vm_node_stat[NR_SHMEM], -7);
	test_log_clear();
	char buf[8];
	size_t len = sizeof(buf);
	loff_t pos = 0;
	EXPECT_EQ(vmstat_refresh(nullptr, 0, buf, &len, &pos), 0);
	EXPECT_EQ(len, 0u);	// a read gives nothing
	EXPECT_EQ(pz->vm_stat_diff[NR_MLOCK], 0);
	EXPECT_STREQ(test_log_text(), "vmstat_refresh: nr_mlock -3\nvmstat_refresh: nr_shmem -7\n");
	len = 5;
	EXPECT_EQ(vmstat_refresh(nullptr, 1, buf, &len, &pos), 0);
	EXPECT_EQ(len, 5u);	// a write is taken whole
	EXPECT_EQ(pos, 5);
}

TEST_F(Vmstat, PressureThresholdOnNodesWithADriftMark)
{
	zone *z = normal();
	z->_watermark[WMARK_MIN] = 100;
	z->_watermark[WMARK_LOW] = 160;
	z->watermark_boost = 0;
	z->percpu_drift_mark = 1;
	dma()->percpu_drift_mark = 0;
	this_cpu_ptr(dma()->per_cpu_zonestats)->stat_threshold = 7;
	set_pgdat_percpu_threshold(node(), calculate_pressure_threshold);
	EXPECT_EQ(this_cpu_ptr(z->per_cpu_zonestats)->stat_threshold, 60);	// (160 - 100) / 1 CPU
	EXPECT_EQ(this_cpu_ptr(dma()->per_cpu_zonestats)->stat_threshold, 7);	// no drift mark: left alone
	z->_watermark[WMARK_LOW] = 1000;
	set_pgdat_percpu_threshold(node(), calculate_pressure_threshold);
	EXPECT_EQ(this_cpu_ptr(z->per_cpu_zonestats)->stat_threshold, 125);	// at most 125
}

// ---- Fragmentation ----

TEST(Fragmentation, IndexesFromFreeCounts)
{
	unsigned long none[NR_PAGE_ORDERS] = {};
	for (unsigned int o = 0; o < NR_PAGE_ORDERS; o++) {
		EXPECT_EQ(unusable_free_index(o, none), 1000) << o;
		EXPECT_EQ(__fragmentation_index(o, none), 0) << o;
	}
	// 8 single pages and one order-2 block: 12 free pages in 9 blocks.
	unsigned long some[NR_PAGE_ORDERS] = { 8, 0, 1 };
	EXPECT_EQ(unusable_free_index(0, some), 0);
	EXPECT_EQ(unusable_free_index(2, some), (12 - 4) * 1000 / 12);
	EXPECT_EQ(unusable_free_index(3, some), 1000);
	EXPECT_EQ(__fragmentation_index(2, some), -1000);	// a suitable block exists
	EXPECT_EQ(__fragmentation_index(3, some), 1000 - (1000 + 12 * 1000 / 8) / 9);
}

TEST_F(Vmstat, FragmentationViews)
{
	empty(dma());
	std::string t = text_of([](seq_buf *m) { unusable_show(m, node()); });
	std::string dma_line = "Node 0, zone      DMA ";
	for (int o = 0; o < 12; o++)
		dma_line += "1.000 ";
	EXPECT_NE(t.find(dma_line + "\n"), std::string::npos) << t;

	free_block(dma(), 0x800, 3);	// one order-3 block
	t = text_of([](seq_buf *m) { extfrag_show(m, node()); });
	std::string line = "Node 0, zone      DMA ";
	line += "-1.000 -1.000 -1.000 -1.000 ";	// orders 0 to 3: a suitable block
	// Above: 8 pages in one block give 1000 - (1000 + 8000 / 2^o) / 1, below
	// 0 and above -1000, shown with its sign.
	line += "-0.500 -0.250 -0.125 -0.062 -0.031 -0.015 -0.007 -0.003 ";
	EXPECT_NE(t.find(line + "\n"), std::string::npos) << t;
}

// ---- Views ----

TEST_F(Vmstat, BuddyinfoCountsFreeBlocksPerOrder)
{
	empty(dma());
	free_block(dma(), 0x800, 0);
	free_block(dma(), 0x802, 1);
	free_block(dma(), 0xc00, 10);
	std::string t = text_of([](seq_buf *m) { frag_show(m, node()); });
	std::vector<std::string> lines = lines_of(t);
	ASSERT_EQ(lines.size(), 2u) << t;	// DMA and Normal: the empty zones are left out
	EXPECT_EQ(lines[0], "Node 0, zone      DMA      1      1      0      0      0      0      0      "
			    "0      0      0      1      0 ");
	EXPECT_EQ(lines[1].rfind("Node 0, zone   Normal ", 0), 0u) << lines[1];
	EXPECT_EQ(t.back(), '\n');

	loff_t pos = 0;
	EXPECT_EQ(frag_start(&pos), node());
	EXPECT_EQ(frag_next(node(), &pos), nullptr);
	EXPECT_EQ(pos, 1);
	EXPECT_EQ(frag_start(&pos), nullptr);
}

TEST_F(Vmstat, PagetypeinfoListsAndBlockCounts)
{
	empty(dma());
	set_pageblock_migratetype(pfn_to_page(0x800), MIGRATE_UNMOVABLE);
	set_pageblock_migratetype(pfn_to_page(0xc00), MIGRATE_MOVABLE);
	free_block(dma(), 0x800, 0);	// an unmovable block's page
	free_block(dma(), 0xc00, 2);	// a movable block's

	std::string t = text_of([](seq_buf *m) { pagetypeinfo_show(m, node()); });
	std::vector<std::string> lines = lines_of(t);
	ASSERT_GE(lines.size(), 16u) << t;
	EXPECT_EQ(lines[0], "Page block order: 10");
	EXPECT_EQ(lines[1], "Pages per block:  1024");
	EXPECT_EQ(lines[2], "");
	EXPECT_EQ(lines[3], "Free pages count per migrate type at order       0      1      2      3      4      5      "
			    "6      7      8      9     10     11 ");
	EXPECT_EQ(lines[4], "Node    0, zone      DMA, type    Unmovable      1      0      0      0      0      0      "
			    "0      0      0      0      0      0 ");
	EXPECT_EQ(lines[5], "Node    0, zone      DMA, type      Movable      0      0      1      0      0      0      "
			    "0      0      0      0      0      0 ");
	EXPECT_EQ(lines[6].rfind("Node    0, zone      DMA, type  Reclaimable ", 0), 0u);
	EXPECT_EQ(lines[7].rfind("Node    0, zone      DMA, type   HighAtomic ", 0), 0u);
	EXPECT_EQ(lines[8].rfind("Node    0, zone   Normal, type    Unmovable ", 0), 0u);
	EXPECT_EQ(lines[12], "");
	EXPECT_EQ(lines[13], "Number of blocks type     Unmovable      Movable  Reclaimable   HighAtomic ");
	// 16 MiB of DMA zone: four pageblocks, one of them made movable above.
	unsigned long counts[MIGRATE_TYPES] = {};
	for (unsigned long b = 0; b < 4; b++)
		counts[get_pageblock_migratetype(pfn_to_page(b << 10))]++;
	char expect[128];
	snprintf(expect, sizeof(expect), "Node 0, zone      DMA %12lu %12lu %12lu %12lu ", counts[0], counts[1],
		 counts[2], counts[3]);
	EXPECT_EQ(lines[14], expect);
	EXPECT_EQ(counts[MIGRATE_MOVABLE] + counts[MIGRATE_UNMOVABLE] + counts[MIGRATE_RECLAIMABLE], 4u);
	EXPECT_EQ(lines[15].rfind("Node 0, zone   Normal ", 0), 0u);
}

TEST_F(Vmstat, PagetypeinfoCapsLongLists)
{
	empty(dma());
	// A list far longer than any zone here could hold: fake entries.
	std::vector<list_head> entries(100001);
	list_head *head = &dma()->free_area[0].free_list[MIGRATE_RECLAIMABLE];
	for (auto &e : entries)
		list_add_tail(&e, head);
	std::string t = text_of([](seq_buf *m) { pagetypeinfo_show(m, node()); });
	INIT_LIST_HEAD(head);
	EXPECT_NE(t.find("Node    0, zone      DMA, type  Reclaimable >100000      0 "), std::string::npos) << t;
}

TEST_F(Vmstat, ZoneinfoForEveryZone)
{
	std::string t = text_of([](seq_buf *m) { zoneinfo_show(m, node()); });
	std::vector<std::string> lines = lines_of(t);

	// The node's counters come once, with its first populated zone.
	ASSERT_GT(lines.size(), 50u);
	EXPECT_EQ(lines[0], "Node 0, zone      DMA");
	EXPECT_EQ(lines[1], "  per-node stats");
	EXPECT_EQ(lines[2].rfind("      nr_inactive_anon ", 0), 0u) << lines[2];
	EXPECT_EQ(std::count(t.begin(), t.end(), 'N') > 0, true);
	size_t node_stats = 0, zones = 0;
	for (auto &l : lines) {
		node_stats += l == "  per-node stats";
		zones += l.rfind("Node 0, zone ", 0) == 0;
	}
	EXPECT_EQ(node_stats, 1u);
	EXPECT_EQ(zones, 4u);

	char expect[256];
	zone *z = dma();
	snprintf(expect, sizeof(expect),
		 "\n  pages free     %lu\n        boost    %lu\n        min      %lu\n        low      %lu\n"
		 "        high     %lu\n        promo    %lu\n        spanned  %lu\n        present  %lu\n"
		 "        managed  %lu\n        cma      0\n        protection: (%ld, %ld, %ld, %ld)\n",
		 zone_page_state(z, NR_FREE_PAGES), z->watermark_boost, min_wmark_pages(z), low_wmark_pages(z),
		 high_wmark_pages(z), wmark_pages(z, WMARK_PROMO), z->spanned_pages, z->present_pages,
		 zone_managed_pages(z), z->lowmem_reserve[0], z->lowmem_reserve[1], z->lowmem_reserve[2],
		 z->lowmem_reserve[3]);
	EXPECT_NE(t.find(expect), std::string::npos) << expect;
	EXPECT_NE(t.find("\n      nr_free_pages "), std::string::npos);
	EXPECT_NE(t.find("\n  pagesets\n    cpu: 0\n              count:    "), std::string::npos);
	EXPECT_NE(t.find("\n  vm stats threshold: "), std::string::npos);
	EXPECT_NE(t.find("\n  node_unreclaimable:  0\n  start_pfn:           4096\n"), std::string::npos);

	// An empty zone ends after its protection line.
	std::string high = t.substr(t.find("Node 0, zone  HighMem"));
	high = high.substr(0, high.find("Node 0, zone  Movable"));
	EXPECT_EQ(high.substr(high.size() - 2), ")\n");
	EXPECT_EQ(high.find("pagesets"), std::string::npos);
	EXPECT_NE(high.find("\n        spanned  0\n        present  0\n"), std::string::npos);
}

// Runs a whole /proc/vmstat read pass.
int read_vmstat(seq_buf *m)
{
	vmstat_pass pass = {};
	loff_t pos = 0;
	void *v = vmstat_start(&pass, &pos);
	if (IS_ERR(v))
		return static_cast<int>(PTR_ERR(v));
	for (; v; v = vmstat_next(&pass, v, &pos))
		vmstat_show(m, &pass, v);
	vmstat_stop(&pass, v);
	return 0;
}

TEST_F(Vmstat, VmstatRecordsEndWithNrUnstable)
{
	count_vm_events(PGPGIN, 7);
	count_vm_events(PGFREE, 3);
	atomic_long_set(&vm_node_stat[NR_SHMEM], -5);	// read as 0
	long before = test_alloc_live();
	std::string t = text_of([](seq_buf *m) { EXPECT_EQ(read_vmstat(m), 0); });
	EXPECT_EQ(test_alloc_live(), before);	// the snapshot is freed
	std::vector<std::string> lines = lines_of(t);
	ASSERT_EQ(lines.size(), NR_VMSTAT_ITEMS + 1);
	for (unsigned int i = 0; i < NR_VMSTAT_ITEMS; i++)
		EXPECT_EQ(lines[i].rfind(std::string(vmstat_text[i]) + " ", 0), 0u) << lines[i];
	EXPECT_EQ(lines.back(), "nr_unstable 0");
	char expect[64];
	snprintf(expect, sizeof(expect), "\nnr_free_pages_blocks %lu\n", global_zone_page_state(NR_FREE_PAGES_BLOCKS));
	EXPECT_NE(t.find(expect), std::string::npos);
	EXPECT_NE(t.find("\nnr_shmem 0\n"), std::string::npos);
	unsigned long ev[NR_VM_EVENT_ITEMS];
	all_vm_events(ev);
	snprintf(expect, sizeof(expect), "\npgpgin %lu\n", ev[PGPGIN] / 2);	// halved: sectors to KiB
	EXPECT_NE(t.find(expect), std::string::npos) << t;
	snprintf(expect, sizeof(expect), "\npgfree %lu\n", ev[PGFREE]);
	EXPECT_NE(t.find(expect), std::string::npos);
	EXPECT_NE(t.find("\nnr_memmap_boot_pages "), std::string::npos);
	EXPECT_EQ(t.find("\nnr_memmap_boot_pages 0\n"), std::string::npos);	// the boot map is counted

	// A pass that starts mid-way still snapshots; one past the end gives nothing.
	vmstat_pass pass = {};
	loff_t pos = NR_VMSTAT_ITEMS - 1;
	void *v = vmstat_start(&pass, &pos);
	ASSERT_FALSE(IS_ERR_OR_NULL(v));
	std::string last = text_of([&](seq_buf *m) { vmstat_show(m, &pass, v); });
	EXPECT_EQ(last, std::string(vmstat_text[NR_VMSTAT_ITEMS - 1]) + " 0\nnr_unstable 0\n");
	EXPECT_EQ(vmstat_next(&pass, v, &pos), nullptr);
	vmstat_stop(&pass, nullptr);
	pos = NR_VMSTAT_ITEMS;
	EXPECT_EQ(vmstat_start(&pass, &pos), nullptr);

	test_alloc_fail_nth(1);
	pos = 0;
	EXPECT_EQ(vmstat_start(&pass, &pos), ERR_PTR(-ENOMEM));
	vmstat_stop(&pass, nullptr);
}

// ---- The memory report ----

TEST_F(Vmstat, ShowMemReportsZonesAndFreeLists)
{
	empty(dma());
	set_pageblock_migratetype(pfn_to_page(0x800), MIGRATE_UNMOVABLE);
	set_pageblock_migratetype(pfn_to_page(0xc00), MIGRATE_MOVABLE);
	free_block(dma(), 0x800, 0);
	free_block(dma(), 0x801, 0);	// merges with 0x800: one order-1 block
	free_block(dma(), 0xc00, 1);	// a movable order-1 block
	free_block(dma(), 0xc04, 2);
	test_log_clear();
	__show_mem(0, nullptr, MAX_NR_ZONES - 1);
	std::string log = test_log_text();

	EXPECT_EQ(log.rfind("Mem-Info:\nactive_anon:0 inactive_anon:0 isolated_anon:0\n", 0), 0u) << log;
	EXPECT_NE(log.find("\nNode 0 active_anon:0kB inactive_anon:0kB "), std::string::npos) << log;
	EXPECT_NE(log.find(" all_unreclaimable? no Balloon:0kB\n"), std::string::npos);
	EXPECT_NE(log.find("DMA free:32kB boost:0kB min:"), std::string::npos) << log;
	EXPECT_NE(log.find(" reserved_highatomic:0KB free_highatomic:0KB "), std::string::npos);
	EXPECT_NE(log.find("lowmem_reserve[]: 0 "), std::string::npos);
	EXPECT_NE(log.find("\nDMA: 0*4kB 2*8kB (UM) 1*16kB (M) 0*32kB "), std::string::npos) << log;
	EXPECT_NE(log.find("0*8192kB = 32kB\n"), std::string::npos) << log;
	EXPECT_NE(log.find("\n0 total pagecache pages\n0 pages in swap cache\nFree swap  = 0kB\nTotal swap = 0kB\n"),
		  std::string::npos) << log;
	char expect[128];
	unsigned long present = dma()->present_pages + normal()->present_pages;
	unsigned long reserved = present - zone_managed_pages(dma()) - zone_managed_pages(normal());
	snprintf(expect, sizeof(expect), "\n%lu pages RAM\n0 pages HighMem/MovableOnly\n%lu pages reserved\n", present,
		 reserved);
	EXPECT_NE(log.find(expect), std::string::npos) << log;

	// Zones above the highest index asked for are left out.
	test_log_clear();
	__show_mem(0, nullptr, ZONE_DMA);
	log = test_log_text();
	EXPECT_EQ(log.find("Normal free:"), std::string::npos);
	EXPECT_EQ(log.find("Normal: "), std::string::npos);
}

}  // namespace
