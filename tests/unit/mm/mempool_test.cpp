// Memory pools over an element allocator that the tests can make fail: reserve
// set-up, the reserve taken when the allocator fails, frees refilling it,
// resizing, and a task sleeping until an element comes back.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include <test_support.h>
#include <vorna/errno.h>
#include <vorna/gfp.h>
#include <vorna/mmzone.h>
#include <vorna/mempool.h>
#include <vorna/slab.h>

#include "../kernel/locking/lock_threads.h"

// The page pool callbacks on a page allocator that records the orders asked for.
namespace {
std::vector<unsigned int> page_orders, freed_orders;
page fake_pages[8];
int fake_used;
}

page *__alloc_pages_noprof(gfp_t gfp, unsigned int order, int preferred_nid, const void *nodemask)
{
	page_orders.push_back(order);
	return fake_used < 8 ? &fake_pages[fake_used++] : nullptr;
}

void __free_pages(page *p, unsigned int order)
{
	freed_orders.push_back(order);
}

namespace {

// Elements are 32-byte blocks; the allocator records each call's flags.
struct source {
	bool failing = false;
	long live = 0;
	std::vector<gfp_t> calls;
};

void *source_alloc(gfp_t gfp, void *data)
{
	auto *s = static_cast<source *>(data);

	s->calls.push_back(gfp);
	void *element = s->failing ? nullptr : kmalloc(32, GFP_KERNEL);
	if (element)
		s->live++;
	return element;
}

void source_free(void *element, void *data)
{
	static_cast<source *>(data)->live--;
	kfree(element);
}

class Mempool : public testing::Test {
protected:
	void SetUp() override { me.enter(); }
	void TearDown() override
	{
		mempool_exit(&pool);
		EXPECT_EQ(src.live, 0);
		test_alloc_reset();
		EXPECT_EQ(test_alloc_live(), 0);
		test_set_current(nullptr);
	}

	int init(int min_nr) { return mempool_init_noprof(&pool, min_nr, source_alloc, source_free, &src); }

	test_cpu me{0};
	source src;
	mempool pool{};
};

}

TEST_F(Mempool, InitPreallocatesTheReserve)
{
	for (int min_nr : {0, 1, 4}) {
		mempool p{};
		source s;
		ASSERT_EQ(mempool_init_noprof(&p, min_nr, source_alloc, source_free, &s), 0);
		int held = min_nr ? min_nr : 1;	// a zero-minimum pool keeps one
		EXPECT_EQ(p.reserve_count, held) << min_nr;
		EXPECT_EQ(s.live, held) << min_nr;
		EXPECT_EQ(p.reserve_min, min_nr);
		mempool_exit(&p);
		EXPECT_EQ(s.live, 0) << min_nr;
	}
}

TEST_F(Mempool, InitFailureGivesBackWhatItGathered)
{
	// The element array cannot be allocated.
	mempool p{};
	test_alloc_fail_nth(1);
	EXPECT_EQ(mempool_init_noprof(&p, 3, source_alloc, source_free, &src), -ENOMEM);
	EXPECT_EQ(src.calls.size(), 0u);

	// The third element cannot be allocated: the first two go back.
	mempool q{};
	test_alloc_reset();
	test_alloc_fail_nth(4);
	EXPECT_EQ(mempool_init_noprof(&q, 3, source_alloc, source_free, &src), -ENOMEM);
	EXPECT_EQ(src.calls.size(), 3u);
	EXPECT_EQ(src.live, 0);
	EXPECT_EQ(test_alloc_live(), 0);
	EXPECT_EQ(q.elements, nullptr);

	// Element counts of 2^30 or more are refused.
	mempool r{};
	test_alloc_reset();
	EXPECT_EQ(mempool_init_noprof(&r, 1 << 30, source_alloc, source_free, &src), -ENOMEM);
	EXPECT_EQ(mempool_create_node_noprof(1 << 30, source_alloc, source_free, &src, GFP_KERNEL, -1), nullptr);
}

TEST_F(Mempool, ReserveServesNonSleepingCallersWhenTheAllocatorFails)
{
	ASSERT_EQ(init(2), 0);
	std::set<void *> reserve(pool.elements, pool.elements + 2);
	void *extra = mempool_alloc_noprof(&pool, GFP_KERNEL);	// from the allocator
	ASSERT_TRUE(extra);
	EXPECT_FALSE(reserve.count(extra));

	src.failing = true;
	src.calls.clear();
	void *a = mempool_alloc_noprof(&pool, GFP_NOWAIT);
	void *b = mempool_alloc_noprof(&pool, GFP_NOWAIT);
	EXPECT_TRUE(reserve.count(a) && reserve.count(b) && a != b);
	EXPECT_EQ(pool.reserve_count, 0);
	EXPECT_EQ(mempool_alloc_noprof(&pool, GFP_NOWAIT), nullptr);
	// Every attempt asked the allocator first, never letting it dip into its
	// own reserves, retry or warn.
	for (gfp_t gfp : src.calls) {
		EXPECT_EQ(gfp & (__GFP_NOMEMALLOC | __GFP_NORETRY | __GFP_NOWARN),
			  __GFP_NOMEMALLOC | __GFP_NORETRY | __GFP_NOWARN);
		EXPECT_FALSE(gfp & __GFP_DIRECT_RECLAIM);
	}

	// Frees refill the reserve up to its minimum, then go to the allocator.
	mempool_free(a, &pool);
	mempool_free(b, &pool);
	EXPECT_EQ(pool.reserve_count, 2);
	long live = src.live;
	mempool_free(extra, &pool);
	EXPECT_EQ(src.live, live - 1);
	EXPECT_EQ(pool.reserve_count, 2);
	mempool_free(nullptr, &pool);
	EXPECT_EQ(pool.reserve_count, 2);
}

TEST_F(Mempool, RestrictedFirstAttemptThenFullFlags)
{
	ASSERT_EQ(init(1), 0);
	void *held = mempool_alloc_preallocated(&pool);
	ASSERT_TRUE(held);
	src.failing = true;
	src.calls.clear();
	// Atomic callers never sleep: two attempts, then null.
	EXPECT_EQ(mempool_alloc_noprof(&pool, GFP_ATOMIC | __GFP_IO), nullptr);
	ASSERT_EQ(src.calls.size(), 2u);
	EXPECT_FALSE(src.calls[0] & __GFP_IO);
	EXPECT_TRUE(src.calls[1] & __GFP_IO);
	mempool_free(held, &pool);
}

TEST_F(Mempool, ZeroMinimumPoolKeepsOneElement)
{
	ASSERT_EQ(init(0), 0);
	src.failing = true;
	void *e = mempool_alloc_noprof(&pool, GFP_NOWAIT);
	ASSERT_TRUE(e);
	EXPECT_EQ(pool.reserve_count, 0);
	EXPECT_EQ(mempool_alloc_noprof(&pool, GFP_NOWAIT), nullptr);
	mempool_free(e, &pool);		// into the empty reserve
	EXPECT_EQ(pool.reserve_count, 1);
	EXPECT_EQ(pool.elements[0], e);
	src.failing = false;
	void *other = mempool_alloc_noprof(&pool, GFP_NOWAIT);
	mempool_free(other, &pool);	// the reserve is full: to the allocator
	EXPECT_EQ(pool.reserve_count, 1);
	EXPECT_EQ(src.live, 1);
}

TEST_F(Mempool, PreallocatedNeverCallsTheAllocator)
{
	ASSERT_EQ(init(2), 0);
	src.calls.clear();
	void *a = mempool_alloc_preallocated(&pool);
	void *b = mempool_alloc_preallocated(&pool);
	EXPECT_TRUE(a && b);
	EXPECT_EQ(mempool_alloc_preallocated(&pool), nullptr);
	EXPECT_TRUE(src.calls.empty());
	mempool_free(a, &pool);
	mempool_free(b, &pool);
	EXPECT_EQ(pool.reserve_count, 2);
}

TEST_F(Mempool, ResizeShrinksAndGrowsTheReserve)
{
	ASSERT_EQ(init(4), 0);
	EXPECT_EQ(mempool_resize(&pool, 2), 0);
	EXPECT_EQ(pool.reserve_min, 2);
	EXPECT_EQ(pool.reserve_count, 2);
	EXPECT_EQ(src.live, 2);

	EXPECT_EQ(mempool_resize(&pool, 5), 0);
	EXPECT_EQ(pool.reserve_min, 5);
	EXPECT_EQ(pool.reserve_count, 5);
	EXPECT_EQ(src.live, 5);
	std::set<void *> distinct(pool.elements, pool.elements + 5);
	EXPECT_EQ(distinct.size(), 5u);

	// The allocator fails part way: success with a partly filled reserve,
	// which frees fill up later.
	src.failing = true;
	EXPECT_EQ(mempool_resize(&pool, 7), 0);
	EXPECT_EQ(pool.reserve_min, 7);
	EXPECT_EQ(pool.reserve_count, 5);
	src.failing = false;
	void *e = kmalloc(32, GFP_KERNEL);
	src.live++;
	mempool_free(e, &pool);
	EXPECT_EQ(pool.reserve_count, 6);

	// No memory for the larger array: nothing changes.
	test_alloc_fail_nth(1);
	EXPECT_EQ(mempool_resize(&pool, 9), -ENOMEM);
	EXPECT_EQ(pool.reserve_min, 7);
	EXPECT_EQ(pool.reserve_count, 6);
}

TEST_F(Mempool, CreateAndDestroy)
{
	mempool *p = mempool_create_node_noprof(3, source_alloc, source_free, &src, GFP_KERNEL, -1);
	ASSERT_TRUE(p);
	EXPECT_EQ(p->reserve_count, 3);
	mempool_destroy(p);
	EXPECT_EQ(src.live, 0);
	mempool_destroy(nullptr);

	// The record is allocated, then the reserve fails: nothing is left.
	src.failing = true;
	EXPECT_EQ(mempool_create_node_noprof(1, source_alloc, source_free, &src, GFP_KERNEL, -1), nullptr);
	EXPECT_EQ(test_alloc_live(), 0);
}

TEST_F(Mempool, StandardCallbacks)
{
	mempool p{};
	ASSERT_EQ(mempool_init_noprof(&p, 2, mempool_kmalloc, mempool_kfree, reinterpret_cast<void *>(100)), 0);
	EXPECT_EQ(ksize(p.elements[0]), 100u);
	mempool_exit(&p);

	mempool q{};
	ASSERT_EQ(mempool_init_noprof(&q, 1, mempool_kvmalloc, mempool_kvfree, reinterpret_cast<void *>(5000)), 0);
	EXPECT_EQ(ksize(q.elements[0]), 5000u);
	mempool_exit(&q);

	kmem_cache *cache = kmem_cache_create("mempool_test", 48, 0, 0, nullptr);
	ASSERT_TRUE(cache);
	mempool r{};
	ASSERT_EQ(mempool_init_noprof(&r, 2, mempool_alloc_slab, mempool_free_slab, cache), 0);
	// The cache fails: elements come from the reserve.
	void *top = r.elements[1];
	test_alloc_fail_after(0);
	void *e = mempool_alloc_noprof(&r, GFP_NOWAIT);
	EXPECT_EQ(e, top);
	test_alloc_reset();
	mempool_free(e, &r);
	mempool_exit(&r);
	kmem_cache_destroy(cache);
}

TEST_F(Mempool, SleepingCallerGetsTheReturnedElement)
{
	ASSERT_EQ(init(1), 0);
	void *held = mempool_alloc_preallocated(&pool);
	ASSERT_TRUE(held);
	src.failing = true;

	test_cpu b{1};
	std::atomic<void *> got{nullptr};
	task_thread tb(b, [&] { got = mempool_alloc_noprof(&pool, GFP_KERNEL); });
	ASSERT_TRUE(eventually([&] { return b.state() == TS_UNINTERRUPTIBLE && waitqueue_active(&pool.wait); }));
	EXPECT_EQ(got.load(), nullptr);

	// Woken by the free, well before the sleep's five-second bound.
	auto start = std::chrono::steady_clock::now();
	mempool_free(held, &pool);
	tb.join();
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
	EXPECT_EQ(got.load(), held);
	EXPECT_FALSE(waitqueue_active(&pool.wait));
	EXPECT_EQ(pool.reserve_count, 0);
	mempool_free(got.load(), &pool);
}

TEST_F(Mempool, PagePoolsAskForTheOrderTheyWereGiven)
{
	mempool p{};
	ASSERT_EQ(mempool_init_noprof(&p, 2, mempool_alloc_pages, mempool_free_pages, reinterpret_cast<void *>(3)), 0);
	EXPECT_EQ(page_orders, (std::vector<unsigned int>{3, 3}));
	EXPECT_EQ(p.elements[0], &fake_pages[0]);
	EXPECT_EQ(p.elements[1], &fake_pages[1]);
	mempool_exit(&p);
	EXPECT_EQ(freed_orders, (std::vector<unsigned int>{3, 3}));
}

TEST_F(Mempool, EachFreeWakesOneSleeper)
{
	ASSERT_EQ(init(2), 0);
	void *first = mempool_alloc_preallocated(&pool);
	void *second = mempool_alloc_preallocated(&pool);
	src.failing = true;

	test_cpu b{1}, c{2};
	std::atomic<void *> got_b{nullptr}, got_c{nullptr};
	task_thread tb(b, [&] { got_b = mempool_alloc_noprof(&pool, GFP_KERNEL); });
	ASSERT_TRUE(eventually([&] { return b.state() == TS_UNINTERRUPTIBLE; }));
	task_thread tc(c, [&] { got_c = mempool_alloc_noprof(&pool, GFP_KERNEL); });
	ASSERT_TRUE(eventually([&] { return c.state() == TS_UNINTERRUPTIBLE; }));

	// One element back: the first sleeper takes it, the second sleeps on.
	mempool_free(first, &pool);
	ASSERT_TRUE(eventually([&] { return got_b.load() != nullptr; }));
	EXPECT_EQ(got_b.load(), first);
	EXPECT_EQ(c.state(), TS_UNINTERRUPTIBLE);
	EXPECT_TRUE(waitqueue_active(&pool.wait));
	mempool_free(second, &pool);
	tc.join();
	EXPECT_EQ(got_c.load(), second);
	mempool_free(got_b.load(), &pool);
	mempool_free(got_c.load(), &pool);
}
