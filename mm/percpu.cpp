// The per-CPU allocator: chunks of one unit per possible CPU, one allocation
// bitmap per chunk with per-page hints, slot lists by largest free region, the
// first chunk laid out at boot, and the balance work that keeps populated pages
// ready for callers that cannot sleep and gives unused ones back.
#define pr_fmt(fmt) "percpu: " fmt

#include "percpu-internal.h"

#include <arch/page.h>
#include <vorna/bitmap.h>
#include <vorna/bitops.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/find.h>
#include <vorna/init.h>
#include <vorna/kernel.h>
#include <vorna/memblock.h>
#include <vorna/mm.h>
#include <vorna/mmzone.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/slab.h>
#include <vorna/string.h>
#include <vorna/vmalloc.h>

unsigned long __per_cpu_offset[NR_CPUS];

int pcpu_unit_pages, pcpu_unit_size, pcpu_nr_units, pcpu_atom_size;
int pcpu_nr_slots, pcpu_sidelined_slot, pcpu_free_slot, pcpu_to_depopulate_slot;
size_t pcpu_chunk_struct_size;
unsigned int pcpu_low_unit_cpu, pcpu_high_unit_cpu;
void *pcpu_base_addr;
const int *pcpu_unit_map;
const unsigned long *pcpu_unit_offsets;
int pcpu_nr_groups;
const unsigned long *pcpu_group_offsets;
const size_t *pcpu_group_sizes;

pcpu_chunk *pcpu_first_chunk, *pcpu_reserved_chunk;
list_head *pcpu_chunk_lists;
int pcpu_nr_empty_pop_pages;
unsigned long pcpu_nr_populated;
bool pcpu_atomic_alloc_failed;
bool pcpu_async_enabled;
DEFINE_SPINLOCK(pcpu_lock);
DEFINE_MUTEX(pcpu_alloc_mutex);
work_item pcpu_balance_work = { WORK_DATA_INIT, { &pcpu_balance_work.entry, &pcpu_balance_work.entry },
				pcpu_balance_workfn };

// Highest set bit counted from 1; 0 for 0.
static inline int pcpu_fls(unsigned long x)
{
	return x ? BITS_PER_LONG - __builtin_clzl(x) : 0;
}

static inline int __pcpu_size_to_slot(int size)
{
	return max(pcpu_fls(size) - static_cast<int>(PCPU_MIN_ALLOC_SHIFT) - 1, 1);
}

static int pcpu_size_to_slot(int size)
{
	if (size == pcpu_unit_size)
		return pcpu_free_slot;
	return __pcpu_size_to_slot(size);
}

int pcpu_chunk_slot(const pcpu_chunk *chunk)
{
	const pcpu_block_md *md = &chunk->chunk_md;

	if (chunk->free_bytes < static_cast<int>(PCPU_MIN_ALLOC_SIZE) || md->contig_hint == 0)
		return 0;
	return pcpu_size_to_slot(md->contig_hint * PCPU_MIN_ALLOC_SIZE);
}

static inline int pcpu_off_to_block_index(int off) { return off / PCPU_BITMAP_BLOCK_BITS; }
static inline int pcpu_off_to_block_off(int off) { return off & (PCPU_BITMAP_BLOCK_BITS - 1); }
static inline int pcpu_block_off_to_off(int index, int off) { return index * PCPU_BITMAP_BLOCK_BITS + off; }

static inline unsigned long *pcpu_index_alloc_map(pcpu_chunk *chunk, int index)
{
	return chunk->alloc_map + index * PCPU_BITMAP_BLOCK_BITS / BITS_PER_LONG;
}

static inline bool pcpu_region_overlap(int a, int b, int x, int y)
{
	return a < y && x < b;
}

// Per-CPU pointers are addresses shifted by the distance between the first
// chunk and the static section, so that adding a CPU's offset lands in its unit.
static void __percpu *pcpu_addr_to_ptr(void *addr)
{
	return reinterpret_cast<void *>(reinterpret_cast<unsigned long>(addr) -
					reinterpret_cast<unsigned long>(pcpu_base_addr) +
					reinterpret_cast<unsigned long>(__per_cpu_start));
}

static void *pcpu_ptr_to_addr(void __percpu *ptr)
{
	return reinterpret_cast<void *>(reinterpret_cast<unsigned long>(ptr) +
					reinterpret_cast<unsigned long>(pcpu_base_addr) -
					reinterpret_cast<unsigned long>(__per_cpu_start));
}

// Free runs [*rs, *re) of a bitmap from *rs below end; *rs >= end when none is left.
static void pcpu_next_unpop(const unsigned long *map, int *rs, int *re, int end)
{
	*rs = find_next_zero_bit(map, end, *rs);
	*re = find_next_bit(map, end, *rs + 1);
}

static void pcpu_next_pop(const unsigned long *map, int *rs, int *re, int end)
{
	*rs = find_next_bit(map, end, *rs);
	*re = find_next_zero_bit(map, end, *rs + 1);
}

void *pcpu_mem_zalloc(size_t size, gfp_t gfp)
{
	if (WARN_ON_ONCE(!slab_is_available()))
		return nullptr;
	if (size <= PAGE_SIZE)
		return kzalloc(size, gfp);
	return vzalloc(size);
}

void pcpu_mem_free(void *ptr)
{
	kvfree(ptr);
}

// Slot lists. Isolated chunks and the reserved chunk stay where they are.
static void __pcpu_chunk_move(pcpu_chunk *chunk, int slot, bool move_front)
{
	if (chunk == pcpu_reserved_chunk)
		return;
	if (move_front)
		list_move(&chunk->list, &pcpu_chunk_lists[slot]);
	else
		list_move_tail(&chunk->list, &pcpu_chunk_lists[slot]);
}

static void pcpu_chunk_move(pcpu_chunk *chunk, int slot)
{
	__pcpu_chunk_move(chunk, slot, true);
}

void pcpu_chunk_relocate(pcpu_chunk *chunk, int oslot)
{
	int nslot = pcpu_chunk_slot(chunk);

	// A chunk that keeps its slot keeps its place in the list.
	if (chunk != pcpu_reserved_chunk && !chunk->isolated && oslot != nslot)
		__pcpu_chunk_move(chunk, nslot, oslot < nslot);
}

static void pcpu_isolate_chunk(pcpu_chunk *chunk)
{
	if (!chunk->isolated) {
		chunk->isolated = true;
		pcpu_nr_empty_pop_pages -= chunk->nr_empty_pop_pages;
	}
	list_move(&chunk->list, &pcpu_chunk_lists[pcpu_to_depopulate_slot]);
}

static void pcpu_reintegrate_chunk(pcpu_chunk *chunk)
{
	if (chunk->isolated) {
		chunk->isolated = false;
		pcpu_nr_empty_pop_pages += chunk->nr_empty_pop_pages;
		pcpu_chunk_relocate(chunk, -1);
	}
}

static void pcpu_update_empty_pages(pcpu_chunk *chunk, int nr)
{
	chunk->nr_empty_pop_pages += nr;
	if (chunk != pcpu_reserved_chunk && !chunk->isolated)
		pcpu_nr_empty_pop_pages += nr;
}

// Hints.

void pcpu_block_update(pcpu_block_md *block, int start, int end)
{
	int contig = end - start;

	block->first_free = min(block->first_free, start);
	if (start == 0)
		block->left_free = contig;
	if (end == block->nr_bits)
		block->right_free = contig;

	if (contig > block->contig_hint) {
		// The old contiguous hint may become the scan hint.
		if (start > block->contig_hint_start) {
			if (block->contig_hint > block->scan_hint) {
				block->scan_hint_start = block->contig_hint_start;
				block->scan_hint = block->contig_hint;
			} else if (start < block->scan_hint_start) {
				block->scan_hint = 0;
			}
		} else {
			block->scan_hint = 0;
		}
		block->contig_hint_start = start;
		block->contig_hint = contig;
	} else if (contig == block->contig_hint) {
		// Equal sizes: keep the better aligned start.
		if (block->contig_hint_start &&
		    (!start || __ffs(start) > __ffs(block->contig_hint_start))) {
			block->contig_hint_start = start;
			if (start < block->scan_hint_start && block->contig_hint > block->scan_hint)
				block->scan_hint = 0;
		} else if (start > block->scan_hint_start || block->contig_hint > block->scan_hint) {
			block->scan_hint_start = start;
			block->scan_hint = contig;
		}
	} else {
		if (start < block->contig_hint_start &&
		    (contig > block->scan_hint ||
		     (contig == block->scan_hint && start > block->scan_hint_start))) {
			block->scan_hint_start = start;
			block->scan_hint = contig;
		}
	}
}

// Feeds a free run skipped by the bitmap search, widened back to the start of
// its free run, to its block when it lies in one block.
static void pcpu_block_update_scan(pcpu_chunk *chunk, int bit_off, int bits)
{
	int s_off = pcpu_off_to_block_off(bit_off);
	int e_off = s_off + bits;

	if (e_off > PCPU_BITMAP_BLOCK_BITS)
		return;
	int s_index = pcpu_off_to_block_index(bit_off);
	pcpu_block_md *block = chunk->md_blocks + s_index;
	int l_bit = s_off ? static_cast<int>(find_last_bit(pcpu_index_alloc_map(chunk, s_index), s_off)) : 0;
	s_off = (s_off == l_bit) ? 0 : l_bit + 1;
	pcpu_block_update(block, s_off, e_off);
}

void pcpu_block_refresh_hint(pcpu_chunk *chunk, int index)
{
	pcpu_block_md *block = chunk->md_blocks + index;
	unsigned long *alloc_map = pcpu_index_alloc_map(chunk, index);
	int start;

	if (block->scan_hint) {
		start = block->scan_hint_start + block->scan_hint;
		block->contig_hint_start = block->scan_hint_start;
		block->contig_hint = block->scan_hint;
		block->scan_hint = 0;
	} else {
		start = block->first_free;
		block->contig_hint = 0;
	}
	// The scan below starts after a promoted scan hint, so a hint that ends
	// the block must give right_free its size itself.
	block->right_free = start == PCPU_BITMAP_BLOCK_BITS ? block->contig_hint : 0;

	int rs = start, re;
	for (pcpu_next_unpop(alloc_map, &rs, &re, PCPU_BITMAP_BLOCK_BITS); rs < PCPU_BITMAP_BLOCK_BITS;
	     rs = re + 1, pcpu_next_unpop(alloc_map, &rs, &re, PCPU_BITMAP_BLOCK_BITS))
		pcpu_block_update(block, rs, re);
}

// The next free region known from the block hints, from *bit_off on.
static void pcpu_next_md_free_region(pcpu_chunk *chunk, int *bit_off, int *bits)
{
	int i = pcpu_off_to_block_index(*bit_off);
	int block_off = pcpu_off_to_block_off(*bit_off);
	int nr_blocks = pcpu_chunk_nr_blocks(chunk);

	*bits = 0;
	for (pcpu_block_md *block = chunk->md_blocks + i; i < nr_blocks; block++, i++) {
		// A run carried over from the previous block.
		if (*bits) {
			*bits += block->left_free;
			if (block->left_free == PCPU_BITMAP_BLOCK_BITS)
				continue;
			return;
		}
		// The block's contiguous hint, when it lies wholly inside the block.
		*bits = block->contig_hint;
		if (*bits && block->contig_hint_start >= block_off &&
		    *bits + block->contig_hint_start < PCPU_BITMAP_BLOCK_BITS) {
			*bit_off = pcpu_block_off_to_off(i, block->contig_hint_start);
			return;
		}
		block_off = 0;
		*bits = block->right_free;
		*bit_off = (i + 1) * PCPU_BITMAP_BLOCK_BITS - block->right_free;
	}
}

void pcpu_chunk_refresh_hint(pcpu_chunk *chunk, bool full_scan)
{
	pcpu_block_md *md = &chunk->chunk_md;
	int bit_off, bits;

	if (!full_scan && md->scan_hint) {
		bit_off = md->scan_hint_start + md->scan_hint;
		md->contig_hint_start = md->scan_hint_start;
		md->contig_hint = md->scan_hint;
		md->scan_hint = 0;
	} else {
		bit_off = md->first_free;
		md->contig_hint = 0;
	}

	int map_bits = pcpu_chunk_map_bits(chunk);
	for (pcpu_next_md_free_region(chunk, &bit_off, &bits); bit_off < map_bits;
	     bit_off += bits + 1, pcpu_next_md_free_region(chunk, &bit_off, &bits))
		pcpu_block_update(md, bit_off, bit_off + bits);
}

static void pcpu_init_md_block(pcpu_block_md *block, int nr_bits)
{
	block->scan_hint = 0;
	block->scan_hint_start = 0;
	block->contig_hint = nr_bits;
	block->contig_hint_start = 0;
	block->left_free = nr_bits;
	block->right_free = nr_bits;
	block->first_free = 0;
	block->nr_bits = nr_bits;
}

void pcpu_init_md_blocks(pcpu_chunk *chunk)
{
	pcpu_init_md_block(&chunk->chunk_md, pcpu_chunk_map_bits(chunk));
	for (int i = 0; i < pcpu_chunk_nr_blocks(chunk); i++)
		pcpu_init_md_block(chunk->md_blocks + i, PCPU_BITMAP_BLOCK_BITS);
}

void pcpu_block_update_hint_alloc(pcpu_chunk *chunk, int bit_off, int bits)
{
	pcpu_block_md *chunk_md = &chunk->chunk_md;
	int nr_empty_pages = 0;

	int s_index = pcpu_off_to_block_index(bit_off);
	int e_index = pcpu_off_to_block_index(bit_off + bits - 1);
	int s_off = pcpu_off_to_block_off(bit_off);
	int e_off = pcpu_off_to_block_off(bit_off + bits - 1) + 1;
	pcpu_block_md *s_block = chunk->md_blocks + s_index;
	pcpu_block_md *e_block = chunk->md_blocks + e_index;

	// First block.
	if (s_block->contig_hint == PCPU_BITMAP_BLOCK_BITS)
		nr_empty_pages++;
	if (s_off == s_block->first_free)
		s_block->first_free = find_next_zero_bit(pcpu_index_alloc_map(chunk, s_index),
							 PCPU_BITMAP_BLOCK_BITS, s_off + bits);
	if (pcpu_region_overlap(s_block->scan_hint_start, s_block->scan_hint_start + s_block->scan_hint,
				s_off, s_off + bits))
		s_block->scan_hint = 0;
	if (pcpu_region_overlap(s_block->contig_hint_start,
				s_block->contig_hint_start + s_block->contig_hint, s_off, s_off + bits)) {
		if (!s_off)
			s_block->left_free = 0;
		pcpu_block_refresh_hint(chunk, s_index);
	} else {
		s_block->left_free = min(s_block->left_free, s_off);
		if (s_index == e_index)
			s_block->right_free = min(s_block->right_free, PCPU_BITMAP_BLOCK_BITS - e_off);
		else
			s_block->right_free = 0;
	}

	if (s_index != e_index) {
		// Last block.
		if (e_block->contig_hint == PCPU_BITMAP_BLOCK_BITS)
			nr_empty_pages++;
		e_block->first_free = find_next_zero_bit(pcpu_index_alloc_map(chunk, e_index),
							 PCPU_BITMAP_BLOCK_BITS, e_off);
		if (e_off == PCPU_BITMAP_BLOCK_BITS) {
			// Taken whole: cleared with the blocks in between.
			e_block++;
		} else {
			if (e_off > e_block->scan_hint_start)
				e_block->scan_hint = 0;
			e_block->left_free = 0;
			if (e_off > e_block->contig_hint_start)
				pcpu_block_refresh_hint(chunk, e_index);
			else
				e_block->right_free = min(e_block->right_free, PCPU_BITMAP_BLOCK_BITS - e_off);
		}

		nr_empty_pages += e_index - s_index - 1;
		for (pcpu_block_md *block = s_block + 1; block < e_block; block++) {
			block->scan_hint = 0;
			block->contig_hint = 0;
			block->left_free = 0;
			block->right_free = 0;
		}
	}

	if (nr_empty_pages)
		pcpu_update_empty_pages(chunk, -nr_empty_pages);

	if (pcpu_region_overlap(chunk_md->scan_hint_start, chunk_md->scan_hint_start + chunk_md->scan_hint,
				bit_off, bit_off + bits))
		chunk_md->scan_hint = 0;
	if (pcpu_region_overlap(chunk_md->contig_hint_start,
				chunk_md->contig_hint_start + chunk_md->contig_hint, bit_off, bit_off + bits))
		pcpu_chunk_refresh_hint(chunk, false);
}

static void pcpu_block_update_hint_free(pcpu_chunk *chunk, int bit_off, int bits)
{
	int nr_empty_pages = 0;

	int s_index = pcpu_off_to_block_index(bit_off);
	int e_index = pcpu_off_to_block_index(bit_off + bits - 1);
	int s_off = pcpu_off_to_block_off(bit_off);
	int e_off = pcpu_off_to_block_off(bit_off + bits - 1) + 1;
	pcpu_block_md *s_block = chunk->md_blocks + s_index;
	pcpu_block_md *e_block = chunk->md_blocks + e_index;

	// Widen the area to the whole free run around it. The bitmap is asked
	// rather than the contiguous hints: a hint may name only part of a free
	// run (a scan hint is promoted without a rescan of what precedes it), and
	// a run widened from such a hint would lose its other part for good.
	int start = s_off;
	if (start) {
		int l_bit = find_last_bit(pcpu_index_alloc_map(chunk, s_index), start);
		start = (start == l_bit) ? 0 : l_bit + 1;
	}
	int end = find_next_bit(pcpu_index_alloc_map(chunk, e_index), PCPU_BITMAP_BLOCK_BITS, e_off);

	e_off = (s_index == e_index) ? end : PCPU_BITMAP_BLOCK_BITS;
	if (!start && e_off == PCPU_BITMAP_BLOCK_BITS)
		nr_empty_pages++;
	pcpu_block_update(s_block, start, e_off);

	if (s_index != e_index) {
		if (end == PCPU_BITMAP_BLOCK_BITS)
			nr_empty_pages++;
		pcpu_block_update(e_block, 0, end);

		nr_empty_pages += e_index - s_index - 1;
		for (pcpu_block_md *block = s_block + 1; block < e_block; block++) {
			block->first_free = 0;
			block->scan_hint = 0;
			block->contig_hint_start = 0;
			block->contig_hint = PCPU_BITMAP_BLOCK_BITS;
			block->left_free = PCPU_BITMAP_BLOCK_BITS;
			block->right_free = PCPU_BITMAP_BLOCK_BITS;
		}
	}

	if (nr_empty_pages)
		pcpu_update_empty_pages(chunk, nr_empty_pages);

	// A run that reaches an edge of its block may join free space in the
	// neighbouring block, which the chunk's hints may already count: only a
	// full scan merges the two, where a partial update would record a piece of
	// the region beside the region itself and hide the whole from later fits.
	if (end - start >= PCPU_BITMAP_BLOCK_BITS || s_index != e_index || start == 0 ||
	    end == PCPU_BITMAP_BLOCK_BITS)
		pcpu_chunk_refresh_hint(chunk, true);
	else
		pcpu_block_update(&chunk->chunk_md, pcpu_block_off_to_off(s_index, start),
				  pcpu_block_off_to_off(s_index, end));
}

// Whether pages [bit_off, bit_off + bits) are all populated; else *next_off is
// the first bit of the next populated page after the first unpopulated run.
static bool pcpu_is_populated(pcpu_chunk *chunk, int bit_off, int bits, int *next_off)
{
	int page_start = bit_off * PCPU_MIN_ALLOC_SIZE / PAGE_SIZE;
	int page_end = DIV_ROUND_UP<unsigned long>((bit_off + bits) * PCPU_MIN_ALLOC_SIZE, PAGE_SIZE);
	int rs = page_start, re;

	pcpu_next_unpop(chunk->populated, &rs, &re, page_end);
	if (rs >= page_end)
		return true;
	*next_off = re * PAGE_SIZE / PCPU_MIN_ALLOC_SIZE;
	return false;
}

static inline int pcpu_align_bits(int off, size_t align)
{
	return ALIGN<long>(off, align) - off;
}

// Where a scan for alloc_bits may start: past a scan hint too small to serve it.
static int pcpu_next_hint(const pcpu_block_md *block, int alloc_bits)
{
	if (block->scan_hint && block->contig_hint_start > block->scan_hint_start &&
	    alloc_bits > block->scan_hint)
		return block->scan_hint_start + block->scan_hint;
	return block->first_free;
}

// The next candidate region for alloc_bits at align from *bit_off, from the
// block hints; *bit_off is the chunk's bit count when there is none.
static void pcpu_next_fit_region(pcpu_chunk *chunk, int alloc_bits, size_t align, int *bit_off,
				 int *bits)
{
	int i = pcpu_off_to_block_index(*bit_off);
	int block_off = pcpu_off_to_block_off(*bit_off);
	int nr_blocks = pcpu_chunk_nr_blocks(chunk);
	// A candidate runs on from the previous block's end. It may hold no bits
	// yet (the aligned start of that block's free tail is this block's start)
	// and still grow by this block's left_free: block starts are aligned for
	// every legal alignment.
	bool carried = false;

	*bits = 0;
	for (pcpu_block_md *block = chunk->md_blocks + i; i < nr_blocks; block++, i++) {
		if (carried) {
			*bits += block->left_free;
			if (*bits >= alloc_bits)
				return;
			if (block->left_free == PCPU_BITMAP_BLOCK_BITS)
				continue;
		}

		*bits = pcpu_align_bits(block->contig_hint_start, align);
		if (block->contig_hint && block->contig_hint_start >= block_off &&
		    block->contig_hint >= *bits + alloc_bits) {
			int start = pcpu_next_hint(block, alloc_bits);
			*bits += alloc_bits + block->contig_hint_start - start;
			*bit_off = pcpu_block_off_to_off(i, start);
			return;
		}
		block_off = 0;

		*bit_off = ALIGN<long>(PCPU_BITMAP_BLOCK_BITS - block->right_free, align);
		*bits = PCPU_BITMAP_BLOCK_BITS - *bit_off;
		*bit_off = pcpu_block_off_to_off(i, *bit_off);
		if (*bits >= alloc_bits)
			return;
		carried = true;
	}
	*bit_off = pcpu_chunk_map_bits(chunk);
}

int pcpu_find_block_fit(pcpu_chunk *chunk, int alloc_bits, size_t align, bool pop_only)
{
	pcpu_block_md *md = &chunk->chunk_md;
	int map_bits = pcpu_chunk_map_bits(chunk);
	int bit_off, bits, next_off;

	if (pcpu_align_bits(md->contig_hint_start, align) + alloc_bits > md->contig_hint)
		return -1;

	bit_off = pcpu_next_hint(md, alloc_bits);
	for (pcpu_next_fit_region(chunk, alloc_bits, align, &bit_off, &bits); bit_off < map_bits;
	     bit_off += bits, pcpu_next_fit_region(chunk, alloc_bits, align, &bit_off, &bits)) {
		if (!pop_only || pcpu_is_populated(chunk, bit_off, bits, &next_off))
			break;
		bit_off = next_off;
		bits = 0;
	}
	if (bit_off >= map_bits)
		return -1;
	return bit_off;
}

// First fit of nr bits at align from start below size, remembering the largest
// free run skipped (ties to the better aligned start).
static unsigned long pcpu_find_zero_area(unsigned long *map, unsigned long size, unsigned long start,
					 unsigned long nr, unsigned long align_mask,
					 unsigned long *largest_off, unsigned long *largest_bits)
{
	for (;;) {
		unsigned long index = find_next_zero_bit(map, size, start);
		index = (index + align_mask) & ~align_mask;
		unsigned long end = index + nr;
		if (end > size)
			return end;
		unsigned long i = find_next_bit(map, end, index);
		if (i >= end)
			return index;
		unsigned long area_bits = i - index;
		if (area_bits > *largest_bits ||
		    (area_bits == *largest_bits && *largest_off &&
		     (!index || __ffs(index) > __ffs(*largest_off)))) {
			*largest_off = index;
			*largest_bits = area_bits;
		}
		start = i + 1;
	}
}

int pcpu_alloc_area(pcpu_chunk *chunk, int alloc_bits, size_t align, int start)
{
	pcpu_block_md *chunk_md = &chunk->chunk_md;
	size_t align_mask = align ? align - 1 : 0;
	unsigned long area_off = 0, area_bits = 0;
	int map_bits = pcpu_chunk_map_bits(chunk);
	int oslot = pcpu_chunk_slot(chunk);

	// The search is bounded to the request plus one block past the fit.
	int end = min(start + alloc_bits + PCPU_BITMAP_BLOCK_BITS, map_bits);
	int bit_off = pcpu_find_zero_area(chunk->alloc_map, end, start, alloc_bits, align_mask,
					  &area_off, &area_bits);
	if (bit_off >= end)
		return -1;
	if (area_bits)
		pcpu_block_update_scan(chunk, area_off, area_bits);

	bitmap_set(chunk->alloc_map, bit_off, alloc_bits);
	__set_bit(bit_off, chunk->bound_map);
	if (alloc_bits > 1)
		bitmap_clear(chunk->bound_map, bit_off + 1, alloc_bits - 1);
	__set_bit(bit_off + alloc_bits, chunk->bound_map);

	chunk->free_bytes -= alloc_bits * PCPU_MIN_ALLOC_SIZE;
	if (bit_off == chunk_md->first_free)
		chunk_md->first_free = find_next_zero_bit(chunk->alloc_map, map_bits, bit_off + alloc_bits);

	pcpu_block_update_hint_alloc(chunk, bit_off, alloc_bits);
	pcpu_chunk_relocate(chunk, oslot);
	return bit_off * PCPU_MIN_ALLOC_SIZE;
}

int pcpu_free_area(pcpu_chunk *chunk, int off)
{
	pcpu_block_md *chunk_md = &chunk->chunk_md;
	int map_bits = pcpu_chunk_map_bits(chunk);
	int oslot = pcpu_chunk_slot(chunk);
	int bit_off = off / PCPU_MIN_ALLOC_SIZE;
	int end = find_next_bit(chunk->bound_map, map_bits, bit_off + 1);
	int bits = end - bit_off;

	bitmap_clear(chunk->alloc_map, bit_off, bits);
	int freed = bits * PCPU_MIN_ALLOC_SIZE;
	chunk->free_bytes += freed;
	chunk_md->first_free = min(chunk_md->first_free, bit_off);

	pcpu_block_update_hint_free(chunk, bit_off, bits);
	pcpu_chunk_relocate(chunk, oslot);
	return freed;
}

void pcpu_chunk_populated(pcpu_chunk *chunk, int page_start, int page_end)
{
	int nr = page_end - page_start;

	bitmap_set(chunk->populated, page_start, nr);
	chunk->nr_populated += nr;
	pcpu_nr_populated += nr;
	pcpu_update_empty_pages(chunk, nr);
}

void pcpu_chunk_depopulated(pcpu_chunk *chunk, int page_start, int page_end)
{
	int nr = page_end - page_start;

	bitmap_clear(chunk->populated, page_start, nr);
	chunk->nr_populated -= nr;
	pcpu_nr_populated -= nr;
	pcpu_update_empty_pages(chunk, -nr);
}

pcpu_chunk *pcpu_alloc_chunk(gfp_t gfp)
{
	pcpu_chunk *chunk = static_cast<pcpu_chunk *>(pcpu_mem_zalloc(pcpu_chunk_struct_size, gfp));
	if (!chunk)
		return nullptr;

	INIT_LIST_HEAD(&chunk->list);
	chunk->nr_pages = pcpu_unit_pages;
	int region_bits = pcpu_chunk_map_bits(chunk);

	chunk->alloc_map = static_cast<unsigned long *>(
		pcpu_mem_zalloc(BITS_TO_LONGS(region_bits) * sizeof(unsigned long), gfp));
	chunk->bound_map = static_cast<unsigned long *>(
		pcpu_mem_zalloc(BITS_TO_LONGS(region_bits + 1) * sizeof(unsigned long), gfp));
	chunk->md_blocks = static_cast<pcpu_block_md *>(
		pcpu_mem_zalloc(pcpu_chunk_nr_blocks(chunk) * sizeof(pcpu_block_md), gfp));
	if (!chunk->alloc_map || !chunk->bound_map || !chunk->md_blocks) {
		pcpu_free_chunk(chunk);
		return nullptr;
	}

	pcpu_init_md_blocks(chunk);
	chunk->free_bytes = chunk->nr_pages * PAGE_SIZE;
	return chunk;
}

void pcpu_free_chunk(pcpu_chunk *chunk)
{
	if (!chunk)
		return;
	pcpu_mem_free(chunk->md_blocks);
	pcpu_mem_free(chunk->bound_map);
	pcpu_mem_free(chunk->alloc_map);
	pcpu_mem_free(chunk);
}

void pcpu_set_page_chunk(page *pg, pcpu_chunk *chunk)
{
	pg->private_ = reinterpret_cast<unsigned long>(chunk);
}

pcpu_chunk *pcpu_get_page_chunk(page *pg)
{
	return reinterpret_cast<pcpu_chunk *>(pg->private_);
}

static void pcpu_schedule_balance_work()
{
	if (pcpu_async_enabled)
		queue_work_on(WORK_CPU_UNBOUND, system_percpu_wq, &pcpu_balance_work);
}

static bool pcpu_addr_in_chunk(const pcpu_chunk *chunk, void *addr)
{
	if (!chunk)
		return false;
	unsigned long a = reinterpret_cast<unsigned long>(addr);
	unsigned long start = reinterpret_cast<unsigned long>(chunk->base_addr) + chunk->start_offset;
	unsigned long end = reinterpret_cast<unsigned long>(chunk->base_addr) +
			    chunk->nr_pages * PAGE_SIZE - chunk->end_offset;
	return a >= start && a < end;
}

static pcpu_chunk *pcpu_chunk_addr_search(void *addr)
{
	if (pcpu_addr_in_chunk(pcpu_first_chunk, addr))
		return pcpu_first_chunk;
	if (pcpu_addr_in_chunk(pcpu_reserved_chunk, addr))
		return pcpu_reserved_chunk;
	// Unit 0 may be unused: look through this CPU's unit.
	addr = static_cast<char *>(addr) + pcpu_unit_offsets[raw_smp_processor_id()];
	return pcpu_get_page_chunk(pcpu_addr_to_page(addr));
}

int pcpu_warn_limit = 10;

void __percpu *pcpu_alloc_noprof(size_t size, size_t align, bool reserved, gfp_t gfp)
{
	gfp = current_gfp_context(gfp);
	// Pages and metadata are allocated with the request's reclaim rules only.
	gfp_t pcpu_gfp = gfp & (GFP_KERNEL | __GFP_NORETRY | __GFP_NOWARN);
	bool is_atomic = !gfpflags_allow_blocking(gfp);
	bool do_warn = !(gfp & __GFP_NOWARN);
	bool need_balance = false;
	const char *err;
	unsigned long flags;
	pcpu_chunk *chunk;
	int slot, off = 0, bits;

	if (align < PCPU_MIN_ALLOC_SIZE)
		align = PCPU_MIN_ALLOC_SIZE;
	size = ALIGN(size, PCPU_MIN_ALLOC_SIZE);
	bits = size >> PCPU_MIN_ALLOC_SHIFT;
	size_t bit_align = align >> PCPU_MIN_ALLOC_SHIFT;

	if (!size || size > PCPU_MIN_UNIT_SIZE || align > PAGE_SIZE || (align & (align - 1))) {
		WARN(do_warn, "illegal size (%zu) or align (%zu) for percpu allocation\n", size, align);
		return nullptr;
	}

	if (!is_atomic) {
		// A fatal signal ends a wait that could otherwise be long.
		if (gfp & __GFP_NOFAIL)
			mutex_lock(&pcpu_alloc_mutex);
		else if (mutex_lock_killable(&pcpu_alloc_mutex))
			return nullptr;
	}

	spin_lock_irqsave(&pcpu_lock, flags);

	if (reserved && pcpu_reserved_chunk) {
		chunk = pcpu_reserved_chunk;
		off = pcpu_find_block_fit(chunk, bits, bit_align, is_atomic);
		if (off < 0) {
			err = "alloc from reserved chunk failed";
			goto fail_unlock;
		}
		off = pcpu_alloc_area(chunk, bits, bit_align, off);
		if (off >= 0)
			goto area_found;
		err = "alloc from reserved chunk failed";
		goto fail_unlock;
	}

restart:
	for (slot = pcpu_size_to_slot(size); slot <= pcpu_free_slot; slot++) {
		for (pcpu_chunk *c : list_entries<&pcpu_chunk::list>(&pcpu_chunk_lists[slot])) {
			off = pcpu_find_block_fit(c, bits, bit_align, is_atomic);
			if (off < 0) {
				// Small requests stop visiting a chunk that failed one.
				if (slot < 3)
					pcpu_chunk_move(c, 0);
				continue;
			}
			off = pcpu_alloc_area(c, bits, bit_align, off);
			if (off >= 0) {
				chunk = c;
				pcpu_reintegrate_chunk(chunk);
				goto area_found;
			}
		}
	}

	if (is_atomic) {
		err = "atomic alloc failed, no space left";
		goto fail_unlock;
	}

	if (list_empty(&pcpu_chunk_lists[pcpu_free_slot])) {
		spin_unlock_irqrestore(&pcpu_lock, flags);
		chunk = pcpu_create_chunk(pcpu_gfp);
		spin_lock_irqsave(&pcpu_lock, flags);
		if (!chunk) {
			err = "failed to allocate new chunk";
			goto fail_unlock;
		}
		pcpu_chunk_relocate(chunk, -1);
	}
	goto restart;

area_found:
	if (pcpu_nr_empty_pop_pages < PCPU_EMPTY_POP_PAGES_LOW)
		need_balance = true;
	spin_unlock_irqrestore(&pcpu_lock, flags);

	if (!is_atomic) {
		int page_start = off / PAGE_SIZE;
		int page_end = DIV_ROUND_UP<unsigned long>(off + size, PAGE_SIZE);
		int rs = page_start, re;

		for (pcpu_next_unpop(chunk->populated, &rs, &re, page_end); rs < page_end;
		     rs = re, pcpu_next_unpop(chunk->populated, &rs, &re, page_end)) {
			WARN_ON(chunk->immutable);
			int ret = pcpu_populate_chunk(chunk, rs, re, pcpu_gfp);
			spin_lock_irqsave(&pcpu_lock, flags);
			if (ret) {
				pcpu_free_area(chunk, off);
				err = "failed to populate";
				goto fail_unlock;
			}
			pcpu_chunk_populated(chunk, rs, re);
			spin_unlock_irqrestore(&pcpu_lock, flags);
		}
		mutex_unlock(&pcpu_alloc_mutex);
	}

	// Queued only now: the work takes the mutex and the lock itself.
	if (need_balance)
		pcpu_schedule_balance_work();

	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		if (cpu_possible(cpu))
			memset(reinterpret_cast<void *>(pcpu_chunk_addr(chunk, cpu, 0) + off), 0, size);

	return pcpu_addr_to_ptr(static_cast<char *>(chunk->base_addr) + off);

fail_unlock:
	spin_unlock_irqrestore(&pcpu_lock, flags);
	if (do_warn && pcpu_warn_limit) {
		pr_warn("allocation failed, size=%zu align=%zu atomic=%d, %s\n", size, align, is_atomic, err);
		if (!is_atomic)
			dump_stack();
		if (!--pcpu_warn_limit)
			pr_info("limit reached, disable warning\n");
	}
	if (is_atomic) {
		pcpu_atomic_alloc_failed = true;
		pcpu_schedule_balance_work();
	} else {
		mutex_unlock(&pcpu_alloc_mutex);
	}
	return nullptr;
}

static bool pcpu_should_reclaim_chunk(const pcpu_chunk *chunk)
{
	if (chunk == pcpu_first_chunk || chunk == pcpu_reserved_chunk)
		return false;
	if (chunk->isolated && chunk->nr_empty_pop_pages)
		return true;
	return pcpu_nr_empty_pop_pages > PCPU_EMPTY_POP_PAGES_HIGH + chunk->nr_empty_pop_pages &&
	       chunk->nr_empty_pop_pages >= chunk->nr_pages / 4;
}

void free_percpu(void __percpu *ptr)
{
	bool need_balance = false;
	unsigned long flags;

	if (!ptr)
		return;

	void *addr = pcpu_ptr_to_addr(ptr);
	spin_lock_irqsave(&pcpu_lock, flags);
	pcpu_chunk *chunk = pcpu_chunk_addr_search(addr);
	int off = static_cast<char *>(addr) - static_cast<char *>(chunk->base_addr);
	pcpu_free_area(chunk, off);

	if (!chunk->isolated && chunk->free_bytes == pcpu_unit_size) {
		// A second completely free chunk is surplus.
		for (pcpu_chunk *pos : list_entries<&pcpu_chunk::list>(&pcpu_chunk_lists[pcpu_free_slot])) {
			if (pos != chunk) {
				need_balance = true;
				break;
			}
		}
	} else if (pcpu_should_reclaim_chunk(chunk)) {
		pcpu_isolate_chunk(chunk);
		need_balance = true;
	}
	spin_unlock_irqrestore(&pcpu_lock, flags);

	if (need_balance)
		pcpu_schedule_balance_work();
}

unsigned long pcpu_nr_pages()
{
	return READ_ONCE(pcpu_nr_populated) * pcpu_nr_units;
}

// Balance work.

// Frees every completely free chunk but the first of the free slot (with
// empty_only, only those without populated pages). Called and returns with
// pcpu_lock held.
void pcpu_balance_free(bool empty_only)
{
	LIST_HEAD(to_free);
	list_head *free_head = &pcpu_chunk_lists[pcpu_free_slot];

	for (pcpu_chunk *chunk : list_entries<&pcpu_chunk::list>(free_head)) {
		WARN_ON(chunk->immutable);
		if (&chunk->list == free_head->next)
			continue;
		if (!empty_only || chunk->nr_empty_pop_pages == 0)
			list_move(&chunk->list, &to_free);
	}
	if (list_empty(&to_free))
		return;

	spin_unlock_irq(&pcpu_lock);
	for (pcpu_chunk *chunk : list_entries<&pcpu_chunk::list>(&to_free)) {
		int rs = 0, re;
		for (pcpu_next_pop(chunk->populated, &rs, &re, chunk->nr_pages); rs < chunk->nr_pages;
		     rs = re, pcpu_next_pop(chunk->populated, &rs, &re, chunk->nr_pages)) {
			pcpu_depopulate_chunk(chunk, rs, re);
			spin_lock_irq(&pcpu_lock);
			pcpu_chunk_depopulated(chunk, rs, re);
			spin_unlock_irq(&pcpu_lock);
		}
		list_del(&chunk->list);
		pcpu_destroy_chunk(chunk);
		cond_resched();
	}
	spin_lock_irq(&pcpu_lock);
}

// Gives back the empty populated pages of isolated chunks, last page first,
// while the system keeps enough of them elsewhere.
static void pcpu_reclaim_populated()
{
	pcpu_chunk *chunk;

	while ((chunk = list_first_entry_or_null<&pcpu_chunk::list>(
			&pcpu_chunk_lists[pcpu_to_depopulate_slot]))) {
		WARN_ON(chunk->immutable);
		int freed_page_start = chunk->nr_pages, freed_page_end = 0;
		bool reintegrate = false;
		int i, end;

		for (i = chunk->nr_pages - 1, end = -1; i >= 0; i--) {
			if (chunk->nr_empty_pop_pages == 0)
				break;
			if (pcpu_nr_empty_pop_pages < PCPU_EMPTY_POP_PAGES_HIGH) {
				reintegrate = true;
				break;
			}
			// Collect a run of empty populated pages, then free it.
			pcpu_block_md *block = chunk->md_blocks + i;
			if (block->contig_hint == PCPU_BITMAP_BLOCK_BITS && test_bit(i, chunk->populated)) {
				if (end == -1)
					end = i;
				if (i > 0)
					continue;
				i--;
			}
			if (end == -1)
				continue;

			spin_unlock_irq(&pcpu_lock);
			pcpu_depopulate_chunk(chunk, i + 1, end + 1);
			cond_resched();
			spin_lock_irq(&pcpu_lock);

			pcpu_chunk_depopulated(chunk, i + 1, end + 1);
			freed_page_start = min(freed_page_start, i + 1);
			freed_page_end = max(freed_page_end, end + 1);
			end = -1;
		}

		if (freed_page_start < freed_page_end) {
			spin_unlock_irq(&pcpu_lock);
			pcpu_post_unmap_tlb_flush(chunk, freed_page_start, freed_page_end);
			cond_resched();
			spin_lock_irq(&pcpu_lock);
		}

		if (reintegrate || chunk->free_bytes == pcpu_unit_size)
			pcpu_reintegrate_chunk(chunk);
		else
			list_move_tail(&chunk->list, &pcpu_chunk_lists[pcpu_sidelined_slot]);
	}
}

// Populates pages until the system has its target of empty populated pages,
// making a chunk when none has room left.
static void pcpu_balance_populated()
{
	const gfp_t gfp = GFP_KERNEL | __GFP_NORETRY | __GFP_NOWARN;
	int nr_to_pop;

retry_pop:
	if (pcpu_atomic_alloc_failed) {
		nr_to_pop = PCPU_EMPTY_POP_PAGES_HIGH;
		pcpu_atomic_alloc_failed = false;
	} else {
		nr_to_pop = clamp(PCPU_EMPTY_POP_PAGES_HIGH - pcpu_nr_empty_pop_pages, 0,
				  PCPU_EMPTY_POP_PAGES_HIGH);
	}

	for (int slot = pcpu_size_to_slot(PAGE_SIZE); slot <= pcpu_free_slot && nr_to_pop; slot++) {
		pcpu_chunk *chunk = nullptr;
		for (pcpu_chunk *c : list_entries<&pcpu_chunk::list>(&pcpu_chunk_lists[slot])) {
			if (c->nr_pages - c->nr_populated) {
				chunk = c;
				break;
			}
		}
		if (!chunk)
			continue;

		int rs = 0, re;
		for (pcpu_next_unpop(chunk->populated, &rs, &re, chunk->nr_pages); rs < chunk->nr_pages;
		     rs = re, pcpu_next_unpop(chunk->populated, &rs, &re, chunk->nr_pages)) {
			int nr = min(re - rs, nr_to_pop);

			spin_unlock_irq(&pcpu_lock);
			int ret = pcpu_populate_chunk(chunk, rs, rs + nr, gfp);
			cond_resched();
			spin_lock_irq(&pcpu_lock);
			if (!ret) {
				nr_to_pop -= nr;
				pcpu_chunk_populated(chunk, rs, rs + nr);
			} else {
				nr_to_pop = 0;
			}
			if (!nr_to_pop)
				break;
		}
	}

	if (nr_to_pop) {
		spin_unlock_irq(&pcpu_lock);
		pcpu_chunk *chunk = pcpu_create_chunk(gfp);
		cond_resched();
		spin_lock_irq(&pcpu_lock);
		if (chunk) {
			pcpu_chunk_relocate(chunk, -1);
			goto retry_pop;
		}
	}
}

void pcpu_balance_workfn(work_item *)
{
	// Reclaim must not start I/O on behalf of the allocator's own pages.
	task_struct *tsk = get_current();
	unsigned int noio = tsk->flags & TASK_MEMALLOC_NOIO;
	tsk->flags |= TASK_MEMALLOC_NOIO;

	mutex_lock(&pcpu_alloc_mutex);
	spin_lock_irq(&pcpu_lock);

	pcpu_balance_free(false);
	pcpu_reclaim_populated();
	pcpu_balance_populated();
	pcpu_balance_free(true);

	spin_unlock_irq(&pcpu_lock);
	mutex_unlock(&pcpu_alloc_mutex);

	tsk->flags = (tsk->flags & ~TASK_MEMALLOC_NOIO) | noio;
}

int percpu_enable_async()
{
	pcpu_async_enabled = true;
	return 0;
}
subsys_initcall(percpu_enable_async);

// First chunk.

pcpu_alloc_info *pcpu_alloc_alloc_info(int nr_groups, int nr_units)
{
	size_t base_size = ALIGN(sizeof(pcpu_alloc_info) + nr_groups * sizeof(pcpu_group_info),
				 alignof(unsigned int));
	size_t ai_size = ALIGN<size_t>(base_size + nr_units * sizeof(unsigned int), PAGE_SIZE);

	void *ptr = memblock_alloc(ai_size, PAGE_SIZE);
	if (!ptr)
		return nullptr;
	pcpu_alloc_info *ai = static_cast<pcpu_alloc_info *>(ptr);
	ai->groups[0].cpu_map = reinterpret_cast<unsigned int *>(static_cast<char *>(ptr) + base_size);
	for (int unit = 0; unit < nr_units; unit++)
		ai->groups[0].cpu_map[unit] = NR_CPUS;
	ai->nr_groups = nr_groups;
	ai->__ai_size = ai_size;
	return ai;
}

void pcpu_free_alloc_info(pcpu_alloc_info *ai)
{
	memblock_free(ai, ai->__ai_size);
}

void pcpu_dump_alloc_info(const char *lvl, const pcpu_alloc_info *ai)
{
	int group_width = 1, cpu_width = 1;
	char empty_str[] = "--------";
	int alloc = 0;

	for (int v = ai->nr_groups; v /= 10;)
		group_width++;
	for (int v = num_possible_cpus(); v /= 10;)
		cpu_width++;
	empty_str[min<int>(cpu_width, sizeof(empty_str) - 1)] = '\0';

	int upa = ai->alloc_size / ai->unit_size;
	int width = upa * (cpu_width + 1) + group_width + 3;
	int apl = max(60 / width, 1);
	apl = 1 << (pcpu_fls(apl) - 1);

	printk("%spcpu-alloc: s%zu r%zu d%zu u%zu alloc=%zu*%zu", lvl, ai->static_size,
	       ai->reserved_size, ai->dyn_size, ai->unit_size, ai->alloc_size / ai->atom_size,
	       ai->atom_size);

	for (int group = 0; group < ai->nr_groups; group++) {
		const pcpu_group_info *gi = &ai->groups[group];
		int unit = 0;

		BUG_ON(gi->nr_units % upa);
		for (int a = 0; a < gi->nr_units / upa; a++, alloc++) {
			if (!(alloc % apl)) {
				pr_cont("\n");
				printk("%spcpu-alloc: ", lvl);
			}
			pr_cont("[%0*d] ", group_width, group);
			for (int k = 0; k < upa; k++, unit++) {
				if (gi->cpu_map[unit] != NR_CPUS)
					pr_cont("%0*d ", cpu_width, gi->cpu_map[unit]);
				else
					pr_cont("%s ", empty_str);
			}
		}
	}
	pr_cont("\n");
}

pcpu_chunk *pcpu_alloc_first_chunk(unsigned long tmp_addr, int map_size)
{
	unsigned long aligned_addr = tmp_addr & ~(PAGE_SIZE - 1);
	int start_offset = tmp_addr - aligned_addr;
	int region_size = ALIGN<unsigned long>(start_offset + map_size, PAGE_SIZE);
	int nr_pages = region_size >> PAGE_SHIFT;

	pcpu_chunk *chunk = static_cast<pcpu_chunk *>(memblock_alloc_or_panic(
		sizeof(pcpu_chunk) + BITS_TO_LONGS(nr_pages) * sizeof(unsigned long), 32));
	INIT_LIST_HEAD(&chunk->list);
	chunk->base_addr = reinterpret_cast<void *>(aligned_addr);
	chunk->start_offset = start_offset;
	chunk->end_offset = region_size - start_offset - map_size;
	chunk->nr_pages = nr_pages;
	int region_bits = pcpu_chunk_map_bits(chunk);

	chunk->alloc_map = static_cast<unsigned long *>(
		memblock_alloc_or_panic(BITS_TO_LONGS(region_bits) * sizeof(unsigned long), 32));
	chunk->bound_map = static_cast<unsigned long *>(
		memblock_alloc_or_panic(BITS_TO_LONGS(region_bits + 1) * sizeof(unsigned long), 32));
	chunk->md_blocks = static_cast<pcpu_block_md *>(
		memblock_alloc_or_panic(pcpu_chunk_nr_blocks(chunk) * sizeof(pcpu_block_md), 32));
	pcpu_init_md_blocks(chunk);

	// The first chunk is backed and mapped for good.
	chunk->immutable = true;
	bitmap_fill(chunk->populated, chunk->nr_pages);
	chunk->nr_populated = chunk->nr_pages;
	chunk->nr_empty_pop_pages = chunk->nr_pages;
	chunk->free_bytes = map_size;

	// Hide the bytes around the region in its first and last page.
	if (chunk->start_offset) {
		int offset_bits = chunk->start_offset / PCPU_MIN_ALLOC_SIZE;
		bitmap_set(chunk->alloc_map, 0, offset_bits);
		__set_bit(0, chunk->bound_map);
		__set_bit(offset_bits, chunk->bound_map);
		chunk->chunk_md.first_free = offset_bits;
		pcpu_block_update_hint_alloc(chunk, 0, offset_bits);
	}
	if (chunk->end_offset) {
		int offset_bits = chunk->end_offset / PCPU_MIN_ALLOC_SIZE;
		bitmap_set(chunk->alloc_map, region_bits - offset_bits, offset_bits);
		__set_bit((start_offset + map_size) / PCPU_MIN_ALLOC_SIZE, chunk->bound_map);
		__set_bit(region_bits, chunk->bound_map);
		pcpu_block_update_hint_alloc(chunk, region_bits - offset_bits, offset_bits);
	}
	return chunk;
}

static void pcpu_setup_failed(const pcpu_alloc_info *ai, const char *rule)
{
	pr_emerg("failed to initialize, %s\n", rule);
	pr_emerg("cpu_possible_mask=%*pb\n", nr_cpu_ids, cpumask_bits(cpu_possible_mask));
	pcpu_dump_alloc_info(KERN_EMERG, ai);
	BUG();
}

// Marks a CPU without a unit while the map is built.
constexpr unsigned int NO_UNIT = ~0u;

#define PCPU_SETUP_CHECK(cond, text)                 \
	do {                                         \
		if (unlikely(cond))                  \
			pcpu_setup_failed(ai, text); \
	} while (0)

void pcpu_setup_first_chunk(const pcpu_alloc_info *ai, void *base_addr)
{
	size_t size_sum = ai->static_size + ai->reserved_size + ai->dyn_size;
	unsigned long base = reinterpret_cast<unsigned long>(base_addr);

	PCPU_SETUP_CHECK(ai->nr_groups <= 0, "ai->nr_groups <= 0");
	PCPU_SETUP_CHECK(!ai->static_size, "!ai->static_size");
	PCPU_SETUP_CHECK(!base_addr, "!base_addr");
	PCPU_SETUP_CHECK(base & (PAGE_SIZE - 1), "offset_in_page(base_addr)");
	PCPU_SETUP_CHECK(ai->unit_size < size_sum, "ai->unit_size < size_sum");
	PCPU_SETUP_CHECK(ai->unit_size & (PAGE_SIZE - 1), "offset_in_page(ai->unit_size)");
	PCPU_SETUP_CHECK(ai->unit_size < PCPU_MIN_UNIT_SIZE, "ai->unit_size < PCPU_MIN_UNIT_SIZE");
	PCPU_SETUP_CHECK(ai->dyn_size < PERCPU_DYNAMIC_EARLY_SIZE,
			 "ai->dyn_size < PERCPU_DYNAMIC_EARLY_SIZE");
	PCPU_SETUP_CHECK(ai->reserved_size & (PCPU_MIN_ALLOC_SIZE - 1),
			 "!IS_ALIGNED(ai->reserved_size, PCPU_MIN_ALLOC_SIZE)");

	auto *group_offsets = static_cast<unsigned long *>(
		memblock_alloc_or_panic(ai->nr_groups * sizeof(unsigned long), 32));
	auto *group_sizes = static_cast<size_t *>(memblock_alloc_or_panic(ai->nr_groups * sizeof(size_t), 32));
	auto *unit_map = static_cast<unsigned int *>(memblock_alloc_or_panic(nr_cpu_ids * sizeof(unsigned int), 32));
	auto *unit_off = static_cast<unsigned long *>(
		memblock_alloc_or_panic(nr_cpu_ids * sizeof(unsigned long), 32));

	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		unit_map[cpu] = NO_UNIT;
	pcpu_low_unit_cpu = NR_CPUS;
	pcpu_high_unit_cpu = NR_CPUS;

	int unit = 0;
	for (int group = 0; group < ai->nr_groups; group++) {
		const pcpu_group_info *gi = &ai->groups[group];

		group_offsets[group] = gi->base_offset;
		group_sizes[group] = gi->nr_units * ai->unit_size;
		for (int i = 0; i < gi->nr_units; i++) {
			unsigned int cpu = gi->cpu_map[i];
			if (cpu == NR_CPUS)
				continue;
			PCPU_SETUP_CHECK(cpu >= nr_cpu_ids, "cpu >= nr_cpu_ids");
			PCPU_SETUP_CHECK(!cpu_possible(cpu), "!cpu_possible(cpu)");
			PCPU_SETUP_CHECK(unit_map[cpu] != NO_UNIT, "unit_map[cpu] != UINT_MAX");

			unit_map[cpu] = unit + i;
			unit_off[cpu] = gi->base_offset + i * ai->unit_size;
			if (pcpu_low_unit_cpu == NR_CPUS || unit_off[cpu] < unit_off[pcpu_low_unit_cpu])
				pcpu_low_unit_cpu = cpu;
			if (pcpu_high_unit_cpu == NR_CPUS || unit_off[cpu] > unit_off[pcpu_high_unit_cpu])
				pcpu_high_unit_cpu = cpu;
		}
		unit += gi->nr_units;
	}
	pcpu_nr_units = unit;

	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		if (cpu_possible(cpu))
			PCPU_SETUP_CHECK(unit_map[cpu] == NO_UNIT, "unit_map[cpu] == UINT_MAX");

	pcpu_dump_alloc_info(KERN_DEBUG, ai);

	pcpu_nr_groups = ai->nr_groups;
	pcpu_group_offsets = group_offsets;
	pcpu_group_sizes = group_sizes;
	pcpu_unit_map = reinterpret_cast<const int *>(unit_map);
	pcpu_unit_offsets = unit_off;

	pcpu_unit_pages = ai->unit_size >> PAGE_SHIFT;
	pcpu_unit_size = pcpu_unit_pages << PAGE_SHIFT;
	pcpu_atom_size = ai->atom_size;
	pcpu_chunk_struct_size = sizeof(pcpu_chunk) + BITS_TO_LONGS(pcpu_unit_pages) * sizeof(unsigned long);

	pcpu_sidelined_slot = __pcpu_size_to_slot(pcpu_unit_size) + 1;
	pcpu_free_slot = pcpu_sidelined_slot + 1;
	pcpu_to_depopulate_slot = pcpu_free_slot + 1;
	pcpu_nr_slots = pcpu_to_depopulate_slot + 1;
	pcpu_chunk_lists = static_cast<list_head *>(
		memblock_alloc_or_panic(pcpu_nr_slots * sizeof(list_head), 32));
	for (int i = 0; i < pcpu_nr_slots; i++)
		INIT_LIST_HEAD(&pcpu_chunk_lists[i]);

	// The static region ends on an allocation boundary; the dynamic one pays.
	size_t static_size = ALIGN(ai->static_size, PCPU_MIN_ALLOC_SIZE);
	size_t dyn_size = ai->dyn_size - (static_size - ai->static_size);

	unsigned long tmp_addr = base + static_size;
	if (ai->reserved_size)
		pcpu_reserved_chunk = pcpu_alloc_first_chunk(tmp_addr, ai->reserved_size);
	tmp_addr = base + static_size + ai->reserved_size;
	pcpu_first_chunk = pcpu_alloc_first_chunk(tmp_addr, dyn_size);

	pcpu_nr_empty_pop_pages = pcpu_first_chunk->nr_empty_pop_pages;
	pcpu_chunk_relocate(pcpu_first_chunk, -1);
	pcpu_nr_populated += size_sum >> PAGE_SHIFT;
	pcpu_base_addr = base_addr;
}

// The layout of units and groups for the first chunk; every CPU is in one group
// on this single-node board.
static pcpu_alloc_info *pcpu_build_alloc_info(size_t reserved_size, size_t dyn_size, size_t atom_size)
{
	size_t static_size = __per_cpu_end - __per_cpu_start;
	size_t size_sum = ALIGN<size_t>(static_size + reserved_size + max(dyn_size, PERCPU_DYNAMIC_EARLY_SIZE),
				       PAGE_SIZE);
	dyn_size = size_sum - static_size - reserved_size;

	size_t min_unit_size = max(size_sum, PCPU_MIN_UNIT_SIZE);
	size_t alloc_size = ALIGN(min_unit_size, atom_size);
	int upa = alloc_size / min_unit_size;
	while (alloc_size % upa || ((alloc_size / upa) & (PAGE_SIZE - 1)))
		upa--;
	int max_upa = upa;

	int nr_cpus = num_possible_cpus();
	int last_allocs = __INT_MAX__, best_upa = 0;
	for (upa = max_upa; upa; upa--) {
		if (alloc_size % upa || ((alloc_size / upa) & (PAGE_SIZE - 1)))
			continue;
		int allocs = DIV_ROUND_UP(nr_cpus, upa);
		int wasted = allocs * upa - nr_cpus;
		if (wasted > nr_cpus / 3)
			continue;
		if (allocs > last_allocs)
			break;
		last_allocs = allocs;
		best_upa = upa;
	}
	BUG_ON(!best_upa);
	upa = best_upa;

	int nr_units = ALIGN(nr_cpus, upa);
	pcpu_alloc_info *ai = pcpu_alloc_alloc_info(1, nr_units);
	if (!ai)
		return nullptr;

	ai->static_size = static_size;
	ai->reserved_size = reserved_size;
	ai->dyn_size = dyn_size;
	ai->unit_size = alloc_size / upa;
	ai->atom_size = atom_size;
	ai->alloc_size = alloc_size;

	pcpu_group_info *gi = &ai->groups[0];
	gi->base_offset = 0;
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		if (cpu_possible(cpu))
			gi->cpu_map[gi->nr_units++] = cpu;
	gi->nr_units = ALIGN(gi->nr_units, upa);
	BUG_ON(gi->nr_units != nr_units);
	return ai;
}

int pcpu_embed_first_chunk(size_t reserved_size, size_t dyn_size, size_t atom_size,
			   int (*)(unsigned int, unsigned int), int (*)(int))
{
	// Backing memory above the DMA zone when there is room.
	constexpr phys_addr_t above_dma = 16 << 20;
	void *base = reinterpret_cast<void *>(~0ul);
	int highest_group = 0;
	int rc = 0;

	pcpu_alloc_info *ai = pcpu_build_alloc_info(reserved_size, dyn_size, atom_size);
	if (!ai)
		return -ENOMEM;
	size_t size_sum = ai->static_size + ai->reserved_size + ai->dyn_size;
	size_t areas_size = ALIGN<size_t>(ai->nr_groups * sizeof(void *), PAGE_SIZE);
	void **areas = static_cast<void **>(memblock_alloc(areas_size, 32));
	if (!areas) {
		rc = -ENOMEM;
		goto out_free;
	}

	for (int group = 0; group < ai->nr_groups; group++) {
		pcpu_group_info *gi = &ai->groups[group];
		unsigned int cpu = NR_CPUS;
		for (int i = 0; i < gi->nr_units && cpu == NR_CPUS; i++)
			cpu = gi->cpu_map[i];
		BUG_ON(cpu == NR_CPUS);

		void *ptr = memblock_alloc_try_nid(gi->nr_units * ai->unit_size, atom_size, above_dma,
						   MEMBLOCK_ALLOC_ACCESSIBLE, NUMA_NO_NODE);
		if (!ptr) {
			rc = -ENOMEM;
			goto out_free_areas;
		}
		areas[group] = ptr;
		base = min(ptr, base);
		if (ptr > areas[highest_group])
			highest_group = group;
	}

	{
		unsigned long max_distance = static_cast<char *>(areas[highest_group]) - static_cast<char *>(base) +
					     ai->unit_size * ai->groups[highest_group].nr_units;
		constexpr unsigned long vmalloc_total = VMALLOC_END - VMALLOC_START;
		if (max_distance > vmalloc_total * 3 / 4)
			pr_warn("max_distance=0x%lx too large for vmalloc space 0x%lx\n", max_distance,
				vmalloc_total);
	}

	for (int group = 0; group < ai->nr_groups; group++) {
		pcpu_group_info *gi = &ai->groups[group];
		char *ptr = static_cast<char *>(areas[group]);

		for (int i = 0; i < gi->nr_units; i++, ptr += ai->unit_size) {
			if (gi->cpu_map[i] == NR_CPUS) {
				memblock_free(ptr, ai->unit_size);
				continue;
			}
			memcpy(ptr, __per_cpu_start, ai->static_size);
			if (ai->unit_size > size_sum)
				memblock_free(ptr + size_sum, ai->unit_size - size_sum);
		}
	}

	for (int group = 0; group < ai->nr_groups; group++)
		ai->groups[group].base_offset = static_cast<char *>(areas[group]) - static_cast<char *>(base);

	pr_info("Embedded %zu pages/cpu s%zu r%zu d%zu u%zu\n", size_sum >> PAGE_SHIFT, ai->static_size,
		ai->reserved_size, ai->dyn_size, ai->unit_size);

	pcpu_setup_first_chunk(ai, base);
	goto out_free;

out_free_areas:
	for (int group = 0; group < ai->nr_groups; group++)
		if (areas[group])
			memblock_free(areas[group], ai->groups[group].nr_units * ai->unit_size);
out_free:
	if (areas)
		memblock_free(areas, areas_size);
	pcpu_free_alloc_info(ai);
	return rc;
}

int percpu_alloc_setup(char *str)
{
	if (!str)
		return -EINVAL;
	// Embedding is the only layout there is.
	pr_warn("unknown allocator %s specified\n", str);
	return 0;
}
early_param("percpu_alloc", percpu_alloc_setup);

void setup_per_cpu_areas()
{
	if (pcpu_embed_first_chunk(PERCPU_MODULE_RESERVE, PERCPU_DYNAMIC_RESERVE, PAGE_SIZE, nullptr,
				   nullptr) < 0)
		panic("Failed to initialize percpu areas.");

	unsigned long delta = reinterpret_cast<unsigned long>(pcpu_base_addr) -
			      reinterpret_cast<unsigned long>(__per_cpu_start);
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		if (cpu_possible(cpu))
			__per_cpu_offset[cpu] = delta + pcpu_unit_offsets[cpu];
}
