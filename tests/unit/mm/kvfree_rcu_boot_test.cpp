// Deferred freeing through start-up: calls made before kvfree_rcu_init, the
// shrinker that cannot be allocated, and the monitors armed once the scheduler
// runs RCU work.
#include <gtest/gtest.h>

#include <test_support.h>
#include <vorna/kvfree_rcu.h>
#include <vorna/slab.h>

#include "kvfree_rcu_env.h"

namespace {

struct with_head {
	rcu_head rh;
	long payload[3];
};

TEST(KvfreeRcuStartUp, EarlyCallsAreKeptUntilTheSchedulerRunsTheMonitor)
{
	rcu_free_cpu *k0 = rcu_free_cpu_of(0), *k1 = rcu_free_cpu_of(1);
	long live = test_alloc_live();

	// Before start-up: head-less freed at once, with head on the head list.
	kvfree_call_rcu(nullptr, kmalloc(16, GFP_KERNEL));
	EXPECT_EQ(test_alloc_live(), live);
	auto *h = static_cast<with_head *>(kmalloc(sizeof(with_head), GFP_KERNEL));
	kvfree_call_rcu(&h->rh, h);
	EXPECT_EQ(k0->head, &h->rh);
	EXPECT_EQ(atomic_read(&k0->head_count), 1);
	EXPECT_EQ(test_alloc_live(), live + 1);
	EXPECT_EQ(env::page_allocs, 0);
	EXPECT_EQ(env::hrtimer_starts, 0);

	env::shrinker_fails = true;
	test_log_clear();
	kvfree_rcu_init();
	EXPECT_STREQ(test_log_text(), "Failed to allocate kfree_rcu() shrinker!\n");
	EXPECT_EQ(kfree_rcu_shrinker, nullptr);
	EXPECT_TRUE(k0->initialized && k1->initialized);
	// The early record survives start-up; no monitor runs before the scheduler.
	EXPECT_EQ(k0->head, &h->rh);
	EXPECT_FALSE(delayed_work_pending(&k0->monitor_work));

	kfree_rcu_scheduler_running();
	EXPECT_TRUE(delayed_work_pending(&k0->monitor_work));
	EXPECT_FALSE(delayed_work_pending(&k1->monitor_work));

	ASSERT_TRUE(env::fire(&k0->monitor_work));
	EXPECT_EQ(test_alloc_live(), live + 1);
	test_rcu_grace_period();
	EXPECT_EQ(test_alloc_live(), live);
}

}
