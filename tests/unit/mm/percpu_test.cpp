// The per-CPU allocator on a simulated machine: the first chunk's layout, the
// allocation bitmap with its block hints, the slot lists, the allocation and
// freeing paths with their failures, and the balance work.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <test_support.h>
#include <vorna/bitmap.h>
#include <vorna/cpumask.h>
#include <vorna/memblock.h>
#include <vorna/spinlock.h>
#include <vorna/errno.h>
#include <vorna/find.h>
#include <vorna/gfp.h>
#include <vorna/list.h>
#include <warn_record.h>

#include "percpu_env.h"

namespace {

constexpr int BLOCK = PCPU_BITMAP_BLOCK_BITS;

bool logged(const char *text)
{
	return strstr(test_log_text(), text) != nullptr;
}

int count_in_log(const char *text)
{
	int n = 0;
	for (const char *p = test_log_text(); (p = strstr(p, text)); p++)
		n++;
	return n;
}

// Reference values worked out from the bitmap alone.
struct run {
	int start, len;
};

// The longest free run of map within [start, end) (first of equal runs).
run longest_free(const unsigned long *map, int start, int end)
{
	run best = {start, 0};
	for (int i = start; i < end;) {
		if (test_bit(i, map)) {
			i++;
			continue;
		}
		int j = i;
		while (j < end && !test_bit(j, map))
			j++;
		if (j - i > best.len)
			best = {i, j - i};
		i = j;
	}
	return best;
}

bool all_free(const unsigned long *map, int start, int len)
{
	for (int i = start; i < start + len; i++)
		if (test_bit(i, map))
			return false;
	return true;
}

// Whether an aligned free run of bits exists anywhere in the chunk.
bool fits(const pcpu_chunk *c, int bits, int align_bits)
{
	int map_bits = pcpu_chunk_map_bits(c);
	for (int s = 0; s + bits <= map_bits; s += align_bits)
		if (all_free(c->alloc_map, s, bits))
			return true;
	return false;
}

// Every hint of a chunk checked against its bitmap.
void check_chunk(const pcpu_chunk *c)
{
	int map_bits = pcpu_chunk_map_bits(c);
	int free_bits = 0;
	for (int i = 0; i < map_bits; i++)
		free_bits += !test_bit(i, c->alloc_map);
	int hidden = (c->start_offset + c->end_offset) / PCPU_MIN_ALLOC_SIZE;
	ASSERT_EQ(c->free_bytes, free_bits * static_cast<int>(PCPU_MIN_ALLOC_SIZE) -
				 (c->immutable ? 0 : hidden * 4));

	int empty_pop = 0;
	for (int b = 0; b < pcpu_chunk_nr_blocks(c); b++) {
		const pcpu_block_md *md = &c->md_blocks[b];
		const unsigned long *map = c->alloc_map;
		int base = b * BLOCK;
		SCOPED_TRACE("block " + std::to_string(b));
		// Hints name free regions; they may know less than the bitmap holds
		// (a scan hint is some known region, not the largest), never more.
		run best = longest_free(map, base, base + BLOCK);
		ASSERT_LE(md->contig_hint, best.len);
		if (md->contig_hint)
			ASSERT_TRUE(all_free(map, base + md->contig_hint_start, md->contig_hint));
		if (md->scan_hint) {
			ASSERT_LE(md->scan_hint, md->contig_hint);
			ASSERT_TRUE(all_free(map, base + md->scan_hint_start, md->scan_hint));
		}
		int left = 0, right = 0;
		while (left < BLOCK && !test_bit(base + left, map))
			left++;
		while (right < BLOCK && !test_bit(base + BLOCK - 1 - right, map))
			right++;
		ASSERT_EQ(md->left_free, left);
		ASSERT_EQ(md->right_free, right);
		int first = find_next_zero_bit(map, base + BLOCK, base) - base;
		ASSERT_LE(md->first_free, first);
		if (md->contig_hint == BLOCK && test_bit(b, c->populated))
			empty_pop++;
	}
	ASSERT_EQ(c->nr_empty_pop_pages, empty_pop);

	const pcpu_block_md *md = &c->chunk_md;
	run best = longest_free(c->alloc_map, 0, map_bits);
	ASSERT_LE(md->contig_hint, best.len);
	ASSERT_TRUE(all_free(c->alloc_map, md->contig_hint_start, md->contig_hint));
	if (md->scan_hint)
		ASSERT_TRUE(all_free(c->alloc_map, md->scan_hint_start, md->scan_hint));
	ASSERT_LE(md->first_free, static_cast<int>(find_first_zero_bit(c->alloc_map, map_bits)));
}

// Whether every contiguous hint names the largest free region it covers.
bool hints_exact(const pcpu_chunk *c)
{
	for (int b = 0; b < pcpu_chunk_nr_blocks(c); b++)
		if (c->md_blocks[b].contig_hint != longest_free(c->alloc_map, b * BLOCK, (b + 1) * BLOCK).len)
			return false;
	return c->chunk_md.contig_hint == longest_free(c->alloc_map, 0, pcpu_chunk_map_bits(c)).len;
}

int list_len(int slot)
{
	int n = 0;
	for (pcpu_chunk *c : list_entries<&pcpu_chunk::list>(&pcpu_chunk_lists[slot])) {
		(void)c;
		n++;
	}
	return n;
}

pcpu_chunk *list_at(int slot, int index)
{
	for (pcpu_chunk *c : list_entries<&pcpu_chunk::list>(&pcpu_chunk_lists[slot]))
		if (!index--)
			return c;
	return nullptr;
}

int slot_of(const pcpu_chunk *chunk)
{
	for (int slot = 0; slot < pcpu_nr_slots; slot++)
		for (pcpu_chunk *c : list_entries<&pcpu_chunk::list>(&pcpu_chunk_lists[slot]))
			if (c == chunk)
				return slot;
	return -1;
}

// The per-CPU pointer of an offset in a chunk.
void __percpu *ptr_of(const pcpu_chunk *c, int off)
{
	return static_cast<char *>(c->base_addr) + off - static_cast<char *>(pcpu_base_addr) + __per_cpu_start;
}

// CPU n's copy of a per-CPU pointer.
char *copy_of(void __percpu *p, unsigned int cpu)
{
	return static_cast<char *>(p) + __per_cpu_offset[cpu];
}

class Percpu : public testing::Test {
protected:
	void SetUp() override { boot(2); }
	void TearDown() override { sim_reset(2); }

	void boot(unsigned int nr_cpus)
	{
		sim_reset(nr_cpus);
		for (size_t i = 0; i < SIM_STATIC_SIZE; i++)
			__per_cpu_start[i] = static_cast<char>(i * 7 + 1);
		test_log_clear();
		warn_count = 0;
		setup_per_cpu_areas();
		pcpu_async_enabled = true;
	}

	// A chunk of its own, filed in the slot lists, every page populated.
	pcpu_chunk *populated_chunk()
	{
		pcpu_chunk *c = pcpu_create_chunk(GFP_KERNEL);
		EXPECT_TRUE(c);
		EXPECT_EQ(pcpu_populate_chunk(c, 0, c->nr_pages, GFP_KERNEL), 0);
		pcpu_chunk_populated(c, 0, c->nr_pages);
		pcpu_chunk_relocate(c, -1);
		return c;
	}

	// Takes the whole dynamic first chunk so that later requests need new chunks.
	void fill_first_chunk()
	{
		while (pcpu_first_chunk->free_bytes >= 4)
			ASSERT_TRUE(__alloc_percpu_gfp(4, 4, GFP_KERNEL | __GFP_NOWARN));
	}

	int alloc_in(pcpu_chunk *c, int bytes, int align)
	{
		int bits = bytes / PCPU_MIN_ALLOC_SIZE, abits = align / PCPU_MIN_ALLOC_SIZE;
		int start = pcpu_find_block_fit(c, bits, abits, false);
		if (start < 0)
			return -1;
		return pcpu_alloc_area(c, bits, abits, start);
	}
};

// First chunk and start-up.

TEST_F(Percpu, FirstChunkLayoutOfThisSystem)
{
	EXPECT_TRUE(logged("percpu: Embedded 14 pages/cpu s24720 r8192 d24432 u57344\n"));
	EXPECT_TRUE(logged("pcpu-alloc: s24720 r8192 d24432 u57344 alloc=14*4096"));
	EXPECT_TRUE(logged("pcpu-alloc: [0] 0 [0] 1 \n"));
	EXPECT_EQ(sim.unit_min_addr, 16u << 20);

	EXPECT_EQ(pcpu_unit_pages, 14);
	EXPECT_EQ(pcpu_nr_units, 2);
	EXPECT_EQ(pcpu_nr_groups, 1);
	EXPECT_EQ(pcpu_group_sizes[0], 2u * 57344);
	EXPECT_EQ(pcpu_unit_offsets[1] - pcpu_unit_offsets[0], 57344u);
	EXPECT_EQ(pcpu_low_unit_cpu, 0u);
	EXPECT_EQ(pcpu_high_unit_cpu, 1u);
	EXPECT_EQ(pcpu_sidelined_slot, 14);
	EXPECT_EQ(pcpu_free_slot, 15);
	EXPECT_EQ(pcpu_to_depopulate_slot, 16);
	EXPECT_EQ(pcpu_nr_slots, 17);
	EXPECT_EQ(pcpu_chunk_struct_size, sizeof(pcpu_chunk) + sizeof(unsigned long));

	// The reserved region: unit bytes 24720 to 32912.
	pcpu_chunk *r = pcpu_reserved_chunk;
	EXPECT_EQ(static_cast<char *>(r->base_addr), static_cast<char *>(pcpu_base_addr) + 6 * 4096);
	EXPECT_EQ(r->nr_pages, 3);
	EXPECT_EQ(r->start_offset, 144);
	EXPECT_EQ(r->end_offset, 3952);
	EXPECT_EQ(r->free_bytes, 8192);
	check_chunk(r);
	// The dynamic region: unit bytes 32912 to 57344.
	pcpu_chunk *f = pcpu_first_chunk;
	EXPECT_EQ(static_cast<char *>(f->base_addr), static_cast<char *>(pcpu_base_addr) + 8 * 4096);
	EXPECT_EQ(f->nr_pages, 6);
	EXPECT_EQ(f->start_offset, 144);
	EXPECT_EQ(f->end_offset, 0);
	EXPECT_EQ(f->free_bytes, 24432);
	EXPECT_TRUE(f->immutable);
	EXPECT_EQ(f->nr_populated, 6);
	// The hidden head takes part of page 0: five pages are empty.
	EXPECT_EQ(f->nr_empty_pop_pages, 5);
	EXPECT_EQ(pcpu_nr_empty_pop_pages, 5);
	check_chunk(f);
	EXPECT_EQ(slot_of(f), 12);
	EXPECT_EQ(slot_of(r), -1);
	EXPECT_EQ(pcpu_nr_populated, 14u);
	EXPECT_EQ(pcpu_nr_pages(), 28u);

	// Each CPU's unit starts with a copy of the image; its offset reaches it.
	for (unsigned int cpu = 0; cpu < 2; cpu++) {
		char *unit = static_cast<char *>(pcpu_base_addr) + pcpu_unit_offsets[cpu];
		EXPECT_EQ(memcmp(unit, __per_cpu_start, SIM_STATIC_SIZE), 0);
		EXPECT_EQ(__per_cpu_start + 100 + __per_cpu_offset[cpu], unit + 100);
	}
}

TEST_F(Percpu, OnePossibleCpuHasOneUnit)
{
	boot(1);
	EXPECT_EQ(pcpu_nr_units, 1);
	EXPECT_TRUE(logged("pcpu-alloc: [0] 0 \n"));
	EXPECT_FALSE(logged("[0] 1"));
}

TEST_F(Percpu, UnalignedStaticSizeShiftsTheRegions)
{
	sim_reset(2);
	pcpu_alloc_info *ai = pcpu_alloc_alloc_info(1, 2);
	ASSERT_TRUE(ai);
	ai->static_size = 24722;
	ai->reserved_size = 8192;
	ai->dyn_size = 57344 - 24722 - 8192;
	ai->unit_size = ai->alloc_size = 57344;
	ai->atom_size = 4096;
	ai->groups[0].nr_units = 2;
	ai->groups[0].cpu_map[0] = 0;
	ai->groups[0].cpu_map[1] = 1;
	void *base = memblock_alloc(2 * 57344, 4096);
	pcpu_setup_first_chunk(ai, base);

	EXPECT_EQ(pcpu_reserved_chunk->start_offset, 144 + 4);
	EXPECT_EQ(pcpu_reserved_chunk->free_bytes, 8192);
	EXPECT_EQ(static_cast<char *>(pcpu_first_chunk->base_addr) + pcpu_first_chunk->start_offset,
		  static_cast<char *>(base) + 24724 + 8192);
	EXPECT_EQ(pcpu_first_chunk->free_bytes, 57344 - 24724 - 8192);
	check_chunk(pcpu_first_chunk);
	pcpu_free_alloc_info(ai);
}

TEST_F(Percpu, AllocInfoIsFreedAfterSetUp)
{
	long before = sim_memblock_live();
	pcpu_alloc_info *ai = pcpu_alloc_alloc_info(1, 2);
	ASSERT_TRUE(ai);
	EXPECT_EQ(ai->nr_groups, 1);
	EXPECT_EQ(ai->__ai_size, 4096u);
	EXPECT_EQ(ai->groups[0].cpu_map[0], static_cast<unsigned int>(NR_CPUS));
	EXPECT_EQ(ai->groups[0].cpu_map[1], static_cast<unsigned int>(NR_CPUS));
	EXPECT_EQ(sim_memblock_live(), before + 1);
	pcpu_free_alloc_info(ai);
	EXPECT_EQ(sim_memblock_live(), before);

	// Start-up keeps its geometry, two chunks and the unit memory, nothing more:
	// the alloc info and the group pointer array went back.
	boot(2);
	EXPECT_EQ(sim_memblock_live(), 4 + 1 + 2 * 4 + 1);
}

TEST_F(Percpu, AllocatorOption)
{
	test_log_clear();
	EXPECT_EQ(percpu_alloc_setup(nullptr), -EINVAL);
	char embed[] = "embed", page[] = "page";
	EXPECT_EQ(percpu_alloc_setup(embed), 0);
	EXPECT_TRUE(logged("percpu: unknown allocator embed specified\n"));
	EXPECT_EQ(percpu_alloc_setup(page), 0);
	EXPECT_TRUE(logged("percpu: unknown allocator page specified\n"));
}

// Each violated rule stops the system with its text.
class PercpuDeath : public Percpu {
protected:
	static void SetUpTestSuite() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(PercpuDeath, SetUpRules)
{
	struct rule {
		const char *text;
		void (*spoil)(pcpu_alloc_info *ai, void **base);
	};
	static const rule rules[] = {
		{ "ai->nr_groups <= 0", [](pcpu_alloc_info *ai, void **) { ai->nr_groups = 0; } },
		{ "!ai->static_size", [](pcpu_alloc_info *ai, void **) { ai->static_size = 0; } },
		{ "!base_addr", [](pcpu_alloc_info *, void **base) { *base = nullptr; } },
		{ "offset_in_page\\(base_addr\\)",
		  [](pcpu_alloc_info *, void **base) { *base = static_cast<char *>(*base) + 8; } },
		{ "ai->unit_size < size_sum", [](pcpu_alloc_info *ai, void **) { ai->dyn_size += 4096; } },
		{ "offset_in_page\\(ai->unit_size\\)",
		  [](pcpu_alloc_info *ai, void **) { ai->unit_size = ai->alloc_size = 57348; } },
		{ "ai->unit_size < PCPU_MIN_UNIT_SIZE",
		  [](pcpu_alloc_info *ai, void **) {
			  ai->static_size = 4096;
			  ai->reserved_size = 0;
			  ai->dyn_size = 20480;
			  ai->unit_size = 28672;
		  } },
		{ "ai->dyn_size < PERCPU_DYNAMIC_EARLY_SIZE",
		  [](pcpu_alloc_info *ai, void **) { ai->dyn_size = 20476; } },
		{ "!IS_ALIGNED\\(ai->reserved_size, PCPU_MIN_ALLOC_SIZE\\)",
		  [](pcpu_alloc_info *ai, void **) { ai->reserved_size = 8190; } },
		{ "cpu >= nr_cpu_ids", [](pcpu_alloc_info *ai, void **) { nr_cpu_ids = 1; (void)ai; } },
		{ "!cpu_possible\\(cpu\\)",
		  [](pcpu_alloc_info *, void **) { cpumask_clear_cpu(1, &__cpu_possible_mask); } },
		{ "unit_map\\[cpu\\] != UINT_MAX", [](pcpu_alloc_info *ai, void **) { ai->groups[0].cpu_map[1] = 0; } },
		{ "unit_map\\[cpu\\] == UINT_MAX",
		  [](pcpu_alloc_info *ai, void **) { ai->groups[0].cpu_map[1] = NR_CPUS; } },
	};
	for (const rule &r : rules) {
		SCOPED_TRACE(r.text);
		EXPECT_EXIT(
			{
				dup2(2, 1);
				sim_reset(2);
				pcpu_alloc_info *ai = pcpu_alloc_alloc_info(1, 2);
				ai->static_size = SIM_STATIC_SIZE;
				ai->reserved_size = 8192;
				ai->dyn_size = 57344 - SIM_STATIC_SIZE - 8192;
				ai->unit_size = ai->alloc_size = 57344;
				ai->atom_size = 4096;
				ai->groups[0].nr_units = 2;
				ai->groups[0].cpu_map[0] = 0;
				ai->groups[0].cpu_map[1] = 1;
				void *base = memblock_alloc(2 * 57344, 4096);
				r.spoil(ai, &base);
				pcpu_setup_first_chunk(ai, base);
				_exit(0);
			},
			testing::ExitedWithCode(2),
			std::string("percpu: failed to initialize, ") + r.text +
				"\n(.|\n)*percpu: cpu_possible_mask=(.|\n)*pcpu-alloc: s");
	}
	// The unmodified layout passes.
	EXPECT_EXIT(
		{
			sim_reset(2);
			setup_per_cpu_areas();
			_exit(pcpu_first_chunk ? 0 : 1);
		},
		testing::ExitedWithCode(0), "");
}

// The allocation bitmap and its hints.

TEST_F(Percpu, SlotOfChunk)
{
	pcpu_chunk *c = populated_chunk();
	struct {
		int free_bytes, contig_bits, slot;
	} cases[] = {
		{ 57344, 14336, 15 },	// entirely free: the free slot
		{ 57340, 14335, 13 },
		{ 4096, 1024, 10 },
		{ 100, 2, 1 },
		{ 4, 1, 1 },
		{ 0, 0, 0 },
		{ 100, 0, 0 },		// free bytes but no known region
	};
	for (auto &k : cases) {
		c->free_bytes = k.free_bytes;
		c->chunk_md.contig_hint = k.contig_bits;
		EXPECT_EQ(pcpu_chunk_slot(c), k.slot) << k.free_bytes << " " << k.contig_bits;
	}
}

TEST_F(Percpu, BlockUpdateHints)
{
	// Each case feeds free regions [start, end) to an empty record, in order.
	struct region {
		int start, end;
	};
	struct {
		const char *name;
		std::vector<region> regions;
		int scan, scan_start, contig, contig_start, left, right, first;
	} cases[] = {
		{ "larger region after the hint demotes it to scan hint", { { 100, 110 }, { 200, 230 } },
		  10, 100, 30, 200, 0, 0, 100 },
		{ "larger region before the hint clears the scan hint", { { 300, 310 }, { 400, 420 }, { 100, 150 } },
		  0, 10, 50, 100, 0, 0, 100 },
		{ "equal size at offset 0 wins", { { 48, 64 }, { 0, 16 } }, 0, 0, 16, 0, 16, 0, 0 },
		{ "equal size better aligned wins", { { 48, 64 }, { 64, 80 } }, 0, 0, 16, 64, 0, 0, 48 },
		{ "equal size worse aligned becomes scan hint", { { 64, 80 }, { 80, 96 } }, 16, 80, 16, 64, 0, 0, 64 },
		{ "smaller region before the hint becomes scan hint", { { 500, 600 }, { 10, 20 } },
		  10, 10, 100, 500, 0, 0, 10 },
		{ "smaller region after the hint is ignored", { { 500, 600 }, { 700, 710 } }, 0, 0, 100, 500, 0, 0, 500 },
		{ "smaller than the scan hint is ignored", { { 500, 600 }, { 100, 130 }, { 10, 20 } },
		  30, 100, 100, 500, 0, 0, 10 },
		{ "edges set left and right free", { { 0, 5 }, { 1000, 1024 } }, 5, 0, 24, 1000, 5, 24, 0 },
	};
	for (auto &k : cases) {
		pcpu_block_md md = {};
		md.first_free = BLOCK;
		md.nr_bits = BLOCK;
		for (region r : k.regions)
			pcpu_block_update(&md, r.start, r.end);
		SCOPED_TRACE(k.name);
		EXPECT_EQ(md.scan_hint, k.scan);
		if (k.scan)
			EXPECT_EQ(md.scan_hint_start, k.scan_start);
		EXPECT_EQ(md.contig_hint, k.contig);
		EXPECT_EQ(md.contig_hint_start, k.contig_start);
		EXPECT_EQ(md.left_free, k.left);
		EXPECT_EQ(md.right_free, k.right);
		EXPECT_EQ(md.first_free, k.first);
	}
}

TEST_F(Percpu, FirstFitWithAlignment)
{
	pcpu_chunk *c = populated_chunk();
	struct {
		int bytes, align, off;
	} steps[] = {
		{ 4, 4, 0 },
		{ 8, 8, 8 },		// 4 is free but not 8-aligned
		{ 4, 4, 4 },		// the hole left behind is found first
		{ 64, 64, 64 },
		{ 4, 4, 16 },
		{ 4096, 4096, 4096 },	// a whole page, page aligned
		{ 12, 4, 20 },
		{ 3968, 4, 128 },	// exactly the space between 128 and 4096
		{ 100, 4, 8192 },	// the first page's last hole is too small
		{ 32, 4, 32 },		// but it takes a request that fits
	};
	for (auto &s : steps) {
		SCOPED_TRACE(std::to_string(s.bytes) + "@" + std::to_string(s.align));
		EXPECT_EQ(alloc_in(c, s.bytes, s.align), s.off);
		check_chunk(c);
	}
	EXPECT_EQ(c->md_blocks[0].contig_hint, 0);
	// Sizes come from the boundary map.
	EXPECT_EQ(pcpu_free_area(c, 64), 64);
	EXPECT_EQ(pcpu_free_area(c, 4096), 4096);
	EXPECT_EQ(pcpu_free_area(c, 128), 3968);
	check_chunk(c);
	EXPECT_EQ(alloc_in(c, 64, 64), 64);
	check_chunk(c);
}

TEST_F(Percpu, HintsAcrossBlockBoundaries)
{
	pcpu_chunk *c = populated_chunk();
	int pages = c->nr_pages;
	EXPECT_EQ(c->nr_empty_pop_pages, pages);

	// An area over three blocks, ending inside the third.
	int a = alloc_in(c, 4096 * 2 + 100, 4);
	EXPECT_EQ(a, 0);
	check_chunk(c);
	EXPECT_EQ(c->nr_empty_pop_pages, pages - 3);
	EXPECT_EQ(c->md_blocks[1].contig_hint, 0);
	EXPECT_EQ(c->md_blocks[2].left_free, 0);
	EXPECT_EQ(c->md_blocks[2].contig_hint, BLOCK - 25);

	// A page-aligned page: block 3 whole; then block 2's tail is used first.
	int b = alloc_in(c, 4096, 4096);
	EXPECT_EQ(b, 3 * 4096);
	int d = alloc_in(c, 200, 4);
	EXPECT_EQ(d, 2 * 4096 + 100);
	int e = alloc_in(c, 3 * 4096 + 16, 4);	// blocks 4 to 7, the last in part
	EXPECT_EQ(e, 4 * 4096);
	check_chunk(c);

	// Freeing gives back whole empty pages, and the chunk-wide region runs
	// over block ends again.
	EXPECT_EQ(pcpu_free_area(c, b), 4096);
	check_chunk(c);
	EXPECT_EQ(pcpu_free_area(c, a), 4096 * 2 + 100);
	check_chunk(c);
	EXPECT_EQ(c->md_blocks[2].right_free, BLOCK - 75);
	EXPECT_EQ(pcpu_free_area(c, e), 3 * 4096 + 16);
	EXPECT_EQ(pcpu_free_area(c, d), 200);
	check_chunk(c);
	EXPECT_EQ(c->free_bytes, pages * 4096);
	EXPECT_EQ(c->nr_empty_pop_pages, pages);
	EXPECT_EQ(c->chunk_md.contig_hint, pages * BLOCK);
	EXPECT_EQ(slot_of(c), pcpu_free_slot);
}

TEST_F(Percpu, PromotedScanHintAtBlockEndKeepsRightFree)
{
	pcpu_chunk *c = populated_chunk();
	// Block 0 used but for two 16-bit holes: at bit 64 and at the block end.
	ASSERT_EQ(alloc_in(c, 256, 4), 0);
	ASSERT_EQ(alloc_in(c, 64, 4), 256);
	ASSERT_EQ(alloc_in(c, 3712, 4), 320);
	ASSERT_EQ(alloc_in(c, 64, 4), 4032);
	pcpu_free_area(c, 256);
	pcpu_free_area(c, 4032);
	// Equal holes: the better aligned one is the contiguous hint, the other
	// the scan hint.
	EXPECT_EQ(c->md_blocks[0].contig_hint_start, 64);
	EXPECT_EQ(c->md_blocks[0].scan_hint_start, 1008);
	EXPECT_EQ(c->md_blocks[0].right_free, 16);
	check_chunk(c);
	// Taking the first hole promotes the scan hint: the tail stays known, and a
	// run over the block boundary is still found.
	EXPECT_EQ(alloc_in(c, 64, 4), 256);
	EXPECT_EQ(c->md_blocks[0].contig_hint_start, 1008);
	EXPECT_EQ(c->md_blocks[0].right_free, 16);
	check_chunk(c);
	EXPECT_EQ(alloc_in(c, 4096 + 64, 4), 4032);
	check_chunk(c);
}

TEST_F(Percpu, PopulatedOnlyFitSkipsUnpopulatedPages)
{
	pcpu_chunk *c = pcpu_create_chunk(GFP_KERNEL);
	ASSERT_EQ(pcpu_populate_chunk(c, 5, 7, GFP_KERNEL), 0);
	pcpu_chunk_populated(c, 5, 7);
	EXPECT_EQ(pcpu_find_block_fit(c, 16, 1, true), 5 * BLOCK);
	EXPECT_EQ(pcpu_find_block_fit(c, 16, 1, false), 0);
	// Two populated pages hold 8 KiB, not more.
	EXPECT_EQ(pcpu_find_block_fit(c, 2 * BLOCK, 1, true), 5 * BLOCK);
	EXPECT_EQ(pcpu_find_block_fit(c, 2 * BLOCK + 1, 1, true), -1);
}

// Random requests against a bitmap reference: every hint stays true, every
// request that fits is served, and every area comes back whole.
TEST_F(Percpu, RandomAllocAndFree)
{
	pcpu_chunk *c = populated_chunk();
	std::mt19937 rng(12345);
	static const int sizes[] = { 4, 8, 12, 60, 128, 1000, 4096, 5000, 12000 };
	static const int aligns[] = { 4, 8, 64, 256, 4096 };
	struct area {
		int off, bytes;
	};
	std::vector<area> live;

	for (int step = 0; step < 4000; step++) {
		SCOPED_TRACE(step);
		if (live.empty() || rng() % 5 < 3) {
			int bytes = sizes[rng() % std::size(sizes)];
			int align = aligns[rng() % std::size(aligns)];
			bool expect = fits(c, bytes / 4, align / 4);
			int off = alloc_in(c, bytes, align);
			// While the hints know every free region exactly, a request that
			// fits is refused only by the chunk-wide quick check, which looks
			// at the alignment of the largest region alone.
			if (off < 0 && expect && hints_exact(c)) {
				const pcpu_block_md *md = &c->chunk_md;
				int abits = align / 4, bits = bytes / 4;
				int pad = (md->contig_hint_start + abits - 1) / abits * abits - md->contig_hint_start;
				ASSERT_GT(pad + bits, md->contig_hint) << bytes << "@" << align;
			}
			if (off >= 0) {
				ASSERT_EQ(off % align, 0);
				for (const area &o : live)
					ASSERT_TRUE(off + bytes <= o.off || o.off + o.bytes <= off);
				live.push_back({off, bytes});
			}
		} else {
			size_t i = rng() % live.size();
			ASSERT_EQ(pcpu_free_area(c, live[i].off), live[i].bytes);
			live.erase(live.begin() + i);
		}
		check_chunk(c);
		if (HasFatalFailure())
			return;
	}
	// Everything back: the chunk is one free region again.
	for (const area &o : live)
		pcpu_free_area(c, o.off);
	check_chunk(c);
	EXPECT_EQ(c->chunk_md.contig_hint, pcpu_chunk_map_bits(c));
	EXPECT_EQ(c->nr_empty_pop_pages, c->nr_pages);
}

// Slot lists.

TEST_F(Percpu, RelocationOrderInSlotLists)
{
	pcpu_chunk *a = populated_chunk();
	pcpu_chunk *b = populated_chunk();
	ASSERT_EQ(list_at(pcpu_free_slot, 0), b);	// new chunks go to the head
	ASSERT_EQ(list_at(pcpu_free_slot, 1), a);

	// Taking 4 KiB from each drops them to slot 13 (largest free 52 KiB): a
	// falling chunk goes to the tail.
	ASSERT_EQ(alloc_in(a, 4096, 4096), 0);
	ASSERT_EQ(alloc_in(b, 4096, 4096), 0);
	EXPECT_EQ(list_at(13, 0), a);
	EXPECT_EQ(list_at(13, 1), b);
	// A chunk whose slot stays the same keeps its place.
	ASSERT_EQ(alloc_in(a, 4, 4), 4096);
	EXPECT_EQ(list_at(13, 0), a);
	EXPECT_EQ(list_at(13, 1), b);
	// A rising chunk goes to the head.
	pcpu_free_area(b, 0);
	EXPECT_EQ(list_at(pcpu_free_slot, 0), b);
	pcpu_free_area(a, 4096);
	pcpu_free_area(a, 0);
	EXPECT_EQ(list_at(pcpu_free_slot, 0), a);
	EXPECT_EQ(list_at(pcpu_free_slot, 1), b);

	// The reserved chunk is never filed.
	ASSERT_TRUE(__alloc_reserved_percpu(64, 4));
	EXPECT_EQ(slot_of(pcpu_reserved_chunk), -1);
}

TEST_F(Percpu, SmallRequestThatFailsMovesChunkToSlotZero)
{
	fill_first_chunk();
	pcpu_chunk *c = populated_chunk();
	// Leave free only 4-byte holes at odd 8-byte places: slot 1.
	for (int off = 0; off < 57344; off += 4)
		ASSERT_EQ(alloc_in(c, 4, 4), off);
	for (int off = 4; off < 57344; off += 8)
		pcpu_free_area(c, off);
	ASSERT_EQ(slot_of(c), 1);
	// An 8-byte request starts at slot 1 and finds no fit there.
	void __percpu *p = __alloc_percpu_gfp(8, 8, GFP_ATOMIC | __GFP_NOWARN);
	EXPECT_FALSE(p);
	EXPECT_EQ(slot_of(c), 0);
	// A 4-byte request does not visit slot 0 any more: a new chunk serves it.
	p = __alloc_percpu(4, 4);
	ASSERT_TRUE(p);
	EXPECT_EQ(sim.chunks_created, 2);
}

// Allocation and freeing.

TEST_F(Percpu, NewChunkIsPopulatedWhereUsedAndZeroedPerCpu)
{
	fill_first_chunk();
	sim.populated.clear();
	void __percpu *p = __alloc_percpu(5000, 8);
	ASSERT_TRUE(p);
	EXPECT_EQ(sim.chunks_created, 1);
	// 5000 bytes from offset 0 touch pages 0 and 1 only.
	ASSERT_EQ(sim.populated.size(), 1u);
	pcpu_chunk *c = sim.populated[0].chunk;
	EXPECT_EQ(sim.populated[0].start, 0);
	EXPECT_EQ(sim.populated[0].end, 2);
	EXPECT_EQ(c->nr_populated, 2);
	EXPECT_EQ(c->nr_empty_pop_pages, 0);
	for (unsigned int cpu = 0; cpu < 2; cpu++) {
		char *copy = copy_of(p, cpu);
		char *unit = static_cast<char *>(c->base_addr) + pcpu_unit_offsets[cpu];
		EXPECT_EQ(copy, unit);
		EXPECT_TRUE(std::all_of(copy, copy + 5000, [](char ch) { return ch == 0; }));
	}
	// The copies are distinct memory.
	copy_of(p, 0)[10] = 1;
	EXPECT_EQ(copy_of(p, 1)[10], 0);
	check_chunk(c);

	// A second allocation on the populated page needs no population.
	sim.populated.clear();
	void __percpu *q = __alloc_percpu(64, 64);
	ASSERT_TRUE(q);
	EXPECT_TRUE(sim.populated.empty());
	EXPECT_EQ(static_cast<char *>(q) - static_cast<char *>(p), 5056);
	free_percpu(q);
	free_percpu(p);
	EXPECT_EQ(c->free_bytes, 57344);
	check_chunk(c);
}

TEST_F(Percpu, BadRequestsAreRefused)
{
	struct {
		size_t size, align;
		const char *text;
	} cases[] = {
		{ 0, 4, "illegal size (0) or align (4) for percpu allocation\n" },
		{ 32769, 4, "illegal size (32772) or align (4) for percpu allocation\n" },
		{ 16, 8192, "illegal size (16) or align (8192) for percpu allocation\n" },
		{ 16, 12, "illegal size (16) or align (12) for percpu allocation\n" },
	};
	for (auto &k : cases) {
		warn_count = 0;
		EXPECT_FALSE(__alloc_percpu(k.size, k.align));
		EXPECT_EQ(warn_count, 1u);
		EXPECT_STREQ(warn_text, k.text);
		warn_count = 0;
		EXPECT_FALSE(__alloc_percpu_gfp(k.size, k.align, GFP_KERNEL | __GFP_NOWARN));
		EXPECT_EQ(warn_count, 0u);
	}
	// The smallest and largest legal requests.
	int before = pcpu_first_chunk->free_bytes;
	void __percpu *one = __alloc_percpu(1, 1);
	ASSERT_TRUE(one);
	EXPECT_EQ(pcpu_first_chunk->free_bytes, before - 4);
	void __percpu *big = __alloc_percpu(32768, 4096);
	ASSERT_TRUE(big);
	EXPECT_EQ((reinterpret_cast<unsigned long>(copy_of(big, 1))) % 4096, 0u);
	free_percpu(big);
	free_percpu(one);
	free_percpu(nullptr);
}

TEST_F(Percpu, ReservedRequestsUseOnlyTheReservedChunk)
{
	void __percpu *p = __alloc_reserved_percpu(8000, 4);
	ASSERT_TRUE(p);
	char *unit0 = static_cast<char *>(pcpu_base_addr) + pcpu_unit_offsets[0];
	EXPECT_EQ(copy_of(p, 0), unit0 + 24720);
	EXPECT_EQ(pcpu_reserved_chunk->free_bytes, 192);
	int dyn_free = pcpu_first_chunk->free_bytes;

	test_log_clear();
	EXPECT_FALSE(__alloc_reserved_percpu(256, 4));
	EXPECT_TRUE(logged("percpu: allocation failed, size=256 align=4 atomic=0, "
			   "alloc from reserved chunk failed\n"));
	EXPECT_EQ(pcpu_first_chunk->free_bytes, dyn_free);
	free_percpu(p);
	EXPECT_EQ(pcpu_reserved_chunk->free_bytes, 8192);
	check_chunk(pcpu_reserved_chunk);
}

TEST_F(Percpu, FailureMessagesHaveABudget)
{
	fill_first_chunk();
	test_log_clear();
	for (int i = 0; i < 12; i++)
		EXPECT_FALSE(__alloc_percpu_gfp(16, 4, GFP_ATOMIC));
	EXPECT_EQ(count_in_log("percpu: allocation failed, size=16 align=4 atomic=1, "
			       "atomic alloc failed, no space left\n"), 10);
	EXPECT_EQ(count_in_log("percpu: limit reached, disable warning\n"), 1);
	const char *limit = strstr(test_log_text(), "limit reached");
	EXPECT_EQ(strstr(limit, "allocation failed"), nullptr);
}

TEST_F(Percpu, AtomicRequestWithoutPopulatedSpaceFailsAndAsksForPages)
{
	fill_first_chunk();
	// A chunk exists, but none of its pages is populated.
	pcpu_chunk *c = pcpu_create_chunk(GFP_KERNEL);
	pcpu_chunk_relocate(c, -1);
	sim.queued = 0;
	EXPECT_FALSE(__alloc_percpu_gfp(16, 4, GFP_ATOMIC | __GFP_NOWARN));
	EXPECT_TRUE(pcpu_atomic_alloc_failed);
	EXPECT_EQ(sim.queued, 1);

	pcpu_balance_workfn(&pcpu_balance_work);
	EXPECT_FALSE(pcpu_atomic_alloc_failed);
	EXPECT_EQ(c->nr_populated, 4);
	EXPECT_EQ(pcpu_nr_empty_pop_pages, 4);
	for (int i = 0; i < 4; i++)
		EXPECT_TRUE(sim_page_mapped(c, i));
	EXPECT_EQ(sim.queued_elsewhere, 0);

	void __percpu *p = __alloc_percpu_gfp(16, 4, GFP_ATOMIC);
	ASSERT_TRUE(p);
	EXPECT_TRUE(std::all_of(copy_of(p, 1), copy_of(p, 1) + 16, [](char ch) { return ch == 0; }));
	check_chunk(c);
}

TEST_F(Percpu, PopulationFailureGivesTheAreaBack)
{
	fill_first_chunk();
	test_log_clear();
	sim.populate_fail = 1;
	EXPECT_FALSE(__alloc_percpu(100, 4));
	EXPECT_TRUE(logged("atomic=0, failed to populate\n"));
	ASSERT_EQ(sim.chunks_created, 1);
	pcpu_chunk *c = list_at(pcpu_free_slot, 0);
	ASSERT_TRUE(c);
	EXPECT_EQ(c->free_bytes, 57344);
	EXPECT_EQ(c->nr_populated, 0);
	check_chunk(c);
	EXPECT_EQ(test_locks_held(), 0);
	// The next attempt succeeds in the same chunk.
	EXPECT_TRUE(__alloc_percpu(100, 4));
	EXPECT_EQ(sim.chunks_created, 1);
}

TEST_F(Percpu, ChunkCreationFailure)
{
	fill_first_chunk();
	test_log_clear();
	sim.create_fail = 1;
	EXPECT_FALSE(__alloc_percpu(100, 4));
	EXPECT_TRUE(logged("atomic=0, failed to allocate new chunk\n"));
	// A failing metadata allocation fails the same way and leaks nothing.
	long live = sim.kmalloc_live;
	sim.kmalloc_fail_nth = 3;
	EXPECT_FALSE(__alloc_percpu(100, 4));
	EXPECT_EQ(sim.kmalloc_fail_nth, 0);
	EXPECT_EQ(sim.kmalloc_live, live);
	EXPECT_EQ(count_in_log("failed to allocate new chunk"), 2);
	EXPECT_TRUE(__alloc_percpu(100, 4));
}

// Balance work.

TEST_F(Percpu, BalanceWorkWaitsForEnabling)
{
	pcpu_async_enabled = false;
	fill_first_chunk();
	EXPECT_FALSE(__alloc_percpu_gfp(16, 4, GFP_ATOMIC | __GFP_NOWARN));
	EXPECT_EQ(sim.queued, 0);
	EXPECT_EQ(percpu_enable_async(), 0);
	EXPECT_FALSE(__alloc_percpu_gfp(16, 4, GFP_ATOMIC | __GFP_NOWARN));
	EXPECT_EQ(sim.queued, 1);
}

TEST_F(Percpu, SurplusFreeChunksAreDestroyedButOne)
{
	fill_first_chunk();
	void __percpu *a = __alloc_percpu(32768, 4);
	void __percpu *b = __alloc_percpu(32768, 4);	// does not fit beside a: second chunk
	ASSERT_TRUE(a && b);
	ASSERT_EQ(sim.chunks_created, 2);
	pcpu_chunk *cb = sim.populated.back().chunk;

	sim.queued = 0;
	free_percpu(a);		// the only free chunk: nothing to do
	EXPECT_EQ(sim.queued, 0);
	pcpu_chunk *first_free = list_at(pcpu_free_slot, 0);
	free_percpu(b);		// a second one
	EXPECT_EQ(sim.queued, 1);
	EXPECT_EQ(list_len(pcpu_free_slot), 2);
	pcpu_chunk *head = list_at(pcpu_free_slot, 0);
	EXPECT_EQ(head, cb);	// it rose to the head

	pcpu_balance_workfn(&pcpu_balance_work);
	EXPECT_EQ(sim.chunks_destroyed, 1);
	ASSERT_EQ(list_len(pcpu_free_slot), 1);
	EXPECT_EQ(list_at(pcpu_free_slot, 0), head);
	EXPECT_NE(head, first_free);
	// The destroyed chunk's pages were given back first.
	int depop = 0;
	for (auto &r : sim.depopulated)
		depop += r.end - r.start;
	EXPECT_EQ(depop, 8);
	EXPECT_EQ(pcpu_nr_populated, 14u + 8);
}

TEST_F(Percpu, FreeingEmptyChunksOnlyKeepsPopulatedOnes)
{
	pcpu_chunk *kept = populated_chunk();
	pcpu_chunk *bare = pcpu_create_chunk(GFP_KERNEL);
	pcpu_chunk_relocate(bare, -1);
	pcpu_chunk *pop = populated_chunk();
	ASSERT_EQ(list_at(pcpu_free_slot, 0), pop);
	(void)kept;
	spin_lock_irq(&pcpu_lock);
	pcpu_balance_free(true);
	spin_unlock_irq(&pcpu_lock);
	EXPECT_EQ(sim.chunks_destroyed, 1);
	EXPECT_EQ(slot_of(bare), -1);
	EXPECT_EQ(list_len(pcpu_free_slot), 2);
}

TEST_F(Percpu, PopulatedPagesAreKeptReady)
{
	fill_first_chunk();
	ASSERT_EQ(pcpu_nr_empty_pop_pages, 0);
	// One request leaves one empty populated page in a new chunk.
	void __percpu *p = __alloc_percpu(4096 + 4, 4);
	ASSERT_TRUE(p);
	pcpu_chunk *c = sim.populated.back().chunk;
	EXPECT_EQ(pcpu_nr_empty_pop_pages, 0);
	ASSERT_GE(sim.queued, 1);	// below 2 empty pages: balancing asked for

	// The target is 4 empty populated pages, so 4 more, taken from the
	// chunk's lowest unpopulated pages.
	sim.populated.clear();
	pcpu_balance_workfn(&pcpu_balance_work);
	EXPECT_EQ(pcpu_nr_empty_pop_pages, 4);
	ASSERT_EQ(sim.populated.size(), 1u);
	EXPECT_EQ(sim.populated[0].chunk, c);
	EXPECT_EQ(sim.populated[0].start, 2);
	EXPECT_EQ(sim.populated[0].end, 6);
	EXPECT_EQ(pcpu_nr_pages(), 2u * (14 + 6));
	// At the target the work populates nothing.
	sim.populated.clear();
	pcpu_balance_workfn(&pcpu_balance_work);
	EXPECT_TRUE(sim.populated.empty());
	// A failed population ends the step quietly.
	c->nr_empty_pop_pages -= 3;
	pcpu_nr_empty_pop_pages -= 3;
	sim.populate_fail = 1;
	pcpu_balance_workfn(&pcpu_balance_work);
	EXPECT_TRUE(sim.populated.empty());
	EXPECT_EQ(sim.chunks_created, 1);
	c->nr_empty_pop_pages += 3;
	pcpu_nr_empty_pop_pages += 3;
	check_chunk(c);
}

TEST_F(Percpu, BalanceMakesAChunkWhenNoneHasRoom)
{
	fill_first_chunk();
	pcpu_atomic_alloc_failed = true;
	pcpu_balance_workfn(&pcpu_balance_work);
	EXPECT_EQ(sim.chunks_created, 1);
	EXPECT_EQ(pcpu_nr_empty_pop_pages, 4);
	EXPECT_FALSE(pcpu_atomic_alloc_failed);
}

TEST_F(Percpu, ChunkWithManyEmptyPagesIsReclaimed)
{
	fill_first_chunk();
	// Two chunks with every page populated; a holds two small areas on page 0.
	pcpu_chunk *a = populated_chunk();
	pcpu_chunk *b = populated_chunk();
	ASSERT_EQ(alloc_in(a, 8, 4), 0);
	ASSERT_EQ(alloc_in(a, 8, 4), 8);
	ASSERT_EQ(pcpu_nr_empty_pop_pages, 13 + 14);

	// Freeing in a, which has at least a quarter of its pages empty while the
	// system has more than 4 besides them, isolates it.
	sim.queued = 0;
	free_percpu(ptr_of(a, 8));
	EXPECT_TRUE(a->isolated);
	EXPECT_EQ(slot_of(a), pcpu_to_depopulate_slot);
	EXPECT_EQ(pcpu_nr_empty_pop_pages, 14);
	EXPECT_EQ(sim.queued, 1);

	// The work gives a's empty pages back, last to first, while the system
	// keeps 4 elsewhere: all 13 in one run, with one TLB flush.
	pcpu_balance_workfn(&pcpu_balance_work);
	ASSERT_EQ(sim.depopulated.size(), 1u);
	EXPECT_EQ(sim.depopulated[0].chunk, a);
	EXPECT_EQ(sim.depopulated[0].start, 1);
	EXPECT_EQ(sim.depopulated[0].end, 14);
	ASSERT_EQ(sim.tlb_flushes.size(), 1u);
	EXPECT_EQ(sim.tlb_flushes[0].start, 1);
	EXPECT_EQ(sim.tlb_flushes[0].end, 14);
	EXPECT_EQ(a->nr_populated, 1);
	EXPECT_EQ(pcpu_nr_populated, 14u + 1 + 14);
	// Still in use: sidelined and still isolated; b, populated, is kept.
	EXPECT_EQ(slot_of(a), pcpu_sidelined_slot);
	EXPECT_TRUE(a->isolated);
	EXPECT_EQ(slot_of(b), pcpu_free_slot);
	EXPECT_EQ(sim.chunks_destroyed, 0);
	check_chunk(a);

	// The sidelined slot is searched before the free slot; serving a request
	// brings the chunk back into service.
	void __percpu *p = __alloc_percpu(16, 4);
	ASSERT_TRUE(p);
	EXPECT_EQ(p, ptr_of(a, 8));
	EXPECT_FALSE(a->isolated);
	EXPECT_EQ(slot_of(a), 13);
	EXPECT_EQ(pcpu_nr_empty_pop_pages, 14);
	check_chunk(a);
}

TEST_F(Percpu, ReclaimStopsWhenTheSystemRunsShort)
{
	fill_first_chunk();
	pcpu_chunk *a = populated_chunk();
	ASSERT_EQ(alloc_in(a, 8, 4), 0);
	ASSERT_EQ(alloc_in(a, 8, 4), 8);
	// a holds all the system's empty pages: not worth isolating.
	free_percpu(ptr_of(a, 8));
	ASSERT_FALSE(a->isolated);

	// Isolated all the same, it gives nothing back: the system would fall
	// short at once, so it returns to service.
	spin_lock_irq(&pcpu_lock);
	a->isolated = true;
	pcpu_nr_empty_pop_pages -= a->nr_empty_pop_pages;
	list_move(&a->list, &pcpu_chunk_lists[pcpu_to_depopulate_slot]);
	spin_unlock_irq(&pcpu_lock);
	pcpu_balance_workfn(&pcpu_balance_work);
	EXPECT_TRUE(sim.depopulated.empty());
	EXPECT_FALSE(a->isolated);
	EXPECT_EQ(slot_of(a), 13);
	EXPECT_EQ(pcpu_nr_empty_pop_pages, 13);
	check_chunk(a);
}

} // namespace
