// Page fragment cache. The cache holds a bias of references on its block's head
// page and gives one away per piece, so a piece costs a 16-bit decrement instead
// of an atomic on the page; the page count is touched once per block.
#include <arch/page.h>
#include <vorna/highmem.h>
#include <vorna/page_frag_cache.h>

#include "internal.h"

namespace {

unsigned int encoded_order(unsigned long encoded) { return encoded & PAGE_FRAG_CACHE_ORDER_MASK; }
bool encoded_pfmemalloc(unsigned long encoded) { return encoded & PAGE_FRAG_CACHE_PFMEMALLOC_BIT; }
void *encoded_address(unsigned long encoded) { return reinterpret_cast<void *>(encoded & ~(PAGE_SIZE - 1)); }
page *encoded_page_of(unsigned long encoded) { return virt_to_page(encoded_address(encoded)); }

// Order of the block a head page starts: compound blocks record it, the
// one-page fallback is order 0.
unsigned int block_order(page *head) { return folio_order(page_folio(head)); }

// Drops count references of the head page, freeing the block on the last.
void put_block(page *head, unsigned int count)
{
	if (atomic_sub_and_test(static_cast<int>(count), &head->_refcount))
		free_frozen_pages(head, block_order(head));
}

page *refill(page_frag_cache *nc, gfp_t gfp)
{
	// Never stall or dip into the reserves for the large block.
	gfp_t large = (gfp & ~__GFP_DIRECT_RECLAIM) | __GFP_COMP | __GFP_NOWARN | __GFP_NORETRY |
		      __GFP_NOMEMALLOC;
	unsigned int order = PAGE_FRAG_CACHE_MAX_ORDER;
	page *p = alloc_pages(large, order);

	if (!p) {
		order = 0;
		p = alloc_pages(gfp, 0);
	}
	if (!p) {
		nc->encoded_page = 0;
		return nullptr;
	}
	nc->encoded_page = reinterpret_cast<unsigned long>(page_address(p)) | order |
			   (page_is_pfmemalloc(p) ? PAGE_FRAG_CACHE_PFMEMALLOC_BIT : 0);
	atomic_add(PAGE_FRAG_CACHE_BIAS, &p->_refcount);
	nc->pagecnt_bias = PAGE_FRAG_CACHE_BIAS + 1;
	nc->offset = 0;
	return p;
}

}

void __page_frag_cache_drain(page *p, unsigned int count)
{
	put_block(compound_head(p), count);
}

void page_frag_cache_drain(page_frag_cache *nc)
{
	if (!nc->encoded_page)
		return;
	__page_frag_cache_drain(encoded_page_of(nc->encoded_page), nc->pagecnt_bias);
	nc->encoded_page = 0;
}

void *__page_frag_alloc_align(page_frag_cache *nc, unsigned int fragsz, gfp_t gfp, unsigned int align_mask)
{
	if (!nc->encoded_page && !refill(nc, gfp))
		return nullptr;

	unsigned long encoded = nc->encoded_page;
	unsigned int size = PAGE_SIZE << encoded_order(encoded);
	unsigned int offset = (nc->offset + ~align_mask) & align_mask;

	if (offset + fragsz > size) {
		// A piece larger than a page cannot come from a one-page fallback
		// block, and giving the block up would not help; keep it.
		if (fragsz > PAGE_SIZE)
			return nullptr;
		page *head = encoded_page_of(encoded);
		if (!atomic_sub_and_test(nc->pagecnt_bias, &head->_refcount)) {
			// Pieces are still out: the last of them frees the block.
			if (!refill(nc, gfp))
				return nullptr;
		} else if (encoded_pfmemalloc(encoded)) {
			// Reserve memory is not reused for ordinary requests.
			free_frozen_pages(head, encoded_order(encoded));
			if (!refill(nc, gfp))
				return nullptr;
		} else {
			set_page_count(head, PAGE_FRAG_CACHE_BIAS + 1);
			nc->pagecnt_bias = PAGE_FRAG_CACHE_BIAS + 1;
		}
		encoded = nc->encoded_page;
		offset = 0;
	}
	nc->pagecnt_bias--;
	nc->offset = offset + fragsz;
	return static_cast<u8 *>(encoded_address(encoded)) + offset;
}

void page_frag_free(void *addr)
{
	put_block(compound_head(virt_to_page(addr)), 1);
}
