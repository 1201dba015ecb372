// Boot memory map: sorted lists of RAM and of the ranges already taken, and the
// allocations carved out of what lies between them before the page allocator runs.
#include <arch/page.h>
#include <vorna/cache.h>
#include <vorna/cmdline.h>
#include <vorna/ctype.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/kernel.h>
#include <vorna/memblock.h>
#include <vorna/mm.h>
#include <vorna/mutex.h>
#include <vorna/panic.h>
#include <vorna/pfn.h>
#include <vorna/printk.h>
#include <vorna/slab.h>
#include <vorna/string.h>

namespace {

constexpr phys_addr_t PHYS_ADDR_MAX = ~static_cast<phys_addr_t>(0);
constexpr phys_addr_t MEMBLOCK_ALLOC_NOLEAKTRACE = 1;

constexpr phys_addr_t round_down_pa(phys_addr_t x, phys_addr_t a) { return x & ~(a - 1); }

memblock_range memblock_memory_init_regions[INIT_MEMBLOCK_REGIONS] __initdata;
memblock_range memblock_reserved_init_regions[INIT_MEMBLOCK_RESERVED_REGIONS] __initdata;

bool memblock_debug __initdata;
bool memblock_can_resize __initdata;
bool memblock_memory_in_slab __initdata;
bool memblock_reserved_in_slab __initdata;
bool system_has_some_mirror __initdata;

#define memblock_dbg(fmt, ...)                                  \
	do {                                                    \
		if (memblock_debug)                             \
			pr_info(fmt, ##__VA_ARGS__);            \
	} while (0)

#define caller_ip() __builtin_return_address(0)

// Clip size so that base + size never wraps.
phys_addr_t memblock_cap_size(phys_addr_t base, phys_addr_t *size)
{
	return *size = min(*size, PHYS_ADDR_MAX - base);
}

bool memblock_addrs_overlap(phys_addr_t base1, phys_addr_t size1, phys_addr_t base2,
			    phys_addr_t size2)
{
	return base1 < base2 + size2 && base2 < base1 + size1;
}

// Index of the entry holding addr, or -1.
int memblock_search(const memblock_list *type, phys_addr_t addr)
{
	unsigned int left = 0, right = type->cnt;

	while (left < right) {
		unsigned int mid = (right + left) / 2;
		const memblock_range *r = &type->regions[mid];

		if (addr < r->base)
			right = mid;
		else if (addr >= r->base + r->size)
			left = mid + 1;
		else
			return mid;
	}
	return -1;
}

phys_addr_t memblock_find_in_range(phys_addr_t start, phys_addr_t end, phys_addr_t size,
				   phys_addr_t align)
{
	return memblock_find_in_range_node(size, align, start, end, NUMA_NO_NODE, MEMBLOCK_NONE);
}

int memblock_add_range(memblock_list *type, phys_addr_t base, phys_addr_t size, int nid,
		       u32 flags);
int memblock_remove_range(memblock_list *type, phys_addr_t base, phys_addr_t size);

// Twice the entries for type. The pending range [new_area_start, +size) is about to
// be added to "reserved", so a new array for that list must not land on it.
int memblock_double_array(memblock_list *type, phys_addr_t new_area_start,
			  phys_addr_t new_area_size)
{
	if (!memblock_can_resize)
		panic("memblock: cannot resize %s array\n", type->name);

	phys_addr_t old_size = type->max * sizeof(memblock_range);
	phys_addr_t new_size = old_size << 1;
	phys_addr_t old_alloc_size = PAGE_ALIGN(old_size);
	phys_addr_t new_alloc_size = PAGE_ALIGN(new_size);
	bool *in_slab = type == &memblock.memory ? &memblock_memory_in_slab
						 : &memblock_reserved_in_slab;
	bool use_slab = slab_is_available();
	memblock_range *new_array = nullptr;
	phys_addr_t addr = 0;

	if (use_slab) {
		new_array = static_cast<memblock_range *>(kmalloc(new_size, GFP_KERNEL));
		if (new_array)
			addr = __pa(new_array);
	} else {
		if (type != &memblock.reserved)
			new_area_start = new_area_size = 0;
		addr = memblock_find_in_range(new_area_start + new_area_size,
					      memblock.current_limit, new_alloc_size, PAGE_SIZE);
		if (!addr && new_area_size)
			addr = memblock_find_in_range(0, min(new_area_start, memblock.current_limit),
						      new_alloc_size, PAGE_SIZE);
		if (addr)
			new_array = static_cast<memblock_range *>(__va(addr));
	}
	if (!addr) {
		pr_err("memblock: Failed to double %s array from %ld to %ld entries !\n",
		       type->name, static_cast<long>(type->max), static_cast<long>(type->max * 2));
		return -1;
	}

	phys_addr_t new_end = addr + new_size - 1;
	memblock_dbg("memblock: %s is doubled to %ld at [%pa-%pa]", type->name,
		     static_cast<long>(type->max * 2), &addr, &new_end);

	memcpy(new_array, type->regions, old_size);
	memset(new_array + type->max, 0, old_size);
	memblock_range *old_array = type->regions;
	type->regions = new_array;
	type->max <<= 1;

	if (*in_slab)
		kfree(old_array);
	else if (old_array != memblock_memory_init_regions &&
		 old_array != memblock_reserved_init_regions)
		memblock_phys_free(__pa(old_array), old_alloc_size);

	// The new array is now in use: keep it out of later searches.
	if (!use_slab)
		BUG_ON(memblock_add_range(&memblock.reserved, addr, new_alloc_size, NUMA_NO_NODE,
					  MEMBLOCK_RSRV_KERN));
	*in_slab = use_slab;
	return 0;
}

void memblock_insert_region(memblock_list *type, unsigned int idx, phys_addr_t base,
			    phys_addr_t size, int nid, u32 flags)
{
	memblock_range *rgn = &type->regions[idx];

	BUG_ON(type->cnt >= type->max);
	memmove(rgn + 1, rgn, (type->cnt - idx) * sizeof(*rgn));
	rgn->base = base;
	rgn->size = size;
	rgn->flags = flags;
	type->cnt++;
	type->total_size += size;
}

void memblock_remove_region(memblock_list *type, unsigned long r)
{
	type->total_size -= type->regions[r].size;
	memmove(&type->regions[r], &type->regions[r + 1],
		(type->cnt - (r + 1)) * sizeof(type->regions[r]));
	type->cnt--;

	if (type->cnt == 0) {
		WARN_ON(type->total_size != 0);
		type->regions[0].base = 0;
		type->regions[0].size = 0;
		type->regions[0].flags = 0;
	}
}

// Join touching neighbours of equal flags in [start_rgn - 1, end_rgn].
void memblock_merge_regions(memblock_list *type, unsigned long start_rgn, unsigned long end_rgn)
{
	unsigned long i = start_rgn ? start_rgn - 1 : 0;

	end_rgn = min(end_rgn, type->cnt - 1);
	while (i < end_rgn) {
		memblock_range *self = &type->regions[i];
		memblock_range *next = &type->regions[i + 1];

		if (self->base + self->size != next->base || self->flags != next->flags) {
			BUG_ON(self->base + self->size > next->base);
			i++;
			continue;
		}
		self->size += next->size;
		memmove(next, next + 1, (type->cnt - (i + 2)) * sizeof(*next));
		type->cnt--;
		end_rgn--;
	}
}

int memblock_add_range(memblock_list *type, phys_addr_t base, phys_addr_t size, int nid,
		       u32 flags)
{
	bool insert = false;
	phys_addr_t obase = base;
	phys_addr_t end = base + memblock_cap_size(base, &size);
	int idx, nr_new;
	int start_rgn = -1, end_rgn = 0;

	if (!size)
		return 0;

	if (type->regions[0].size == 0) {
		WARN_ON(type->cnt || type->total_size);
		type->regions[0].base = base;
		type->regions[0].size = size;
		type->regions[0].flags = flags;
		type->total_size = size;
		type->cnt = 1;
		return 0;
	}

	// Two pieces per existing entry plus the tail is the most one range can add.
	if (type->cnt * 2 + 1 <= type->max)
		insert = true;

repeat:
	// The first pass without room only counts the pieces; the second inserts them.
	base = obase;
	nr_new = 0;

	for (idx = 0; idx < static_cast<int>(type->cnt); idx++) {
		memblock_range *rgn = &type->regions[idx];
		phys_addr_t rbase = rgn->base;
		phys_addr_t rend = rbase + rgn->size;

		if (rbase >= end)
			break;
		if (rend <= base)
			continue;
		if (rbase > base) {
			WARN_ON(flags != MEMBLOCK_NONE && flags != rgn->flags);
			nr_new++;
			if (insert) {
				if (start_rgn == -1)
					start_rgn = idx;
				end_rgn = idx + 1;
				memblock_insert_region(type, idx++, base, rbase - base, nid, flags);
			}
		}
		base = min(rend, end);
	}

	if (base < end) {
		nr_new++;
		if (insert) {
			if (start_rgn == -1)
				start_rgn = idx;
			end_rgn = idx + 1;
			memblock_insert_region(type, idx, base, end - base, nid, flags);
		}
	}

	if (!nr_new)
		return 0;

	if (!insert) {
		while (type->cnt + nr_new > type->max)
			if (memblock_double_array(type, obase, size) < 0)
				return -ENOMEM;
		insert = true;
		goto repeat;
	}
	memblock_merge_regions(type, start_rgn, end_rgn);
	return 0;
}

// Split entries so that [base, base + size) is covered by whole entries
// [*start_rgn, *end_rgn).
int memblock_isolate_range(memblock_list *type, phys_addr_t base, phys_addr_t size,
			   int *start_rgn, int *end_rgn)
{
	phys_addr_t end = base + memblock_cap_size(base, &size);

	*start_rgn = *end_rgn = 0;
	if (!size)
		return 0;

	while (type->cnt + 2 > type->max)
		if (memblock_double_array(type, base, size) < 0)
			return -ENOMEM;

	for (int idx = 0; idx < static_cast<int>(type->cnt); idx++) {
		memblock_range *rgn = &type->regions[idx];
		phys_addr_t rbase = rgn->base;
		phys_addr_t rend = rbase + rgn->size;

		if (rbase >= end)
			break;
		if (rend <= base)
			continue;

		if (rbase < base) {
			// Straddles the start: the lower piece goes in front, and the
			// upper piece is looked at next.
			rgn->base = base;
			rgn->size -= base - rbase;
			type->total_size -= base - rbase;
			memblock_insert_region(type, idx, rbase, base - rbase, 0, rgn->flags);
		} else if (rend > end) {
			// Straddles the end: the lower piece goes in front and is
			// looked at again.
			rgn->base = end;
			rgn->size -= end - rbase;
			type->total_size -= end - rbase;
			memblock_insert_region(type, idx--, rbase, end - rbase, 0, rgn->flags);
		} else {
			if (!*end_rgn)
				*start_rgn = idx;
			*end_rgn = idx + 1;
		}
	}
	return 0;
}

int memblock_remove_range(memblock_list *type, phys_addr_t base, phys_addr_t size)
{
	int start_rgn, end_rgn;
	int ret = memblock_isolate_range(type, base, size, &start_rgn, &end_rgn);

	if (ret)
		return ret;
	for (int i = end_rgn - 1; i >= start_rgn; i--)
		memblock_remove_region(type, i);
	return 0;
}

int memblock_setclr_flag(memblock_list *type, phys_addr_t base, phys_addr_t size, bool set,
			 u32 flag)
{
	int start_rgn, end_rgn;
	int ret = memblock_isolate_range(type, base, size, &start_rgn, &end_rgn);

	if (ret)
		return ret;
	for (int i = start_rgn; i < end_rgn; i++) {
		if (set)
			type->regions[i].flags |= flag;
		else
			type->regions[i].flags &= ~flag;
	}
	memblock_merge_regions(type, start_rgn, end_rgn);
	return 0;
}

bool should_skip_region(const memblock_list *type, const memblock_range *m, u32 flags)
{
	if (type != &memblock.memory)
		return false;
	if ((flags & MEMBLOCK_MIRROR) && !(m->flags & MEMBLOCK_MIRROR))
		return true;
	if ((m->flags & MEMBLOCK_NOMAP) && !(flags & MEMBLOCK_NOMAP))
		return true;
	if ((m->flags & MEMBLOCK_DRIVER_MANAGED) && !(flags & MEMBLOCK_DRIVER_MANAGED))
		return true;
	if ((flags & MEMBLOCK_KHO_SCRATCH) && !(m->flags & MEMBLOCK_KHO_SCRATCH))
		return true;
	return false;
}

// Gap k of "reserved": from the end of entry k - 1 (0 for the first) to the start
// of entry k (the top of the address space after the last).
void gap_bounds(const memblock_list *type_b, long idx_b, phys_addr_t *r_start, phys_addr_t *r_end)
{
	const memblock_range *r = &type_b->regions[idx_b];

	*r_start = idx_b ? r[-1].base + r[-1].size : 0;
	*r_end = idx_b < static_cast<long>(type_b->cnt) ? r->base : PHYS_ADDR_MAX;
}

u64 pack_cursor(long idx_a, long idx_b)
{
	return static_cast<u32>(idx_a) | static_cast<u64>(static_cast<u32>(idx_b)) << 32;
}

phys_addr_t __find_max_addr(phys_addr_t limit)
{
	for (unsigned long i = 0; i < memblock.memory.cnt; i++) {
		const memblock_range *r = &memblock.memory.regions[i];

		if (limit <= r->size)
			return r->base + limit;
		limit -= r->size;
	}
	return PHYS_ADDR_MAX;
}

void *memblock_alloc_internal(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
			      phys_addr_t max_addr, int nid, bool exact_nid)
{
	if (max_addr > memblock.current_limit)
		max_addr = memblock.current_limit;

	phys_addr_t alloc = memblock_alloc_range_nid(size, align, min_addr, max_addr, nid,
						     exact_nid);
	// The lower bound is only a preference.
	if (!alloc && min_addr)
		alloc = memblock_alloc_range_nid(size, align, 0, max_addr, nid, exact_nid);
	if (!alloc)
		return nullptr;
	return __va(alloc);
}

void memblock_dump(const memblock_list *type)
{
	pr_info(" %s.cnt  = 0x%lx\n", type->name, type->cnt);
	for (unsigned long idx = 0; idx < type->cnt; idx++) {
		const memblock_range *rgn = &type->regions[idx];
		phys_addr_t base = rgn->base, size = rgn->size, end = base + size - 1;

		pr_info(" %s[%#x]\t[%pa-%pa], %pa bytes%s flags: %#x\n", type->name,
			static_cast<unsigned int>(idx), &base, &end, &size, "", rgn->flags);
	}
}

constexpr unsigned int MAX_PAGE_ORDER = 11;

// Free [start_pfn, end_pfn) in the largest blocks that their frame numbers' alignment
// allows.
void __free_pages_memory(unsigned long start, unsigned long end)
{
	while (start < end) {
		unsigned int order = start ? min(MAX_PAGE_ORDER,
						 static_cast<unsigned int>(__builtin_ctzl(start)))
					   : MAX_PAGE_ORDER;

		while (start + (1ul << order) > end)
			order--;
		memblock_free_pages(pfn_to_page(start), start, order);
		start += 1ul << order;
	}
}

unsigned long __free_memory_core(phys_addr_t start, phys_addr_t end)
{
	unsigned long start_pfn = PFN_UP(start);
	unsigned long end_pfn = PFN_DOWN(end);

	if (start_pfn >= end_pfn)
		return 0;
	__free_pages_memory(start_pfn, end_pfn);
	return end_pfn - start_pfn;
}

void memmap_init_reserved_pages()
{
	unsigned long max;

	// Marking may allocate and so grow "reserved": go again until it stays put.
	do {
		max = memblock.reserved.max;
		for (unsigned long i = 0; i < memblock.memory.cnt; i++) {
			const memblock_range *r = &memblock.memory.regions[i];

			if (r->flags & MEMBLOCK_NOMAP)
				reserve_bootmem_region(r->base, r->base + r->size, 0);
		}
	} while (max != memblock.reserved.max);

	for (unsigned long i = 0; i < memblock.reserved.cnt; i++) {
		const memblock_range *r = &memblock.reserved.regions[i];

		if (!(r->flags & MEMBLOCK_RSRV_NOINIT))
			reserve_bootmem_region(r->base, r->base + r->size, 0);
	}
}

// Named reservations.
constexpr int RESERVE_MEM_MAX_ENTRIES = 8;
constexpr int RESERVE_MEM_NAME_SIZE = 16;

struct reserve_mem_table {
	char name[RESERVE_MEM_NAME_SIZE];
	phys_addr_t start;
	phys_addr_t size;
};

reserve_mem_table reserved_mem_table[RESERVE_MEM_MAX_ENTRIES];
int reserved_mem_count;
DEFINE_MUTEX(reserve_mem_lock);

void reserved_mem_add(phys_addr_t start, phys_addr_t size, const char *name)
{
	reserve_mem_table *map = &reserved_mem_table[reserved_mem_count++];

	map->start = start;
	map->size = size;
	strscpy(map->name, name, sizeof(map->name));
}

}

constinit struct memblock memblock __initdata = {
	.bottom_up = false,
	.current_limit = PHYS_ADDR_MAX,
	.memory = {
		.cnt = 0,
		.max = INIT_MEMBLOCK_REGIONS,
		.total_size = 0,
		.regions = memblock_memory_init_regions,
		.name = "memory",
	},
	.reserved = {
		.cnt = 0,
		.max = INIT_MEMBLOCK_RESERVED_REGIONS,
		.total_size = 0,
		.regions = memblock_reserved_init_regions,
		.name = "reserved",
	},
};

int memblock_add(phys_addr_t base, phys_addr_t size)
{
	phys_addr_t end = base + size - 1;

	memblock_dbg("%s: [%pa-%pa] %pS\n", __func__, &base, &end, caller_ip());
	return memblock_add_range(&memblock.memory, base, size, 0, MEMBLOCK_NONE);
}

int memblock_remove(phys_addr_t base, phys_addr_t size)
{
	phys_addr_t end = base + size - 1;

	memblock_dbg("%s: [%pa-%pa] %pS\n", __func__, &base, &end, caller_ip());
	return memblock_remove_range(&memblock.memory, base, size);
}

int __memblock_reserve(phys_addr_t base, phys_addr_t size, int nid, u32 flags)
{
	phys_addr_t end = base + size - 1;

	memblock_dbg("%s: [%pa-%pa] nid=%d flags=%x %pS\n", __func__, &base, &end, nid, flags,
		     caller_ip());
	return memblock_add_range(&memblock.reserved, base, size, nid, flags);
}

int memblock_phys_free(phys_addr_t base, phys_addr_t size)
{
	phys_addr_t end = base + size - 1;

	memblock_dbg("%s: [%pa-%pa] %pS\n", "memblock_phys_free", &base, &end, caller_ip());
	return memblock_remove_range(&memblock.reserved, base, size);
}

void memblock_free(void *ptr, size_t size)
{
	if (ptr)
		memblock_phys_free(__pa(ptr), size);
}

int memblock_mark_hotplug(phys_addr_t base, phys_addr_t size)
{
	return memblock_setclr_flag(&memblock.memory, base, size, true, MEMBLOCK_HOTPLUG);
}

int memblock_clear_hotplug(phys_addr_t base, phys_addr_t size)
{
	return memblock_setclr_flag(&memblock.memory, base, size, false, MEMBLOCK_HOTPLUG);
}

int memblock_mark_nomap(phys_addr_t base, phys_addr_t size)
{
	return memblock_setclr_flag(&memblock.memory, base, size, true, MEMBLOCK_NOMAP);
}

int memblock_clear_nomap(phys_addr_t base, phys_addr_t size)
{
	return memblock_setclr_flag(&memblock.memory, base, size, false, MEMBLOCK_NOMAP);
}

int memblock_mark_kho_scratch(phys_addr_t base, phys_addr_t size)
{
	return memblock_setclr_flag(&memblock.memory, base, size, true, MEMBLOCK_KHO_SCRATCH);
}

int memblock_clear_kho_scratch(phys_addr_t base, phys_addr_t size)
{
	return memblock_setclr_flag(&memblock.memory, base, size, false, MEMBLOCK_KHO_SCRATCH);
}

int memblock_set_node(phys_addr_t, phys_addr_t, memblock_list *, int)
{
	// One node: every range already belongs to it.
	return 0;
}

void memblock_enforce_memory_limit(phys_addr_t limit)
{
	if (!limit)
		return;
	phys_addr_t max_addr = __find_max_addr(limit);
	if (max_addr == PHYS_ADDR_MAX)
		return;
	memblock_remove_range(&memblock.memory, max_addr, PHYS_ADDR_MAX);
	memblock_remove_range(&memblock.reserved, max_addr, PHYS_ADDR_MAX);
}

void memblock_cap_memory_range(phys_addr_t base, phys_addr_t size)
{
	int start_rgn, end_rgn;

	if (!size)
		return;
	if (!memblock.memory.cnt) {
		pr_warn("%s: No memory registered yet\n", __func__);
		return;
	}
	memblock_cap_size(base, &size);
	if (memblock_isolate_range(&memblock.memory, base, size, &start_rgn, &end_rgn))
		return;

	// Everything outside the window goes, except what must stay unmapped.
	for (int i = static_cast<int>(memblock.memory.cnt) - 1; i >= end_rgn; i--)
		if (!(memblock.memory.regions[i].flags & MEMBLOCK_NOMAP))
			memblock_remove_region(&memblock.memory, i);
	for (int i = start_rgn - 1; i >= 0; i--)
		if (!(memblock.memory.regions[i].flags & MEMBLOCK_NOMAP))
			memblock_remove_region(&memblock.memory, i);

	memblock_remove_range(&memblock.reserved, 0, base);
	memblock_remove_range(&memblock.reserved, base + size, PHYS_ADDR_MAX);
}

void memblock_mem_limit_remove_map(phys_addr_t limit)
{
	if (!limit)
		return;
	phys_addr_t max_addr = __find_max_addr(limit);
	if (max_addr == PHYS_ADDR_MAX)
		return;
	memblock_cap_memory_range(0, max_addr);
}

void memblock_set_current_limit(phys_addr_t limit)
{
	memblock.current_limit = limit;
}

void memblock_allow_resize()
{
	memblock_can_resize = true;
}

void __next_mem_range(u64 *idx, int, u32 flags, memblock_list *type_a, memblock_list *type_b,
		      phys_addr_t *out_start, phys_addr_t *out_end, int *out_nid)
{
	long idx_a = static_cast<u32>(*idx);
	long idx_b = static_cast<u32>(*idx >> 32);

	for (; idx_a < static_cast<long>(type_a->cnt); idx_a++) {
		const memblock_range *m = &type_a->regions[idx_a];
		phys_addr_t m_start = m->base;
		phys_addr_t m_end = m->base + m->size;

		if (should_skip_region(type_a, m, flags))
			continue;

		if (!type_b) {
			if (out_start)
				*out_start = m_start;
			if (out_end)
				*out_end = m_end;
			if (out_nid)
				*out_nid = 0;
			*idx = pack_cursor(idx_a + 1, idx_b);
			return;
		}

		for (; idx_b < static_cast<long>(type_b->cnt) + 1; idx_b++) {
			phys_addr_t r_start, r_end;

			gap_bounds(type_b, idx_b, &r_start, &r_end);
			if (r_start >= m_end)
				break;
			if (m_start < r_end) {
				if (out_start)
					*out_start = max(m_start, r_start);
				if (out_end)
					*out_end = min(m_end, r_end);
				if (out_nid)
					*out_nid = 0;
				if (m_end <= r_end)
					idx_a++;
				else
					idx_b++;
				*idx = pack_cursor(idx_a, idx_b);
				return;
			}
		}
	}
	*idx = ~0ULL;
}

void __next_mem_range_rev(u64 *idx, int, u32 flags, memblock_list *type_a,
			  memblock_list *type_b, phys_addr_t *out_start, phys_addr_t *out_end,
			  int *out_nid)
{
	long idx_a = static_cast<s32>(static_cast<u32>(*idx));
	long idx_b = static_cast<s32>(static_cast<u32>(*idx >> 32));

	if (*idx == ~0ULL) {
		idx_a = static_cast<long>(type_a->cnt) - 1;
		idx_b = type_b ? static_cast<long>(type_b->cnt) : 0;
	}

	for (; idx_a >= 0; idx_a--) {
		const memblock_range *m = &type_a->regions[idx_a];
		phys_addr_t m_start = m->base;
		phys_addr_t m_end = m->base + m->size;

		if (should_skip_region(type_a, m, flags))
			continue;

		if (!type_b) {
			if (out_start)
				*out_start = m_start;
			if (out_end)
				*out_end = m_end;
			if (out_nid)
				*out_nid = 0;
			*idx = pack_cursor(idx_a - 1, idx_b);
			return;
		}

		for (; idx_b >= 0; idx_b--) {
			phys_addr_t r_start, r_end;

			gap_bounds(type_b, idx_b, &r_start, &r_end);
			if (r_end <= m_start)
				break;
			if (m_end > r_start) {
				if (out_start)
					*out_start = max(m_start, r_start);
				if (out_end)
					*out_end = min(m_end, r_end);
				if (out_nid)
					*out_nid = 0;
				if (m_start >= r_start)
					idx_a--;
				else
					idx_b--;
				*idx = pack_cursor(idx_a, idx_b);
				return;
			}
		}
	}
	*idx = ~0ULL;
}

void __next_mem_pfn_range(int *idx, int, unsigned long *out_start_pfn,
			  unsigned long *out_end_pfn, int *out_nid)
{
	const memblock_list *type = &memblock.memory;
	const memblock_range *r = nullptr;

	while (++*idx < static_cast<int>(type->cnt)) {
		r = &type->regions[*idx];
		if (PFN_UP(r->base) < PFN_DOWN(static_cast<u64>(r->base) + r->size))
			break;
	}
	if (*idx >= static_cast<int>(type->cnt)) {
		*idx = -1;
		return;
	}
	if (out_start_pfn)
		*out_start_pfn = PFN_UP(r->base);
	if (out_end_pfn)
		*out_end_pfn = PFN_DOWN(static_cast<u64>(r->base) + r->size);
	if (out_nid)
		*out_nid = 0;
}

// Top-down: the highest fit below end. Page 0 is never handed out, so 0 can mean
// failure.
phys_addr_t memblock_find_in_range_node(phys_addr_t size, phys_addr_t align, phys_addr_t start,
					phys_addr_t end, int nid, u32 flags)
{
	if (end == MEMBLOCK_ALLOC_ACCESSIBLE || end == MEMBLOCK_ALLOC_NOLEAKTRACE)
		end = memblock.current_limit;
	start = max(start, phys_addr_t(PAGE_SIZE));
	end = max(start, end);

	u64 i = ~0ULL;
	phys_addr_t this_start, this_end;

	for (__next_mem_range_rev(&i, nid, flags, &memblock.memory, &memblock.reserved,
				  &this_start, &this_end, nullptr);
	     i != ~0ULL;
	     __next_mem_range_rev(&i, nid, flags, &memblock.memory, &memblock.reserved,
				  &this_start, &this_end, nullptr)) {
		this_start = clamp(this_start, start, end);
		this_end = clamp(this_end, start, end);
		if (this_end < size)
			continue;
		phys_addr_t cand = round_down_pa(this_end - size, align);
		if (cand >= this_start)
			return cand;
	}
	return 0;
}

phys_addr_t memblock_alloc_range_nid(phys_addr_t size, phys_addr_t align, phys_addr_t start,
				     phys_addr_t end, int nid, bool exact_nid)
{
	if (slab_is_available()) {
		WARN_ONCE(true, "memblock: allocation of %u bytes after the object allocator is up\n",
			  static_cast<unsigned int>(size));
		void *p = kmalloc_node(size, GFP_NOWAIT | __GFP_ZERO, nid);
		return p ? __pa(p) : 0;
	}

	if (!align) {
		// Someone forgot an alignment: say who, and use a cache line.
		dump_stack();
		align = SMP_CACHE_BYTES;
	}

	phys_addr_t found = memblock_find_in_range_node(size, align, start, end, nid,
							MEMBLOCK_NONE);
	if (found && !__memblock_reserve(found, size, nid, MEMBLOCK_RSRV_KERN))
		return found;

	if (nid == 0 && !exact_nid) {
		found = memblock_find_in_range_node(size, align, start, end, NUMA_NO_NODE,
						    MEMBLOCK_NONE);
		if (found && !__memblock_reserve(found, size, NUMA_NO_NODE, MEMBLOCK_RSRV_KERN))
			return found;
	}
	return 0;
}

phys_addr_t memblock_phys_alloc_range(phys_addr_t size, phys_addr_t align, phys_addr_t start,
				      phys_addr_t end)
{
	unsigned long long lsize = size, lalign = align;

	memblock_dbg("%s: %llu bytes align=0x%llx from=%pa max_addr=%pa %pS\n", __func__, lsize,
		     lalign, &start, &end, caller_ip());
	return memblock_alloc_range_nid(size, align, start, end, NUMA_NO_NODE, false);
}

phys_addr_t memblock_phys_alloc_try_nid(phys_addr_t size, phys_addr_t align, int nid)
{
	return memblock_alloc_range_nid(size, align, 0, MEMBLOCK_ALLOC_ACCESSIBLE, nid, false);
}

void *memblock_alloc_exact_nid_raw(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
				   phys_addr_t max_addr, int nid)
{
	unsigned long long lsize = size, lalign = align;

	memblock_dbg("%s: %llu bytes align=0x%llx nid=%d from=%pa max_addr=%pa %pS\n", __func__,
		     lsize, lalign, nid, &min_addr, &max_addr, caller_ip());
	return memblock_alloc_internal(size, align, min_addr, max_addr, nid, true);
}

void *memblock_alloc_try_nid_raw(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
				 phys_addr_t max_addr, int nid)
{
	unsigned long long lsize = size, lalign = align;

	memblock_dbg("%s: %llu bytes align=0x%llx nid=%d from=%pa max_addr=%pa %pS\n", __func__,
		     lsize, lalign, nid, &min_addr, &max_addr, caller_ip());
	return memblock_alloc_internal(size, align, min_addr, max_addr, nid, false);
}

void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
			     phys_addr_t max_addr, int nid)
{
	unsigned long long lsize = size, lalign = align;

	memblock_dbg("%s: %llu bytes align=0x%llx nid=%d from=%pa max_addr=%pa %pS\n", __func__,
		     lsize, lalign, nid, &min_addr, &max_addr, caller_ip());
	void *ptr = memblock_alloc_internal(size, align, min_addr, max_addr, nid, false);
	if (ptr)
		memset(ptr, 0, size);
	return ptr;
}

void *__memblock_alloc_or_panic(phys_addr_t size, phys_addr_t align, const char *func)
{
	void *addr = memblock_alloc_try_nid(size, align, MEMBLOCK_LOW_LIMIT,
					    MEMBLOCK_ALLOC_ACCESSIBLE, NUMA_NO_NODE);

	if (unlikely(!addr))
		panic("%s: Failed to allocate %pap bytes\n", func, &size);
	return addr;
}

phys_addr_t memblock_start_of_DRAM()
{
	return memblock.memory.regions[0].base;
}

phys_addr_t memblock_end_of_DRAM()
{
	if (!memblock.memory.cnt)
		return 0;
	const memblock_range *r = &memblock.memory.regions[memblock.memory.cnt - 1];
	return r->base + r->size;
}

bool memblock_is_memory(phys_addr_t addr)
{
	return memblock_search(&memblock.memory, addr) != -1;
}

bool memblock_is_region_memory(phys_addr_t base, phys_addr_t size)
{
	int idx = memblock_search(&memblock.memory, base);
	phys_addr_t end = base + memblock_cap_size(base, &size);

	if (idx == -1)
		return false;
	const memblock_range *r = &memblock.memory.regions[idx];
	return r->base <= base && r->base + r->size >= end;
}

bool memblock_overlaps_region(memblock_list *type, phys_addr_t base, phys_addr_t size)
{
	memblock_cap_size(base, &size);
	for (unsigned long i = 0; i < type->cnt; i++)
		if (memblock_addrs_overlap(base, size, type->regions[i].base, type->regions[i].size))
			return true;
	return false;
}

bool memblock_is_region_reserved(phys_addr_t base, phys_addr_t size)
{
	return memblock_overlaps_region(&memblock.reserved, base, size);
}

phys_addr_t memblock_reserved_kern_size(phys_addr_t limit, int)
{
	phys_addr_t total = 0;

	for (unsigned long i = 0; i < memblock.reserved.cnt; i++) {
		const memblock_range *r = &memblock.reserved.regions[i];

		if (r->base > limit)
			break;
		phys_addr_t size = r->size;
		if (r->base + r->size > limit)
			size = limit - r->base;
		if (r->flags & MEMBLOCK_RSRV_KERN)
			total += size;
	}
	return total;
}

unsigned long memblock_estimated_nr_free_pages()
{
	return (memblock.memory.total_size - memblock_reserved_kern_size(PHYS_ADDR_MAX, NUMA_NO_NODE)) /
	       PAGE_SIZE;
}

bool memblock_has_mirror()
{
	return system_has_some_mirror;
}

phys_addr_t memblock_phys_mem_size()
{
	return memblock.memory.total_size;
}

phys_addr_t memblock_reserved_size()
{
	return memblock.reserved.total_size;
}

void __init memblock_free_all()
{
	unsigned long count = 0;
	u64 i;
	phys_addr_t start, end;

	reset_all_zones_managed_pages();
	memblock_clear_hotplug(0, PHYS_ADDR_MAX);
	memmap_init_reserved_pages();
	for_each_free_mem_range(i, NUMA_NO_NODE, MEMBLOCK_NONE, &start, &end, nullptr)
		count += __free_memory_core(start, end);
	totalram_pages_add(count);
}

void memblock_free_late(phys_addr_t base, phys_addr_t size)
{
	phys_addr_t end = base + size - 1;

	memblock_dbg("%s: [%pa-%pa] %pS\n", __func__, &base, &end, caller_ip());
	unsigned long cursor = PFN_UP(base);
	unsigned long end_pfn = PFN_DOWN(static_cast<u64>(base) + size);

	for (; cursor < end_pfn; cursor++) {
		memblock_free_pages(pfn_to_page(cursor), cursor, 0);
		totalram_pages_add(1);
	}
}

void memblock_dump_all()
{
	if (!memblock_debug)
		return;
	pr_info("MEMBLOCK configuration:\n");
	pr_info(" memory size = %pa reserved size = %pa\n", &memblock.memory.total_size,
		&memblock.reserved.total_size);
	memblock_dump(&memblock.memory);
	memblock_dump(&memblock.reserved);
}

int reserve_mem_find_by_name(const char *name, phys_addr_t *start, phys_addr_t *size)
{
	int found = 0;

	mutex_lock(&reserve_mem_lock);
	for (int i = 0; i < reserved_mem_count; i++) {
		const reserve_mem_table *map = &reserved_mem_table[i];

		if (!map->size)
			continue;
		if (!strcmp(name, map->name)) {
			*start = map->start;
			*size = map->size;
			found = 1;
			break;
		}
	}
	mutex_unlock(&reserve_mem_lock);
	return found;
}

// "reserve_mem=size:align:name"
int __init reserve_mem(char *p)
{
	phys_addr_t start, size, align, tmp;
	char *name, *oldp;
	int len;

	if (!p)
		return -EINVAL;
	if (reserved_mem_count >= RESERVE_MEM_MAX_ENTRIES)
		return -EBUSY;

	oldp = p;
	size = memparse(p, &p);
	if (!size || p == oldp)
		return -EINVAL;
	if (*p != ':')
		return -EINVAL;

	align = memparse(p + 1, &p);
	if (*p != ':')
		return -EINVAL;

	name = p + 1;
	len = strlen(name);
	if (!len || len >= RESERVE_MEM_NAME_SIZE)
		return -EINVAL;
	int i = 0;
	while (i < len && isspace(name[i]))
		i++;
	if (i == len)
		return -EINVAL;

	if (reserve_mem_find_by_name(name, &start, &tmp))
		return -EBUSY;

	if (align < SMP_CACHE_BYTES)
		align = SMP_CACHE_BYTES;
	start = memblock_phys_alloc(size, align);
	if (!start)
		return -ENOMEM;

	mutex_lock(&reserve_mem_lock);
	reserved_mem_add(start, size, name);
	mutex_unlock(&reserve_mem_lock);
	return 1;
}
__setup("reserve_mem=", reserve_mem);

int __init early_memblock(char *p)
{
	if (p && strstr(p, "debug"))
		memblock_debug = true;
	return 0;
}
early_param("memblock", early_memblock);
