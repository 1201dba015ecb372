// The per-CPU allocator's records and geometry, shared by its core, its chunk
// back end (areas and pages in the vmalloc window) and its tests.
#pragma once

#include <arch/page.h>
#include <vorna/list.h>
#include <vorna/mutex.h>
#include <vorna/percpu.h>
#include <vorna/spinlock.h>
#include <vorna/types.h>
#include <vorna/workqueue.h>

struct page;
struct vm_struct;

// A block is one page of a unit; every bit stands for 4 bytes of every unit.
constexpr int PCPU_BITMAP_BLOCK_SIZE = PAGE_SIZE;
constexpr int PCPU_BITMAP_BLOCK_BITS = PCPU_BITMAP_BLOCK_SIZE >> PCPU_MIN_ALLOC_SHIFT;
// Empty populated pages: below LOW the balance work is asked for; HIGH is its target.
constexpr int PCPU_EMPTY_POP_PAGES_LOW = 2;
constexpr int PCPU_EMPTY_POP_PAGES_HIGH = 4;

// Free-space hints of one block, or (chunk-relative) of a whole chunk.
struct pcpu_block_md {
	int scan_hint;		// a known free region before contig_hint (0: none)
	int scan_hint_start;
	int contig_hint;	// the largest known free region
	int contig_hint_start;
	int left_free;		// free bits at the start
	int right_free;		// free bits at the end
	int first_free;
	int nr_bits;
};

struct pcpu_chunk {
	list_head list;		// in one of pcpu_chunk_lists
	int free_bytes;
	pcpu_block_md chunk_md;
	unsigned long *bound_map;	// allocation starts and the bit after each end
	alignas(32) void *base_addr;	// unit 0's first page
	unsigned long *alloc_map;
	pcpu_block_md *md_blocks;
	vm_struct **data;	// the chunk's areas; null for the first and reserved chunks
	bool immutable;		// never populated nor depopulated
	bool isolated;		// waiting in the to-depopulate or sidelined slot
	int start_offset;	// hidden bytes before the region in its first page
	int end_offset;		// hidden bytes after it in its last page
	void **obj_exts;	// control-group owners; unused without kernel accounting
	int nr_pages;
	int nr_populated;
	int nr_empty_pop_pages;
	unsigned long populated[];
};

// First-chunk layout, built at boot from boot memory.
struct pcpu_group_info {
	int nr_units;
	unsigned long base_offset;
	unsigned int *cpu_map;	// NR_CPUS marks an unused unit
};

struct pcpu_alloc_info {
	size_t static_size;
	size_t reserved_size;
	size_t dyn_size;
	size_t unit_size;
	size_t atom_size;
	size_t alloc_size;
	size_t __ai_size;
	int nr_groups;
	pcpu_group_info groups[];
};

extern char __per_cpu_start[], __per_cpu_end[];
extern unsigned long __per_cpu_offset[NR_CPUS];

// Geometry.
extern int pcpu_unit_pages, pcpu_unit_size, pcpu_nr_units, pcpu_atom_size;
extern int pcpu_nr_slots, pcpu_sidelined_slot, pcpu_free_slot, pcpu_to_depopulate_slot;
extern size_t pcpu_chunk_struct_size;
extern unsigned int pcpu_low_unit_cpu, pcpu_high_unit_cpu;
extern void *pcpu_base_addr;
extern const int *pcpu_unit_map;
extern const unsigned long *pcpu_unit_offsets;
extern int pcpu_nr_groups;
extern const unsigned long *pcpu_group_offsets;
extern const size_t *pcpu_group_sizes;

// State.
extern pcpu_chunk *pcpu_first_chunk, *pcpu_reserved_chunk;
extern list_head *pcpu_chunk_lists;
extern int pcpu_nr_empty_pop_pages;
extern unsigned long pcpu_nr_populated;
extern bool pcpu_atomic_alloc_failed;
extern bool pcpu_async_enabled;
extern spinlock_t pcpu_lock;
extern mutex pcpu_alloc_mutex;
extern work_item pcpu_balance_work;
// Allocation-failure messages left for the system's lifetime.
extern int pcpu_warn_limit;

static inline int pcpu_chunk_map_bits(const pcpu_chunk *chunk)
{
	return chunk->nr_pages * (PAGE_SIZE >> PCPU_MIN_ALLOC_SHIFT);
}

static inline int pcpu_chunk_nr_blocks(const pcpu_chunk *chunk)
{
	return chunk->nr_pages * PAGE_SIZE / PCPU_BITMAP_BLOCK_SIZE;
}

static inline unsigned long pcpu_chunk_addr(const pcpu_chunk *chunk, unsigned int cpu, int page_idx)
{
	return reinterpret_cast<unsigned long>(chunk->base_addr) + pcpu_unit_offsets[cpu] +
	       (static_cast<unsigned long>(page_idx) << PAGE_SHIFT);
}

// Core.
int pcpu_find_block_fit(pcpu_chunk *chunk, int alloc_bits, size_t align, bool pop_only);
int pcpu_alloc_area(pcpu_chunk *chunk, int alloc_bits, size_t align, int start);
int pcpu_free_area(pcpu_chunk *chunk, int off);
void pcpu_block_update(pcpu_block_md *block, int start, int end);
void pcpu_block_refresh_hint(pcpu_chunk *chunk, int index);
void pcpu_chunk_refresh_hint(pcpu_chunk *chunk, bool full_scan);
void pcpu_block_update_hint_alloc(pcpu_chunk *chunk, int bit_off, int bits);
void pcpu_chunk_relocate(pcpu_chunk *chunk, int oslot);
int pcpu_chunk_slot(const pcpu_chunk *chunk);
void pcpu_init_md_blocks(pcpu_chunk *chunk);
void pcpu_chunk_populated(pcpu_chunk *chunk, int page_start, int page_end);
void pcpu_chunk_depopulated(pcpu_chunk *chunk, int page_start, int page_end);
pcpu_chunk *pcpu_alloc_chunk(gfp_t gfp);
void pcpu_free_chunk(pcpu_chunk *chunk);
void *pcpu_mem_zalloc(size_t size, gfp_t gfp);
void pcpu_mem_free(void *ptr);
void pcpu_balance_free(bool empty_only);
void pcpu_balance_workfn(work_item *work);
int percpu_enable_async();
void pcpu_set_page_chunk(page *pg, pcpu_chunk *chunk);
pcpu_chunk *pcpu_get_page_chunk(page *pg);

// First chunk.
pcpu_alloc_info *pcpu_alloc_alloc_info(int nr_groups, int nr_units);
void pcpu_free_alloc_info(pcpu_alloc_info *ai);
void pcpu_dump_alloc_info(const char *lvl, const pcpu_alloc_info *ai);
void pcpu_setup_first_chunk(const pcpu_alloc_info *ai, void *base_addr);
pcpu_chunk *pcpu_alloc_first_chunk(unsigned long tmp_addr, int map_size);
int pcpu_embed_first_chunk(size_t reserved_size, size_t dyn_size, size_t atom_size,
			   int (*cpu_distance_fn)(unsigned int, unsigned int),
			   int (*cpu_to_nd_fn)(int));
int percpu_alloc_setup(char *str);

// Chunk back end: areas in the vmalloc window and the pages behind them.
pcpu_chunk *pcpu_create_chunk(gfp_t gfp);
void pcpu_destroy_chunk(pcpu_chunk *chunk);
int pcpu_populate_chunk(pcpu_chunk *chunk, int page_start, int page_end, gfp_t gfp);
void pcpu_depopulate_chunk(pcpu_chunk *chunk, int page_start, int page_end);
void pcpu_post_unmap_tlb_flush(pcpu_chunk *chunk, int page_start, int page_end);
page *pcpu_addr_to_page(void *addr);
void pcpu_free_pages(pcpu_chunk *chunk, page **pages, int page_start, int page_end);
