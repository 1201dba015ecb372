// Allocation flags: what a caller allows the allocator to do while it waits.
#pragma once

#include <vorna/types.h>

using gfp_t = unsigned int;

constexpr gfp_t __GFP_DMA = 0x1;
constexpr gfp_t __GFP_HIGHMEM = 0x2;
constexpr gfp_t __GFP_DMA32 = 0x4;
constexpr gfp_t __GFP_MOVABLE = 0x8;
constexpr gfp_t __GFP_RECLAIMABLE = 0x10;
constexpr gfp_t __GFP_HIGH = 0x20;
constexpr gfp_t __GFP_IO = 0x40;
constexpr gfp_t __GFP_FS = 0x80;
constexpr gfp_t __GFP_ZERO = 0x100;
constexpr gfp_t __GFP_DIRECT_RECLAIM = 0x400;
constexpr gfp_t __GFP_KSWAPD_RECLAIM = 0x800;
constexpr gfp_t __GFP_WRITE = 0x1000;
constexpr gfp_t __GFP_NOWARN = 0x2000;
constexpr gfp_t __GFP_RETRY_MAYFAIL = 0x4000;
constexpr gfp_t __GFP_NOFAIL = 0x8000;
constexpr gfp_t __GFP_NORETRY = 0x10000;
constexpr gfp_t __GFP_MEMALLOC = 0x20000;
constexpr gfp_t __GFP_COMP = 0x40000;
constexpr gfp_t __GFP_NOMEMALLOC = 0x80000;
constexpr gfp_t __GFP_HARDWALL = 0x100000;
constexpr gfp_t __GFP_THISNODE = 0x200000;
constexpr gfp_t __GFP_ACCOUNT = 0x400000;
constexpr gfp_t __GFP_ZEROTAGS = 0x800000;
constexpr gfp_t __GFP_NO_OBJ_EXT = 0x1000000;
constexpr unsigned int __GFP_BITS_SHIFT = 25;	// bits above belong to callers (XArray, radix tree)
constexpr gfp_t __GFP_BITS_MASK = (1u << __GFP_BITS_SHIFT) - 1;

// The zone modifiers: the bits gfp_zone reads.
constexpr gfp_t GFP_ZONEMASK = __GFP_DMA | __GFP_HIGHMEM | __GFP_DMA32 | __GFP_MOVABLE;

// The usual combinations, each pinned to its value so that a change to one flag
// cannot move them unnoticed.
constexpr gfp_t __GFP_RECLAIM = __GFP_DIRECT_RECLAIM | __GFP_KSWAPD_RECLAIM;
constexpr gfp_t GFP_ATOMIC = __GFP_HIGH | __GFP_KSWAPD_RECLAIM;
constexpr gfp_t GFP_KERNEL = __GFP_RECLAIM | __GFP_IO | __GFP_FS;
constexpr gfp_t GFP_KERNEL_ACCOUNT = GFP_KERNEL | __GFP_ACCOUNT;
constexpr gfp_t GFP_NOWAIT = __GFP_KSWAPD_RECLAIM | __GFP_NOWARN;
constexpr gfp_t GFP_NOIO = __GFP_RECLAIM;
constexpr gfp_t GFP_NOFS = __GFP_RECLAIM | __GFP_IO;
constexpr gfp_t GFP_USER = __GFP_RECLAIM | __GFP_IO | __GFP_FS | __GFP_HARDWALL;
constexpr gfp_t GFP_DMA = __GFP_DMA;
constexpr gfp_t GFP_DMA32 = __GFP_DMA32;
constexpr gfp_t GFP_HIGHUSER = GFP_USER | __GFP_HIGHMEM;
constexpr gfp_t GFP_HIGHUSER_MOVABLE = GFP_HIGHUSER | __GFP_MOVABLE;
// Huge pages: tried without waking reclaim (LIGHT) or with direct reclaim only.
constexpr gfp_t GFP_TRANSHUGE_LIGHT =
	(GFP_HIGHUSER_MOVABLE | __GFP_COMP | __GFP_NOMEMALLOC | __GFP_NOWARN) & ~__GFP_RECLAIM;
constexpr gfp_t GFP_TRANSHUGE = GFP_TRANSHUGE_LIGHT | __GFP_DIRECT_RECLAIM;

static_assert(__GFP_BITS_MASK == 0x1ffffff && GFP_ZONEMASK == 0xf);
static_assert(__GFP_RECLAIM == 0xc00 && GFP_ATOMIC == 0x820 && GFP_KERNEL == 0xcc0);
static_assert(GFP_KERNEL_ACCOUNT == 0x400cc0 && GFP_NOWAIT == 0x2800 && GFP_NOIO == 0xc00);
static_assert(GFP_NOFS == 0xc40 && GFP_USER == 0x100cc0 && GFP_DMA == 0x1 && GFP_DMA32 == 0x4);
static_assert(GFP_HIGHUSER == 0x100cc2 && GFP_HIGHUSER_MOVABLE == 0x100cca);
static_assert(GFP_TRANSHUGE_LIGHT == 0x1c20ca && GFP_TRANSHUGE == 0x1c24ca);

// May the caller sleep?
static inline bool gfpflags_allow_blocking(gfp_t gfp)
{
	return gfp & __GFP_DIRECT_RECLAIM;
}

struct page;
struct folio;

// What the allocator may use: during early start-up nothing may sleep or start I/O.
constexpr gfp_t GFP_BOOT_MASK = __GFP_BITS_MASK & ~(__GFP_RECLAIM | __GFP_IO | __GFP_FS);
static_assert(GFP_BOOT_MASK == 0x1fff33f);
extern gfp_t gfp_allowed_mask;
int gfp_migratetype(gfp_t flags);

// Allocation: the first page of 2^order contiguous pages, or null.
[[nodiscard]] page *__alloc_pages_noprof(gfp_t gfp, unsigned int order, int preferred_nid, const void *nodemask);
[[nodiscard]] page *__alloc_frozen_pages_noprof(gfp_t gfp, unsigned int order, int preferred_nid,
				  const void *nodemask);
[[nodiscard]] folio *__folio_alloc_noprof(gfp_t gfp, unsigned int order, int preferred_nid, const void *nodemask);
[[nodiscard]] unsigned long get_free_pages_noprof(gfp_t gfp, unsigned int order);
[[nodiscard]] unsigned long get_zeroed_page_noprof(gfp_t gfp);
[[nodiscard]] void *alloc_pages_exact_noprof(size_t size, gfp_t gfp);
[[nodiscard]] void *alloc_pages_exact_nid_noprof(int nid, size_t size, gfp_t gfp);
[[nodiscard]] unsigned long alloc_pages_bulk_noprof(gfp_t gfp, int preferred_nid, const void *nodemask,
				      int nr_pages, page **page_array);
[[nodiscard]] page *alloc_frozen_pages_nolock_noprof(gfp_t gfp, int nid, unsigned int order);
[[nodiscard]] page *alloc_pages_nolock_noprof(gfp_t gfp, int nid, unsigned int order);

[[nodiscard]] static inline page *alloc_pages(gfp_t gfp, unsigned int order)
{
	return __alloc_pages_noprof(gfp, order, 0, nullptr);
}
[[nodiscard]] static inline page *alloc_page(gfp_t gfp) { return alloc_pages(gfp, 0); }
[[nodiscard]] static inline unsigned long __get_free_pages(gfp_t gfp, unsigned int order)
{
	return get_free_pages_noprof(gfp, order);
}
[[nodiscard]] static inline unsigned long __get_free_page(gfp_t gfp) { return get_free_pages_noprof(gfp, 0); }
[[nodiscard]] static inline unsigned long get_zeroed_page(gfp_t gfp) { return get_zeroed_page_noprof(gfp); }
[[nodiscard]] static inline void *alloc_pages_exact(size_t size, gfp_t gfp) { return alloc_pages_exact_noprof(size, gfp); }

// Freeing.
void __free_pages(page *page, unsigned int order);
void free_pages(unsigned long addr, unsigned int order);
void free_pages_nolock(page *page, unsigned int order);
void free_frozen_pages(page *page, unsigned int order);
void free_pages_exact(void *virt, size_t size);
void free_contig_range(unsigned long pfn, unsigned long nr_pages);
static inline void __free_page(page *p) { __free_pages(p, 0); }
static inline void free_page(unsigned long addr) { free_pages(addr, 0); }

bool gfp_pfmemalloc_allowed(gfp_t gfp);
void drain_local_pages(struct zone *zone);
void drain_all_pages(struct zone *zone);

void setup_per_cpu_pageset();
