// The buddy page allocator: free lists per order and migrate type, per-CPU page
// lists in front of them, watermarks, and the slow path for allocations that miss.
#include "internal.h"

#include <arch/irqflags.h>
#include <arch/page.h>
#include <vorna/compaction.h>
#include <vorna/errno.h>
#include <vorna/cpuhotplug.h>
#include <vorna/cpumask.h>
#include <vorna/highmem.h>
#include <vorna/init.h>
#include <vorna/jiffies.h>
#include <vorna/kernel.h>
#include <vorna/math.h>
#include <vorna/mutex.h>
#include <vorna/oom.h>
#include <vorna/panic.h>
#include <vorna/pfn.h>
#include <vorna/preempt.h>
#include <vorna/printk.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/sprintf.h>
#include <vorna/start.h>
#include <vorna/string.h>
#include <vorna/swap.h>
#include <vorna/sysctl.h>

gfp_t gfp_allowed_mask = GFP_BOOT_MASK;
int page_group_by_mobility_disabled;
page *mem_map;
unsigned long max_mapnr;
atomic_long_t _totalram_pages;
unsigned long totalreserve_pages;
unsigned long vm_total_pages;
bool init_on_alloc, init_on_free, page_checks_enabled;

int min_free_kbytes = 1024;
int user_min_free_kbytes = -1;
int watermark_boost_factor = 15000;
int watermark_scale_factor = 10;
int defrag_mode;
int percpu_pagelist_high_fraction;
int sysctl_lowmem_reserve_ratio[MAX_NR_ZONES] = { 256, 32, 0, 0 };

pglist_data contig_page_data;
DEFINE_PER_CPU(per_cpu_pages, boot_pageset);
DEFINE_PER_CPU(per_cpu_zonestat, boot_zonestats);
DEFINE_PER_CPU(per_cpu_nodestat, boot_nodestats);
// The run-time list sets, one per zone, in the static per-CPU section.
static DEFINE_PER_CPU(per_cpu_pages[MAX_NR_ZONES], zone_pagesets);
static DEFINE_PER_CPU(per_cpu_zonestat[MAX_NR_ZONES], zone_zonestats);

const char *const zone_names[MAX_NR_ZONES] = { "DMA", "Normal", "HighMem", "Movable" };
const char *const migratetype_names[MIGRATE_TYPES] = { "Unmovable", "Movable", "Reclaimable",
							"HighAtomic" };

static const int fallbacks[MIGRATE_PCPTYPES][MIGRATE_PCPTYPES - 1] = {
	{ MIGRATE_RECLAIMABLE, MIGRATE_MOVABLE },	// unmovable
	{ MIGRATE_RECLAIMABLE, MIGRATE_UNMOVABLE },	// movable
	{ MIGRATE_UNMOVABLE, MIGRATE_MOVABLE },		// reclaimable
};

static DEFINE_MUTEX(pcp_batch_high_lock);
static DEFINE_MUTEX(pcpu_drain_mutex);
static DEFINE_MUTEX(oom_lock);
static DEFINE_SPINLOCK(wmark_lock);

bool is_highmem(const zone *z)
{
	return zone_idx(z) == ZONE_HIGHMEM;
}

int gfp_migratetype(gfp_t flags)
{
	if (page_group_by_mobility_disabled)
		return MIGRATE_UNMOVABLE;
	return (flags & (__GFP_MOVABLE | __GFP_RECLAIMABLE)) >> 3;
}

// ---- Pageblock flags ----

static u32 *pfnblock_word(const page *p, unsigned long pfn, unsigned int *shift)
{
	const zone *z = page_zone(p);
	unsigned long idx = (pfn - (z->zone_start_pfn & ~(pageblock_nr_pages - 1))) >> pageblock_order;

	*shift = 4 * (idx % 8);
	return &z->pageblock_flags[idx / 8];
}

static void __set_pfnblock_flags_mask(const page *p, unsigned long pfn, u32 flags, u32 mask)
{
	unsigned int shift;
	u32 *word = pfnblock_word(p, pfn, &shift);
	u32 old = __atomic_load_n(word, __ATOMIC_RELAXED);

	mask <<= shift;
	flags <<= shift;
	while (!__atomic_compare_exchange_n(word, &old, (old & ~mask) | flags, false,
					    __ATOMIC_RELAXED, __ATOMIC_RELAXED))
		;
}

int get_pfnblock_migratetype(const page *p, unsigned long pfn)
{
	unsigned int shift;
	u32 *word = pfnblock_word(p, pfn, &shift);

	return (__atomic_load_n(word, __ATOMIC_RELAXED) >> shift) & MIGRATETYPE_MASK;
}

static int forced_type(int migratetype)
{
	if (page_group_by_mobility_disabled && migratetype < MIGRATE_PCPTYPES)
		return MIGRATE_UNMOVABLE;
	return migratetype;
}

void set_pageblock_migratetype(page *p, int migratetype)
{
	__set_pfnblock_flags_mask(p, page_to_pfn(p), forced_type(migratetype), MIGRATETYPE_MASK);
}

void init_pageblock_migratetype(page *p, int migratetype, bool isolate)
{
	set_pageblock_migratetype(p, migratetype);
}

void change_pageblock_range(page *pageblock_page, int start_order, int migratetype)
{
	int nr_pageblocks = 1 << (start_order - pageblock_order);

	while (nr_pageblocks--) {
		set_pageblock_migratetype(pageblock_page, migratetype);
		pageblock_page += pageblock_nr_pages;
	}
}

bool get_pfnblock_bit(const page *p, unsigned long pfn, unsigned int bit)
{
	if (WARN_ON_ONCE(bit != PB_migrate_skip))
		return false;
	unsigned int shift;
	u32 *word = pfnblock_word(p, pfn, &shift);
	return __atomic_load_n(word, __ATOMIC_RELAXED) & (1u << (shift + bit));
}

void set_pfnblock_bit(const page *p, unsigned long pfn, unsigned int bit)
{
	if (WARN_ON_ONCE(bit != PB_migrate_skip))
		return;
	unsigned int shift;
	u32 *word = pfnblock_word(p, pfn, &shift);
	__atomic_fetch_or(word, 1u << (shift + bit), __ATOMIC_RELAXED);
}

void clear_pfnblock_bit(const page *p, unsigned long pfn, unsigned int bit)
{
	if (WARN_ON_ONCE(bit != PB_migrate_skip))
		return;
	unsigned int shift;
	u32 *word = pfnblock_word(p, pfn, &shift);
	__atomic_fetch_and(word, ~(1u << (shift + bit)), __ATOMIC_RELAXED);
}

page *__pageblock_pfn_to_page(unsigned long start_pfn, unsigned long end_pfn, zone *z)
{
	end_pfn--;
	if (!pfn_valid(end_pfn) || !pfn_valid(start_pfn))
		return nullptr;
	page *start_page = pfn_to_page_inline(start_pfn);
	page *end_page = pfn_to_page_inline(end_pfn);
	if (page_zone(start_page) != z || page_zonenum(start_page) != page_zonenum(end_page))
		return nullptr;
	return start_page;
}

bool is_free_buddy_page(const page *p)
{
	unsigned long pfn = page_to_pfn(p);

	for (unsigned int order = 0; order < NR_PAGE_ORDERS; order++) {
		const page *head = p - (pfn & ((1ul << order) - 1));
		if (PageBuddy(head) && buddy_order(head) >= order)
			return true;
	}
	return false;
}

// ---- Free lists ----

static void account_freepages(zone *z, long nr_pages, int migratetype)
{
	__mod_zone_page_state(z, NR_FREE_PAGES, nr_pages);
	if (migratetype == MIGRATE_HIGHATOMIC)
		atomic_long_add(nr_pages, &z->nr_free_highatomic);
}

static void set_buddy_order(page *p, unsigned int order)
{
	p->private_ = order;
	__SetPageBuddy(p);
}

static void __add_to_free_list(page *p, zone *z, unsigned int order, int migratetype, bool tail)
{
	free_area *area = &z->free_area[order];

	if (tail)
		list_add_tail(&p->lru, &area->free_list[migratetype]);
	else
		list_add(&p->lru, &area->free_list[migratetype]);
	area->nr_free++;
	if (order >= pageblock_order)
		__mod_zone_page_state(z, NR_FREE_PAGES_BLOCKS, 1l << order);
}

static void move_to_free_list(page *p, zone *z, unsigned int order, int old_mt, int new_mt)
{
	list_move_tail(&p->lru, &z->free_area[order].free_list[new_mt]);
	account_freepages(z, -(1l << order), old_mt);
	account_freepages(z, 1l << order, new_mt);
}

static void __del_page_from_free_list(page *p, zone *z, unsigned int order)
{
	list_del(&p->lru);
	__ClearPageBuddy(p);
	p->private_ = 0;
	z->free_area[order].nr_free--;
	if (order >= pageblock_order)
		__mod_zone_page_state(z, NR_FREE_PAGES_BLOCKS, -(1l << order));
}

static void del_page_from_free_list(page *p, zone *z, unsigned int order, int migratetype)
{
	__del_page_from_free_list(p, z, order);
	account_freepages(z, -(1l << order), migratetype);
}

static page *get_page_from_free_area(free_area *area, int migratetype)
{
	if (list_empty(&area->free_list[migratetype]))
		return nullptr;
	return list_first_entry(&area->free_list[migratetype], page, lru);
}

static bool page_is_buddy(const page *p, const page *buddy, unsigned int order)
{
	return PageBuddy(buddy) && buddy_order(buddy) == order && page_zonenum(p) == page_zonenum(buddy);
}

void __free_one_page(page *p, unsigned long pfn, zone *z, unsigned int order, int migratetype,
		     fpi_t fpi)
{
	account_freepages(z, 1l << order, migratetype);

	while (order < MAX_PAGE_ORDER) {
		unsigned long buddy_pfn = pfn ^ (1ul << order);
		page *buddy = p + (static_cast<long>(buddy_pfn) - static_cast<long>(pfn));

		if (!page_is_buddy(p, buddy, order))
			break;
		int buddy_mt = migratetype;
		if (order == pageblock_order) {
			buddy_mt = get_pfnblock_migratetype(buddy, buddy_pfn);
			if (migratetype != buddy_mt &&
			    (!migratetype_is_mergeable(migratetype) || !migratetype_is_mergeable(buddy_mt)))
				break;
		}
		__del_page_from_free_list(buddy, z, order);
		if (buddy_mt != migratetype)
			change_pageblock_range(buddy, order, migratetype);
		unsigned long combined_pfn = buddy_pfn & pfn;
		p = p + (static_cast<long>(combined_pfn) - static_cast<long>(pfn));
		pfn = combined_pfn;
		order++;
	}

	set_buddy_order(p, order);

	bool to_tail = false;
	if (fpi & FPI_TO_TAIL) {
		to_tail = true;
	} else if (order < MAX_PAGE_ORDER - 1) {
		// When the buddy of the next larger block is free, this block's own buddy is
		// likely to come back soon: keep it at the tail so it is not handed out.
		unsigned long buddy_pfn = pfn ^ (1ul << order);
		unsigned long higher_pfn = buddy_pfn & pfn;
		unsigned long higher_buddy_pfn = higher_pfn ^ (1ul << (order + 1));
		page *higher = p + (static_cast<long>(higher_pfn) - static_cast<long>(pfn));
		page *higher_buddy = p + (static_cast<long>(higher_buddy_pfn) - static_cast<long>(pfn));
		to_tail = page_is_buddy(higher, higher_buddy, order + 1);
	}
	__add_to_free_list(p, z, order, migratetype, to_tail);
}

void split_large_buddy(zone *z, page *p, unsigned long pfn, int order, fpi_t fpi)
{
	unsigned long end = pfn + (1ul << order);

	do {
		int mt = get_pfnblock_migratetype(p, pfn);
		int o = min(order, static_cast<int>(pageblock_order));

		__free_one_page(p, pfn, z, o, mt, fpi);
		pfn += 1ul << o;
		p += 1ul << o;
	} while (pfn < end);
}

static void add_page_to_zone_llist(zone *z, page *p, unsigned int order)
{
	p->private_ = order;
	page *head = __atomic_load_n(&z->trylock_free_pages, __ATOMIC_RELAXED);
	do {
		p->trylock_next = head;
	} while (!__atomic_compare_exchange_n(&z->trylock_free_pages, &head, p, false,
					      __ATOMIC_RELEASE, __ATOMIC_RELAXED));
}

void free_one_page(zone *z, page *p, unsigned long pfn, unsigned int order, fpi_t fpi)
{
	unsigned long flags;

	if (fpi & FPI_TRYLOCK) {
		local_irq_save(flags);
		if (!spin_trylock(&z->lock)) {
			local_irq_restore(flags);
			add_page_to_zone_llist(z, p, order);
			return;
		}
	} else {
		spin_lock_irqsave(&z->lock, flags);
	}
	if (!(fpi & FPI_TRYLOCK) && __atomic_load_n(&z->trylock_free_pages, __ATOMIC_RELAXED)) {
		page *q = __atomic_exchange_n(&z->trylock_free_pages, nullptr, __ATOMIC_ACQUIRE);
		while (q) {
			page *next = q->trylock_next;
			unsigned int o = q->private_;

			q->trylock_next = nullptr;
			split_large_buddy(z, q, page_to_pfn(q), o, fpi);
			__count_vm_events(PGFREE, 1l << o);
			q = next;
		}
	}
	split_large_buddy(z, p, pfn, order, fpi);
	spin_unlock_irqrestore(&z->lock, flags);
	__count_vm_events(PGFREE, 1l << order);
}

void free_pcppages_bulk(zone *z, int count, per_cpu_pages *pcp, int pindex)
{
	unsigned long flags;
	bool first = true;

	count = min(pcp->count, count);
	spin_lock_irqsave(&z->lock, flags);
	while (count > 0) {
		if (!first)
			pindex = (pindex + 1) % NR_PCP_LISTS;
		first = false;
		while (list_empty(&pcp->lists[pindex]))
			pindex = (pindex + 1) % NR_PCP_LISTS;

		list_head *list = &pcp->lists[pindex];
		unsigned int order = pindex_to_order(pindex);
		int nr_pages = 1 << order;
		do {
			page *p = list_last_entry(list, page, lru);
			unsigned long pfn = page_to_pfn(p);
			int mt = get_pfnblock_migratetype(p, pfn);

			list_del(&p->lru);
			count -= nr_pages;
			pcp->count -= nr_pages;
			__free_one_page(p, pfn, z, order, mt, FPI_NONE);
		} while (count > 0 && !list_empty(list));
	}
	spin_unlock_irqrestore(&z->lock, flags);
}

int __move_freepages_block(zone *z, unsigned long start_pfn, int old_mt, int new_mt)
{
	unsigned long pfn = start_pfn, end = start_pfn + pageblock_nr_pages;
	int moved = 0;

	while (pfn < end) {
		page *p = pfn_to_page_inline(pfn);
		if (!PageBuddy(p)) {
			pfn++;
			continue;
		}
		unsigned int order = buddy_order(p);
		move_to_free_list(p, z, order, old_mt, new_mt);
		pfn += 1ul << order;
		moved += 1 << order;
	}
	return moved;
}

static bool pageblock_in_zone(zone *z, unsigned long pfn, unsigned long *start_pfn)
{
	unsigned long start = pfn & ~(pageblock_nr_pages - 1);

	*start_pfn = start;
	return zone_spans_pfn(z, start) && zone_spans_pfn(z, start + pageblock_nr_pages - 1);
}

int move_freepages_block(zone *z, page *p, int old_mt, int new_mt)
{
	unsigned long start_pfn;

	if (!pageblock_in_zone(z, page_to_pfn(p), &start_pfn))
		return -1;
	int res = __move_freepages_block(z, start_pfn, old_mt, new_mt);
	set_pageblock_migratetype(pfn_to_page_inline(start_pfn), new_mt);
	return res;
}

// ---- Checks and the free path ----

void bad_page(page *p, const char *reason)
{
	static unsigned long resume, nr_shown, nr_unshown;

	if (nr_shown == 60) {
		if (static_cast<long>(jiffies - resume) < 0) {
			nr_unshown++;
			goto out;
		}
		if (nr_unshown) {
			pr_alert("BUG: Bad page state: %lu messages suppressed\n", nr_unshown);
			nr_unshown = 0;
		}
		nr_shown = 0;
	}
	if (nr_shown++ == 0)
		resume = jiffies + 6000;
	pr_alert("BUG: Bad page state in process %s  pfn:%05lx\n", get_current()->comm, page_to_pfn(p));
	pr_alert("page: refcount:%d mapcount:%d mapping:%p index:%#lx flags:%#lx\n",
		 page_ref_count(p), page_mapcount_raw(p), static_cast<void *>(p->mapping), p->index,
		 p->flags);
	pr_alert("page dumped because: %s\n", reason);
	dump_stack();
out:
	if (PageBuddy(p))
		__ClearPageBuddy(p);
	add_taint(TAINT_BAD_PAGE, true);
}

static const char *page_bad_reason(const page *p, unsigned long flags)
{
	const char *reason = nullptr;

	if (page_mapcount_raw(p) != -1)
		reason = "nonzero mapcount";
	if (p->mapping)
		reason = "non-NULL mapping";
	if (page_ref_count(p))
		reason = "nonzero _refcount";
	if (p->flags & flags)
		reason = flags == PAGE_FLAGS_CHECK_AT_FREE ? "PAGE_FLAGS_CHECK_AT_FREE flag(s) set"
							   : "PAGE_FLAGS_CHECK_AT_PREP flag(s) set";
	if (p->memcg_data)
		reason = "page still charged to cgroup";
	if ((p->pp_magic & 0x8000007cul) == 0x40)
		reason = "page_pool leak";
	return reason;
}

static bool free_page_is_bad(page *p)
{
	const char *reason = page_bad_reason(p, PAGE_FLAGS_CHECK_AT_FREE);

	if (!reason)
		return false;
	bad_page(p, reason);
	return true;
}

static int free_tail_page_prepare(page *head, page *p)
{
	const char *reason = nullptr;
	long i = p - head;

	if (page_checks_enabled) {
		if (i == 1) {
			if (static_cast<long>(*page_word(p, 3)) != -1)
				reason = "nonzero large_mapcount";
			else if (*page_word(p, 4))
				reason = "nonzero nr_pages_mapped";
		} else if (i == 2) {
			if (!list_empty(folio_deferred_list(p)))
				reason = "on deferred list";
			else if (static_cast<long>(*page_word(p, 5)) != -1)
				reason = "nonzero entire_mapcount";
			else if (*page_word(p, 6))
				reason = "nonzero pincount";
		} else if (p->mapping != reinterpret_cast<address_space *>(TAIL_MAPPING)) {
			reason = "corrupted mapping in tail page";
		}
		if (!reason && !PageTail(p))
			reason = "PageTail not set";
		if (!reason && compound_head(p) != head)
			reason = "compound_head not consistent";
		if (reason)
			bad_page(p, reason);
	}
	p->mapping = nullptr;
	p->compound_head = 0;
	return reason ? 1 : 0;
}

// The rarer steps of preparing a block for free stay out of line, so that an
// ordinary order-0 free runs straight through.
static noinline void free_page_mlocked(page *p, unsigned int order)
{
	long nr = 1l << order;

	ClearPageFlag(p, PG_mlocked);
	mod_zone_page_state(page_zone(p), NR_MLOCK, -nr);
	count_vm_events(UNEVICTABLE_PGCLEARED, nr);
}

// The pages after the first of a block: checks and clearing; returns how many
// were bad.
static noinline int free_tail_pages_prepare(page *p, unsigned int order, bool compound)
{
	int bad = 0;

	if (compound) {
		p[1].flags &= ~PAGE_FLAGS_SECOND;
		p[1].memcg_data = 0;	// the folio's page count
	}
	for (unsigned long i = 1; i < (1ul << order); i++) {
		if (compound)
			bad += free_tail_page_prepare(p, p + i);
		if (page_checks_enabled && free_page_is_bad(p + i)) {
			bad++;
			continue;
		}
		p[i].flags &= ~PAGE_FLAGS_CHECK_AT_PREP;
	}
	return bad;
}

static noinline void clear_block(page *p, unsigned int order)
{
	for (unsigned long i = 0; i < (1ul << order); i++)
		clear_highpage(p + i);
}

// A page freed with nothing to undo or check: order 0, not mlocked, and
// neither page checks nor zeroing on free switched on. Nearly every free is
// one; its free path is instantiated without the steps (and calls) the others
// need.
static __always_inline bool plain_free(const page *p, unsigned int order)
{
	// Side-effect-free tests, combined so that they take one branch.
	return !(order | (p->flags & (1ul << PG_mlocked)) | page_checks_enabled | init_on_free);
}

// `plain`: the caller found plain_free true.
template <bool plain> static __always_inline bool prepare_block_for_free(page *p, unsigned int order)
{
	int bad = 0;

	if (!plain) {
		if (PageFlag(p, PG_mlocked))
			free_page_mlocked(p, order);
		if (order)
			bad = free_tail_pages_prepare(p, order, PageHead(p));
	}
	if (reinterpret_cast<unsigned long>(p->mapping) & 1)
		p->mapping = nullptr;
	if (page_has_type(p))
		p->page_type = 0xffffffffu;
	if (!plain && page_checks_enabled && free_page_is_bad(p))
		bad++;
	if (bad)
		return false;
	p->flags &= ~PAGE_FLAGS_CHECK_AT_PREP;
	p->private_ = 0;
	if (!plain && init_on_free)
		clear_block(p, order);
	return true;
}

bool free_pages_prepare(page *p, unsigned int order)
{
	return prepare_block_for_free<false>(p, order);
}

void __free_pages_ok(page *p, unsigned int order, fpi_t fpi)
{
	if (free_pages_prepare(p, order))
		free_one_page(page_zone(p), p, page_to_pfn(p), order, fpi);
}

static per_cpu_pages *pcp_spin_trylock(zone *z)
{
	preempt_disable();
	per_cpu_pages *pcp = this_cpu_ptr(z->per_cpu_pageset);
	if (!spin_trylock(&pcp->lock)) {
		preempt_enable();
		return nullptr;
	}
	return pcp;
}

static void pcp_spin_unlock(per_cpu_pages *pcp)
{
	spin_unlock(&pcp->lock);
	preempt_enable();
}

static int nr_pcp_free(per_cpu_pages *pcp, int batch, int high, bool free_high)
{
	if (free_high)
		return min(pcp->count, batch * 32);
	if (high < batch)
		return 1;
	return clamp(static_cast<int>(pcp->free_count), batch, high - batch);
}

static int nr_pcp_high(per_cpu_pages *pcp, zone *z, int batch, bool free_high)
{
	int high = clamp(READ_ONCE(pcp->high), pcp->high_min, pcp->high_max);
	int high_min = pcp->high_min, high_max = pcp->high_max;
	unsigned long zflags = __atomic_load_n(&z->flags, __ATOMIC_RELAXED);

	if (!high)
		return 0;
	if (free_high) {
		pcp->high = max(high - batch * 32, high_min);
		return 0;
	}
	if (zflags & (1ul << ZONE_RECLAIM_ACTIVE)) {
		pcp->high = max(high - max(static_cast<int>(pcp->free_count), batch), high_min);
		return min(batch * 4, pcp->high);
	}
	if (high_min == high_max) {
		pcp->high = high;
		return high;
	}
	if (zflags & (1ul << ZONE_BELOW_HIGH)) {
		pcp->high = max(high - max(static_cast<int>(pcp->free_count), batch), high_min);
		return max(pcp->count, high_min);
	}
	pcp->high = high;
	if (pcp->count >= high) {
		int need_high = clamp(static_cast<int>(pcp->free_count) + batch, high_min, high_max);
		if (high < need_high)
			pcp->high = need_high;
	}
	return high;
}

// A list over its high mark gives a batch back to the zone.
static noinline void pcp_free_to_zone(zone *z, per_cpu_pages *pcp, int batch, int high,
				      bool free_high, int pindex)
{
	free_pcppages_bulk(z, nr_pcp_free(pcp, batch, high, free_high), pcp, pindex);
	if (zone_test_flag(z, ZONE_BELOW_HIGH) &&
	    zone_watermark_ok(z, 0, high_wmark_pages(z), ZONE_MOVABLE, 0))
		zone_clear_flag(z, ZONE_BELOW_HIGH);
}

static __always_inline void free_frozen_page_commit(zone *z, per_cpu_pages *pcp, page *p,
						    int migratetype, unsigned int order, fpi_t fpi)
{
	int nr_pages = 1 << order;
	bool free_high = false;

	pcp->alloc_factor >>= 1;
	__count_vm_events(PGFREE, nr_pages);
	list_add(&p->lru, &pcp->lists[order_to_pindex(migratetype, order)]);
	pcp->count += nr_pages;

	if (order && order <= PAGE_ALLOC_COSTLY_ORDER) {
		free_high = pcp->free_count >= pcp->batch + pcp->high_min / 2 &&
			    (pcp->flags & PCPF_PREV_FREE_HIGH_ORDER) &&
			    (!(pcp->flags & PCPF_FREE_HIGH_BATCH) || pcp->count >= READ_ONCE(pcp->batch));
		pcp->flags |= PCPF_PREV_FREE_HIGH_ORDER;
	} else {
		pcp->flags &= ~PCPF_PREV_FREE_HIGH_ORDER;
	}
	if (pcp->free_count < pcp->batch * 32)
		pcp->free_count += nr_pages;
	if (fpi & FPI_TRYLOCK)
		return;

	int batch = READ_ONCE(pcp->batch);
	int high = nr_pcp_high(pcp, z, batch, free_high);
	if (pcp->count < high)
		return;
	pcp_free_to_zone(z, pcp, batch, high, free_high, order_to_pindex(migratetype, order));
}

template <bool plain> static __always_inline void free_frozen_block(page *p, unsigned int order,
								   fpi_t fpi)
{
	if (order > PAGE_ALLOC_COSTLY_ORDER) {
		__free_pages_ok(p, order, fpi);
		return;
	}
	if (!prepare_block_for_free<plain>(p, order))
		return;
	unsigned long pfn = page_to_pfn(p);
	int mt = get_pfnblock_migratetype(p, pfn);
	if (mt >= MIGRATE_PCPTYPES)
		mt = MIGRATE_MOVABLE;
	zone *z = page_zone(p);
	per_cpu_pages *pcp = pcp_spin_trylock(z);
	if (pcp) {
		free_frozen_page_commit(z, pcp, p, mt, order, fpi);
		pcp_spin_unlock(pcp);
	} else {
		free_one_page(z, p, pfn, order, fpi);
	}
}

void __free_frozen_pages(page *p, unsigned int order, fpi_t fpi)
{
	free_frozen_block<false>(p, order, fpi);
}

void free_frozen_pages(page *p, unsigned int order)
{
	__free_frozen_pages(p, order, FPI_NONE);
}

void free_unref_folios(folio_batch *folios)
{
	for (unsigned int i = 0; i < folios->nr; i++) {
		folio *f = folios->folios[i];

		__free_frozen_pages(&f->page_, folio_order(f), FPI_NONE);
	}
	folio_batch_reinit(folios);
}

// Someone else holds the first page of a block: give back everything after it.
static noinline void free_all_but_first(page *p, unsigned int order, fpi_t fpi)
{
	while (order-- > 0)
		__free_frozen_pages(p + (1ul << order), order, fpi);
}

// Dropping a reference, expanded into the entry points so that a plain free
// is one call deep.
static __always_inline void put_block(page *p, unsigned int order, fpi_t fpi)
{
	bool head = PageHead(p);

	if (atomic_dec_and_test(&p->_refcount)) {
		if (plain_free(p, order))
			free_frozen_block<true>(p, 0, fpi);
		else
			__free_frozen_pages(p, order, fpi);
	} else if (!head) {
		free_all_but_first(p, order, fpi);
	}
}

void ___free_pages(page *p, unsigned int order, fpi_t fpi)
{
	put_block(p, order, fpi);
}

void __free_pages(page *p, unsigned int order)
{
	put_block(p, order, FPI_NONE);
}

void free_pages_nolock(page *p, unsigned int order)
{
	___free_pages(p, order, FPI_TRYLOCK);
}

void free_pages(unsigned long addr, unsigned int order)
{
	if (addr)
		__free_pages(virt_to_page(reinterpret_cast<void *>(addr)), order);
}

void free_pages_exact(void *virt, size_t size)
{
	unsigned long addr = reinterpret_cast<unsigned long>(virt);
	unsigned long end = addr + PAGE_ALIGN(size);

	for (; addr < end; addr += PAGE_SIZE)
		free_page(addr);
}

void free_contig_range(unsigned long pfn, unsigned long nr_pages)
{
	page *p = pfn_to_page_inline(pfn);
	folio *f = page_folio(p);

	if (folio_test_large(f)) {
		unsigned long expected = folio_nr_pages(f);
		if (nr_pages == expected)
			__free_pages(&f->page_, folio_order(f));
		else
			WARN(true, "PFN %lu: nr_pages %lu != expected %d\n", pfn, nr_pages,
			     static_cast<int>(expected));
		return;
	}
	unsigned long count = 0;
	for (; nr_pages--; pfn++) {
		p = pfn_to_page_inline(pfn);
		if (page_ref_count(p) != 1)
			count++;
		__free_page(p);
	}
	WARN(count != 0, "%lu pages are still in use!\n", count);
}

void split_page(page *p, unsigned int order)
{
	for (unsigned long i = 1; i < (1ul << order); i++)
		set_page_refcounted(p + i);
}

void __free_pages_core(page *p, unsigned int order, int context)
{
	unsigned long nr_pages = 1ul << order;

	for (unsigned long i = 0; i < nr_pages; i++) {
		ClearPageReserved(p + i);
		set_page_count(p + i, 0);
	}
	atomic_long_add(nr_pages, &page_zone(p)->managed_pages);
	__free_pages_ok(p, order, FPI_TO_TAIL);
}

void adjust_managed_page_count(page *p, long count)
{
	atomic_long_add(count, &page_zone(p)->managed_pages);
	atomic_long_add(count, &_totalram_pages);
	setup_per_zone_lowmem_reserve();
}

void free_reserved_page(page *p)
{
	ClearPageReserved(p);
	set_page_count(p, 1);
	__free_pages(p, 0);
	adjust_managed_page_count(p, 1);
}

unsigned long free_reserved_area(void *start, void *end, int poison, const char *s)
{
	unsigned long pages = 0;
	unsigned long pos = PAGE_ALIGN(reinterpret_cast<unsigned long>(start));
	unsigned long last = reinterpret_cast<unsigned long>(end) & ~(PAGE_SIZE - 1);

	for (; pos < last; pos += PAGE_SIZE, pages++) {
		void *direct = reinterpret_cast<void *>(pos);
		if (static_cast<unsigned int>(poison) <= 0xff)
			memset(direct, poison, PAGE_SIZE);
		free_reserved_page(virt_to_page(direct));
	}
	if (pages && s)
		pr_info("Freeing %s memory: %ldK\n", s, pages << (PAGE_SHIFT - 10));
	return pages;
}

// ---- Removal from the free lists ----

static unsigned int expand(zone *z, page *p, int low, int high, int migratetype)
{
	unsigned int size = 1u << high, nr_added = 0;

	while (high > low) {
		high--;
		size >>= 1;
		set_buddy_order(&p[size], high);
		__add_to_free_list(&p[size], z, high, migratetype, false);
		nr_added += size;
	}
	return nr_added;
}

static void page_del_and_expand(zone *z, page *p, int low, int high, int migratetype)
{
	int nr_pages = 1 << high;

	__del_page_from_free_list(p, z, high);
	nr_pages -= expand(z, p, low, high, migratetype);
	account_freepages(z, -nr_pages, migratetype);
}

page *__rmqueue_smallest(zone *z, unsigned int order, int migratetype)
{
	for (unsigned int current_order = order; current_order < NR_PAGE_ORDERS; current_order++) {
		page *p = get_page_from_free_area(&z->free_area[current_order], migratetype);
		if (!p)
			continue;
		page_del_and_expand(z, p, order, current_order, migratetype);
		return p;
	}
	return nullptr;
}

int find_suitable_fallback(free_area *area, unsigned int order, int migratetype, bool claimable)
{
	if (claimable && order < 5 && migratetype != MIGRATE_UNMOVABLE &&
	    migratetype != MIGRATE_RECLAIMABLE && !page_group_by_mobility_disabled)
		return -2;
	if (area->nr_free == 0 || migratetype >= MIGRATE_PCPTYPES)
		return -1;
	for (int fallback : fallbacks[migratetype])
		if (!free_area_empty(area, fallback))
			return fallback;
	return -1;
}

static bool boost_watermark(zone *z)
{
	if (!watermark_boost_factor || zone_managed_pages(z) < pageblock_nr_pages * MIGRATE_TYPES)
		return false;
	unsigned long high = z->_watermark[WMARK_HIGH];
	unsigned long max_boost = (high / 10000) * watermark_boost_factor +
				  ((high % 10000) * watermark_boost_factor) / 10000;
	if (!max_boost)
		return false;
	max_boost = max(pageblock_nr_pages, max_boost);
	z->watermark_boost = min(z->watermark_boost + pageblock_nr_pages, max_boost);
	return true;
}

static bool page_has_movable_ops(const page *p)
{
	unsigned int type = p->page_type >> 24;
	return !PageHead(p) && !PageTail(p) && (type == PGTY_offline || type == PGTY_zsmalloc) &&
	       PageFlag(p, PG_uptodate);
}

page *try_to_claim_block(zone *z, page *p, int current_order, int order, int start_type,
			 int block_type, unsigned int alloc_flags)
{
	if (current_order >= static_cast<int>(pageblock_order)) {
		del_page_from_free_list(p, z, current_order, block_type);
		change_pageblock_range(p, current_order, start_type);
		unsigned int nr_added = expand(z, p, order, current_order, start_type);
		account_freepages(z, nr_added, start_type);
		return p;
	}

	if (boost_watermark(z) && (alloc_flags & ALLOC_KSWAPD))
		zone_set_flag(z, ZONE_BOOSTED_WATERMARK);

	unsigned long start_pfn;
	if (!pageblock_in_zone(z, page_to_pfn(p), &start_pfn))
		return nullptr;

	unsigned long free_pages = 0, movable_pages = 0;
	for (unsigned long pfn = start_pfn; pfn < start_pfn + pageblock_nr_pages;) {
		page *q = pfn_to_page_inline(pfn);
		if (PageBuddy(q)) {
			unsigned long nr = 1ul << buddy_order(q);
			free_pages += nr;
			pfn += nr;
			continue;
		}
		if (PageFlag(q, PG_lru) || page_has_movable_ops(q))
			movable_pages++;
		pfn++;
	}

	unsigned long alike_pages;
	if (start_type == MIGRATE_MOVABLE)
		alike_pages = movable_pages;
	else if (block_type == MIGRATE_MOVABLE)
		alike_pages = pageblock_nr_pages - (free_pages + movable_pages);
	else
		alike_pages = 0;

	if (free_pages + alike_pages >= pageblock_nr_pages / 2 || page_group_by_mobility_disabled) {
		__move_freepages_block(z, start_pfn, block_type, start_type);
		set_pageblock_migratetype(pfn_to_page_inline(start_pfn), start_type);
		return __rmqueue_smallest(z, order, start_type);
	}
	return nullptr;
}

static page *__rmqueue_claim(zone *z, int order, int start_mt, unsigned int alloc_flags)
{
	for (int current_order = MAX_PAGE_ORDER; current_order >= order; current_order--) {
		free_area *area = &z->free_area[current_order];
		int fallback_mt = find_suitable_fallback(area, current_order, start_mt, true);
		if (fallback_mt == -1)
			continue;
		if (fallback_mt == -2)
			break;
		page *p = get_page_from_free_area(area, fallback_mt);
		p = try_to_claim_block(z, p, current_order, order, start_mt, fallback_mt, alloc_flags);
		if (p)
			return p;
	}
	return nullptr;
}

static page *__rmqueue_steal(zone *z, int order, int start_mt)
{
	for (int current_order = order; current_order < static_cast<int>(NR_PAGE_ORDERS); current_order++) {
		free_area *area = &z->free_area[current_order];
		int fallback_mt = find_suitable_fallback(area, current_order, start_mt, false);
		if (fallback_mt == -1)
			continue;
		page *p = get_page_from_free_area(area, fallback_mt);
		page_del_and_expand(z, p, order, current_order, fallback_mt);
		return p;
	}
	return nullptr;
}

page *__rmqueue(zone *z, unsigned int order, int migratetype, unsigned int alloc_flags,
		rmqueue_mode *mode)
{
	page *p;

	switch (*mode) {
	case RMQUEUE_NORMAL:
		p = __rmqueue_smallest(z, order, migratetype);
		if (p)
			return p;
		[[fallthrough]];
	case RMQUEUE_CLAIM:
		p = __rmqueue_claim(z, order, migratetype, alloc_flags);
		if (p) {
			*mode = RMQUEUE_NORMAL;
			return p;
		}
		[[fallthrough]];
	case RMQUEUE_STEAL:
		p = __rmqueue_steal(z, order, migratetype);
		if (p) {
			*mode = RMQUEUE_STEAL;
			return p;
		}
	}
	return nullptr;
}

static bool check_new_page(page *p)
{
	const char *reason = page_bad_reason(p, PAGE_FLAGS_CHECK_AT_PREP);

	if (!reason)
		return false;
	bad_page(p, reason);
	return true;
}

static noinline bool check_new_block(page *p, unsigned int order)
{
	for (unsigned long i = 0; i < (1ul << order); i++)
		if (check_new_page(p + i))
			return true;
	return false;
}

static __always_inline bool check_new_pages(page *p, unsigned int order)
{
	return unlikely(page_checks_enabled) && check_new_block(p, order);
}

static int rmqueue_bulk(zone *z, unsigned int order, unsigned long count, list_head *list,
			int migratetype, unsigned int alloc_flags)
{
	rmqueue_mode mode = RMQUEUE_NORMAL;
	unsigned long flags;
	unsigned long i;

	if (alloc_flags & ALLOC_TRYLOCK) {
		local_irq_save(flags);
		if (!spin_trylock(&z->lock)) {
			local_irq_restore(flags);
			return 0;
		}
	} else {
		spin_lock_irqsave(&z->lock, flags);
	}
	for (i = 0; i < count; i++) {
		page *p = __rmqueue(z, order, migratetype, alloc_flags, &mode);
		if (!p)
			break;
		list_add_tail(&p->lru, list);
	}
	spin_unlock_irqrestore(&z->lock, flags);
	return i;
}

static int nr_pcp_alloc(per_cpu_pages *pcp, zone *z, int order)
{
	int high = clamp(pcp->high, pcp->high_min, pcp->high_max);
	int base_batch = READ_ONCE(pcp->batch);
	int batch;

	pcp->high = high;
	if (high < base_batch)
		return 1;
	batch = order ? base_batch : base_batch << pcp->alloc_factor;
	if (pcp->high_min != pcp->high_max && !zone_test_flag(z, ZONE_BELOW_HIGH))
		pcp->high = min(high + batch, pcp->high_max);
	if (!order) {
		int max_nr_alloc = max(high - pcp->count - base_batch, base_batch);
		if (batch <= max_nr_alloc && pcp->alloc_factor < 5)
			pcp->alloc_factor++;
		batch = min(batch, max_nr_alloc);
	}
	if (batch > 1)
		batch = max(batch >> order, 2);
	return batch;
}

static noinline void pcp_refill(zone *z, unsigned int order, int migratetype,
				unsigned int alloc_flags, per_cpu_pages *pcp, list_head *list)
{
	int batch = nr_pcp_alloc(pcp, z, order);
	int alloced = rmqueue_bulk(z, order, batch, list, migratetype, alloc_flags);

	pcp->count += alloced << order;
}

static __always_inline page *__rmqueue_pcplist(zone *z, unsigned int order, int migratetype,
					       unsigned int alloc_flags, per_cpu_pages *pcp,
					       list_head *list)
{
	page *p;

	do {
		if (unlikely(list_empty(list))) {
			pcp_refill(z, order, migratetype, alloc_flags, pcp, list);
			if (list_empty(list))
				return nullptr;
		}
		p = list_first_entry(list, page, lru);
		list_del(&p->lru);
		pcp->count -= 1 << order;
	} while (check_new_pages(p, order));
	return p;
}

static __always_inline page *rmqueue_pcplist(zone *z, unsigned int order, int migratetype,
					     unsigned int alloc_flags)
{
	per_cpu_pages *pcp = pcp_spin_trylock(z);

	if (!pcp)
		return nullptr;
	pcp->free_count >>= 1;
	page *p = __rmqueue_pcplist(z, order, migratetype, alloc_flags, pcp,
				    &pcp->lists[order_to_pindex(migratetype, order)]);
	pcp_spin_unlock(pcp);
	return p;
}

static noinline page *rmqueue_buddy(zone *z, unsigned int order, unsigned int alloc_flags,
				    int migratetype)
{
	unsigned long flags;
	page *p;

	do {
		p = nullptr;
		if (alloc_flags & ALLOC_TRYLOCK) {
			local_irq_save(flags);
			if (!spin_trylock(&z->lock)) {
				local_irq_restore(flags);
				return nullptr;
			}
		} else {
			spin_lock_irqsave(&z->lock, flags);
		}
		if (alloc_flags & ALLOC_HIGHATOMIC)
			p = __rmqueue_smallest(z, order, MIGRATE_HIGHATOMIC);
		if (!p) {
			rmqueue_mode mode = RMQUEUE_NORMAL;
			p = __rmqueue(z, order, migratetype, alloc_flags, &mode);
			if (!p && (alloc_flags & (ALLOC_OOM | ALLOC_NON_BLOCK)))
				p = __rmqueue_smallest(z, order, MIGRATE_HIGHATOMIC);
		}
		spin_unlock_irqrestore(&z->lock, flags);
	} while (p && check_new_pages(p, order));
	return p;
}

static __always_inline page *rmqueue(zone *z, unsigned int order, gfp_t gfp,
				     unsigned int alloc_flags, int migratetype)
{
	page *p = nullptr;

	if (likely(order <= PAGE_ALLOC_COSTLY_ORDER))
		p = rmqueue_pcplist(z, order, migratetype, alloc_flags);
	if (unlikely(!p))
		p = rmqueue_buddy(z, order, alloc_flags, migratetype);
	if (p)	// the block's zone number is z's, and cheaper to read
		__count_vm_events(static_cast<vm_event_item>(PGALLOC_DMA + page_zonenum(p)), 1l << order);
	// A plain read first: the atomic clear is only needed once a boost happened.
	if ((alloc_flags & ALLOC_KSWAPD) && unlikely(zone_test_flag(z, ZONE_BOOSTED_WATERMARK)) &&
	    zone_test_and_clear_flag(z, ZONE_BOOSTED_WATERMARK))
		wakeup_kswapd(z, 0, 0, zone_idx(z));
	return p;
}

// ---- HighAtomic reserves ----

static noinline void reserve_highatomic_pageblock(page *p, int order, zone *z)
{
	unsigned long managed = zone_managed_pages(z);
	unsigned long flags;

	if (managed < 100 * pageblock_nr_pages)
		return;
	unsigned long max_managed = ((managed / 100) + pageblock_nr_pages - 1) & ~(pageblock_nr_pages - 1);
	if (z->nr_reserved_highatomic >= max_managed)
		return;
	spin_lock_irqsave(&z->lock, flags);
	if (z->nr_reserved_highatomic < max_managed) {
		int mt = get_pageblock_migratetype(p);
		if (migratetype_is_mergeable(mt)) {
			if (order < static_cast<int>(pageblock_order)) {
				if (move_freepages_block(z, p, mt, MIGRATE_HIGHATOMIC) != -1)
					z->nr_reserved_highatomic += pageblock_nr_pages;
			} else {
				change_pageblock_range(p, order, MIGRATE_HIGHATOMIC);
				z->nr_reserved_highatomic += 1ul << order;
			}
		}
	}
	spin_unlock_irqrestore(&z->lock, flags);
}

bool unreserve_highatomic_pageblock(const alloc_context *ac, bool force)
{
	for (zoneref *zr = __next_zones_zonelist(ac->preferred_zoneref, ac->highest_zoneidx, nullptr);
	     zr->zone_; zr = __next_zones_zonelist(zr + 1, ac->highest_zoneidx, nullptr)) {
		zone *z = zr->zone_;
		unsigned long flags;

		if (!force && z->nr_reserved_highatomic <= pageblock_nr_pages)
			continue;
		spin_lock_irqsave(&z->lock, flags);
		for (unsigned int order = 0; order < NR_PAGE_ORDERS; order++) {
			page *p = get_page_from_free_area(&z->free_area[order], MIGRATE_HIGHATOMIC);
			if (!p)
				continue;
			unsigned long size = max(pageblock_nr_pages, 1ul << order);
			if (WARN_ON_ONCE(size > z->nr_reserved_highatomic))
				size = z->nr_reserved_highatomic;
			z->nr_reserved_highatomic -= size;
			int ret;
			if (order < pageblock_order) {
				ret = move_freepages_block(z, p, MIGRATE_HIGHATOMIC, ac->migratetype);
				WARN_ON_ONCE(ret == -1);
			} else {
				move_to_free_list(p, z, order, MIGRATE_HIGHATOMIC, ac->migratetype);
				change_pageblock_range(p, order, ac->migratetype);
				ret = 1;
			}
			if (ret > 0) {
				spin_unlock_irqrestore(&z->lock, flags);
				return true;
			}
		}
		spin_unlock_irqrestore(&z->lock, flags);
	}
	return false;
}

int __isolate_free_page(page *p, unsigned int order)
{
	zone *z = page_zone(p);
	int mt = get_pageblock_migratetype(p);
	long free = zone_page_state(z, NR_FREE_PAGES) - atomic_long_read(&z->nr_free_highatomic);

	if (free <= static_cast<long>(min_wmark_pages(z) + (1ul << order) + z->lowmem_reserve[0]))
		return 0;
	del_page_from_free_list(p, z, order, mt);
	if (order >= pageblock_order - 1) {
		page *end = p + (1ul << order);
		for (; p < end; p += pageblock_nr_pages) {
			int bmt = get_pageblock_migratetype(p);
			if (bmt < MIGRATE_PCPTYPES)
				move_freepages_block(z, p, bmt, MIGRATE_MOVABLE);
		}
	}
	return 1 << order;
}

// ---- Watermarks and the zone walk ----

bool __zone_watermark_ok(zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
			 unsigned int alloc_flags, long free_pages)
{
	long min = mark;

	free_pages -= (1l << order) - 1;
	if (alloc_flags & ALLOC_RESERVES) {
		if (alloc_flags & ALLOC_MIN_RESERVE) {
			min -= min / 2;
			if (alloc_flags & ALLOC_NON_BLOCK)
				min -= min / 4;
		}
		if (alloc_flags & ALLOC_OOM)
			min -= min / 2;
	} else {
		free_pages -= atomic_long_read(&z->nr_free_highatomic);
	}
	if (free_pages <= min + z->lowmem_reserve[highest_zoneidx])
		return false;
	if (!order)
		return true;
	for (unsigned int o = order; o < NR_PAGE_ORDERS; o++) {
		free_area *area = &z->free_area[o];
		if (!area->nr_free)
			continue;
		for (int mt = 0; mt < MIGRATE_PCPTYPES; mt++)
			if (!free_area_empty(area, mt))
				return true;
		if ((alloc_flags & (ALLOC_HIGHATOMIC | ALLOC_OOM)) &&
		    !free_area_empty(area, MIGRATE_HIGHATOMIC))
			return true;
	}
	return false;
}

bool zone_watermark_ok(zone *z, unsigned int order, unsigned long mark, int highest_zoneidx,
		       unsigned int alloc_flags)
{
	return __zone_watermark_ok(z, order, mark, highest_zoneidx, alloc_flags,
				   zone_page_state(z, NR_FREE_PAGES));
}

static noinline bool zone_watermark_slow(zone *z, unsigned int order, unsigned long mark,
					 int highest_zoneidx, unsigned int alloc_flags, long free_pages)
{
	if (__zone_watermark_ok(z, order, mark, highest_zoneidx, alloc_flags, free_pages))
		return true;
	if (!order && (alloc_flags & ALLOC_MIN_RESERVE) && z->watermark_boost &&
	    (alloc_flags & ALLOC_WMARK_MASK) == WMARK_MIN)
		return __zone_watermark_ok(z, order, z->_watermark[WMARK_MIN], highest_zoneidx,
					   alloc_flags, free_pages);
	return false;
}

static __always_inline bool zone_watermark_fast(zone *z, unsigned int order, unsigned long mark,
						int highest_zoneidx, unsigned int alloc_flags,
						gfp_t gfp)
{
	long free_pages = zone_page_state(z, NR_FREE_PAGES);

	if (!order) {
		long usable = free_pages;
		if (!(alloc_flags & ALLOC_RESERVES))
			usable -= min(free_pages, atomic_long_read(&z->nr_free_highatomic));
		if (usable > static_cast<long>(mark) + z->lowmem_reserve[highest_zoneidx])
			return true;
	}
	return zone_watermark_slow(z, order, mark, highest_zoneidx, alloc_flags, free_pages);
}

void prep_compound_page(page *p, unsigned int order)
{
	unsigned long nr_pages = 1ul << order;

	SetPageFlag(p, PG_head);
	for (unsigned long i = 1; i < nr_pages; i++) {
		p[i].mapping = reinterpret_cast<address_space *>(TAIL_MAPPING);
		p[i].compound_head = reinterpret_cast<unsigned long>(p) + 1;
		p[i].private_ = 0;
	}
	WARN_ON_ONCE(order == 0);
	p[1].flags = (p[1].flags & ~0xfful) | order;
	p[1].memcg_data = nr_pages;			// the folio's page count
	*page_word(p + 1, 3) = static_cast<unsigned long>(-1);	// large map count
	*page_word(p + 1, 4) = 0;			// pages mapped
	if (order >= 2) {
		INIT_LIST_HEAD(folio_deferred_list(p + 2));
		*page_word(p + 2, 5) = static_cast<unsigned long>(-1);	// entire map count
		*page_word(p + 2, 6) = 0;				// pin count
	}
}

static __always_inline void prepare_new_block(page *p, unsigned int order, gfp_t gfp)
{
	p->private_ = 0;
	if (((gfp & __GFP_ZERO) || init_on_alloc) && !init_on_free)
		clear_block(p, order);
}

void post_alloc_hook(page *p, unsigned int order, gfp_t gfp)
{
	prepare_new_block(p, order, gfp);
}

static __always_inline void prep_new_page(page *p, unsigned int order, gfp_t gfp,
					  unsigned int alloc_flags)
{
	prepare_new_block(p, order, gfp);
	if (order && (gfp & __GFP_COMP))
		prep_compound_page(p, order);
	// The reserve mark: the page came from memory below the watermarks.
	p->compound_head = (alloc_flags & ALLOC_NO_WATERMARKS) ? 2 : 0;
}

// One zone of the walk: the watermark tests, then a block from the zone.
static __always_inline page *try_zone(zone *z, gfp_t gfp, unsigned int order, int alloc_flags,
				      const alloc_context *ac)
{
	if (!zone_test_flag(z, ZONE_BELOW_HIGH)) {
		if (zone_watermark_fast(z, order, high_wmark_pages(z), ac->highest_zoneidx,
					alloc_flags, gfp))
			goto try_this_zone;
		zone_set_flag(z, ZONE_BELOW_HIGH);
	}
	{
		unsigned long mark = wmark_pages(z, static_cast<zone_watermarks>(alloc_flags & ALLOC_WMARK_MASK));
		if (!zone_watermark_fast(z, order, mark, ac->highest_zoneidx, alloc_flags, gfp) &&
		    !(alloc_flags & ALLOC_NO_WATERMARKS))
			return nullptr;
	}
try_this_zone:
	page *p = rmqueue(z, order, gfp, alloc_flags, ac->migratetype);
	if (p) {
		prep_new_page(p, order, gfp, alloc_flags);
		if ((alloc_flags & ALLOC_HIGHATOMIC) && order)
			reserve_highatomic_pageblock(p, order, z);
	}
	return p;
}

// The walk over the usable zones from zr on.
static noinline page *zone_walk(zoneref *zr, gfp_t gfp, unsigned int order, int alloc_flags,
				const alloc_context *ac)
{
	for (zr = next_zones_zonelist(zr, ac->highest_zoneidx, nullptr); zr->zone_;
	     zr = next_zones_zonelist(zr + 1, ac->highest_zoneidx, nullptr)) {
		if (page *p = try_zone(zr->zone_, gfp, order, alloc_flags, ac))
			return p;
	}
	return nullptr;
}

page *get_page_from_freelist(gfp_t gfp, unsigned int order, int alloc_flags, const alloc_context *ac)
{
	return zone_walk(ac->preferred_zoneref, gfp, order, alloc_flags, ac);
}

static void prepare_alloc_pages(gfp_t gfp, unsigned int order, const void *nodemask,
				alloc_context *ac)
{
	ac->highest_zoneidx = gfp_zone(gfp);
	ac->zonelist_ = &contig_page_data.node_zonelists[0];
	ac->nodemask = nodemask;
	ac->migratetype = gfp_migratetype(gfp);
	ac->spread_dirty_pages = gfp & __GFP_WRITE;
	ac->preferred_zoneref = next_zones_zonelist(ac->zonelist_->_zonerefs, ac->highest_zoneidx,
						    nodemask);
}

// ---- The slow path ----

unsigned int gfp_to_alloc_flags(gfp_t gfp, unsigned int order)
{
	unsigned int alloc_flags = ALLOC_WMARK_MIN | ALLOC_CPUSET;

	alloc_flags |= gfp & (__GFP_HIGH | __GFP_KSWAPD_RECLAIM);
	if (!(gfp & __GFP_DIRECT_RECLAIM)) {
		if (!(gfp & __GFP_NOMEMALLOC)) {
			alloc_flags |= ALLOC_NON_BLOCK;
			if (order > 0 && (alloc_flags & ALLOC_MIN_RESERVE))
				alloc_flags |= ALLOC_HIGHATOMIC;
		}
		if (alloc_flags & ALLOC_MIN_RESERVE)
			alloc_flags &= ~ALLOC_CPUSET;
	}
	return alloc_flags;
}

static unsigned int __gfp_pfmemalloc_flags(gfp_t gfp)
{
	if (gfp & __GFP_NOMEMALLOC)
		return 0;
	if (gfp & __GFP_MEMALLOC)
		return ALLOC_NO_WATERMARKS;
	if (in_task() && (get_current()->flags & TASK_MEMALLOC))
		return ALLOC_NO_WATERMARKS;
	return 0;
}

bool gfp_pfmemalloc_allowed(gfp_t gfp)
{
	return __gfp_pfmemalloc_flags(gfp);
}

static void wake_all_kswapds(unsigned int order, gfp_t gfp, const alloc_context *ac)
{
	int reclaim_order = defrag_mode ? pageblock_order : order;

	for (zoneref *zr = __next_zones_zonelist(ac->preferred_zoneref, ac->highest_zoneidx, nullptr);
	     zr->zone_; zr = __next_zones_zonelist(zr + 1, ac->highest_zoneidx, nullptr)) {
		if (managed_zone(zr->zone_)) {
			wakeup_kswapd(zr->zone_, gfp, reclaim_order, ac->highest_zoneidx);
			break;	// one node
		}
	}
}

void warn_alloc(gfp_t gfp, const void *nodemask, const char *fmt, ...)
{
	static unsigned long last;
	static bool printed;

	if (gfp & __GFP_NOWARN)
		return;
	if (printed && static_cast<long>(jiffies - last) < 1000)
		return;
	printed = true;
	last = jiffies;

	va_list args;
	va_start(args, fmt);
	va_format_args vaf = { fmt, &args };
	pr_warn("%s: %pV, mode:%#x(%pGg), nodemask=(null)", get_current()->comm, &vaf, gfp, &gfp);
	va_end(args);
	pr_cont(",cpuset=/,mems_allowed=0\n");
	dump_stack();
	__show_mem(0, nodemask, gfp_zone(gfp));
}

static page *__alloc_pages_direct_compact(gfp_t gfp, unsigned int order, unsigned int alloc_flags,
					  const alloc_context *ac, compact_priority prio,
					  compact_result *result)
{
	page *p = nullptr;

	if (!order)
		return nullptr;
	task_struct *t = get_current();
	unsigned int noreclaim = t->flags & TASK_MEMALLOC;
	t->flags |= TASK_MEMALLOC;
	*result = try_to_compact_pages(gfp, order, alloc_flags, ac, prio, &p);
	t->flags = (t->flags & ~TASK_MEMALLOC) | noreclaim;
	if (p)
		*result = COMPACT_SUCCESS;
	if (*result == COMPACT_SKIPPED)
		return nullptr;
	count_vm_event(COMPACTSTALL);
	if (p)
		prep_new_page(p, order, gfp, alloc_flags);
	else
		p = get_page_from_freelist(gfp, order, alloc_flags, ac);
	if (p) {
		zone *z = page_zone(p);
		z->compact_blockskip_flush = false;
		compaction_defer_reset(z, order, true);
		count_vm_event(COMPACTSUCCESS);
		return p;
	}
	count_vm_event(COMPACTFAIL);
	cond_resched();
	return nullptr;
}

static page *__alloc_pages_direct_reclaim(gfp_t gfp, unsigned int order, unsigned int alloc_flags,
					  const alloc_context *ac, unsigned long *did_some_progress)
{
	cond_resched();
	task_struct *t = get_current();
	unsigned int noreclaim = t->flags & TASK_MEMALLOC;
	t->flags |= TASK_MEMALLOC;
	*did_some_progress = try_to_free_pages(ac->zonelist_, order, gfp, ac->nodemask);
	t->flags = (t->flags & ~TASK_MEMALLOC) | noreclaim;
	cond_resched();
	if (!*did_some_progress)
		return nullptr;

	bool drained = false;
retry:
	page *p = get_page_from_freelist(gfp, order, alloc_flags, ac);
	if (!p && !drained) {
		unreserve_highatomic_pageblock(ac, false);
		drain_all_pages(nullptr);
		drained = true;
		goto retry;
	}
	return p;
}

static bool should_reclaim_retry(gfp_t gfp, unsigned int order, const alloc_context *ac,
				 unsigned int alloc_flags, bool did_some_progress, int *no_progress_loops)
{
	bool ret = false;

	if (did_some_progress && order <= PAGE_ALLOC_COSTLY_ORDER)
		*no_progress_loops = 0;
	else
		(*no_progress_loops)++;
	if (*no_progress_loops > 16)
		goto out;

	for (zoneref *zr = __next_zones_zonelist(ac->preferred_zoneref, ac->highest_zoneidx, nullptr);
	     zr->zone_; zr = __next_zones_zonelist(zr + 1, ac->highest_zoneidx, nullptr)) {
		zone *z = zr->zone_;
		unsigned long available = zone_reclaimable_pages(z) +
					  zone_page_state_snapshot(z, NR_FREE_PAGES);
		if (__zone_watermark_ok(z, order, min_wmark_pages(z), ac->highest_zoneidx, alloc_flags,
					available)) {
			ret = true;
			break;
		}
	}
	if (get_current()->flags & TASK_WQ_WORKER)
		cond_resched();	// no timed sleep yet: yielding is the closest
	else
		cond_resched();
out:
	if (!ret && unreserve_highatomic_pageblock(ac, true))
		ret = true;
	return ret;
}

static bool should_compact_retry(const alloc_context *ac, int order, unsigned int alloc_flags,
				 compact_result result, compact_priority *prio, int *retries)
{
	if (!order)
		return false;
	if (result == COMPACT_SKIPPED)
		return compaction_zonelist_suitable(ac, order, alloc_flags);
	if (result == COMPACT_SUCCESS) {
		int max_retries = order > static_cast<int>(PAGE_ALLOC_COSTLY_ORDER) ? 4 : 16;
		if (++(*retries) <= max_retries)
			return true;
	}
	compact_priority min_priority = order > static_cast<int>(PAGE_ALLOC_COSTLY_ORDER)
						? MIN_COMPACT_COSTLY_PRIORITY
						: MIN_COMPACT_PRIORITY;
	if (*prio > min_priority) {
		*prio = static_cast<compact_priority>(*prio - 1);
		*retries = 0;
		return true;
	}
	return false;
}

static page *__alloc_pages_may_oom(gfp_t gfp, unsigned int order, const alloc_context *ac,
				   unsigned long *did_some_progress)
{
	*did_some_progress = 0;
	if (!mutex_trylock(&oom_lock)) {
		*did_some_progress = 1;
		cond_resched();
		return nullptr;
	}
	page *p = get_page_from_freelist((gfp | __GFP_HARDWALL) & ~__GFP_DIRECT_RECLAIM, order,
					 ALLOC_WMARK_HIGH | ALLOC_CPUSET, ac);
	if (p)
		goto out;
	if ((get_current()->flags & TASK_DUMPCORE) || order > PAGE_ALLOC_COSTLY_ORDER ||
	    (gfp & (__GFP_RETRY_MAYFAIL | __GFP_THISNODE)) || ac->highest_zoneidx < ZONE_NORMAL)
		goto out;
	{
		oom_control oc = { ac->zonelist_, ac->nodemask, nullptr, gfp, static_cast<int>(order) };
		if (out_of_memory(&oc) || (gfp & __GFP_NOFAIL)) {
			*did_some_progress = 1;
			if (gfp & __GFP_NOFAIL) {
				WARN_ONCE(!(gfp & __GFP_NOWARN), "%s", "");
				p = get_page_from_freelist(gfp, order, ALLOC_NO_WATERMARKS | ALLOC_CPUSET, ac);
				if (!p)
					p = get_page_from_freelist(gfp, order, ALLOC_NO_WATERMARKS, ac);
			}
		}
	}
out:
	mutex_unlock(&oom_lock);
	return p;
}

static noinline page *__alloc_pages_slowpath(gfp_t gfp, unsigned int order, alloc_context *ac)
{
	bool can_direct_reclaim = gfp & __GFP_DIRECT_RECLAIM;
	bool can_compact = (gfp & (__GFP_DIRECT_RECLAIM | __GFP_IO)) == (__GFP_DIRECT_RECLAIM | __GFP_IO);
	bool costly_order = order > PAGE_ALLOC_COSTLY_ORDER;
	page *p = nullptr;
	unsigned int alloc_flags;
	unsigned long did_some_progress;
	compact_priority compact_priority;
	compact_result compact_result;
	int compaction_retries, no_progress_loops;

	if (gfp & __GFP_NOFAIL) {
		WARN_ON_ONCE(order > 1);
		WARN_ON_ONCE(!can_direct_reclaim);
		WARN_ON_ONCE(get_current()->flags & TASK_MEMALLOC);
	}

	// One node and no placement policies: the allowed nodes never change, so the
	// slow path never needs to start over.
	compaction_retries = 0;
	no_progress_loops = 0;
	compact_result = COMPACT_SKIPPED;
	compact_priority = DEF_COMPACT_PRIORITY;

	alloc_flags = gfp_to_alloc_flags(gfp, order);
	ac->preferred_zoneref = __next_zones_zonelist(ac->zonelist_->_zonerefs, ac->highest_zoneidx,
						      ac->nodemask);
	if (!ac->preferred_zoneref->zone_)
		goto nopage;

	if (alloc_flags & ALLOC_KSWAPD)
		wake_all_kswapds(order, gfp, ac);
	p = get_page_from_freelist(gfp, order, alloc_flags, ac);
	if (p)
		goto got_pg;

	if (can_direct_reclaim && can_compact &&
	    (costly_order || (order > 0 && ac->migratetype != MIGRATE_MOVABLE)) &&
	    !__gfp_pfmemalloc_flags(gfp)) {
		p = __alloc_pages_direct_compact(gfp, order, alloc_flags, ac, INIT_COMPACT_PRIORITY,
						 &compact_result);
		if (p)
			goto got_pg;
		if (costly_order && (gfp & __GFP_NORETRY)) {
			if (compact_result == COMPACT_SKIPPED || compact_result == COMPACT_DEFERRED ||
			    (gfp & __GFP_THISNODE))
				goto nopage;
			compact_priority = INIT_COMPACT_PRIORITY;
		}
	}

retry:
	if (alloc_flags & ALLOC_KSWAPD)
		wake_all_kswapds(order, gfp, ac);
	{
		unsigned int reserve_flags = __gfp_pfmemalloc_flags(gfp);
		if (reserve_flags)
			alloc_flags = reserve_flags | (alloc_flags & ALLOC_KSWAPD);
		if (!(alloc_flags & ALLOC_CPUSET) || reserve_flags) {
			ac->nodemask = nullptr;
			ac->preferred_zoneref = __next_zones_zonelist(ac->zonelist_->_zonerefs,
								      ac->highest_zoneidx, nullptr);
		}
	}
	p = get_page_from_freelist(gfp, order, alloc_flags, ac);
	if (p)
		goto got_pg;
	if (!can_direct_reclaim || (get_current()->flags & TASK_MEMALLOC))
		goto nopage;

	p = __alloc_pages_direct_reclaim(gfp, order, alloc_flags, ac, &did_some_progress);
	if (p)
		goto got_pg;
	p = __alloc_pages_direct_compact(gfp, order, alloc_flags, ac, compact_priority, &compact_result);
	if (p)
		goto got_pg;

	if (gfp & __GFP_NORETRY)
		goto nopage;
	if (costly_order && (gfp & (__GFP_IO | __GFP_RETRY_MAYFAIL)) != (__GFP_IO | __GFP_RETRY_MAYFAIL))
		goto nopage;

	if (should_reclaim_retry(gfp, order, ac, alloc_flags, did_some_progress > 0, &no_progress_loops))
		goto retry;
	if (did_some_progress > 0 && can_compact &&
	    should_compact_retry(ac, order, alloc_flags, compact_result, &compact_priority,
				 &compaction_retries))
		goto retry;

	p = __alloc_pages_may_oom(gfp, order, ac, &did_some_progress);
	if (p)
		goto got_pg;
	if (did_some_progress) {
		no_progress_loops = 0;
		goto retry;
	}

nopage:
	if ((gfp & __GFP_NOFAIL) && can_direct_reclaim) {
		p = get_page_from_freelist(gfp, order, ALLOC_MIN_RESERVE | ALLOC_CPUSET, ac);
		if (!p)
			p = get_page_from_freelist(gfp, order, ALLOC_MIN_RESERVE, ac);
		if (p)
			goto got_pg;
		cond_resched();
		goto retry;
	}
	warn_alloc(gfp, ac->nodemask, "page allocation failure: order:%u", order);
got_pg:
	return p;
}

// ---- Entry points ----

// The first walk past the preferred zone, then the slow path. The context is
// a copy, so that the caller's never needs to be in memory.
static noinline page *alloc_after_preferred_zone(gfp_t gfp, unsigned int order,
						 const void *nodemask, alloc_context ac)
{
	page *p = nullptr;

	if (ac.preferred_zoneref->zone_)
		p = zone_walk(ac.preferred_zoneref + 1, gfp, order,
			      ALLOC_WMARK_LOW | (gfp & __GFP_KSWAPD_RECLAIM), &ac);
	if (p)
		return p;
	ac.spread_dirty_pages = false;
	ac.nodemask = nodemask;
	return __alloc_pages_slowpath(gfp, order, &ac);
}

// The entry up to the preferred zone, inlined into both entry points so that
// an allocation served by the per-CPU lists is one call deep.
static __always_inline page *alloc_frozen_block(gfp_t gfp, unsigned int order,
						const void *nodemask)
{
	alloc_context ac = {};

	if (unlikely(order > MAX_PAGE_ORDER)) {
		WARN_ON_ONCE(!(gfp & __GFP_NOWARN));
		return nullptr;
	}
	gfp &= gfp_allowed_mask;
	gfp = current_gfp_context(gfp);
	prepare_alloc_pages(gfp, order, nodemask, &ac);

	// The first walk starts at the preferred entry, just chosen for this
	// highest zone; its zone, which serves nearly every request, is tried here.
	zone *z = ac.preferred_zoneref->zone_;
	if (likely(z)) {
		page *p = try_zone(z, gfp, order, ALLOC_WMARK_LOW | (gfp & __GFP_KSWAPD_RECLAIM), &ac);
		if (likely(p))
			return p;
	}
	return alloc_after_preferred_zone(gfp, order, nodemask, ac);
}

page *__alloc_frozen_pages_noprof(gfp_t gfp, unsigned int order, int preferred_nid, const void *nodemask)
{
	return alloc_frozen_block(gfp, order, nodemask);
}

page *__alloc_pages_noprof(gfp_t gfp, unsigned int order, int preferred_nid, const void *nodemask)
{
	page *p = alloc_frozen_block(gfp, order, nodemask);

	if (p)
		set_page_refcounted(p);
	return p;
}

folio *__folio_alloc_noprof(gfp_t gfp, unsigned int order, int preferred_nid, const void *nodemask)
{
	return reinterpret_cast<folio *>(__alloc_pages_noprof(gfp | __GFP_COMP, order, preferred_nid, nodemask));
}

unsigned long get_free_pages_noprof(gfp_t gfp, unsigned int order)
{
	page *p = __alloc_pages_noprof(gfp & ~__GFP_HIGHMEM, order, 0, nullptr);

	return p ? reinterpret_cast<unsigned long>(page_address(p)) : 0;
}

unsigned long get_zeroed_page_noprof(gfp_t gfp)
{
	return get_free_pages_noprof(gfp | __GFP_ZERO, 0);
}

static void *make_alloc_exact(unsigned long addr, unsigned int order, size_t size)
{
	if (!addr)
		return nullptr;
	page *p = virt_to_page(reinterpret_cast<void *>(addr));
	unsigned long nr = PFN_UP(size);
	unsigned long last = 1ul << order;

	split_page(p, order);
	for (unsigned long i = nr; i < last; i++) {
		set_page_count(p + i, 0);
		__free_pages_ok(p + i, 0, FPI_TO_TAIL);
	}
	return reinterpret_cast<void *>(addr);
}

static unsigned int get_order(size_t size)
{
	unsigned int order = 0;

	while ((PAGE_SIZE << order) < size)
		order++;
	return order;
}

void *alloc_pages_exact_noprof(size_t size, gfp_t gfp)
{
	unsigned int order = get_order(size);

	if (WARN_ON_ONCE(gfp & (__GFP_COMP | __GFP_HIGHMEM)))
		gfp &= ~(__GFP_COMP | __GFP_HIGHMEM);
	return make_alloc_exact(get_free_pages_noprof(gfp, order), order, size);
}

void *alloc_pages_exact_nid_noprof(int nid, size_t size, gfp_t gfp)
{
	unsigned int order = get_order(size);

	if (WARN_ON_ONCE(gfp & (__GFP_COMP | __GFP_HIGHMEM)))
		gfp &= ~(__GFP_COMP | __GFP_HIGHMEM);
	if (nid == -1)
		nid = 0;
	if ((gfp & __GFP_THISNODE) && (gfp & __GFP_NOWARN) && nid != 0) {
		pr_warn("%pGg allocation from offline node %d\n", &gfp, nid);
		dump_stack();
	}
	page *p = __alloc_pages_noprof(gfp, order, nid, nullptr);
	return p ? make_alloc_exact(reinterpret_cast<unsigned long>(page_address(p)), order, size) : nullptr;
}

unsigned long alloc_pages_bulk_noprof(gfp_t gfp, int preferred_nid, const void *nodemask,
				      int nr_pages, page **page_array)
{
	int nr_populated = 0;

	while (nr_populated < nr_pages && page_array[nr_populated])
		nr_populated++;
	if (nr_pages <= 0 || nr_pages - nr_populated == 0)
		return nr_populated;
	if (nr_pages - nr_populated == 1)
		goto failed;

	{
		alloc_context ac = {};
		gfp &= gfp_allowed_mask;
		gfp = current_gfp_context(gfp);
		prepare_alloc_pages(gfp, 0, nodemask, &ac);
		unsigned int alloc_flags = ALLOC_WMARK_LOW;
		zone *z = nullptr;
		for (zoneref *zr = ac.preferred_zoneref; zr->zone_;
		     zr = __next_zones_zonelist(zr + 1, ac.highest_zoneidx, nullptr)) {
			unsigned long mark = wmark_pages(zr->zone_, WMARK_LOW) + nr_pages;
			if (zone_watermark_fast(zr->zone_, 0, mark, ac.highest_zoneidx, alloc_flags, gfp)) {
				z = zr->zone_;
				break;
			}
		}
		if (!z)
			goto failed;
		per_cpu_pages *pcp = pcp_spin_trylock(z);
		if (!pcp)
			goto failed;
		list_head *list = &pcp->lists[order_to_pindex(ac.migratetype, 0)];
		int taken = 0;
		while (nr_populated < nr_pages) {
			if (page_array[nr_populated]) {
				nr_populated++;
				continue;
			}
			page *p = __rmqueue_pcplist(z, 0, ac.migratetype, alloc_flags, pcp, list);
			if (!p) {
				if (!taken) {
					pcp_spin_unlock(pcp);
					goto failed;
				}
				break;
			}
			taken++;
			prep_new_page(p, 0, gfp, 0);
			set_page_refcounted(p);
			page_array[nr_populated++] = p;
		}
		pcp_spin_unlock(pcp);
		__count_vm_events(static_cast<vm_event_item>(PGALLOC_DMA + zone_idx(z)), taken);
		return nr_populated;
	}

failed:
	{
		page *p = __alloc_pages_noprof(gfp, 0, preferred_nid, nodemask);
		if (p)
			page_array[nr_populated++] = p;
	}
	return nr_populated;
}

page *alloc_frozen_pages_nolock_noprof(gfp_t gfp, int nid, unsigned int order)
{
	gfp_t alloc_gfp = gfp | __GFP_NOWARN | __GFP_ZERO | __GFP_NOMEMALLOC | __GFP_COMP;
	alloc_context ac = {};

	if (order > PAGE_ALLOC_COSTLY_ORDER)
		return nullptr;
	prepare_alloc_pages(gfp, order, nullptr, &ac);
	return get_page_from_freelist(alloc_gfp, order, ALLOC_TRYLOCK, &ac);
}

page *alloc_pages_nolock_noprof(gfp_t gfp, int nid, unsigned int order)
{
	page *p = alloc_frozen_pages_nolock_noprof(gfp, nid, order);

	if (p)
		set_page_refcounted(p);
	return p;
}

// ---- Draining ----

void drain_pages_zone(unsigned int cpu, zone *z)
{
	per_cpu_pages *pcp = per_cpu_ptr(z->per_cpu_pageset, cpu);
	int count;

	do {
		spin_lock(&pcp->lock);
		count = pcp->count;
		if (count) {
			int to_drain = min(count, pcp->batch * 32);
			free_pcppages_bulk(z, to_drain, pcp, 0);
			count -= to_drain;
		}
		spin_unlock(&pcp->lock);
	} while (count);
}

void drain_local_pages(zone *z)
{
	int cpu = smp_processor_id();

	if (z) {
		drain_pages_zone(cpu, z);
		return;
	}
	for_each_populated_zone(zz)
		drain_pages_zone(cpu, zz);
}

void __drain_all_pages(zone *z, bool force_all_cpus)
{
	if (!mutex_trylock(&pcpu_drain_mutex)) {
		if (!z)
			return;
		mutex_lock(&pcpu_drain_mutex);
	}
	unsigned int cpu;
	for_each_online_cpu(cpu) {
		bool has_pcps = force_all_cpus;
		if (!has_pcps) {
			if (z) {
				has_pcps = per_cpu_ptr(z->per_cpu_pageset, cpu)->count;
			} else {
				for_each_populated_zone(zz)
					if (per_cpu_ptr(zz->per_cpu_pageset, cpu)->count)
						has_pcps = true;
			}
		}
		if (!has_pcps)
			continue;
		if (z) {
			drain_pages_zone(cpu, z);
		} else {
			for_each_populated_zone(zz)
				drain_pages_zone(cpu, zz);
		}
	}
	mutex_unlock(&pcpu_drain_mutex);
}

void drain_all_pages(zone *z)
{
	__drain_all_pages(z, false);
}

int page_alloc_cpu_dead(unsigned int cpu)
{
	for_each_populated_zone(z)
		drain_pages_zone(cpu, z);
	vm_events_fold_cpu(cpu);
	cpu_vm_stats_fold(cpu);
	mutex_lock(&pcp_batch_high_lock);
	for_each_populated_zone(z)
		zone_set_pageset_high_and_batch(z, 0);
	mutex_unlock(&pcp_batch_high_lock);
	return 0;
}

int page_alloc_cpu_online(unsigned int cpu)
{
	mutex_lock(&pcp_batch_high_lock);
	for_each_populated_zone(z)
		zone_set_pageset_high_and_batch(z, 1);
	mutex_unlock(&pcp_batch_high_lock);
	return 0;
}

void page_alloc_init_cpuhp()
{
	int ret = cpuhp_setup_state_nocalls(CPUHP_PAGE_ALLOC, "mm/page_alloc:pcp",
					    page_alloc_cpu_online, page_alloc_cpu_dead);
	WARN_ON(ret < 0);
}

bool decay_pcp_high(zone *z, per_cpu_pages *pcp)
{
	int high_min = READ_ONCE(pcp->high_min), batch = READ_ONCE(pcp->batch);
	bool todo = false;

	if (pcp->high > high_min) {
		pcp->high = max(max(pcp->count - (batch << 5), pcp->high - (pcp->high >> 3)), high_min);
		if (pcp->high > high_min)
			todo = true;
	}
	int to_drain = pcp->count - pcp->high;
	while (to_drain > 0) {
		int n = min(to_drain, batch);
		spin_lock(&pcp->lock);
		free_pcppages_bulk(z, n, pcp, 0);
		spin_unlock(&pcp->lock);
		todo = true;
		to_drain -= n;
	}
	return todo;
}

// ---- Sizes, watermarks and reserves ----

void per_cpu_pages_init(per_cpu_pages *pcp, per_cpu_zonestat *pzstats)
{
	memset(pcp, 0, sizeof(*pcp));
	memset(pzstats, 0, sizeof(*pzstats));
	spin_lock_init(&pcp->lock);
	for (auto &l : pcp->lists)
		INIT_LIST_HEAD(&l);
	pcp->high_min = 0;
	pcp->high_max = 0;
	pcp->batch = 1;
}

void zone_pcp_init(zone *z)
{
	z->per_cpu_pageset = &boot_pageset;
	z->per_cpu_zonestats = &boot_zonestats;
	z->pageset_high_min = 0;
	z->pageset_high_max = 0;
	z->pageset_batch = 1;
}

static int zone_batchsize(zone *z)
{
	int batch = min(zone_managed_pages(z) >> 10, 256ul) / 4;

	if (batch < 1)
		batch = 1;
	batch = (1 << __fls(batch + batch / 2)) - 1;
	return max(1, batch);
}

void __zone_set_pageset_high_and_batch(zone *z, unsigned long high_min, unsigned long high_max,
				       unsigned long batch)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		per_cpu_pages *pcp = per_cpu_ptr(z->per_cpu_pageset, cpu);
		WRITE_ONCE(pcp->batch, static_cast<int>(batch));
		WRITE_ONCE(pcp->high_min, static_cast<int>(high_min));
		WRITE_ONCE(pcp->high_max, static_cast<int>(high_max));
	}
}

void zone_set_pageset_high_and_batch(zone *z, int cpu_online)
{
	// A zone without list sets of its own still points at the start-up set that
	// every zone shares; sizing it would make that set keep pages.
	if (z->per_cpu_pageset == &boot_pageset)
		return;
	int new_batch = zone_batchsize(z);
	int nr_cpus = num_online_cpus() + cpu_online;
	int new_high_min, new_high_max;

	if (!nr_cpus)
		nr_cpus = num_online_cpus();
	if (percpu_pagelist_high_fraction) {
		new_high_min = max(static_cast<int>(zone_managed_pages(z) / percpu_pagelist_high_fraction / nr_cpus),
				   4 * new_batch);
		new_high_max = new_high_min;
	} else {
		new_high_min = max(static_cast<int>(low_wmark_pages(z) / nr_cpus), 4 * new_batch);
		new_high_max = max(static_cast<int>(zone_managed_pages(z) / 8 / nr_cpus), 4 * new_batch);
	}
	if (z->pageset_high_min == new_high_min && z->pageset_high_max == new_high_max &&
	    z->pageset_batch == new_batch)
		return;
	z->pageset_high_min = new_high_min;
	z->pageset_high_max = new_high_max;
	z->pageset_batch = new_batch;
	__zone_set_pageset_high_and_batch(z, new_high_min, new_high_max, new_batch);
}

void setup_zone_pageset(zone *z)
{
	int idx = zone_idx(z);
	unsigned int cpu;

	z->per_cpu_pageset = &zone_pagesets[idx];
	z->per_cpu_zonestats = &zone_zonestats[idx];
	for_each_possible_cpu(cpu)
		per_cpu_pages_init(per_cpu_ptr(z->per_cpu_pageset, cpu),
				   per_cpu_ptr(z->per_cpu_zonestats, cpu));
	zone_set_pageset_high_and_batch(z, 0);
}

void setup_per_cpu_pageset()
{
	for_each_populated_zone(z)
		setup_zone_pageset(z);
	// The node's counter block stays the boot block: one node, in the image.
}

void calculate_totalreserve_pages()
{
	pglist_data *pgdat = &contig_page_data;
	unsigned long reserve_pages = 0;

	pgdat->totalreserve_pages = 0;
	for (int i = 0; i < MAX_NR_ZONES; i++) {
		zone *z = pgdat->node_zones + i;
		long max = 0;
		unsigned long managed = zone_managed_pages(z);

		for (int j = i; j < MAX_NR_ZONES; j++)
			if (z->lowmem_reserve[j] > max)
				max = z->lowmem_reserve[j];
		unsigned long r = max + high_wmark_pages(z);
		if (r > managed)
			r = managed;
		pgdat->totalreserve_pages += r;
		reserve_pages += r;
	}
	totalreserve_pages = reserve_pages;
}

void setup_per_zone_lowmem_reserve()
{
	pglist_data *pgdat = &contig_page_data;

	for (int i = 0; i < MAX_NR_ZONES - 1; i++) {
		zone *z = &pgdat->node_zones[i];
		int ratio = sysctl_lowmem_reserve_ratio[i];
		bool clear = !ratio || !zone_managed_pages(z);
		unsigned long managed_pages = 0;

		for (int j = i + 1; j < MAX_NR_ZONES; j++) {
			managed_pages += zone_managed_pages(&pgdat->node_zones[j]);
			z->lowmem_reserve[j] = clear ? 0 : managed_pages / ratio;
		}
	}
	calculate_totalreserve_pages();
}

void setup_per_zone_wmarks()
{
	unsigned long pages_min = min_free_kbytes >> (PAGE_SHIFT - 10);
	unsigned long lowmem_pages = 0;
	unsigned long flags;

	for_each_zone(z)
		if (!is_highmem(z) && zone_idx(z) != ZONE_MOVABLE)
			lowmem_pages += zone_managed_pages(z);

	spin_lock(&wmark_lock);
	for_each_zone(z) {
		unsigned long managed = zone_managed_pages(z);
		spin_lock_irqsave(&z->lock, flags);
		u64 tmp = lowmem_pages ? static_cast<u64>(pages_min) * managed / lowmem_pages : 0;
		if (is_highmem(z) || zone_idx(z) == ZONE_MOVABLE)
			z->_watermark[WMARK_MIN] = clamp(managed / 1024, 32ul, 128ul);
		else
			z->_watermark[WMARK_MIN] = tmp;
		unsigned long scaled = (managed / 10000) * watermark_scale_factor +
				       ((managed % 10000) * watermark_scale_factor) / 10000;
		unsigned long gap = max(static_cast<unsigned long>(tmp >> 2), scaled);
		z->watermark_boost = 0;
		z->_watermark[WMARK_LOW] = z->_watermark[WMARK_MIN] + gap;
		z->_watermark[WMARK_HIGH] = z->_watermark[WMARK_LOW] + gap;
		z->_watermark[WMARK_PROMO] = z->_watermark[WMARK_HIGH] + gap;
		spin_unlock_irqrestore(&z->lock, flags);
	}
	calculate_totalreserve_pages();
	spin_unlock(&wmark_lock);

	mutex_lock(&pcp_batch_high_lock);
	for_each_zone(z)
		zone_set_pageset_high_and_batch(z, 0);
	mutex_unlock(&pcp_batch_high_lock);
}

unsigned long nr_free_zone_pages(int offset)
{
	unsigned long sum = 0;
	zonelist *zl = &contig_page_data.node_zonelists[0];

	for (zoneref *zr = __next_zones_zonelist(zl->_zonerefs, offset, nullptr); zr->zone_;
	     zr = __next_zones_zonelist(zr + 1, offset, nullptr)) {
		zone *z = zr->zone_;
		unsigned long size = zone_managed_pages(z);
		unsigned long high = high_wmark_pages(z);
		if (size > high)
			sum += size - high;
	}
	return sum;
}

unsigned long nr_free_buffer_pages()
{
	return nr_free_zone_pages(ZONE_NORMAL);
}

void calculate_min_free_kbytes()
{
	unsigned long lowmem_kbytes = nr_free_buffer_pages() * (PAGE_SIZE >> 10);
	int new_min_free_kbytes = int_sqrt(lowmem_kbytes * 16);

	if (new_min_free_kbytes > user_min_free_kbytes)
		min_free_kbytes = clamp(new_min_free_kbytes, 128, 262144);
	else
		pr_warn("min_free_kbytes is not updated to %d because user defined value %d is preferred\n",
			new_min_free_kbytes, user_min_free_kbytes);
}

int init_per_zone_wmark_min()
{
	calculate_min_free_kbytes();
	setup_per_zone_wmarks();
	refresh_zone_stat_thresholds();
	setup_per_zone_lowmem_reserve();
	return 0;
}
postcore_initcall(init_per_zone_wmark_min);

// ---- Settings ----

static constexpr int MIN_PERCPU_PAGELIST_HIGH_FRACTION = 8;

int min_free_kbytes_sysctl_handler(const ctl_table *table, int write, void *buffer, size_t *length,
				   loff_t *ppos)
{
	int rc = proc_dointvec_minmax(table, write, buffer, length, ppos);

	if (rc)
		return rc;
	if (write) {
		user_min_free_kbytes = min_free_kbytes;
		setup_per_zone_wmarks();
	}
	return 0;
}

int watermark_scale_factor_sysctl_handler(const ctl_table *table, int write, void *buffer, size_t *length,
					  loff_t *ppos)
{
	int rc = proc_dointvec_minmax(table, write, buffer, length, ppos);

	if (rc)
		return rc;
	if (write)
		setup_per_zone_wmarks();
	return 0;
}

int percpu_pagelist_high_fraction_sysctl_handler(const ctl_table *table, int write, void *buffer,
						 size_t *length, loff_t *ppos)
{
	if (!write)
		return proc_dointvec_minmax(table, write, buffer, length, ppos);

	mutex_lock(&pcp_batch_high_lock);
	int old = percpu_pagelist_high_fraction;
	int ret = proc_dointvec_minmax(table, write, buffer, length, ppos);
	if (!ret) {
		// Fractions from 1 to 7 would let one CPU's list hold most of a zone.
		if (percpu_pagelist_high_fraction && percpu_pagelist_high_fraction < MIN_PERCPU_PAGELIST_HIGH_FRACTION) {
			percpu_pagelist_high_fraction = old;
			ret = -EINVAL;
		} else if (percpu_pagelist_high_fraction != old) {
			for_each_populated_zone(z)
				zone_set_pageset_high_and_batch(z, 0);
		}
	}
	mutex_unlock(&pcp_batch_high_lock);
	return ret;
}

int lowmem_reserve_ratio_sysctl_handler(const ctl_table *table, int write, void *buffer, size_t *length,
					loff_t *ppos)
{
	// Parse errors are not reported: the reserves follow what the table holds.
	proc_dointvec_minmax(table, write, buffer, length, ppos);
	for (int i = 0; i < MAX_NR_ZONES; i++)
		if (sysctl_lowmem_reserve_ratio[i] < 1)
			sysctl_lowmem_reserve_ratio[i] = 0;
	setup_per_zone_lowmem_reserve();
	return 0;
}

static const ctl_table page_alloc_sysctl_table[] = {
	{ "min_free_kbytes", &min_free_kbytes, sizeof(int), 0644, min_free_kbytes_sysctl_handler, nullptr,
	  SYSCTL_ZERO, nullptr },
	{ "watermark_boost_factor", &watermark_boost_factor, sizeof(int), 0644, proc_dointvec_minmax, nullptr,
	  SYSCTL_ZERO, nullptr },
	{ "watermark_scale_factor", &watermark_scale_factor, sizeof(int), 0644,
	  watermark_scale_factor_sysctl_handler, nullptr, SYSCTL_ONE, SYSCTL_THREE_THOUSAND },
	{ "defrag_mode", &defrag_mode, sizeof(int), 0644, proc_dointvec_minmax, nullptr, SYSCTL_ZERO, SYSCTL_ONE },
	{ "percpu_pagelist_high_fraction", &percpu_pagelist_high_fraction, sizeof(int), 0644,
	  percpu_pagelist_high_fraction_sysctl_handler, nullptr, SYSCTL_ZERO, nullptr },
	{ "lowmem_reserve_ratio", sysctl_lowmem_reserve_ratio, sizeof(sysctl_lowmem_reserve_ratio), 0644,
	  lowmem_reserve_ratio_sysctl_handler, nullptr, nullptr, nullptr },
};

void page_alloc_sysctl_init()
{
	if (!register_sysctl_sz("vm", page_alloc_sysctl_table,
				sizeof(page_alloc_sysctl_table) / sizeof(page_alloc_sysctl_table[0])))
		pr_err("failed when register_sysctl_sz %s to %s\n", "page_alloc_sysctl_table", "vm");
}

// ---- Zone lists ----

void build_zonelists(pglist_data *pgdat)
{
	zoneref *zr = pgdat->node_zonelists[0]._zonerefs;

	for (int i = MAX_NR_ZONES - 1; i >= 0; i--) {
		zone *z = &pgdat->node_zones[i];
		if (populated_zone(z)) {
			zr->zone_ = z;
			zr->zone_idx = i;
			zr++;
		}
	}
	zr->zone_ = nullptr;
	zr->zone_idx = 0;
}

void build_all_zonelists(pglist_data *pgdat)
{
	unsigned long flags;

	local_irq_save(flags);
	build_zonelists(&contig_page_data);
	local_irq_restore(flags);
	if (system_state == SYSTEM_BOOTING) {
		unsigned int cpu;
		for_each_possible_cpu(cpu)
			per_cpu_pages_init(per_cpu_ptr(&boot_pageset, cpu), per_cpu_ptr(&boot_zonestats, cpu));
	}
	vm_total_pages = nr_free_zone_pages(ZONE_MOVABLE);
	page_group_by_mobility_disabled = vm_total_pages < pageblock_nr_pages * MIGRATE_TYPES;
	pr_info("Built %u zonelists, mobility grouping %s.  Total pages: %ld\n", 1u,
		page_group_by_mobility_disabled ? "off" : "on", static_cast<long>(vm_total_pages));
}
