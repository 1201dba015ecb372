// Page frames, zones and the node: the records every memory user shares.
#pragma once

#include <arch/page.h>
#include <vorna/atomic.h>
#include <vorna/cache.h>
#include <vorna/compiler.h>
#include <vorna/gfp.h>
#include <vorna/list.h>
#include <vorna/percpu.h>
#include <vorna/spinlock.h>
#include <vorna/types.h>

constexpr unsigned int NR_PAGE_ORDERS = 12;
constexpr unsigned int MAX_PAGE_ORDER = NR_PAGE_ORDERS - 1;
constexpr unsigned int pageblock_order = 10;
constexpr unsigned long pageblock_nr_pages = 1ul << pageblock_order;
constexpr unsigned int PAGE_ALLOC_COSTLY_ORDER = 3;
constexpr unsigned long MAX_ORDER_NR_PAGES = 1ul << MAX_PAGE_ORDER;

enum zone_type { ZONE_DMA, ZONE_NORMAL, ZONE_HIGHMEM, ZONE_MOVABLE, MAX_NR_ZONES };

enum migratetype {
	MIGRATE_UNMOVABLE,
	MIGRATE_MOVABLE,
	MIGRATE_RECLAIMABLE,
	MIGRATE_PCPTYPES,	// the types that have per-CPU lists
	MIGRATE_HIGHATOMIC = MIGRATE_PCPTYPES,
	MIGRATE_TYPES
};

extern const char *const zone_names[MAX_NR_ZONES];
extern const char *const migratetype_names[MIGRATE_TYPES];
extern int page_group_by_mobility_disabled;

// Page flags (bit numbers).
enum pageflags {
	PG_locked, PG_writeback, PG_referenced, PG_uptodate, PG_dirty, PG_lru, PG_head,
	PG_waiters, PG_active, PG_workingset, PG_owner_priv_1, PG_owner_2, PG_arch_1,
	PG_reserved, PG_private, PG_private_2, PG_reclaim, PG_swapbacked, PG_unevictable,
	PG_dropbehind, PG_mlocked, __NR_PAGEFLAGS
};

// The rest of the flags word: the multi-generation LRU's reference tier and
// generation, then the zone index in the top two bits.
constexpr unsigned int LRU_REFS_PGOFF = 25;
constexpr unsigned int LRU_REFS_WIDTH = 2;
constexpr unsigned int LRU_GEN_PGOFF = LRU_REFS_PGOFF + LRU_REFS_WIDTH;
constexpr unsigned int LRU_GEN_WIDTH = 3;
constexpr unsigned int ZONES_PGSHIFT = 30;
static_assert(LRU_GEN_PGOFF + LRU_GEN_WIDTH <= ZONES_PGSHIFT);
constexpr unsigned long LRU_REFS_MASK = ((1ul << LRU_REFS_WIDTH) - 1) << LRU_REFS_PGOFF;
constexpr unsigned long LRU_GEN_MASK = ((1ul << LRU_GEN_WIDTH) - 1) << LRU_GEN_PGOFF;

template <typename... Flags>
constexpr unsigned long page_flags_mask(Flags... bits) { return (0ul | ... | (1ul << bits)); }

// A page freed with one of these set is bad; all flags and the LRU fields are
// cleared on free and must be clear again when the page is handed out.
constexpr unsigned long PAGE_FLAGS_CHECK_AT_FREE =
	page_flags_mask(PG_locked, PG_writeback, PG_lru, PG_active, PG_reserved, PG_private,
			PG_private_2, PG_unevictable, PG_mlocked) | LRU_GEN_MASK;
constexpr unsigned long PAGE_FLAGS_CHECK_AT_PREP = ((1ul << __NR_PAGEFLAGS) - 1) | LRU_REFS_MASK | LRU_GEN_MASK;
static_assert(PAGE_FLAGS_CHECK_AT_FREE == 0x3814e123 && PAGE_FLAGS_CHECK_AT_PREP == 0x3e1fffff);

constexpr unsigned long PAGE_FLAGS_SECOND = 0x103ff;	// order byte and second-page marks

// Page types held in the type-or-map-count word.
constexpr unsigned int PGTY_buddy = 0xf0;
constexpr unsigned int PGTY_offline = 0xf1;
constexpr unsigned int PGTY_table = 0xf2;
constexpr unsigned int PGTY_guard = 0xf3;
constexpr unsigned int PGTY_hugetlb = 0xf4;
constexpr unsigned int PGTY_slab = 0xf5;
constexpr unsigned int PGTY_zsmalloc = 0xf6;
constexpr unsigned int PGTY_unaccepted = 0xf7;
constexpr unsigned int PGTY_large_kmalloc = 0xf8;
constexpr unsigned long TAIL_MAPPING = 0x400;

struct address_space;
struct zone;

// One record per page frame: nine words on this machine.
struct page {
	unsigned long flags;
	union {
		list_head lru;			// free, per-CPU, LRU or slab list
		unsigned long compound_head;	// tail page: head + 1
		page *trylock_next;		// deferred free stack
		unsigned long pp_magic;
	};
	address_space *mapping;
	unsigned long index;
	unsigned long private_;
	union {
		atomic_t _mapcount;
		unsigned int page_type;
	};
	atomic_t _refcount;
	unsigned long memcg_data;
};
#ifndef VORNA_HOSTED
static_assert(sizeof(page) == 36, "page records are nine words");
#endif

// A power-of-two group of frames seen from its head.
struct folio {
	page page_;
};

extern page *mem_map;
extern unsigned long max_mapnr;

static inline page *pfn_to_page_inline(unsigned long pfn) { return mem_map + pfn; }
static inline unsigned long page_to_pfn(const page *p) { return static_cast<unsigned long>(p - mem_map); }
static inline phys_addr_t page_to_phys(const page *p)
{
	return static_cast<phys_addr_t>(page_to_pfn(p) << PAGE_SHIFT);
}
static inline bool pfn_valid(unsigned long pfn) { return mem_map && pfn < max_mapnr; }

static inline bool PageFlag(const page *p, unsigned int bit) { return p->flags & (1ul << bit); }
static inline void SetPageFlag(page *p, unsigned int bit) { p->flags |= 1ul << bit; }
static inline void ClearPageFlag(page *p, unsigned int bit) { p->flags &= ~(1ul << bit); }
static inline void SetPageReserved(page *p) { __atomic_fetch_or(&p->flags, 1ul << PG_reserved, __ATOMIC_RELAXED); }
static inline void ClearPageReserved(page *p) { ClearPageFlag(p, PG_reserved); }
static inline bool PageReserved(const page *p) { return PageFlag(p, PG_reserved); }
static inline bool PageHead(const page *p) { return PageFlag(p, PG_head); }
static inline bool PageTail(const page *p) { return p->compound_head & 1; }
static inline page *compound_head(page *p)
{
	return PageTail(p) ? reinterpret_cast<page *>(p->compound_head - 1) : p;
}
// Set by the allocator on a page taken from the emergency reserves (below the
// watermarks), so that its user can keep it away from ordinary requests.
static inline bool page_is_pfmemalloc(const page *p) { return !PageTail(p) && (p->compound_head & 2); }
static inline folio *page_folio(page *p) { return reinterpret_cast<folio *>(compound_head(p)); }

static inline unsigned int page_zonenum(const page *p) { return p->flags >> ZONES_PGSHIFT; }
static inline void set_page_zone(page *p, unsigned int zone)
{
	p->flags = (p->flags & ~(3ul << ZONES_PGSHIFT)) | (static_cast<unsigned long>(zone) << ZONES_PGSHIFT);
}

static inline bool page_has_type(const page *p) { return static_cast<int>(p->page_type) < static_cast<int>(0xff000000); }
static inline bool PageBuddy(const page *p) { return (p->page_type >> 24) == PGTY_buddy; }
static inline void __SetPageBuddy(page *p) { p->page_type = PGTY_buddy << 24; }
static inline void __ClearPageBuddy(page *p) { p->page_type = 0xffffffffu; }

static inline int page_ref_count(const page *p) { return atomic_read(&p->_refcount); }
static inline void set_page_count(page *p, int v) { atomic_set(&p->_refcount, v); }
static inline void set_page_refcounted(page *p) { set_page_count(p, 1); }
static inline void get_page(page *p) { atomic_inc(&p->_refcount); }
static inline int page_mapcount_raw(const page *p) { return atomic_read(&p->_mapcount); }

// Folio fields kept in the records after the head.
static inline unsigned int folio_order(const folio *f)
{
	return PageHead(&f->page_) ? ((&f->page_)[1].flags & 0xff) : 0;
}
static inline unsigned long folio_nr_pages(const folio *f) { return 1ul << folio_order(f); }
static inline bool folio_test_large(const folio *f) { return PageHead(&f->page_); }
static inline page *folio_page(folio *f, unsigned long n) { return &f->page_ + n; }
// Word n (from 1) of a page record: the folio keeps counters in its second and
// third records at fixed words.
static inline unsigned long *page_word(page *p, int n) { return reinterpret_cast<unsigned long *>(p) + n - 1; }
static inline list_head *folio_deferred_list(page *third) { return reinterpret_cast<list_head *>(page_word(third, 3)); }

// The folio flags that faults test. A folio's flags live in its head page;
// updates are atomic, as other CPUs test and set them concurrently.
static inline unsigned long folio_pfn(const folio *f) { return page_to_pfn(&f->page_); }
static inline bool folio_test_flag(const folio *f, unsigned int bit)
{
	return __atomic_load_n(&f->page_.flags, __ATOMIC_RELAXED) & (1ul << bit);
}
static inline void folio_set_flag(folio *f, unsigned int bit)
{
	__atomic_fetch_or(&f->page_.flags, 1ul << bit, __ATOMIC_RELAXED);
}
static inline void folio_clear_flag(folio *f, unsigned int bit)
{
	__atomic_fetch_and(&f->page_.flags, ~(1ul << bit), __ATOMIC_RELAXED);
}
// Up to date: the contents are valid. Readers that see the flag see the contents.
static inline bool folio_test_uptodate(const folio *f)
{
	return __atomic_load_n(&f->page_.flags, __ATOMIC_ACQUIRE) & (1ul << PG_uptodate);
}
static inline void folio_mark_uptodate(folio *f)
{
	__atomic_fetch_or(&f->page_.flags, 1ul << PG_uptodate, __ATOMIC_RELEASE);
}
static inline bool folio_test_lru(const folio *f) { return folio_test_flag(f, PG_lru); }
static inline bool folio_test_dirty(const folio *f) { return folio_test_flag(f, PG_dirty); }
static inline bool folio_test_swapbacked(const folio *f) { return folio_test_flag(f, PG_swapbacked); }
// The folio lock, tried only: nothing sleeps on it yet, so unlocking has
// nobody to wake.
static inline bool folio_test_locked(const folio *f) { return folio_test_flag(f, PG_locked); }
static inline bool folio_trylock(folio *f)
{
	return !(__atomic_fetch_or(&f->page_.flags, 1ul << PG_locked, __ATOMIC_ACQUIRE) & (1ul << PG_locked));
}
static inline void folio_unlock(folio *f)
{
	__atomic_fetch_and(&f->page_.flags, ~(1ul << PG_locked), __ATOMIC_RELEASE);
}

// A folio of 2^order pages, or null.
[[nodiscard]] static inline folio *folio_alloc(gfp_t gfp, unsigned int order)
{
	return __folio_alloc_noprof(gfp, order, 0, nullptr);
}

// See snapshot_page: the page, the folio's first records (two, or three for a
// folio of more than two pages) and the page's index in it.
struct page_snapshot {
	page folio_snapshot[3];
	page page_snapshot;
	unsigned long pfn;
	unsigned long idx;
	unsigned long flags;	// PAGE_SNAPSHOT_*
};

// Statistics kept in the zone (see vmstat).
enum zone_stat_item {
	NR_FREE_PAGES, NR_FREE_PAGES_BLOCKS, NR_ZONE_INACTIVE_ANON, NR_ZONE_ACTIVE_ANON,
	NR_ZONE_INACTIVE_FILE, NR_ZONE_ACTIVE_FILE, NR_ZONE_UNEVICTABLE, NR_ZONE_WRITE_PENDING,
	NR_MLOCK, NR_ZSPAGES, NR_FREE_CMA_PAGES, NR_VM_ZONE_STAT_ITEMS
};
constexpr unsigned int NR_VM_NODE_STAT_ITEMS = 46;
enum node_stat_item {
	NR_INACTIVE_ANON, NR_ACTIVE_ANON, NR_INACTIVE_FILE, NR_ACTIVE_FILE, NR_UNEVICTABLE,
	NR_SLAB_RECLAIMABLE_B, NR_SLAB_UNRECLAIMABLE_B, NR_ISOLATED_ANON, NR_ISOLATED_FILE,
	NR_ANON_MAPPED = 17, NR_FILE_MAPPED = 18, NR_FILE_PAGES = 19, NR_FILE_DIRTY = 20, NR_WRITEBACK = 21,
	NR_SHMEM = 22, NR_KERNEL_MISC_RECLAIMABLE = 33, NR_FOLL_PIN_ACQUIRED = 34, NR_FOLL_PIN_RELEASED = 35,
	NR_KERNEL_STACK_KB = 36, NR_PAGETABLE = 37,
	NR_SECONDARY_PAGETABLE = 38, NR_SWAPCACHE = 39, NR_BALLOON_PAGES = 44
};
constexpr unsigned int NR_VM_EVENT_ITEMS = 73;
enum vm_event_item {
	PGPGIN, PGPGOUT, PSWPIN, PSWPOUT, PGALLOC_DMA, PGALLOC_NORMAL, PGALLOC_HIGH, PGALLOC_MOVABLE,
	PGFREE = 16, PGFAULT = 20, PGMAJFAULT = 21, PGREUSE = 24, COMPACTSTALL = 56, COMPACTFAIL = 57, COMPACTSUCCESS = 58,
	UNEVICTABLE_PGCLEARED = 67
};

enum zone_watermarks { WMARK_MIN, WMARK_LOW, WMARK_HIGH, WMARK_PROMO, NR_WMARK };

// Per-CPU page lists: list order * 3 + type, for orders 0 to 3.
constexpr unsigned int NR_PCP_LISTS = MIGRATE_PCPTYPES * (PAGE_ALLOC_COSTLY_ORDER + 1);
constexpr u8 PCPF_PREV_FREE_HIGH_ORDER = 1;
constexpr u8 PCPF_FREE_HIGH_BATCH = 2;

struct per_cpu_pages {
	spinlock_t lock;
	int count;
	int high;
	int high_min;
	int high_max;
	int batch;
	u8 flags;
	u8 alloc_factor;
	short free_count;
	list_head lists[NR_PCP_LISTS];
} __aligned(SMP_CACHE_BYTES);

struct per_cpu_zonestat {
	s8 vm_stat_diff[NR_VM_ZONE_STAT_ITEMS];
	s8 stat_threshold;
};

struct per_cpu_nodestat {
	s8 stat_threshold;
	s8 vm_node_stat_diff[NR_VM_NODE_STAT_ITEMS];
};

struct free_area {
	list_head free_list[MIGRATE_TYPES];
	unsigned long nr_free;
};

enum zone_flags { ZONE_BOOSTED_WATERMARK, ZONE_RECLAIM_ACTIVE, ZONE_BELOW_HIGH };

struct pglist_data;

struct zone {
	unsigned long _watermark[NR_WMARK];
	unsigned long watermark_boost;
	unsigned long nr_reserved_highatomic;
	atomic_long_t nr_free_highatomic;
	long lowmem_reserve[MAX_NR_ZONES];
	pglist_data *zone_pgdat;
	per_cpu_pages __percpu *per_cpu_pageset;
	per_cpu_zonestat __percpu *per_cpu_zonestats;
	int pageset_high_min;
	int pageset_high_max;
	int pageset_batch;
	u32 *pageblock_flags;
	unsigned long zone_start_pfn;
	atomic_long_t managed_pages;
	unsigned long spanned_pages;
	unsigned long present_pages;
	const char *name;
	int initialized;

	::free_area free_area[NR_PAGE_ORDERS] __aligned(SMP_CACHE_BYTES);
	unsigned long flags;
	spinlock_t lock;
	page *trylock_free_pages;

	unsigned long percpu_drift_mark __aligned(SMP_CACHE_BYTES);
	unsigned long compact_cached_free_pfn;
	unsigned long compact_cached_migrate_pfn[2];
	unsigned long compact_init_migrate_pfn;
	unsigned long compact_init_free_pfn;
	unsigned int compact_considered;
	unsigned int compact_defer_shift;
	int compact_order_failed;
	bool compact_blockskip_flush;
	bool contiguous;

	atomic_long_t vm_stat[NR_VM_ZONE_STAT_ITEMS] __aligned(SMP_CACHE_BYTES);
};

struct zoneref {
	zone *zone_;
	int zone_idx;
};

constexpr unsigned int MAX_ZONES_PER_ZONELIST = MAX_NR_ZONES;
struct zonelist {
	zoneref _zonerefs[MAX_ZONES_PER_ZONELIST + 1];
};

struct lruvec {
	list_head lists[5];
	spinlock_t lru_lock;
};

struct pglist_data {
	zone node_zones[MAX_NR_ZONES];
	zonelist node_zonelists[1];
	int nr_zones;
	page *node_mem_map;
	unsigned long node_start_pfn;
	unsigned long node_present_pages;
	unsigned long node_spanned_pages;
	int node_id;
	int kswapd_highest_zoneidx;
	void *kswapd;
	int kswapd_failures;
	int kcompactd_max_order;
	int kcompactd_highest_zoneidx;
	void *kcompactd;
	bool proactive_compact_trigger;
	unsigned long totalreserve_pages;
	per_cpu_nodestat __percpu *per_cpu_nodestats;
	lruvec __lruvec;
	atomic_long_t vm_stat[NR_VM_NODE_STAT_ITEMS];
};

extern pglist_data contig_page_data;
#define NODE_DATA(nid) (&contig_page_data)

static inline zone *page_zone(const page *p) { return &contig_page_data.node_zones[page_zonenum(p)]; }
static inline int zone_idx(const zone *z) { return static_cast<int>(z - z->zone_pgdat->node_zones); }
static inline bool populated_zone(const zone *z) { return z->present_pages; }
static inline unsigned long zone_managed_pages(const zone *z) { return atomic_long_read(&z->managed_pages); }
static inline bool managed_zone(const zone *z) { return zone_managed_pages(z); }
static inline unsigned long zone_end_pfn(const zone *z) { return z->zone_start_pfn + z->spanned_pages; }
static inline bool zone_spans_pfn(const zone *z, unsigned long pfn)
{
	return z->zone_start_pfn <= pfn && pfn < zone_end_pfn(z);
}
static inline bool is_highmem_idx(int idx) { return idx == ZONE_HIGHMEM; }
bool is_highmem(const zone *z);
static inline unsigned long wmark_pages(const zone *z, zone_watermarks w)
{
	return z->_watermark[w] + z->watermark_boost;
}
static inline unsigned long min_wmark_pages(const zone *z) { return wmark_pages(z, WMARK_MIN); }
static inline unsigned long low_wmark_pages(const zone *z) { return wmark_pages(z, WMARK_LOW); }
static inline unsigned long high_wmark_pages(const zone *z) { return wmark_pages(z, WMARK_HIGH); }

static inline bool zone_test_flag(const zone *z, zone_flags f) { return __atomic_load_n(&z->flags, __ATOMIC_RELAXED) & (1ul << f); }
static inline void zone_set_flag(zone *z, zone_flags f) { __atomic_fetch_or(&z->flags, 1ul << f, __ATOMIC_RELAXED); }
static inline void zone_clear_flag(zone *z, zone_flags f) { __atomic_fetch_and(&z->flags, ~(1ul << f), __ATOMIC_RELAXED); }
static inline bool zone_test_and_clear_flag(zone *z, zone_flags f)
{
	return __atomic_fetch_and(&z->flags, ~(1ul << f), __ATOMIC_RELAXED) & (1ul << f);
}

// Node and zone iteration.
pglist_data *first_online_pgdat();
pglist_data *next_online_pgdat(pglist_data *pgdat);
zone *next_zone(zone *z);
zoneref *__next_zones_zonelist(zoneref *z, int highest_zoneidx, const void *nodes);
// The same, with the usual case (the entry itself qualifies) answered inline.
static inline zoneref *next_zones_zonelist(zoneref *z, int highest_zoneidx, const void *nodes)
{
	if (likely(!nodes && z->zone_idx <= highest_zoneidx))
		return z;
	return __next_zones_zonelist(z, highest_zoneidx, nodes);
}
#define for_each_zone(z) for (zone *z = first_online_pgdat()->node_zones; z; z = next_zone(z))
#define for_each_populated_zone(z) for_each_zone(z) if (!populated_zone(z)) {} else

// Pageblock flags: 3 bits of migrate type and the compaction skip hint.
constexpr unsigned int PB_migrate_skip = 3;
constexpr unsigned long MIGRATETYPE_MASK = 7;
int get_pfnblock_migratetype(const page *p, unsigned long pfn);
static inline int get_pageblock_migratetype(const page *p)
{
	return get_pfnblock_migratetype(p, page_to_pfn(p));
}
void init_pageblock_migratetype(page *p, int migratetype, bool isolate);
void set_pageblock_migratetype(page *p, int migratetype);
void change_pageblock_range(page *pageblock_page, int start_order, int migratetype);
bool get_pfnblock_bit(const page *p, unsigned long pfn, unsigned int bit);
void set_pfnblock_bit(const page *p, unsigned long pfn, unsigned int bit);
void clear_pfnblock_bit(const page *p, unsigned long pfn, unsigned int bit);
page *__pageblock_pfn_to_page(unsigned long start_pfn, unsigned long end_pfn, zone *z);
bool is_free_buddy_page(const page *p);

// Zone and node counters.
extern atomic_long_t vm_zone_stat[NR_VM_ZONE_STAT_ITEMS];
extern atomic_long_t vm_node_stat[NR_VM_NODE_STAT_ITEMS];
extern const char *const vmstat_text[];
static inline unsigned long zone_page_state(const zone *z, zone_stat_item item)
{
	long x = atomic_long_read(&z->vm_stat[item]);
	return x < 0 ? 0 : x;
}
static inline unsigned long global_zone_page_state(zone_stat_item item)
{
	long x = atomic_long_read(&vm_zone_stat[item]);
	return x < 0 ? 0 : x;
}
static inline unsigned long global_node_page_state(node_stat_item item)
{
	long x = atomic_long_read(&vm_node_stat[item]);
	return x < 0 ? 0 : x;
}
static inline unsigned long node_page_state(pglist_data *pgdat, node_stat_item item)
{
	long x = atomic_long_read(&pgdat->vm_stat[item]);
	return x < 0 ? 0 : x;
}
unsigned long zone_page_state_snapshot(zone *z, zone_stat_item item);
void __mod_zone_page_state(zone *z, zone_stat_item item, long delta);
void mod_zone_page_state(zone *z, zone_stat_item item, long delta);
void __inc_zone_state(zone *z, zone_stat_item item);
void __dec_zone_state(zone *z, zone_stat_item item);
void __inc_zone_page_state(page *p, zone_stat_item item);
void __dec_zone_page_state(page *p, zone_stat_item item);
void inc_zone_page_state(page *p, zone_stat_item item);
void dec_zone_page_state(page *p, zone_stat_item item);
void __mod_node_page_state(pglist_data *pgdat, node_stat_item item, long delta);
void mod_node_page_state(pglist_data *pgdat, node_stat_item item, long delta);
void __inc_node_state(pglist_data *pgdat, node_stat_item item);
void __dec_node_state(pglist_data *pgdat, node_stat_item item);
void __inc_node_page_state(page *p, node_stat_item item);
void __dec_node_page_state(page *p, node_stat_item item);
void inc_node_state(pglist_data *pgdat, node_stat_item item);
void inc_node_page_state(page *p, node_stat_item item);
void dec_node_page_state(page *p, node_stat_item item);
// Events are counted per CPU and summed when read; the allocator's fast paths
// count with the update inline.
DECLARE_PER_CPU(unsigned long[NR_VM_EVENT_ITEMS], vm_event_states);
static inline void __count_vm_events(vm_event_item item, long delta)
{
	this_cpu_ptr(&vm_event_states)[0][item] += delta;
}
static inline void count_vm_event(vm_event_item item) { __count_vm_events(item, 1); }
static inline void count_vm_events(vm_event_item item, long delta) { __count_vm_events(item, delta); }
void sum_vm_events(unsigned long *ret);
void all_vm_events(unsigned long *ret);
int calculate_normal_threshold(zone *z);
int calculate_pressure_threshold(zone *z);
void refresh_zone_stat_thresholds();
void cpu_vm_stats_fold(int cpu);
void vm_events_fold_cpu(int cpu);
void set_pgdat_percpu_threshold(pglist_data *pgdat, int (*calculate_pressure)(zone *));
int fragmentation_index(zone *z, unsigned int order);
unsigned int extfrag_for_order(zone *z, unsigned int order);
int unusable_free_index(unsigned int order, const unsigned long *nr_free);

struct sysinfo_mem {
	unsigned long totalram, sharedram, freeram, bufferram, totalhigh, freehigh;
	unsigned int mem_unit;
};
void si_meminfo(sysinfo_mem *val);
long si_mem_available();
// __show_mem filter: only the nodes of the node mask.
constexpr unsigned int SHOW_MEM_FILTER_NODES = 0x1;
void __show_mem(unsigned int filter, const void *nodemask, int max_zone_idx);
