// Deferred freeing after a grace period, with the grace periods, delayed work and
// the refill timer driven by the tests: block filling, monitor arming, batches
// freed only after their grace period, the head list and its refill, the
// head-less synchronous fallback, the vmalloc channel, the barrier, the shrinker
// and the fill-delay parameter.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string.h>
#include <thread>
#include <vector>

#include <test_support.h>
#include <vorna/jiffies.h>
#include <vorna/kvfree_rcu.h>
#include <vorna/moduleparam.h>
#include <vorna/shrinker.h>
#include <vorna/slab.h>

#include "kvfree_rcu_env.h"

namespace {

// A block freed with head: the record lives inside it.
struct with_head {
	rcu_head rh;
	long payload[3];
};

void *object() { return kmalloc(24, GFP_KERNEL); }

with_head *object_with_head() { return static_cast<with_head *>(kmalloc(sizeof(with_head), GFP_KERNEL)); }

rcu_ptr_block *newest_block(rcu_free_cpu *k, int channel)
{
	return list_first_entry_or_null<&rcu_ptr_block::list>(&k->blocks[channel]);
}

size_t blocks_on(rcu_free_cpu *k, int channel)
{
	size_t n = 0;
	for (rcu_ptr_block *b : list_entries<&rcu_ptr_block::list>(&k->blocks[channel])) {
		(void)b;
		n++;
	}
	return n;
}

int queued(rcu_free_cpu *k)
{
	return atomic_read(&k->head_count) + atomic_read(&k->block_count[0]) + atomic_read(&k->block_count[1]);
}

unsigned long scan(unsigned long n)
{
	shrink_request req = { GFP_KERNEL, 0, n, n, nullptr };
	return kfree_rcu_shrink_scan(kfree_rcu_shrinker, &req);
}

class KvfreeRcu : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		kvfree_rcu_init();
		kfree_rcu_scheduler_running();
	}

	// Nothing queued, no spare pages, no refill under way, monitors idle.
	void SetUp() override
	{
		env::reset();
		env::set_cpu(0);
		__kvfree_rcu_barrier();
		scan(~0ul);
		for (int cpu = 0; cpu < 2; cpu++) {
			rcu_free_cpu *k = rcu_free_cpu_of(cpu);
			atomic_set(&k->refill_pending, 0);
			atomic_set(&k->refill_backoff, 0);
			cancel_delayed_work_sync(&k->monitor_work);
		}
		k0 = rcu_free_cpu_of(0);
		live = test_alloc_live();
		pages = env::pages_live;
		allocs = env::page_allocs;
	}

	void TearDown() override { env::set_cpu(0); }

	rcu_free_cpu *k0;
	long live, pages, allocs;
};

TEST_F(KvfreeRcu, FullBlockMakesTheNextPointerStartANewBlock)
{
	std::vector<void *> objs;

	for (unsigned long i = 0; i < RCU_BLOCK_SLOTS; i++) {
		objs.push_back(object());
		kvfree_call_rcu(nullptr, objs.back());
	}
	EXPECT_EQ(env::page_allocs - allocs, 1);
	rcu_ptr_block *first = newest_block(k0, 0);
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(first->count, RCU_BLOCK_SLOTS);
	EXPECT_EQ(blocks_on(k0, 0), 1u);
	EXPECT_EQ(first->records[0], objs[0]);
	EXPECT_EQ(first->records[RCU_BLOCK_SLOTS - 1], objs.back());

	objs.push_back(object());
	kvfree_call_rcu(nullptr, objs.back());
	EXPECT_EQ(env::page_allocs - allocs, 2);
	rcu_ptr_block *second = newest_block(k0, 0);
	EXPECT_NE(second, first);
	EXPECT_EQ(second->count, 1u);
	EXPECT_EQ(second->records[0], objs.back());
	EXPECT_EQ(blocks_on(k0, 0), 2u);
	EXPECT_EQ(atomic_read(&k0->block_count[0]), static_cast<int>(RCU_BLOCK_SLOTS + 1));
	// Queued is not freed.
	EXPECT_EQ(test_alloc_live(), live + static_cast<long>(objs.size()));
	EXPECT_EQ(atomic_read(&k0->head_count), 0);
}

TEST_F(KvfreeRcu, MonitorWaitsTheDrainDelayUntilAFullBlockIsQueued)
{
	kvfree_call_rcu(nullptr, object());
	ASSERT_TRUE(delayed_work_pending(&k0->monitor_work));
	EXPECT_EQ(env::delay_left(&k0->monitor_work), static_cast<long>(RCU_DRAIN_DELAY));

	// A later pointer does not push a pending monitor further out.
	jiffies = jiffies + 100;
	kvfree_call_rcu(nullptr, object());
	EXPECT_EQ(env::delay_left(&k0->monitor_work), static_cast<long>(RCU_DRAIN_DELAY) - 100);

	for (unsigned long i = 2; i < RCU_BLOCK_SLOTS - 1; i++)
		kvfree_call_rcu(nullptr, object());
	EXPECT_EQ(queued(k0), static_cast<int>(RCU_BLOCK_SLOTS) - 1);
	EXPECT_EQ(env::delay_left(&k0->monitor_work), static_cast<long>(RCU_DRAIN_DELAY) - 100);

	kvfree_call_rcu(nullptr, object());
	EXPECT_EQ(queued(k0), static_cast<int>(RCU_BLOCK_SLOTS));
	EXPECT_EQ(env::delay_left(&k0->monitor_work), 1);
}

TEST_F(KvfreeRcu, BatchIsFreedOnlyAfterItsGracePeriod)
{
	// No block and no spare page: records with head go on the head list.
	with_head *h1 = object_with_head(), *h2 = object_with_head();
	kvfree_call_rcu(&h1->rh, h1);
	kvfree_call_rcu(&h2->rh, h2);
	EXPECT_EQ(atomic_read(&k0->head_count), 2);
	EXPECT_EQ(k0->head, &h2->rh);
	EXPECT_EQ(reinterpret_cast<void *>(h2->rh.func), h2);
	EXPECT_EQ(env::page_allocs, allocs);
	// One refill is started, not one per call.
	EXPECT_EQ(env::hrtimer_starts, 1);

	for (int i = 0; i < 3; i++)
		kvfree_call_rcu(nullptr, object());
	EXPECT_EQ(atomic_read(&k0->block_count[0]), 3);

	ASSERT_TRUE(env::fire(&k0->monitor_work));
	EXPECT_EQ(queued(k0), 0);
	EXPECT_EQ(k0->head, nullptr);
	EXPECT_EQ(test_rcu_pending(), 1);
	EXPECT_EQ(test_alloc_live(), live + 5);
	EXPECT_FALSE(delayed_work_pending(&k0->monitor_work));

	test_rcu_grace_period();
	EXPECT_EQ(test_alloc_live(), live);
	// The block's page stays as a spare.
	EXPECT_EQ(k0->nr_spare_pages, 1);
	EXPECT_EQ(env::pages_live, pages + 1);
}

TEST_F(KvfreeRcu, MonitorFreesPointersWhoseGracePeriodHasPassed)
{
	with_head *h = object_with_head();
	kvfree_call_rcu(&h->rh, h);
	for (int i = 0; i < 3; i++)
		kvfree_call_rcu(nullptr, object());
	test_rcu_grace_period();
	EXPECT_EQ(test_alloc_live(), live + 4);

	ASSERT_TRUE(env::fire(&k0->monitor_work));
	EXPECT_EQ(test_alloc_live(), live);
	EXPECT_EQ(test_rcu_pending(), 0);
	EXPECT_EQ(queued(k0), 0);
	EXPECT_FALSE(delayed_work_pending(&k0->monitor_work));
}

TEST_F(KvfreeRcu, RefillFillsTheSpareCacheThatWithHeadCallsThenUse)
{
	with_head *h1 = object_with_head();
	kvfree_call_rcu(&h1->rh, h1);
	EXPECT_EQ(atomic_read(&k0->refill_pending), 1);
	env::expire_refill_timer(k0);
	EXPECT_EQ(k0->nr_spare_pages, rcu_min_cached_objs);
	EXPECT_EQ(atomic_read(&k0->refill_pending), 0);

	with_head *h2 = object_with_head();
	kvfree_call_rcu(&h2->rh, h2);
	EXPECT_EQ(k0->nr_spare_pages, rcu_min_cached_objs - 1);
	EXPECT_EQ(atomic_read(&k0->block_count[0]), 1);
	EXPECT_EQ(atomic_read(&k0->head_count), 1);
	EXPECT_EQ(newest_block(k0, 0)->records[0], h2);
}

TEST_F(KvfreeRcu, RefillAfterShrinkerBackOffWaitsTheFillDelayAndTakesOnePage)
{
	kfree_rcu_shrink_count(kfree_rcu_shrinker, nullptr);
	EXPECT_EQ(atomic_read(&rcu_free_cpu_of(1)->refill_backoff), 1);

	with_head *h = object_with_head();
	kvfree_call_rcu(&h->rh, h);
	EXPECT_EQ(env::hrtimer_starts, 0);
	ASSERT_TRUE(delayed_work_pending(&k0->refill_work));
	EXPECT_EQ(env::delay_left(&k0->refill_work),
		  static_cast<long>(msecs_to_jiffies(rcu_delay_page_cache_fill_msec)));

	ASSERT_TRUE(env::fire(&k0->refill_work));
	EXPECT_EQ(k0->nr_spare_pages, 1);
	EXPECT_EQ(env::page_allocs - allocs, 1);
	EXPECT_EQ(atomic_read(&k0->refill_backoff), 0);
	EXPECT_EQ(atomic_read(&k0->refill_pending), 0);
}

TEST_F(KvfreeRcu, HeadlessCallWithoutAnyPageWaitsAFullGracePeriodAndFreesItself)
{
	env::pages_fail = true;
	std::atomic<int> reader_state{0};
	std::atomic<bool> returned{false};

	std::thread reader([&] {
		rcu_read_lock();
		reader_state = 1;
		while (reader_state != 2)
			std::this_thread::yield();
		rcu_read_unlock();
	});
	while (reader_state != 1)
		std::this_thread::yield();

	void *p = object();
	std::thread caller([&] {
		kvfree_call_rcu(nullptr, p);
		returned = true;
	});
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	EXPECT_FALSE(returned);
	EXPECT_EQ(test_alloc_live(), live + 1);

	reader_state = 2;
	caller.join();
	reader.join();
	EXPECT_TRUE(returned);
	// Freed by the caller before it returned: nothing was queued or handed on.
	EXPECT_EQ(test_alloc_live(), live);
	EXPECT_EQ(queued(k0), 0);
	EXPECT_EQ(k0->head, nullptr);
	EXPECT_EQ(test_rcu_pending(), 0);
	EXPECT_EQ(env::hrtimer_starts, 1);
}

TEST_F(KvfreeRcu, VmallocAddressesGoToTheirOwnChannelAndAreFreedWithVfree)
{
	const void *vm[3] = { env::vmalloc_address(0), env::vmalloc_address(PAGE_SIZE),
			      env::vmalloc_address(5 * PAGE_SIZE) };

	for (const void *p : vm)
		kvfree_call_rcu(nullptr, const_cast<void *>(p));
	kvfree_call_rcu(nullptr, object());
	EXPECT_EQ(atomic_read(&k0->block_count[1]), 3);
	EXPECT_EQ(atomic_read(&k0->block_count[0]), 1);
	EXPECT_EQ(newest_block(k0, 1)->records[2], vm[2]);

	kvfree_rcu_barrier();
	EXPECT_EQ(env::vfreed, std::vector<const void *>(vm, vm + 3));
	EXPECT_EQ(test_alloc_live(), live);
}

TEST_F(KvfreeRcu, BarrierReturnsAfterEveryQueuedPointerIsFreed)
{
	// CPU 0: both batches waiting for their grace periods and more behind them.
	for (int round = 0; round < 2; round++) {
		kvfree_call_rcu(nullptr, object());
		kvfree_call_rcu(nullptr, object());
		ASSERT_TRUE(env::fire(&k0->monitor_work));
	}
	EXPECT_EQ(test_rcu_pending(), 2);
	kvfree_call_rcu(nullptr, object());
	with_head *h = object_with_head();
	kvfree_call_rcu(&h->rh, h);

	// CPU 1: a head list and a block.
	env::set_cpu(1);
	rcu_free_cpu *k1 = rcu_free_cpu_of(1);
	with_head *h1 = object_with_head();
	kvfree_call_rcu(&h1->rh, h1);
	kvfree_call_rcu(nullptr, object());
	EXPECT_EQ(queued(k1), 2);
	env::set_cpu(0);
	EXPECT_EQ(test_alloc_live(), live + 8);

	kvfree_rcu_barrier();
	EXPECT_EQ(test_alloc_live(), live);
	for (rcu_free_cpu *k : { k0, k1 }) {
		EXPECT_EQ(queued(k), 0);
		EXPECT_EQ(k->head, nullptr);
		EXPECT_FALSE(delayed_work_pending(&k->monitor_work));
		for (rcu_free_batch &b : k->batches)
			EXPECT_FALSE(work_pending(&b.work.work));
	}
	EXPECT_EQ(test_rcu_pending(), 0);
}

TEST_F(KvfreeRcu, ShrinkerCountsQueuedPointersAndSparePagesAndScanFreesThem)
{
	EXPECT_EQ(kfree_rcu_shrink_count(kfree_rcu_shrinker, nullptr), SHRINK_EMPTY);
	EXPECT_EQ(scan(10), SHRINK_STOP);
	// Counting asked for back-off; this test wants a full refill.
	atomic_set(&k0->refill_backoff, 0);

	with_head *h = object_with_head();
	kvfree_call_rcu(&h->rh, h);
	env::expire_refill_timer(k0);
	kvfree_call_rcu(nullptr, object());
	kvfree_call_rcu(nullptr, object());
	int spares = rcu_min_cached_objs - 1;
	EXPECT_EQ(k0->nr_spare_pages, spares);

	EXPECT_EQ(kfree_rcu_shrink_count(kfree_rcu_shrinker, nullptr), 3ul + spares);
	EXPECT_EQ(scan(100), 3ul + spares);
	EXPECT_EQ(k0->nr_spare_pages, 0);
	EXPECT_EQ(env::pages_live, pages + 1);
	// The scan handed the pointers to a grace period.
	EXPECT_EQ(queued(k0), 0);
	EXPECT_EQ(test_alloc_live(), live + 3);
	test_rcu_grace_period();
	EXPECT_EQ(test_alloc_live(), live);
}

TEST_F(KvfreeRcu, FillDelayParameterIsClampedAtStartUp)
{
	struct {
		const char *arg;
		int value;
		const char *message;
	} cases[] = {
		{ "slab_common.rcu_delay_page_cache_fill_msec=200000", 100000,
		  "slab_common.rcu_delay_page_cache_fill_msec limited to 100000 ms\n" },
		{ "slab_common.rcu_delay_page_cache_fill_msec=-1", 0,
		  "slab_common.rcu_delay_page_cache_fill_msec limited to 0 ms\n" },
		{ "slab_common.rcu_delay_page_cache_fill_msec=100000", 100000, "" },
		{ "slab_common.rcu_delay_page_cache_fill_msec=5000", 5000, "" },
	};

	for (auto &c : cases) {
		char args[96];
		strcpy(args, c.arg);
		ASSERT_EQ(parse_args("Booting kernel", args, __start___param,
				     static_cast<unsigned>(__stop___param - __start___param), -1, -1, nullptr,
				     nullptr),
			  nullptr);
		test_log_clear();
		kvfree_rcu_init();
		EXPECT_EQ(rcu_delay_page_cache_fill_msec, c.value) << c.arg;
		EXPECT_STREQ(test_log_text(), c.message) << c.arg;
	}
}

}
