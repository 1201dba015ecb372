// Page fragment cache: small pieces carved one after another from a cached block
// of pages, each piece holding one reference on the block's head page.
#pragma once

#include <vorna/gfp.h>
#include <vorna/mmzone.h>
#include <vorna/types.h>

// The preferred block is 32 KiB; one page is the fallback.
constexpr unsigned int PAGE_FRAG_CACHE_MAX_ORDER = 3;
constexpr unsigned int PAGE_FRAG_CACHE_MAX_SIZE = 4096u << PAGE_FRAG_CACHE_MAX_ORDER;
// References a fresh block's head page is raised by; the cache hands them out one per piece.
constexpr unsigned int PAGE_FRAG_CACHE_BIAS = 32768;

// Owned by its user, who serialises access.
struct page_frag_cache {
	// Block address (bits 12-31) | order (bits 0-7) | reserve mark (bit 8); 0: no block.
	unsigned long encoded_page;
	u16 offset;
	u16 pagecnt_bias;
};

constexpr unsigned long PAGE_FRAG_CACHE_ORDER_MASK = 0xff;
constexpr unsigned long PAGE_FRAG_CACHE_PFMEMALLOC_BIT = 0x100;

static inline void page_frag_cache_init(page_frag_cache *nc) { *nc = {}; }

[[nodiscard]] void *__page_frag_alloc_align(page_frag_cache *nc, unsigned int fragsz, gfp_t gfp, unsigned int align_mask);
[[nodiscard]] static inline void *page_frag_alloc(page_frag_cache *nc, unsigned int fragsz, gfp_t gfp)
{
	return __page_frag_alloc_align(nc, fragsz, gfp, ~0u);
}
void page_frag_free(void *addr);
void page_frag_cache_drain(page_frag_cache *nc);
void __page_frag_cache_drain(page *p, unsigned int count);
