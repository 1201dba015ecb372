// Boot memory map: the RAM the board reports and the parts of it already taken,
// from which every allocation before the page allocator is carved.
#pragma once

#include <vorna/types.h>

constexpr phys_addr_t MEMBLOCK_LOW_LIMIT = 0;
constexpr phys_addr_t MEMBLOCK_ALLOC_ANYWHERE = ~static_cast<phys_addr_t>(0);
constexpr phys_addr_t MEMBLOCK_ALLOC_ACCESSIBLE = 0;	// 0 or 1: up to the current limit
constexpr int NUMA_NO_NODE = -1;

constexpr unsigned int INIT_MEMBLOCK_REGIONS = 128;
constexpr unsigned int INIT_MEMBLOCK_RESERVED_REGIONS = 128;

// Range flags.
enum memblock_flags : u32 {
	MEMBLOCK_NONE = 0x0,
	MEMBLOCK_HOTPLUG = 0x1,		// may be hot-removed
	MEMBLOCK_MIRROR = 0x2,		// mirrored memory
	MEMBLOCK_NOMAP = 0x4,		// never mapped nor given to the page allocator
	MEMBLOCK_DRIVER_MANAGED = 0x8,	// skipped by searches
	MEMBLOCK_RSRV_NOINIT = 0x10,	// page records not initialised at hand-over
	MEMBLOCK_RSRV_KERN = 0x20,	// the kernel's own boot allocations
	MEMBLOCK_KHO_SCRATCH = 0x40,	// scratch memory
};

struct memblock_range {
	phys_addr_t base;
	phys_addr_t size;
	u32 flags;
};

struct memblock_list {
	unsigned long cnt;		// entries in use
	unsigned long max;		// capacity of regions
	phys_addr_t total_size;		// sum of the entry sizes
	memblock_range *regions;	// sorted by base, never overlapping
	const char *name;		// "memory" or "reserved"
};

struct memblock {
	bool bottom_up;			// never set here: every search is top-down
	phys_addr_t current_limit;
	memblock_list memory;
	memblock_list reserved;
};

extern struct memblock memblock;

// Range editing: 0 or a negative error number.
int memblock_add(phys_addr_t base, phys_addr_t size);
int memblock_remove(phys_addr_t base, phys_addr_t size);
int __memblock_reserve(phys_addr_t base, phys_addr_t size, int nid, u32 flags);
int memblock_phys_free(phys_addr_t base, phys_addr_t size);
void memblock_free(void *ptr, size_t size);
int memblock_mark_hotplug(phys_addr_t base, phys_addr_t size);
int memblock_clear_hotplug(phys_addr_t base, phys_addr_t size);
int memblock_mark_nomap(phys_addr_t base, phys_addr_t size);
int memblock_clear_nomap(phys_addr_t base, phys_addr_t size);
int memblock_mark_kho_scratch(phys_addr_t base, phys_addr_t size);
int memblock_clear_kho_scratch(phys_addr_t base, phys_addr_t size);
int memblock_set_node(phys_addr_t base, phys_addr_t size, memblock_list *type, int nid);
void memblock_enforce_memory_limit(phys_addr_t limit);
void memblock_cap_memory_range(phys_addr_t base, phys_addr_t size);
void memblock_mem_limit_remove_map(phys_addr_t limit);
void memblock_set_current_limit(phys_addr_t limit);
void memblock_allow_resize();

static inline int memblock_reserve(phys_addr_t base, phys_addr_t size)
{
	return __memblock_reserve(base, size, NUMA_NO_NODE, MEMBLOCK_NONE);
}

static inline void memblock_set_bottom_up(bool enable)
{
	// A bottom-up search would hand out low memory that the boot monitor's
	// argument and environment block still occupies (it is never reserved),
	// so the switch is recorded and the search stays top-down.
	memblock.bottom_up = enable;
}

static inline bool memblock_bottom_up() { return memblock.bottom_up; }

// Allocation. Physical results are 0 on failure; page 0 is never handed out.
phys_addr_t memblock_find_in_range_node(phys_addr_t size, phys_addr_t align, phys_addr_t start,
					phys_addr_t end, int nid, u32 flags);
[[nodiscard]] phys_addr_t memblock_alloc_range_nid(phys_addr_t size, phys_addr_t align, phys_addr_t start,
				     phys_addr_t end, int nid, bool exact_nid);
[[nodiscard]] phys_addr_t memblock_phys_alloc_range(phys_addr_t size, phys_addr_t align, phys_addr_t start,
				      phys_addr_t end);
[[nodiscard]] phys_addr_t memblock_phys_alloc_try_nid(phys_addr_t size, phys_addr_t align, int nid);
// Zeroed memory within [min_addr, max_addr), or null.
[[nodiscard]] void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
			     phys_addr_t max_addr, int nid);
[[nodiscard]] void *memblock_alloc_try_nid_raw(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
				 phys_addr_t max_addr, int nid);
[[nodiscard]] void *memblock_alloc_exact_nid_raw(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
				   phys_addr_t max_addr, int nid);
[[nodiscard]] void *__memblock_alloc_or_panic(phys_addr_t size, phys_addr_t align, const char *func);

[[nodiscard]] static inline phys_addr_t memblock_phys_alloc(phys_addr_t size, phys_addr_t align)
{
	return memblock_phys_alloc_range(size, align, 0, MEMBLOCK_ALLOC_ACCESSIBLE);
}

[[nodiscard]] static inline void *memblock_alloc(phys_addr_t size, phys_addr_t align)
{
	return memblock_alloc_try_nid(size, align, MEMBLOCK_LOW_LIMIT, MEMBLOCK_ALLOC_ACCESSIBLE,
				      NUMA_NO_NODE);
}

[[nodiscard]] static inline void *memblock_alloc_raw(phys_addr_t size, phys_addr_t align)
{
	return memblock_alloc_try_nid_raw(size, align, MEMBLOCK_LOW_LIMIT,
					  MEMBLOCK_ALLOC_ACCESSIBLE, NUMA_NO_NODE);
}

#define memblock_alloc_or_panic(size, align) __memblock_alloc_or_panic(size, align, __func__)

// Queries.
phys_addr_t memblock_start_of_DRAM();
phys_addr_t memblock_end_of_DRAM();
bool memblock_is_memory(phys_addr_t addr);
bool memblock_is_region_memory(phys_addr_t base, phys_addr_t size);
bool memblock_is_region_reserved(phys_addr_t base, phys_addr_t size);
bool memblock_overlaps_region(memblock_list *type, phys_addr_t base, phys_addr_t size);
phys_addr_t memblock_reserved_kern_size(phys_addr_t limit, int nid);
unsigned long memblock_estimated_nr_free_pages();
bool memblock_has_mirror();
phys_addr_t memblock_phys_mem_size();
phys_addr_t memblock_reserved_size();

// Named reservations ("reserve_mem=").
int reserve_mem_find_by_name(const char *name, phys_addr_t *start, phys_addr_t *size);

// Iterators. The cursor starts at 0 forward and at all ones backward, and is all
// ones when the walk is over.
void __next_mem_range(u64 *idx, int nid, u32 flags, memblock_list *type_a,
		      memblock_list *type_b, phys_addr_t *out_start, phys_addr_t *out_end,
		      int *out_nid);
void __next_mem_range_rev(u64 *idx, int nid, u32 flags, memblock_list *type_a,
			  memblock_list *type_b, phys_addr_t *out_start, phys_addr_t *out_end,
			  int *out_nid);
void __next_mem_pfn_range(int *idx, int nid, unsigned long *out_start_pfn,
			  unsigned long *out_end_pfn, int *out_nid);

// Free ranges (memory minus reserved), lowest first.
#define for_each_free_mem_range(i, nid, flags, p_start, p_end, p_nid)                      \
	for (i = 0, __next_mem_range(&i, nid, flags, &memblock.memory, &memblock.reserved,  \
				     p_start, p_end, p_nid);                               \
	     i != ~0ULL;                                                                    \
	     __next_mem_range(&i, nid, flags, &memblock.memory, &memblock.reserved,         \
			      p_start, p_end, p_nid))

// Hand-over to the page allocator, once, at the end of memory start-up; after it
// only late frees and queries remain.
void memblock_free_all();
void memblock_free_late(phys_addr_t base, phys_addr_t size);
void reset_all_zones_managed_pages();

// Diagnostics: the whole map, in the log when the "memblock=debug" option is given.
void memblock_dump_all();

// Boot option handlers.
int reserve_mem(char *p);
int early_memblock(char *p);
