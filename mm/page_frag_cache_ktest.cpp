// The page fragment cache on the board's memory: carving and in-place reuse,
// replacement while pieces are out, alignment, the over-page request from a
// one-page block, draining, and reserve blocks never reused.
#include <vorna/highmem.h>
#include <vorna/ktest.h>
#include <vorna/page_frag_cache.h>

#include "internal.h"

namespace {

long total_free()
{
	long n = 0;

	drain_all_pages(nullptr);
	for_each_populated_zone(z)
		n += zone_page_state_snapshot(z, NR_FREE_PAGES);
	return n;
}

page *block_of(const page_frag_cache &nc)
{
	return virt_to_page(reinterpret_cast<void *>(nc.encoded_page & ~0xffful));
}

// A cache holding a block the test chose, set up as a refill would.
void adopt(page_frag_cache *nc, page *p, unsigned int order, bool reserve)
{
	nc->encoded_page = reinterpret_cast<unsigned long>(page_address(p)) | order |
			   (reserve ? PAGE_FRAG_CACHE_PFMEMALLOC_BIT : 0);
	atomic_add(PAGE_FRAG_CACHE_BIAS, &p->_refcount);
	nc->pagecnt_bias = PAGE_FRAG_CACHE_BIAS + 1;
	nc->offset = 0;
}

void carve_and_reuse()
{
	long before = total_free();
	page_frag_cache nc;
	void *piece[16];

	page_frag_cache_init(&nc);
	for (unsigned int i = 0; i < 16; i++) {
		piece[i] = page_frag_alloc(&nc, 2048, GFP_KERNEL);
		KTEST_EXPECT(piece[i]);
	}
	KTEST_EXPECT_EQ(nc.encoded_page & PAGE_FRAG_CACHE_ORDER_MASK, PAGE_FRAG_CACHE_MAX_ORDER);
	u8 *base = static_cast<u8 *>(piece[0]);
	KTEST_EXPECT_EQ(reinterpret_cast<unsigned long>(base) & (PAGE_FRAG_CACHE_MAX_SIZE - 1), 0);
	for (unsigned int i = 0; i < 16; i++)
		KTEST_EXPECT_EQ(piece[i], base + i * 2048);
	// The pieces are the block's memory, end to end.
	base[0] = 1;
	base[PAGE_FRAG_CACHE_MAX_SIZE - 1] = 2;
	page *head = block_of(nc);
	KTEST_EXPECT_EQ(page_ref_count(head), nc.pagecnt_bias + 16);
	KTEST_EXPECT_EQ(nc.pagecnt_bias, PAGE_FRAG_CACHE_BIAS + 1 - 16);

	// All pieces back: the 17th request reuses the block from its start.
	for (void *p : piece)
		page_frag_free(p);
	KTEST_EXPECT_EQ(page_ref_count(head), nc.pagecnt_bias);
	void *again = page_frag_alloc(&nc, 2048, GFP_KERNEL);
	KTEST_EXPECT_EQ(again, base);
	KTEST_EXPECT_EQ(page_ref_count(head), PAGE_FRAG_CACHE_BIAS + 1);
	KTEST_EXPECT_EQ(nc.pagecnt_bias, PAGE_FRAG_CACHE_BIAS);
	page_frag_free(again);
	page_frag_cache_drain(&nc);
	KTEST_EXPECT_EQ(nc.encoded_page, 0);
	KTEST_EXPECT_EQ(total_free(), before);
}

void replace_while_pieces_out()
{
	long before = total_free();
	page_frag_cache nc;

	page_frag_cache_init(&nc);
	void *first = page_frag_alloc(&nc, 2048, GFP_KERNEL);
	for (unsigned int i = 1; i < 16; i++)
		page_frag_free(page_frag_alloc(&nc, 2048, GFP_KERNEL));
	page *old = block_of(nc);
	// One piece is out: the 17th request takes a new block and leaves the old
	// one to that piece.
	void *next = page_frag_alloc(&nc, 2048, GFP_KERNEL);
	KTEST_EXPECT(next && block_of(nc) != old);
	KTEST_EXPECT_EQ(page_ref_count(old), 1);
	page_frag_free(first);		// the last reference: the old block goes back
	page_frag_free(next);
	page_frag_cache_drain(&nc);
	KTEST_EXPECT_EQ(total_free(), before);
}

void alignment()
{
	page_frag_cache nc;

	page_frag_cache_init(&nc);
	u8 *a = static_cast<u8 *>(page_frag_alloc(&nc, 3, GFP_KERNEL));
	u8 *b = static_cast<u8 *>(__page_frag_alloc_align(&nc, 10, GFP_KERNEL, ~63u));
	KTEST_EXPECT(a && b == a + 64);
	KTEST_EXPECT_EQ(nc.offset, 74);
	// No alignment: straight after the last piece.
	u8 *c = static_cast<u8 *>(page_frag_alloc(&nc, 1, GFP_KERNEL));
	KTEST_EXPECT_EQ(c, a + 74);
	page_frag_free(a);
	page_frag_free(b);
	page_frag_free(c);
	page_frag_cache_drain(&nc);
}

void over_page_from_one_page_block()
{
	long before = total_free();
	page_frag_cache nc;
	page *p = alloc_page(GFP_KERNEL);

	KTEST_ASSERT(p);
	adopt(&nc, p, 0, false);
	void *small = page_frag_alloc(&nc, 100, GFP_KERNEL);
	KTEST_EXPECT_EQ(small, page_address(p));
	KTEST_EXPECT(!page_frag_alloc(&nc, 5000, GFP_KERNEL));
	// The cache keeps its block and goes on carving it.
	KTEST_EXPECT(block_of(nc) == p && nc.offset == 100);
	KTEST_EXPECT_EQ(page_frag_alloc(&nc, 100, GFP_KERNEL), static_cast<u8 *>(page_address(p)) + 100);
	page_frag_free(small);
	page_frag_free(static_cast<u8 *>(page_address(p)) + 100);
	page_frag_cache_drain(&nc);
	KTEST_EXPECT_EQ(total_free(), before);
}

void drain()
{
	long before = total_free();
	page_frag_cache nc;

	// All pieces freed: draining frees the block.
	page_frag_cache_init(&nc);
	page_frag_free(page_frag_alloc(&nc, 512, GFP_KERNEL));
	page_frag_cache_drain(&nc);
	KTEST_EXPECT_EQ(nc.encoded_page, 0);
	KTEST_EXPECT_EQ(total_free(), before);

	// Pieces out: the block stays until the last of them is freed.
	void *a = page_frag_alloc(&nc, 512, GFP_KERNEL);
	void *b = page_frag_alloc(&nc, 512, GFP_KERNEL);
	page *head = block_of(nc);
	page_frag_cache_drain(&nc);
	KTEST_EXPECT_EQ(page_ref_count(head), 2);
	page_frag_free(a);
	KTEST_EXPECT_EQ(page_ref_count(head), 1);
	page_frag_free(b);
	KTEST_EXPECT_EQ(total_free(), before);
	// Draining an empty cache does nothing.
	page_frag_cache_drain(&nc);
	KTEST_EXPECT_EQ(total_free(), before);
}

void reserve_block_not_reused()
{
	long before = total_free();
	page_frag_cache nc;
	page *p = alloc_pages(GFP_KERNEL | __GFP_COMP, PAGE_FRAG_CACHE_MAX_ORDER);

	KTEST_ASSERT(p);
	adopt(&nc, p, PAGE_FRAG_CACHE_MAX_ORDER, true);
	page_frag_free(page_frag_alloc(&nc, PAGE_FRAG_CACHE_MAX_SIZE, GFP_KERNEL));
	// Exhausted with every piece back: a reserve block is given back and a
	// fresh one taken, which carries no reserve mark.
	void *piece = page_frag_alloc(&nc, 64, GFP_KERNEL);
	KTEST_EXPECT(piece);
	KTEST_EXPECT(!(nc.encoded_page & PAGE_FRAG_CACHE_PFMEMALLOC_BIT));
	KTEST_EXPECT_EQ(page_ref_count(block_of(nc)), PAGE_FRAG_CACHE_BIAS + 1);
	page_frag_free(piece);
	page_frag_cache_drain(&nc);
	KTEST_EXPECT_EQ(total_free(), before);
}

}

KTEST_SUITE(page_frag_cache, "page_frag",
	{"carve_and_reuse", carve_and_reuse},
	{"replace_while_pieces_out", replace_while_pieces_out},
	{"alignment", alignment},
	{"over_page_from_one_page_block", over_page_from_one_page_block},
	{"drain", drain},
	{"reserve_block_not_reused", reserve_block_not_reused});
