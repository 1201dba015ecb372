// The page allocator's settings on a simulated 32 MiB machine: what a write of
// each one recomputes, the values refused, and the late memory report.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include "../../../mm/internal.h"
#include <arch/page.h>
#include "page_alloc_globals.h"
#include <test_support.h>
#include <vorna/errno.h>
#include <vorna/memblock.h>
#include <vorna/mm.h>
#include <vorna/sysctl.h>

namespace {

const char *parse_text;	// what the next write parses; null: the parse fails

}  // namespace

// One decimal value within the entry's bounds.
int proc_dointvec_minmax(const ctl_table *table, int write, void *, size_t *, loff_t *)
{
	if (!write)
		return 0;
	if (!parse_text)
		return -EINVAL;
	char *end;
	long v = strtol(parse_text, &end, 10);
	if (*end)
		return -EINVAL;
	if ((table->bound_min && v < *static_cast<int *>(table->bound_min)) ||
	    (table->bound_max && v > *static_cast<int *>(table->bound_max)))
		return -EINVAL;
	*static_cast<int *>(table->data) = static_cast<int>(v);
	return 0;
}

// The statistics' interval handler: not exercised here.
int proc_dointvec_jiffies(const ctl_table *, int, void *, size_t *, loff_t *) { return -ENOSYS; }

namespace {

constexpr phys_addr_t ALL = ~static_cast<phys_addr_t>(0);
constexpr phys_addr_t RAM_SIZE = 32u << 20;
constexpr unsigned long RAM_PAGES = RAM_SIZE >> 12;

u8 *ram()
{
	static u8 *buf = static_cast<u8 *>(aligned_alloc(4096, RAM_SIZE));
	return buf;
}

zone *normal() { return &contig_page_data.node_zones[ZONE_NORMAL]; }
zone *dma() { return &contig_page_data.node_zones[ZONE_DMA]; }

class Settings : public ::testing::Test {
protected:
	void SetUp() override
	{
		memset(ram(), 0, RAM_SIZE);
		test_phys_base = ram();
		memblock_remove(0, ALL);
		memblock_phys_free(0, ALL);
		memblock_set_current_limit(ALL);
		reset_page_alloc_globals();
		test_log_clear();

		memblock_add(0, RAM_SIZE);
		memblock_reserve(0, 1u << 20);
		unsigned long max_zone_pfn[3] = { 0x1000, RAM_PAGES, RAM_PAGES };	// DMA below 16 MiB
		free_area_init(max_zone_pfn);
		mm_core_init();
		setup_per_cpu_pageset();
		init_per_zone_wmark_min();
		test_log_clear();
	}

	int write(proc_handler h, void *data, const char *text, void *lo = nullptr, void *hi = nullptr)
	{
		ctl_table t = { "setting", data, 4, 0644, h, nullptr, lo, hi };
		size_t len = text ? strlen(text) : 0;
		loff_t pos = 0;
		parse_text = text;
		return h(&t, 1, const_cast<char *>(text), &len, &pos);
	}
};

TEST_F(Settings, MinFreeKbytesIsKeptAsTheUsersChoice)
{
	EXPECT_EQ(write(min_free_kbytes_sysctl_handler, &min_free_kbytes, "-1", SYSCTL_ZERO), -EINVAL);
	EXPECT_EQ(user_min_free_kbytes, -1);

	ASSERT_EQ(write(min_free_kbytes_sysctl_handler, &min_free_kbytes, "8192", SYSCTL_ZERO), 0);
	EXPECT_EQ(user_min_free_kbytes, 8192);
	// 2048 pages spread over the low zones by their size.
	unsigned long lowmem = zone_managed_pages(dma()) + zone_managed_pages(normal());
	EXPECT_EQ(min_wmark_pages(normal()), 2048 * zone_managed_pages(normal()) / lowmem);

	// A later recomputation keeps the user's larger value and says so.
	calculate_min_free_kbytes();
	EXPECT_EQ(min_free_kbytes, 8192);
	EXPECT_NE(strstr(test_log_text(), "because user defined value 8192 is preferred"), nullptr);
}

TEST_F(Settings, ScaleFactorWidensTheGaps)
{
	unsigned long managed = zone_managed_pages(normal());
	unsigned long low = low_wmark_pages(normal());

	EXPECT_EQ(write(watermark_scale_factor_sysctl_handler, &watermark_scale_factor, "3001", SYSCTL_ONE,
			SYSCTL_THREE_THOUSAND), -EINVAL);
	EXPECT_EQ(watermark_scale_factor, 10);
	EXPECT_EQ(low_wmark_pages(normal()), low);

	ASSERT_EQ(write(watermark_scale_factor_sysctl_handler, &watermark_scale_factor, "1000", SYSCTL_ONE,
			SYSCTL_THREE_THOUSAND), 0);
	unsigned long gap = managed / 10;	// 1000 / 10000 of the zone
	EXPECT_EQ(low_wmark_pages(normal()) - min_wmark_pages(normal()), gap);
	EXPECT_EQ(high_wmark_pages(normal()) - low_wmark_pages(normal()), gap);
}

TEST_F(Settings, HighFractionRefusesSmallFractions)
{
	zone *z = normal();
	int high_min = z->pageset_high_min, high_max = z->pageset_high_max;

	for (const char *bad : { "1", "5", "7" }) {
		EXPECT_EQ(write(percpu_pagelist_high_fraction_sysctl_handler, &percpu_pagelist_high_fraction, bad,
				SYSCTL_ZERO), -EINVAL) << bad;
		EXPECT_EQ(percpu_pagelist_high_fraction, 0);
		EXPECT_EQ(z->pageset_high_min, high_min);
	}

	ASSERT_EQ(write(percpu_pagelist_high_fraction_sysctl_handler, &percpu_pagelist_high_fraction, "8",
			SYSCTL_ZERO), 0);
	int want = max(static_cast<int>(zone_managed_pages(z) / 8 / num_online_cpus()), 4 * z->pageset_batch);
	EXPECT_EQ(z->pageset_high_min, want);
	EXPECT_EQ(z->pageset_high_max, want);

	// Back to sizing from the watermarks.
	ASSERT_EQ(write(percpu_pagelist_high_fraction_sysctl_handler, &percpu_pagelist_high_fraction, "0",
			SYSCTL_ZERO), 0);
	EXPECT_EQ(z->pageset_high_min, high_min);
	EXPECT_EQ(z->pageset_high_max, high_max);
}

TEST_F(Settings, ReserveRatioBelowOneClearsTheReserves)
{
	ASSERT_GT(dma()->lowmem_reserve[ZONE_NORMAL], 0);
	// Whatever the parse made of it, an entry below 1 becomes 0 and the write
	// succeeds.
	sysctl_lowmem_reserve_ratio[0] = -1;
	EXPECT_EQ(write(lowmem_reserve_ratio_sysctl_handler, sysctl_lowmem_reserve_ratio, nullptr), 0);
	EXPECT_EQ(sysctl_lowmem_reserve_ratio[0], 0);
	for (int j = 0; j < MAX_NR_ZONES; j++)
		EXPECT_EQ(dma()->lowmem_reserve[j], 0) << j;

	EXPECT_EQ(write(lowmem_reserve_ratio_sysctl_handler, sysctl_lowmem_reserve_ratio, "64"), 0);
	EXPECT_EQ(dma()->lowmem_reserve[ZONE_NORMAL], zone_managed_pages(normal()) / 64);
}

TEST_F(Settings, LateReport)
{
	unsigned long present = contig_page_data.node_present_pages;
	unsigned long free_pages = global_zone_page_state(NR_FREE_PAGES);
	unsigned long reserved = present - totalram_pages();
	// The section sizes are the host's own here; the page figures are checked.
	char head[64], tail[96];
	snprintf(head, sizeof(head), "Memory: %luK/%luK available (", free_pages * 4, present * 4);
	snprintf(tail, sizeof(tail), "K bss, %luK reserved, 0K cma-reserved, 0K highmem)\n", reserved * 4);
	ASSERT_GT(reserved, 0u);

	page_alloc_init_late();
	const char *log = test_log_text();
	EXPECT_EQ(strncmp(log, head, strlen(head)), 0) << log;
	EXPECT_NE(strstr(log, tail), nullptr) << log;
	EXPECT_EQ(strstr(test_log_text(), "failed when register_sysctl_sz"), nullptr);
	EXPECT_TRUE(normal()->contiguous);
	EXPECT_TRUE(dma()->contiguous);
}

}  // namespace
