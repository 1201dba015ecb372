// The memory folder's internals: the page allocator's, and what the other mm files share.
#pragma once

#include <vorna/gfp.h>
#include <vorna/mm.h>
#include <vorna/mmu_gather.h>
#include <vorna/mmzone.h>
#include <vorna/rmap.h>

// The allocation flags that only say how hard to try, not where from: what an
// allocation made on a caller's behalf (slab pages, vmalloc's records) inherits.
constexpr gfp_t GFP_RECLAIM_MASK = __GFP_RECLAIM | __GFP_HIGH | __GFP_IO | __GFP_FS | __GFP_NOWARN |
				   __GFP_RETRY_MAYFAIL | __GFP_NOFAIL | __GFP_NORETRY | __GFP_MEMALLOC |
				   __GFP_NOMEMALLOC;

// Highest zone a request may use, by its zone modifiers: a 2-bit entry for each
// value of flags & GFP_ZONEMASK. Two of DMA, HIGHMEM and DMA32 together are
// invalid and read as entry 0, ZONE_DMA.
constexpr unsigned int GFP_ZONES_SHIFT = 2;
static_assert(MAX_NR_ZONES <= 1u << GFP_ZONES_SHIFT);

constexpr u32 gfp_zone_table()
{
	constexpr struct {
		gfp_t modifiers;
		zone_type zone;
	} valid[] = {
		{ 0, ZONE_NORMAL },
		{ __GFP_DMA, ZONE_DMA },
		{ __GFP_HIGHMEM, ZONE_HIGHMEM },
		{ __GFP_DMA32, ZONE_NORMAL },	// there is no DMA32 zone
		{ __GFP_MOVABLE, ZONE_NORMAL },
		{ __GFP_MOVABLE | __GFP_DMA, ZONE_DMA },
		{ __GFP_MOVABLE | __GFP_HIGHMEM, ZONE_MOVABLE },
		{ __GFP_MOVABLE | __GFP_DMA32, ZONE_NORMAL },
	};
	u32 table = 0;

	for (const auto &v : valid)
		table |= static_cast<u32>(v.zone) << (GFP_ZONES_SHIFT * v.modifiers);
	return table;
}

constexpr u32 GFP_ZONE_TABLE = gfp_zone_table();
static_assert(GFP_ZONE_TABLE == 0x1310121u);

static inline int gfp_zone(gfp_t flags)
{
	return (GFP_ZONE_TABLE >> (GFP_ZONES_SHIFT * (flags & GFP_ZONEMASK))) & ((1u << GFP_ZONES_SHIFT) - 1);
}

using fpi_t = int;
constexpr fpi_t FPI_NONE = 0;
constexpr fpi_t FPI_SKIP_REPORT_NOTIFY = 1;
constexpr fpi_t FPI_TO_TAIL = 2;
constexpr fpi_t FPI_TRYLOCK = 4;

constexpr unsigned int ALLOC_WMARK_MIN = WMARK_MIN;
constexpr unsigned int ALLOC_WMARK_LOW = WMARK_LOW;
constexpr unsigned int ALLOC_WMARK_HIGH = WMARK_HIGH;
constexpr unsigned int ALLOC_WMARK_PROMO = WMARK_PROMO;
constexpr unsigned int ALLOC_WMARK_MASK = 3;
constexpr unsigned int ALLOC_NO_WATERMARKS = 0x4;
constexpr unsigned int ALLOC_OOM = 0x8;
constexpr unsigned int ALLOC_NON_BLOCK = 0x10;
constexpr unsigned int ALLOC_MIN_RESERVE = 0x20;
constexpr unsigned int ALLOC_CPUSET = 0x40;
constexpr unsigned int ALLOC_CMA = 0x80;
constexpr unsigned int ALLOC_NOFRAGMENT = 0;
constexpr unsigned int ALLOC_HIGHATOMIC = 0x200;
constexpr unsigned int ALLOC_TRYLOCK = 0x400;
constexpr unsigned int ALLOC_KSWAPD = 0x800;
constexpr unsigned int ALLOC_RESERVES = ALLOC_NON_BLOCK | ALLOC_MIN_RESERVE | ALLOC_HIGHATOMIC | ALLOC_OOM;

struct alloc_context {
	zonelist *zonelist_;
	const void *nodemask;
	zoneref *preferred_zoneref;
	int migratetype;
	int highest_zoneidx;
	bool spread_dirty_pages;
};

enum rmqueue_mode { RMQUEUE_NORMAL, RMQUEUE_CLAIM, RMQUEUE_STEAL };

// Settings of the allocator.
extern int min_free_kbytes;
extern int user_min_free_kbytes;
extern int watermark_boost_factor;
extern int watermark_scale_factor;
extern int defrag_mode;
extern int percpu_pagelist_high_fraction;
extern int movable_zone;
extern int sysctl_lowmem_reserve_ratio[MAX_NR_ZONES];
extern unsigned long totalreserve_pages;
extern unsigned long vm_total_pages;
extern atomic_long_t _totalram_pages;
extern bool init_on_alloc, init_on_free, page_checks_enabled;
DECLARE_PER_CPU(per_cpu_pages, boot_pageset);
DECLARE_PER_CPU(per_cpu_zonestat, boot_zonestats);
DECLARE_PER_CPU(per_cpu_nodestat, boot_nodestats);

static inline unsigned int order_to_pindex(int migratetype, unsigned int order)
{
	return order * MIGRATE_PCPTYPES + migratetype;
}
static inline unsigned int pindex_to_order(unsigned int pindex) { return pindex / MIGRATE_PCPTYPES; }
static inline unsigned long buddy_order(const page *p) { return p->private_; }
static inline bool migratetype_is_mergeable(int mt) { return mt < MIGRATE_PCPTYPES; }
static inline bool free_area_empty(const free_area *area, int mt) { return list_empty(&area->free_list[mt]); }

// Buddy lists (zone lock held).
void __free_one_page(page *page, unsigned long pfn, zone *zone, unsigned int order, int migratetype,
		     fpi_t fpi);
void free_one_page(zone *zone, page *page, unsigned long pfn, unsigned int order, fpi_t fpi);
void split_large_buddy(zone *zone, page *page, unsigned long pfn, int order, fpi_t fpi);
void free_pcppages_bulk(zone *zone, int count, per_cpu_pages *pcp, int pindex);
page *__rmqueue_smallest(zone *zone, unsigned int order, int migratetype);
page *__rmqueue(zone *zone, unsigned int order, int migratetype, unsigned int alloc_flags,
		rmqueue_mode *mode);
int find_suitable_fallback(free_area *area, unsigned int order, int migratetype, bool claimable);
page *try_to_claim_block(zone *zone, page *page, int current_order, int order, int start_type,
			 int block_type, unsigned int alloc_flags);
int __move_freepages_block(zone *zone, unsigned long start_pfn, int old_mt, int new_mt);
int move_freepages_block(zone *zone, page *page, int old_mt, int new_mt);
int __isolate_free_page(page *page, unsigned int order);
bool unreserve_highatomic_pageblock(const alloc_context *ac, bool force);

// Watermarks and the zone walk.
bool __zone_watermark_ok(zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
			 unsigned int alloc_flags, long free_pages);
bool zone_watermark_ok(zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
		       unsigned int alloc_flags);
page *get_page_from_freelist(gfp_t gfp, unsigned int order, int alloc_flags, const alloc_context *ac);
unsigned int gfp_to_alloc_flags(gfp_t gfp, unsigned int order);
void post_alloc_hook(page *page, unsigned int order, gfp_t gfp);
void prep_compound_page(page *page, unsigned int order);
void warn_alloc(gfp_t gfp, const void *nodemask, const char *fmt, ...);

// Freeing.
bool free_pages_prepare(page *page, unsigned int order);
void __free_pages_ok(page *page, unsigned int order, fpi_t fpi);
void __free_frozen_pages(page *page, unsigned int order, fpi_t fpi);
void ___free_pages(page *page, unsigned int order, fpi_t fpi);
void __free_pages_core(page *page, unsigned int order, int context);
void free_reserved_page(page *page);
void adjust_managed_page_count(page *page, long count);
unsigned long free_reserved_area(void *start, void *end, int poison, const char *s);
void split_page(page *page, unsigned int order);
void bad_page(page *page, const char *reason);

// Draining and CPU hot-plug.
void drain_pages_zone(unsigned int cpu, zone *zone);
void __drain_all_pages(zone *zone, bool force_all_cpus);
int page_alloc_cpu_online(unsigned int cpu);
int page_alloc_cpu_dead(unsigned int cpu);
void page_alloc_init_cpuhp();
bool decay_pcp_high(zone *zone, per_cpu_pages *pcp);

// Sizes and reserves.
void per_cpu_pages_init(per_cpu_pages *pcp, per_cpu_zonestat *pzstats);
void zone_pcp_init(zone *zone);
void setup_zone_pageset(zone *zone);
void zone_set_pageset_high_and_batch(zone *zone, int cpu_online);
void __zone_set_pageset_high_and_batch(zone *zone, unsigned long high_min, unsigned long high_max,
				       unsigned long batch);
void setup_per_zone_wmarks();
void setup_per_zone_lowmem_reserve();
void calculate_min_free_kbytes();
void calculate_totalreserve_pages();
int init_per_zone_wmark_min();
// The page allocator's settings under /proc/sys/vm, registered by the late
// memory start-up.
struct ctl_table;
int min_free_kbytes_sysctl_handler(const ctl_table *table, int write, void *buffer, size_t *length,
				   loff_t *ppos);
int watermark_scale_factor_sysctl_handler(const ctl_table *table, int write, void *buffer, size_t *length,
					  loff_t *ppos);
int percpu_pagelist_high_fraction_sysctl_handler(const ctl_table *table, int write, void *buffer,
						 size_t *length, loff_t *ppos);
int lowmem_reserve_ratio_sysctl_handler(const ctl_table *table, int write, void *buffer, size_t *length,
					loff_t *ppos);
void page_alloc_sysctl_init();
void build_all_zonelists(pglist_data *pgdat);
void build_zonelists(pglist_data *pgdat);
unsigned long nr_free_zone_pages(int offset);
unsigned long nr_free_buffer_pages();
static inline unsigned long totalram_pages() { return atomic_long_read(&_totalram_pages); }

// Node and zone set-up.
void arch_mm_preinit();
void kmem_cache_init();
void free_area_init(unsigned long *max_zone_pfn);
void init_currently_empty_zone(zone *zone, unsigned long zone_start_pfn, unsigned long size);
void memmap_init_range(unsigned long size, int nid, unsigned long zone, unsigned long start_pfn,
		       unsigned long zone_end_pfn, int context, int migratetype);
void __init_single_page(page *page, unsigned long pfn, unsigned long zone, int nid);
unsigned long absent_pages_in_range(unsigned long start_pfn, unsigned long end_pfn);
void set_zone_contiguous(zone *zone);
void lruvec_init(lruvec *lruvec);

// Releasing folios (mm/swap.cpp): free_unref_folios frees every folio of the
// batch (their counts already reached zero) and empties it; release_pages drops
// one reference per entry (or the count carried by the entry after one with
// NR_PAGES_NEXT) on an array of encoded pages; free_pages_and_swap_cache does
// the same for pages whose mappings were just removed, any swap-cache copy
// going first.
struct encoded_page;
struct folio_batch;
void free_unref_folios(folio_batch *folios);
void release_pages(encoded_page **pages, int nr);
void free_pages_and_swap_cache(encoded_page **pages, int nr);

// Memory-cgroup charging of new user folios (0 or -ENOMEM), and giving the
// charge of one folio, or of a batch, back at its release.
struct mm_struct;
[[nodiscard]] int __mem_cgroup_charge(folio *f, mm_struct *mm, gfp_t gfp);
void __mem_cgroup_uncharge(folio *f);
void __mem_cgroup_uncharge_folios(folio_batch *folios);

// Fault steps (memory.cpp). __do_fault runs the area's fault operation;
// finish_fault installs its page (or the private copy); set_pte_range writes
// count entries of a folio under the held table lock; do_wp_page resolves a
// write to a write-protected entry, entered with the table lock held and
// returning with it released; do_swap_page the faults on non-present entries.
vm_fault_t __do_fault(fault_context *ctx);
vm_fault_t finish_fault(fault_context *ctx);
void set_pte_range(fault_context *ctx, folio *f, page *p, unsigned int count, unsigned long address);
vm_fault_t do_wp_page(fault_context *ctx);
vm_fault_t do_swap_page(fault_context *ctx);
vm_fault_t do_page_mkwrite(fault_context *ctx, folio *f);
vm_fault_t finish_mkwrite_fault(fault_context *ctx, folio *f);
vm_fault_t __vmf_anon_prepare(fault_context *ctx);
vm_fault_t fault_dirty_shared_page(fault_context *ctx);
// One order-0 folio for a user page at address, zeroed when asked; null on failure.
folio *folio_prealloc(mm_struct *mm, vm_area_struct *vma, unsigned long address, bool zero);

// The page behind a present entry, null for the zero page and raw frames.
page *vm_normal_page(vm_area_struct *vma, unsigned long address, pte_t pte);
folio *vm_normal_folio(vm_area_struct *vma, unsigned long address, pte_t pte);
void print_bad_page_map(vm_area_struct *vma, unsigned long address, pte_t pte, page *p);
// Inserts a page into a user area: 0, -EINVAL (not insertable), -ENOMEM (no
// page table), -EBUSY (slot in use) or -EFAULT.
int insert_page(vm_area_struct *vma, unsigned long address, page *p, pgprot_t prot, bool mkwrite);
// The debugfs file "fault_around_bytes": the fault-around window in bytes.
struct seq_buf;
int fault_around_bytes_get(seq_buf *m, void *data);
ssize_t fault_around_bytes_set(void *data, const char *buf, size_t count);
// Prints a page record without the reason line.
void __dump_page(page *p);

// Page migration (mm/migrate.cpp): waits until the migration entry at address
// (under the directory entry) is replaced, then returns for the access to be
// repeated.
void migration_entry_wait(mm_struct *mm, pgd_t *dir_entry, unsigned long address);

// Marks a folio dirty (page-writeback.cpp): whether it was clean before. The
// folio is locked or otherwise kept from being truncated.
bool folio_mark_dirty(folio *f);
// The same for a folio that is not locked: takes the folio lock around it.
bool folio_mark_dirty_lock(folio *f);
// Notes a use of the folio for reclaim's recency (swap.cpp).
void folio_mark_accessed(folio *f);

// The folio lock, taken sleeping (filemap.cpp), and the release of a
// swap-cache folio's slot (swapfile.cpp): whether it was freed.
void folio_lock(folio *f);
bool folio_free_swap(folio *f);

// A neighbouring area's anon_vma that a new area may share, so that the two
// can still merge later; null when there is none.
struct anon_vma;
struct vm_area_struct;
anon_vma *find_mergeable_anon_vma(vm_area_struct *vma);

// The reverse map (mm/rmap.cpp): see include/vorna/rmap.h for the records.
// Gives the area an anon_vma (through __vmf_anon_prepare on its first
// anonymous fault); 0 or -ENOMEM.
[[nodiscard]] int __anon_vma_prepare(vm_area_struct *vma);
[[nodiscard]] static inline int anon_vma_prepare(vm_area_struct *vma)
{
	if (likely(vma->anon_vma))
		return 0;
	return __anon_vma_prepare(vma);
}
// Links dst to every anon_vma src is linked to (split, copy); 0 or -ENOMEM.
[[nodiscard]] int anon_vma_clone(vm_area_struct *dst, vm_area_struct *src);
// At fork: links the child's copy to the parent area's anon_vmas and gives it
// one of its own unless one can be reused; 0 or -ENOMEM.
[[nodiscard]] int anon_vma_fork(vm_area_struct *vma, vm_area_struct *pvma);
// Removes all of an area's links, freeing the anon_vmas that became empty.
void unlink_anon_vmas(vm_area_struct *vma);
// The anon_vma of a mapped anonymous folio with a reference taken, or null.
anon_vma *folio_get_anon_vma(folio *f);

// The interval trees: areas of a file by their page range, and chain links of
// an anon_vma by their area's anonymous page range. Queries yield the nodes
// overlapping [first, last] in order of start.
struct anon_vma_chain;
struct rb_root_cached;
void vma_interval_tree_insert(vm_area_struct *node, rb_root_cached *root);
void vma_interval_tree_insert_after(vm_area_struct *node, vm_area_struct *prev, rb_root_cached *root);
void vma_interval_tree_remove(vm_area_struct *node, rb_root_cached *root);
vm_area_struct *vma_interval_tree_iter_first(rb_root_cached *root, unsigned long first, unsigned long last);
vm_area_struct *vma_interval_tree_iter_next(vm_area_struct *node, unsigned long first, unsigned long last);
void anon_vma_interval_tree_insert(anon_vma_chain *node, rb_root_cached *root);
void anon_vma_interval_tree_remove(anon_vma_chain *node, rb_root_cached *root);
anon_vma_chain *anon_vma_interval_tree_iter_first(rb_root_cached *root, unsigned long first,
						  unsigned long last);
anon_vma_chain *anon_vma_interval_tree_iter_next(anon_vma_chain *node, unsigned long first,
						 unsigned long last);

// Map counts: adding and removing page-table mappings of a folio's pages.
void folio_add_new_anon_rmap(folio *f, vm_area_struct *vma, unsigned long address, int flags);
void folio_add_anon_rmap_ptes(folio *f, page *p, int nr_pages, vm_area_struct *vma,
			      unsigned long address, int flags);
void folio_add_file_rmap_ptes(folio *f, page *p, int nr_pages, vm_area_struct *vma);
void folio_remove_rmap_ptes(folio *f, page *p, int nr_pages, vm_area_struct *vma);
void folio_move_anon_rmap(folio *f, vm_area_struct *vma);
// The rss counter a folio's pages are counted in.
static inline int mm_counter_file(const folio *f)
{
	return folio_test_swapbacked(f) ? MM_SHMEMPAGES : MM_FILEPAGES;
}
static inline int mm_counter(const folio *f) { return folio_test_anon(f) ? MM_ANONPAGES : mm_counter_file(f); }
// Pins: a small folio counts one pin as GUP_PIN_COUNTING_BIAS references; a
// folio of order 2 or more counts one reference and one in its pin count.
constexpr int GUP_PIN_COUNTING_BIAS = 1024;
static inline bool folio_has_pincount(const folio *f) { return folio_order(f) > 1; }
static inline atomic_t *folio_pincount_ptr(folio *f)
{
	return reinterpret_cast<atomic_t *>(page_word(folio_page(f, 2), 6));
}
// A folio whose pages a device may be accessing (a guess for small folios:
// many references look like a pin).
static inline bool folio_maybe_dma_pinned(folio *f)
{
	if (folio_has_pincount(f))
		return atomic_read(folio_pincount_ptr(f)) > 0;
	return folio_ref_count(f) >= GUP_PIN_COUNTING_BIAS;
}

// Getting and pinning user pages (mm/gup.cpp); see get_user_pages_remote.
// The current task's space: the caller holds its read lock (get_user_pages,
// pin_user_pages), or the call takes it (the _unlocked and _fast forms).
long get_user_pages(unsigned long start, unsigned long nr_pages, unsigned int gup_flags, page **pages);
long get_user_pages_unlocked(unsigned long start, unsigned long nr_pages, page **pages, unsigned int gup_flags);
int get_user_pages_fast(unsigned long start, int nr_pages, unsigned int gup_flags, page **pages);
int get_user_pages_fast_only(unsigned long start, int nr_pages, unsigned int gup_flags, page **pages);
int pin_user_pages_fast(unsigned long start, int nr_pages, unsigned int gup_flags, page **pages);
long pin_user_pages_remote(mm_struct *mm, unsigned long start, unsigned long nr_pages, unsigned int gup_flags,
			   page **pages, int *locked);
long pin_user_pages(unsigned long start, unsigned long nr_pages, unsigned int gup_flags, page **pages);
long pin_user_pages_unlocked(unsigned long start, unsigned long nr_pages, page **pages, unsigned int gup_flags);
// Dropping pins: of one page or folio, of npages pins of one folio, of one pin
// per entry of an array (empty entries skipped), and the same marking the
// folios dirty first when asked.
void unpin_user_page(page *p);
void unpin_folio(folio *f);
void unpin_user_folio(folio *f, unsigned long npages);
void unpin_user_pages(page **pages, unsigned long npages);
void unpin_folios(folio **folios, unsigned long nfolios);
void unpin_user_pages_dirty_lock(page **pages, unsigned long npages, bool make_dirty);
void unpin_user_page_range_dirty_lock(page *p, unsigned long npages, bool make_dirty);
// Copies up to len bytes between buf and mm at addr (FOLL_WRITE: into mm):
// the count copied.
int access_remote_vm(mm_struct *mm, unsigned long addr, void *buf, int len, unsigned int gup_flags);
// One more pin on a pinned folio; pins more pins (0 or -ENOMEM).
void folio_add_pin(folio *f);
[[nodiscard]] int folio_add_pins(folio *f, unsigned int pins);
// References (FOLL_GET) or pins (FOLL_PIN) on a folio: 0, or -ENOMEM when the
// folio holds no reference to add to.
[[nodiscard]] int try_grab_folio(folio *f, int refs, unsigned int flags);

// Fork: raises the counts of pages a child maps too. The anonymous form clears
// the pages' exclusive marks; it refuses (-EBUSY) for an exclusive page that
// may be pinned for DMA, which the child must then copy at once.
void folio_dup_file_rmap_ptes(folio *f, page *p, int nr_pages);
[[nodiscard]] int folio_try_dup_anon_rmap_ptes(folio *f, page *p, int nr_pages, mm_struct *src_mm);
static inline void folio_dup_file_rmap_pte(folio *f, page *p) { folio_dup_file_rmap_ptes(f, p, 1); }

// TLB gather (mm/mmu_gather.cpp): see include/vorna/mmu_gather.h.
struct tlb_gather;
void tlb_gather_mmu(tlb_gather *tlb, mm_struct *mm);
void tlb_gather_mmu_fullmm(tlb_gather *tlb, mm_struct *mm);
// Queue nr_pages pages from p (of one folio), or one page of the given size;
// true when nothing more fits: the caller must flush (tlb_flush_mmu) first.
[[nodiscard]] bool __tlb_remove_folio_pages(tlb_gather *tlb, page *p, unsigned int nr_pages,
					    bool delay_rmap);
[[nodiscard]] bool __tlb_remove_page_size(tlb_gather *tlb, page *p, bool delay_rmap,
					  unsigned long page_size);
// Flushes what was gathered from the TLB; tlb_flush_mmu also frees the pages.
void tlb_flush_mmu_tlbonly(tlb_gather *tlb);
void tlb_flush_mmu(tlb_gather *tlb);
// Removes the reverse-map entries of the pages queued with delay_rmap.
void tlb_flush_rmaps(tlb_gather *tlb, vm_area_struct *vma);
void tlb_finish_mmu(tlb_gather *tlb);

// Clears [start, end) in first and in every further area mas returns below
// limit; frees the page tables of first and the areas after it between floor
// and ceiling (0: no bound), unlinking them from the reverse map.
struct ma_state;
void unmap_vmas(tlb_gather *tlb, ma_state *mas, vm_area_struct *first, unsigned long start, unsigned long end,
		unsigned long limit);
void free_pgtables(tlb_gather *tlb, ma_state *mas, vm_area_struct *first, unsigned long floor,
		   unsigned long ceiling, bool mm_wr_locked);

// The area being unmapped: its properties for the flush, and the flush at its end.
void tlb_start_vma(tlb_gather *tlb, vm_area_struct *vma);
void tlb_end_vma(tlb_gather *tlb, vm_area_struct *vma);

// Queues one page, flushing first when the gather is full.
static inline void tlb_remove_page_size(tlb_gather *tlb, page *p, unsigned long page_size)
{
	if (__tlb_remove_page_size(tlb, p, false, page_size))
		tlb_flush_mmu(tlb);
}

// LRU (swap.cpp): a new folio of a user area joins its list through this
// CPU's batch; draining empties the batch, dropping the references it holds.
void folio_add_lru_vma(folio *f, vm_area_struct *vma);
void lru_add_drain();

// Page-table ranges (mm/memory_range.cpp). Without options, or with either
// byte set, an unmap removes everything, private pages included; with options
// and both bytes clear, anonymous pages stay.
struct zap_options {
	folio *only_folio;	// the folio whose mappings go (informational)
	bool even_private;	// anonymous (private copy) pages go too
	bool reclaim_tables;
	unsigned int zap_flags;	// ZAP_*
};
constexpr unsigned int ZAP_DROP_MARKERS = 0x1;	// guard markers go too
constexpr unsigned int ZAP_UNMAP = 0x2;		// the area itself is going away

// Copies an area's entries into the child's copy at fork (both map locks
// held for writing); 0 or -ENOMEM.
[[nodiscard]] int copy_page_range(vm_area_struct *dst_vma, vm_area_struct *src_vma);
// Clears [start, end) of one area, queueing its pages on the gather.
void unmap_page_range(tlb_gather *tlb, vm_area_struct *vma, unsigned long start, unsigned long end,
		      zap_options *opts);
void zap_page_range_single_batched(tlb_gather *tlb, vm_area_struct *vma, unsigned long address,
				   unsigned long size, zap_options *opts);
void zap_page_range_single(vm_area_struct *vma, unsigned long address, unsigned long size, zap_options *opts);
// Removes every mapping of a file range from all areas that map it: pages
// [first_index, first_index + nr) (nr 0, or past the largest index: to the
// end), or the bytes [holebegin, holebegin + holelen) rounded out to pages
// (holelen 0: to the end); private copies go too when even_private is set.
// unmap_mapping_folio removes a folio's mappings, private copies kept.
void unmap_mapping_pages(address_space *mapping, unsigned long first_index, unsigned long nr, bool even_private);
void unmap_mapping_range(address_space *mapping, loff_t holebegin, loff_t holelen, bool even_private);
void unmap_mapping_folio(folio *f);
// For drivers: clears a range of a raw-frame area (nothing otherwise).
void zap_vma_ptes(vm_area_struct *vma, unsigned long address, unsigned long size);
void free_pgd_range(tlb_gather *tlb, unsigned long addr, unsigned long end, unsigned long floor,
		    unsigned long ceiling);

// Protection changes (mm/mprotect.cpp). change_protection rewrites the
// entries of [start, end) (start < end) to the area's current protection and
// returns how many it changed; mprotect_fixup gives [start, end) inside vma
// the flags newflags (map lock held for writing), *pprev the area now
// covering the range.
constexpr unsigned long MM_CP_TRY_CHANGE_WRITABLE = 0x1;	// make entries writable where no fault is needed
constexpr unsigned long MM_CP_PROT_NUMA = 0x2;	// never used here
constexpr unsigned long MM_CP_UFFD_WP = 0x4;	// never used here
constexpr unsigned long MM_CP_UFFD_WP_RESOLVE = 0x8;	// never used here
constexpr unsigned long MM_CP_UFFD_WP_ALL = MM_CP_UFFD_WP | MM_CP_UFFD_WP_RESOLVE;
long change_protection(tlb_gather *tlb, vm_area_struct *vma, unsigned long start, unsigned long end,
		       unsigned long cp_flags);
struct vma_iterator;
[[nodiscard]] int mprotect_fixup(vma_iterator *vmi, tlb_gather *tlb, vm_area_struct *vma, vm_area_struct **pprev,
				 unsigned long start, unsigned long end, vm_flags_t newflags);

// Faults in [start, end) of vma as an access would (mm/gup.cpp), write
// faults for a writable private area; the pages faulted in, or an error.
long populate_vma_page_range(vm_area_struct *vma, unsigned long start, unsigned long end, int *locked);

// Whether a file is one of the shared-memory file system's.
struct file;
bool shmem_file(file *f);

// Moving page-table entries (mm/mremap.cpp): the entries of [old_addr,
// old_end) of area old go, unchanged, to new_addr in area new_ (both of one
// space, the write lock held). for_stack: exec's move of the stack inside one
// area that covers both ranges; need_rmap_locks: the reverse-map locks are
// taken around each table, for a destination a reverse-map walk may visit first.
struct pagetable_move_control {
	vm_area_struct *old;
	vm_area_struct *new_;
	unsigned long old_addr;
	unsigned long old_end;
	unsigned long new_addr;
	unsigned long len_in;
	bool need_rmap_locks;
	bool for_stack;
};
// The bytes moved from old_addr on: len_in, or less when a page table could
// not be allocated.
unsigned long move_page_tables(pagetable_move_control *pmc);
