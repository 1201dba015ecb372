// Boot memory map: range editing, free-range walks, top-down allocation, limits
// and named reservations. Runs natively and under qemu-mips.
#include <gtest/gtest.h>

#include <arch/page.h>
#include <test_support.h>
#include <vorna/errno.h>
#include <vorna/memblock.h>
#include <vorna/mm.h>
#include <warn_record.h>

// The object allocator never comes up in these tests.
bool slab_is_available() { return false; }

// The page allocator's side of the hand-over: what it was given, in order.
struct freed_block {
	unsigned long pfn;
	unsigned int order;
};
freed_block freed[64];
int nfreed;
phys_addr_t marked[16][2];	// ranges whose page records were marked reserved
int nmarked;
long totalram;

page *pfn_to_page(unsigned long pfn) { return reinterpret_cast<page *>(0x10000 + pfn * 32); }

void memblock_free_pages(page *pg, unsigned long pfn, unsigned int order)
{
	EXPECT_EQ(pg, pfn_to_page(pfn));
	if (nfreed < 64)
		freed[nfreed++] = {pfn, order};
}

void reserve_bootmem_region(phys_addr_t start, phys_addr_t end, int)
{
	if (nmarked < 16) {
		marked[nmarked][0] = start;
		marked[nmarked][1] = end;
		nmarked++;
	}
}

void totalram_pages_add(long count) { totalram += count; }
void reset_all_zones_managed_pages() {}

namespace {

constexpr phys_addr_t ALL = ~static_cast<phys_addr_t>(0);
constexpr phys_addr_t RAM_SIZE = 0x10000;

// Backing store for physical [0, RAM_SIZE): allocations are written through it.
alignas(4096) u8 ram[RAM_SIZE];

struct rng {
	phys_addr_t base, size;
	u32 flags;
};

// Empty both lists and undo the switches a test may have changed.
void reset_map()
{
	test_phys_base = ram;
	memblock_remove(0, ALL);
	memblock_phys_free(0, ALL);
	memblock_set_current_limit(ALL);
	memblock_set_bottom_up(false);
	test_log_clear();
	warn_count = 0;
}

// Whether the captured log holds text.
bool log_has(const char *text)
{
	for (const char *h = test_log_text(); *h; h++) {
		unsigned int i = 0;
		while (text[i] && h[i] == text[i])
			i++;
		if (!text[i])
			return true;
	}
	return false;
}

// Compare a list with the expected entries and check its total.
void expect_list(const memblock_list &l, const rng *want, unsigned long n)
{
	phys_addr_t total = 0;

	ASSERT_EQ(l.cnt, n) << l.name;
	for (unsigned long i = 0; i < n; i++) {
		EXPECT_EQ(l.regions[i].base, want[i].base) << l.name << " entry " << i;
		EXPECT_EQ(l.regions[i].size, want[i].size) << l.name << " entry " << i;
		EXPECT_EQ(l.regions[i].flags, want[i].flags) << l.name << " entry " << i;
		total += want[i].size;
	}
	EXPECT_EQ(l.total_size, total) << l.name;
}

#define EXPECT_LIST(list, ...)                                          \
	do {                                                            \
		static const rng want[] = {__VA_ARGS__};                \
		expect_list(list, want, sizeof(want) / sizeof(want[0])); \
	} while (0)

TEST(Memblock, AddFillsGapAndMerges)
{
	reset_map();
	ASSERT_EQ(memblock_add(0x2000, 0x2000), 0);
	ASSERT_EQ(memblock_add(0x1000, 0x2000), 0);
	EXPECT_LIST(memblock.memory, {0x1000, 0x3000, 0});

	// A range spanning several entries and the holes between them becomes one.
	reset_map();
	memblock_add(0x1000, 0x1000);
	memblock_add(0x3000, 0x1000);
	memblock_add(0x5000, 0x1000);
	EXPECT_EQ(memblock.memory.cnt, 3u);
	memblock_add(0x0, 0x8000);
	EXPECT_LIST(memblock.memory, {0x0, 0x8000, 0});

	// Adding what is already there changes nothing.
	memblock_add(0x2000, 0x1000);
	EXPECT_LIST(memblock.memory, {0x0, 0x8000, 0});
	EXPECT_EQ(warn_count, 0u);
}

TEST(Memblock, TouchingRangesMergeOnlyWithEqualFlags)
{
	reset_map();
	__memblock_reserve(0x1000, 0x1000, NUMA_NO_NODE, MEMBLOCK_RSRV_KERN);
	memblock_reserve(0x2000, 0x1000);
	EXPECT_LIST(memblock.reserved, {0x1000, 0x1000, MEMBLOCK_RSRV_KERN}, {0x2000, 0x1000, 0});
	memblock_reserve(0x3000, 0x1000);
	memblock_reserve(0x0, 0x1000);
	EXPECT_LIST(memblock.reserved, {0x0, 0x1000, 0}, {0x1000, 0x1000, MEMBLOCK_RSRV_KERN},
		    {0x2000, 0x2000, 0});
}

TEST(Memblock, OverlapKeepsExistingFlagsAndWarnsOnConflict)
{
	reset_map();
	__memblock_reserve(0x2000, 0x1000, NUMA_NO_NODE, MEMBLOCK_RSRV_NOINIT);
	memblock_reserve(0x1000, 0x3000);
	EXPECT_LIST(memblock.reserved, {0x1000, 0x1000, 0}, {0x2000, 0x1000, MEMBLOCK_RSRV_NOINIT},
		    {0x3000, 0x1000, 0});
	EXPECT_EQ(warn_count, 0u);	// no flags asked: no conflict

	// Different non-empty flags around an existing entry only warn.
	__memblock_reserve(0x0, 0x5000, NUMA_NO_NODE, MEMBLOCK_RSRV_KERN);
	EXPECT_GT(warn_count, 0u);
	EXPECT_EQ(memblock.reserved.regions[2].flags, static_cast<u32>(MEMBLOCK_RSRV_NOINIT));
	EXPECT_EQ(memblock.reserved.total_size, 0x5000u);
}

TEST(Memblock, RemoveSplitsAndKeepsTotalExact)
{
	reset_map();
	memblock_add(0x1000, 0x4000);
	ASSERT_EQ(memblock_remove(0x2000, 0x1000), 0);
	EXPECT_LIST(memblock.memory, {0x1000, 0x1000, 0}, {0x3000, 0x2000, 0});

	// Across an entry edge, a hole and into the next entry.
	memblock_add(0x8000, 0x2000);
	memblock_remove(0x4800, 0x4000);
	EXPECT_LIST(memblock.memory, {0x1000, 0x1000, 0}, {0x3000, 0x1800, 0}, {0x8800, 0x1800, 0});

	// Removing nothing that exists, or nothing at all, changes nothing.
	memblock_remove(0x20000, 0x1000);
	memblock_remove(0x1000, 0);
	EXPECT_EQ(memblock.memory.cnt, 3u);

	memblock_remove(0, ALL);
	EXPECT_EQ(memblock.memory.cnt, 0u);
	EXPECT_EQ(memblock.memory.total_size, 0u);
	EXPECT_EQ(memblock.memory.regions[0].base, 0u);
	EXPECT_EQ(memblock.memory.regions[0].size, 0u);
	EXPECT_EQ(warn_count, 0u);
}

TEST(Memblock, SizeIsCappedAtTopOfAddressSpace)
{
	reset_map();
	memblock_add(0xfffff000, 0x2000);
	EXPECT_LIST(memblock.memory, {0xfffff000, 0xfff, 0});
	memblock_add(0x1000, 0);
	EXPECT_EQ(memblock.memory.cnt, 1u);
	EXPECT_EQ(memblock_end_of_DRAM(), ALL);
}

TEST(Memblock, MarkAndClearFlags)
{
	reset_map();
	memblock_add(0, 0x10000);
	ASSERT_EQ(memblock_mark_nomap(0x4000, 0x2000), 0);
	EXPECT_LIST(memblock.memory, {0x0, 0x4000, 0}, {0x4000, 0x2000, MEMBLOCK_NOMAP},
		    {0x6000, 0xa000, 0});
	memblock_mark_hotplug(0x5000, 0x2000);
	EXPECT_LIST(memblock.memory, {0x0, 0x4000, 0}, {0x4000, 0x1000, MEMBLOCK_NOMAP},
		    {0x5000, 0x1000, MEMBLOCK_NOMAP | MEMBLOCK_HOTPLUG},
		    {0x6000, 0x1000, MEMBLOCK_HOTPLUG}, {0x7000, 0x9000, 0});
	memblock_clear_hotplug(0, 0x10000);
	memblock_clear_nomap(0x4000, 0x2000);
	EXPECT_LIST(memblock.memory, {0x0, 0x10000, 0});
}

// Collect the free ranges in walk order.
unsigned int free_ranges(bool reverse, u32 flags, rng *out, unsigned int max)
{
	unsigned int n = 0;
	u64 i = reverse ? ~0ULL : 0;
	phys_addr_t s, e;
	int nid = -1;

	for (;;) {
		if (reverse)
			__next_mem_range_rev(&i, NUMA_NO_NODE, flags, &memblock.memory,
					     &memblock.reserved, &s, &e, &nid);
		else
			__next_mem_range(&i, NUMA_NO_NODE, flags, &memblock.memory,
					 &memblock.reserved, &s, &e, &nid);
		if (i == ~0ULL || n == max)
			break;
		EXPECT_EQ(nid, 0);
		out[n++] = {s, e - s, 0};
	}
	return n;
}

TEST(Memblock, FreeRangeWalkBothWays)
{
	rng got[8];

	reset_map();
	memblock_add(0x1000, 0x8000);
	memblock_add(0xc000, 0x2000);
	memblock_reserve(0x2000, 0x1000);
	memblock_reserve(0x5000, 0x1000);
	memblock_reserve(0x8000, 0x5000);	// spans the end of one entry and the hole

	static const rng want[] = {{0x1000, 0x1000, 0}, {0x3000, 0x2000, 0}, {0x6000, 0x2000, 0},
				   {0xd000, 0x1000, 0}};
	ASSERT_EQ(free_ranges(false, MEMBLOCK_NONE, got, 8), 4u);
	for (int k = 0; k < 4; k++) {
		EXPECT_EQ(got[k].base, want[k].base) << k;
		EXPECT_EQ(got[k].size, want[k].size) << k;
	}
	ASSERT_EQ(free_ranges(true, MEMBLOCK_NONE, got, 8), 4u);
	for (int k = 0; k < 4; k++) {
		EXPECT_EQ(got[k].base, want[3 - k].base) << k;
		EXPECT_EQ(got[k].size, want[3 - k].size) << k;
	}

	// Unmapped memory is only walked when asked for.
	memblock_mark_nomap(0x1000, 0x8000);
	ASSERT_EQ(free_ranges(false, MEMBLOCK_NONE, got, 8), 1u);
	EXPECT_EQ(got[0].base, 0xd000u);
	EXPECT_EQ(free_ranges(false, MEMBLOCK_NOMAP, got, 8), 4u);

	// Nothing registered: the walk ends at once.
	reset_map();
	EXPECT_EQ(free_ranges(false, MEMBLOCK_NONE, got, 8), 0u);
	EXPECT_EQ(free_ranges(true, MEMBLOCK_NONE, got, 8), 0u);
}

TEST(Memblock, SearchIsTopDownAndReservesForKernel)
{
	reset_map();
	memblock_add(0, RAM_SIZE);
	memblock_reserve(0xe000, 0x1000);
	EXPECT_EQ(memblock_phys_alloc(0x1000, 0x1000), 0xf000u);
	EXPECT_EQ(memblock_phys_alloc(0x1000, 0x1000), 0xd000u);	// skips the reserved page
	EXPECT_EQ(memblock_phys_alloc(0x800, 0x1000), 0xc000u);	// aligned down in the free range
	EXPECT_LIST(memblock.reserved, {0xc000, 0x800, MEMBLOCK_RSRV_KERN},
		    {0xd000, 0x1000, MEMBLOCK_RSRV_KERN}, {0xe000, 0x1000, 0},
		    {0xf000, 0x1000, MEMBLOCK_RSRV_KERN});

	// Bounded by the current limit and by an explicit window.
	memblock_set_current_limit(0x8000);
	EXPECT_EQ(memblock_phys_alloc(0x1000, 0x1000), 0x7000u);
	EXPECT_EQ(memblock_phys_alloc_range(0x1000, 0x1000, 0x2000, 0x4000), 0x3000u);
	EXPECT_EQ(memblock_phys_alloc_range(0x3000, 0x1000, 0x2000, 0x4000), 0u);
}

TEST(Memblock, PageZeroIsNeverHandedOut)
{
	reset_map();
	memblock_add(0, 0x2000);
	EXPECT_EQ(memblock_phys_alloc(0x1000, 0x1000), 0x1000u);
	EXPECT_EQ(memblock_phys_alloc(0x1000, 0x1000), 0u);
	EXPECT_EQ(memblock_phys_alloc(1, 1), 0u);
	EXPECT_FALSE(memblock_is_region_reserved(0, 0x1000));
}

TEST(Memblock, BottomUpSwitchDoesNotChangeDirection)
{
	// The boot monitor's block at 0x2000 stays unreserved and in use while the
	// first allocations are made: they must come from the top.
	reset_map();
	memblock_add(0, RAM_SIZE);
	memblock_set_bottom_up(true);
	EXPECT_EQ(memblock_phys_alloc(0x1000, 0x1000), 0xf000u);
	EXPECT_FALSE(memblock_is_region_reserved(0x2000, 0x1000));
}

TEST(Memblock, ZeroAlignmentUsesCacheLine)
{
	reset_map();
	memblock_add(0, RAM_SIZE);
	EXPECT_EQ(memblock_phys_alloc(1, 0), RAM_SIZE - 64);
}

TEST(Memblock, VirtualFormsZeroAndRetry)
{
	reset_map();
	memblock_add(0, RAM_SIZE);
	for (unsigned int i = 0; i < RAM_SIZE; i++)
		ram[i] = 0xaa;

	u8 *p = static_cast<u8 *>(memblock_alloc(0x100, 0x100));
	ASSERT_EQ(p, ram + RAM_SIZE - 0x100);
	for (int i = 0; i < 0x100; i++)
		ASSERT_EQ(p[i], 0) << i;

	u8 *raw = static_cast<u8 *>(memblock_alloc_raw(0x100, 0x100));
	ASSERT_EQ(raw, ram + RAM_SIZE - 0x200);
	EXPECT_EQ(raw[0], 0xaa);

	// A lower bound above all memory is dropped on the retry; an upper one is not.
	EXPECT_EQ(memblock_alloc_try_nid(0x100, 0x100, 0x20000, MEMBLOCK_ALLOC_ACCESSIBLE, 0),
		  ram + RAM_SIZE - 0x300);
	EXPECT_EQ(memblock_alloc_exact_nid_raw(0x100, 0x100, 0x2000, 0x1000, 0), nullptr);

	// Giving a block back makes it the next one found.
	memblock_free(p, 0x100);
	memblock_free(nullptr, 0x100);
	EXPECT_FALSE(memblock_is_region_reserved(RAM_SIZE - 0x100, 0x100));
	EXPECT_EQ(memblock_alloc(0x100, 0x100), p);
}

TEST(Memblock, EnforceMemoryLimit)
{
	reset_map();
	memblock_add(0x1000, 0x2000);
	memblock_add(0x5000, 0x4000);
	memblock_reserve(0x5800, 0x2000);
	memblock_enforce_memory_limit(0);
	memblock_enforce_memory_limit(0x6000);	// total RAM: nothing to cut
	EXPECT_EQ(memblock.memory.total_size, 0x6000u);

	memblock_enforce_memory_limit(0x3000);
	EXPECT_LIST(memblock.memory, {0x1000, 0x2000, 0}, {0x5000, 0x1000, 0});
	EXPECT_LIST(memblock.reserved, {0x5800, 0x800, 0});
}

TEST(Memblock, CapMemoryRangeKeepsUnmapped)
{
	reset_map();
	memblock_cap_memory_range(0, 0x1000);
	EXPECT_TRUE(log_has("memblock_cap_memory_range: No memory registered yet"));

	memblock_add(0, 0x8000);
	memblock_mark_nomap(0x6000, 0x1000);
	memblock_reserve(0x0, 0x2000);
	memblock_reserve(0x3000, 0x4000);
	memblock_cap_memory_range(0x1000, 0x3000);
	EXPECT_LIST(memblock.memory, {0x1000, 0x3000, 0}, {0x6000, 0x1000, MEMBLOCK_NOMAP});
	EXPECT_LIST(memblock.reserved, {0x1000, 0x1000, 0}, {0x3000, 0x1000, 0});

	// The memory-limit form goes through the same window from 0.
	reset_map();
	memblock_add(0, 0x8000);
	memblock_mark_nomap(0x6000, 0x1000);
	memblock_mem_limit_remove_map(0x2000);
	EXPECT_LIST(memblock.memory, {0x0, 0x2000, 0}, {0x6000, 0x1000, MEMBLOCK_NOMAP});
}

TEST(Memblock, Queries)
{
	reset_map();
	EXPECT_EQ(memblock_end_of_DRAM(), 0u);
	memblock_add(0x1000, 0x2000);
	memblock_add(0x5000, 0x1000);
	EXPECT_EQ(memblock_start_of_DRAM(), 0x1000u);
	EXPECT_EQ(memblock_end_of_DRAM(), 0x6000u);
	EXPECT_TRUE(memblock_is_memory(0x1000));
	EXPECT_TRUE(memblock_is_memory(0x2fff));
	EXPECT_FALSE(memblock_is_memory(0x3000));
	EXPECT_TRUE(memblock_is_region_memory(0x1800, 0x1800));
	EXPECT_FALSE(memblock_is_region_memory(0x1800, 0x1801));	// runs into the hole
	EXPECT_FALSE(memblock_is_region_memory(0x4000, 0x100));

	memblock_reserve(0x2000, 0x100);
	EXPECT_TRUE(memblock_is_region_reserved(0x1000, 0x1001));
	EXPECT_FALSE(memblock_is_region_reserved(0x1000, 0x1000));
	EXPECT_FALSE(memblock_is_region_reserved(0x2100, 0x100));
	EXPECT_FALSE(memblock_has_mirror());
}

TEST(Memblock, KernelReservedSizeAndFreePages)
{
	reset_map();
	memblock_add(0, RAM_SIZE);
	__memblock_reserve(0x1000, 0x2000, NUMA_NO_NODE, MEMBLOCK_RSRV_KERN);
	memblock_reserve(0x4000, 0x1000);
	__memblock_reserve(0x6000, 0x1000, NUMA_NO_NODE, MEMBLOCK_RSRV_KERN);
	EXPECT_EQ(memblock_reserved_kern_size(ALL, NUMA_NO_NODE), 0x3000u);
	EXPECT_EQ(memblock_reserved_kern_size(0x2000, NUMA_NO_NODE), 0x1000u);	// straddles
	EXPECT_EQ(memblock_reserved_kern_size(0x0fff, NUMA_NO_NODE), 0u);
	EXPECT_EQ(memblock_estimated_nr_free_pages(), (RAM_SIZE - 0x3000) / 4096);
}

TEST(Memblock, PageFrameRanges)
{
	reset_map();
	memblock_add(0x0800, 0x1000);	// no whole page
	memblock_add(0x3800, 0x2000);	// frames 4 only
	memblock_add(0x8000, 0x3000);	// frames 8 to 10

	int idx = -1;
	unsigned long s = 0, e = 0;
	int nid = -1;
	__next_mem_pfn_range(&idx, NUMA_NO_NODE, &s, &e, &nid);
	EXPECT_EQ(idx, 1);
	EXPECT_EQ(s, 4u);
	EXPECT_EQ(e, 5u);
	EXPECT_EQ(nid, 0);
	__next_mem_pfn_range(&idx, NUMA_NO_NODE, &s, &e, &nid);
	EXPECT_EQ(s, 8u);
	EXPECT_EQ(e, 11u);
	__next_mem_pfn_range(&idx, NUMA_NO_NODE, &s, &e, &nid);
	EXPECT_EQ(idx, -1);
}

TEST(Memblock, NamedReservations)
{
	struct {
		const char *arg;
		int ret;
	} cases[] = {
		{"4k:4k:ramoops", 1},
		{"4k:4k:ramoops", -EBUSY},		// name already taken
		{"4k:0:0123456789abcdef", -EINVAL},	// 16 characters
		{"4k:0:   ", -EINVAL},			// only spaces
		{"4k:0:", -EINVAL},
		{"0:0:zero", -EINVAL},
		{"4k:0", -EINVAL},
		{"4k", -EINVAL},
		{"4k-0:x", -EINVAL},
		{"0x100:8:a", 1},			// alignment raised to 64
		{"0x100:0:0123456789abcde", 1},		// 15 characters
		{"1M:0:huge", -ENOMEM},
	};
	char buf[32];

	reset_map();
	memblock_add(0, RAM_SIZE);
	EXPECT_EQ(reserve_mem(nullptr), -EINVAL);
	for (auto &c : cases) {
		unsigned int i = 0;
		for (; c.arg[i]; i++)
			buf[i] = c.arg[i];
		buf[i] = 0;
		EXPECT_EQ(reserve_mem(buf), c.ret) << c.arg;
	}

	phys_addr_t start = 0, size = 0;
	ASSERT_EQ(reserve_mem_find_by_name("ramoops", &start, &size), 1);
	EXPECT_EQ(start, 0xf000u);
	EXPECT_EQ(size, 0x1000u);
	ASSERT_EQ(reserve_mem_find_by_name("a", &start, &size), 1);
	EXPECT_EQ(start, 0xef00u);
	EXPECT_EQ(start % 64, 0u);
	EXPECT_EQ(reserve_mem_find_by_name("ramoop", &start, &size), 0);
	EXPECT_EQ(reserve_mem_find_by_name("huge", &start, &size), 0);

	// Eight entries at most.
	const char *more[] = {"64:0:e4", "64:0:e5", "64:0:e6", "64:0:e7", "64:0:e8", "64:0:e9"};
	for (unsigned int k = 0; k < 6; k++) {
		unsigned int i = 0;
		for (; more[k][i]; i++)
			buf[i] = more[k][i];
		buf[i] = 0;
		EXPECT_EQ(reserve_mem(buf), k < 5 ? 1 : -EBUSY) << more[k];
	}
}

void expect_freed(const freed_block *want, int n)
{
	ASSERT_EQ(nfreed, n);
	for (int i = 0; i < n; i++) {
		EXPECT_EQ(freed[i].pfn, want[i].pfn) << i;
		EXPECT_EQ(freed[i].order, want[i].order) << i;
	}
	nfreed = 0;
}

TEST(Memblock, HandOverFreesAlignedBlocks)
{
	reset_map();
	nfreed = nmarked = 0;
	totalram = 0;
	memblock_add(0, 0x1000000);		// 16 MiB: frames 0 to 0xfff
	memblock_mark_hotplug(0, 0x1000);
	memblock_mark_nomap(0xfff000, 0x1000);	// never handed over
	__memblock_reserve(0x800000, 0x5000, NUMA_NO_NODE, MEMBLOCK_RSRV_KERN);	// frames 0x800-0x804
	__memblock_reserve(0x808000, 0x7f7000, NUMA_NO_NODE, MEMBLOCK_RSRV_NOINIT);	// up to 0xfff
	memblock_reserve(0x1ff, 1);		// part of frame 0: not free as a whole

	memblock_free_all();

	// Frame 0 is held by the byte at 0x1ff; from frame 1 the blocks grow with
	// their alignment up to order 11, then shrink to fit before 0x800.
	static const freed_block want[] = {
		{0x1, 0}, {0x2, 1}, {0x4, 2}, {0x8, 3}, {0x10, 4}, {0x20, 5}, {0x40, 6},
		{0x80, 7}, {0x100, 8}, {0x200, 9}, {0x400, 10},
		{0x805, 0}, {0x806, 1},			// three frames from 0x805
	};
	expect_freed(want, sizeof(want) / sizeof(want[0]));
	EXPECT_EQ(totalram, 0x7ff + 3);

	// Unmapped memory and every reserved range but the uninitialised one are
	// marked; hot-plug marks are gone.
	ASSERT_EQ(nmarked, 3);
	EXPECT_EQ(marked[0][0], 0xfff000u);
	EXPECT_EQ(marked[1][0], 0x1ffu);
	EXPECT_EQ(marked[1][1], 0x200u);
	EXPECT_EQ(marked[2][0], 0x800000u);
	EXPECT_EQ(marked[2][1], 0x805000u);
	EXPECT_EQ(memblock.memory.regions[0].flags, 0u);

	// Frame 0 starts an order-11 block when it is free.
	reset_map();
	memblock_add(0, 0x801000);
	memblock_free_all();
	static const freed_block from_zero[] = {{0x0, 11}, {0x800, 0}};
	expect_freed(from_zero, 2);

	// Late frees go page by page, whole pages only.
	totalram = 0;
	memblock_free_late(0x5800, 0x2800);
	static const freed_block late[] = {{0x6, 0}, {0x7, 0}};
	expect_freed(late, 2);
	EXPECT_EQ(totalram, 2);
}

// Kept last: the permission to grow cannot be taken back.
TEST(Memblock, GrowsOnlyWithPermission)
{
	reset_map();
	memblock_allow_resize();

	// 128 reserved ranges above RAM fill the static array.
	for (unsigned int i = 0; i < INIT_MEMBLOCK_RESERVED_REGIONS; i++)
		ASSERT_EQ(memblock_reserve(0x100000 + i * 0x20, 0x10), 0);
	ASSERT_EQ(memblock.reserved.max, 128u);

	// No memory to put a bigger array in.
	EXPECT_EQ(memblock_reserve(0x200000, 0x10), -ENOMEM);
	EXPECT_TRUE(log_has("memblock: Failed to double reserved array from 128 to 256 entries !"));
	EXPECT_EQ(memblock.reserved.cnt, 128u);

	memblock_add(0, RAM_SIZE);
	ASSERT_EQ(memblock_reserve(0x200000, 0x10), 0);
	EXPECT_EQ(memblock.reserved.max, 256u);
	EXPECT_EQ(memblock.reserved.regions, reinterpret_cast<memblock_range *>(ram + 0xf000));
	// The new array reserves itself, below the ranges already there.
	EXPECT_EQ(memblock.reserved.cnt, 130u);
	EXPECT_EQ(memblock.reserved.regions[0].base, 0xf000u);
	EXPECT_EQ(memblock.reserved.regions[0].flags, static_cast<u32>(MEMBLOCK_RSRV_KERN));
	EXPECT_EQ(memblock.reserved.regions[1].base, 0x100000u);
	EXPECT_EQ(memblock.reserved.regions[129].base, 0x200000u);
	EXPECT_EQ(memblock.reserved.total_size, 0x1000u + 129 * 0x10);
}

} // namespace
