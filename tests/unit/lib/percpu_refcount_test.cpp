// Per-CPU reference counts on two simulated processors, with grace periods
// the test ends by hand: gets on one processor and puts on the other fold into
// the exact count at a kill; waits for a switch in flight; the warnings.
#include <gtest/gtest.h>

#include <arch/thread_info.h>
#include <string.h>
#include <test_support.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/percpu-refcount.h>
#include <warn_record.h>

#include "../kernel/locking/lock_threads.h"

namespace {

std::atomic<int> releases, confirms;

void count_release(percpu_ref *) { releases++; }
void count_confirm(percpu_ref *) { confirms++; }

u32 counter(percpu_ref *ref, unsigned int cpu)
{
	auto *pc = reinterpret_cast<u32 *>(ref->percpu_count_ptr & ~__PERCPU_REF_ATOMIC_DEAD);
	return *per_cpu_ptr(pc, cpu);
}

class PercpuRef : public testing::Test {
protected:
	void SetUp() override
	{
		saved_possible = __cpu_possible_mask;
		cpumask_set_cpu(0, &__cpu_possible_mask);
		cpumask_set_cpu(1, &__cpu_possible_mask);
		releases = confirms = 0;
		cpu0.enter();
	}
	void TearDown() override
	{
		test_rcu_grace_period();
		percpu_ref_exit(&ref);
		EXPECT_EQ(test_alloc_live(), 0);
		test_set_current(nullptr);
		__cpu_possible_mask = saved_possible;
	}

	cpumask saved_possible;
	test_cpu cpu0{0}, cpu1{1};
	percpu_ref ref{};
};

TEST_F(PercpuRef, GetsOnOneProcessorPutsOnTheOtherFoldIntoTheCountAtKill)
{
	ASSERT_EQ(percpu_ref_init(&ref, count_release, 0, GFP_KERNEL), 0);
	EXPECT_EQ(atomic_read(&ref.data->count), static_cast<int>(PERCPU_COUNT_BIAS + 1));

	for (int i = 0; i < 5; i++)
		percpu_ref_get(&ref);
	cpu1.enter();
	for (int i = 0; i < 3; i++)
		percpu_ref_put(&ref);
	EXPECT_EQ(counter(&ref, 0), 5u);
	EXPECT_EQ(counter(&ref, 1), static_cast<u32>(-3));

	percpu_ref_kill_and_confirm(&ref, count_confirm);
	// Atomic at once, folded only after the grace period.
	EXPECT_TRUE(percpu_ref_is_dying(&ref));
	EXPECT_EQ(confirms, 0);
	EXPECT_FALSE(percpu_ref_is_zero(&ref));
	test_rcu_grace_period();
	EXPECT_EQ(confirms, 1);
	EXPECT_EQ(atomic_read(&ref.data->count), 2);	// 5 - 3, the initial one dropped
	// No reinit asked for: the counters went with the confirmation.
	EXPECT_EQ(ref.percpu_count_ptr, __PERCPU_REF_ATOMIC_DEAD);

	EXPECT_FALSE(percpu_ref_tryget_live(&ref));
	EXPECT_TRUE(percpu_ref_tryget(&ref));		// dying, not yet released
	percpu_ref_put(&ref);
	percpu_ref_put(&ref);
	EXPECT_EQ(releases, 0);
	cpu0.enter();
	percpu_ref_put(&ref);
	EXPECT_EQ(releases, 1);
	EXPECT_TRUE(percpu_ref_is_zero(&ref));
	EXPECT_FALSE(percpu_ref_tryget(&ref));
	EXPECT_EQ(releases, 1);

	percpu_ref_exit(&ref);
	EXPECT_EQ(ref.data, nullptr);
	EXPECT_TRUE(percpu_ref_is_zero(&ref));
	percpu_ref_exit(&ref);				// twice is harmless
}

TEST_F(PercpuRef, BackToPercpuModeStartsFromZeroedCounters)
{
	ASSERT_EQ(percpu_ref_init(&ref, count_release, PERCPU_REF_ALLOW_REINIT, GFP_KERNEL), 0);
	percpu_ref_get(&ref);
	cpu1.enter();
	percpu_ref_get(&ref);
	percpu_ref_switch_to_atomic(&ref, count_confirm);
	test_rcu_grace_period();
	EXPECT_EQ(confirms, 1);
	EXPECT_EQ(atomic_read(&ref.data->count), 3);

	percpu_ref_switch_to_percpu(&ref);
	EXPECT_EQ(ref.percpu_count_ptr & __PERCPU_REF_ATOMIC_DEAD, 0u);
	EXPECT_EQ(counter(&ref, 0), 0u);
	EXPECT_EQ(counter(&ref, 1), 0u);
	percpu_ref_put(&ref);
	cpu0.enter();
	percpu_ref_put(&ref);
	percpu_ref_kill(&ref);
	test_rcu_grace_period();
	EXPECT_EQ(releases, 1);
}

TEST_F(PercpuRef, BornDeadIsZeroAndReinitGivesOneLiveReference)
{
	ASSERT_EQ(percpu_ref_init(&ref, count_release, PERCPU_REF_INIT_DEAD, GFP_KERNEL), 0);
	EXPECT_TRUE(percpu_ref_is_zero(&ref));
	EXPECT_TRUE(percpu_ref_is_dying(&ref));

	unsigned int warnings = warn_count;
	percpu_ref_reinit(&ref);
	EXPECT_EQ(warn_count, warnings);
	EXPECT_EQ(ref.percpu_count_ptr & __PERCPU_REF_ATOMIC_DEAD, 0u);
	EXPECT_TRUE(percpu_ref_tryget_live(&ref));
	percpu_ref_put(&ref);
	percpu_ref_kill(&ref);
	test_rcu_grace_period();
	EXPECT_EQ(releases, 1);
}

TEST_F(PercpuRef, AllocationFailureLeavesNothing)
{
	test_alloc_fail_nth(1);
	EXPECT_EQ(percpu_ref_init(&ref, count_release, 0, GFP_KERNEL), -ENOMEM);
	test_alloc_reset();
	EXPECT_EQ(ref.percpu_count_ptr, 0u);
	EXPECT_EQ(ref.data, nullptr);
}

TEST_F(PercpuRef, SecondKillWarnsOnceWithTheName)
{
	ASSERT_EQ(percpu_ref_init(&ref, count_release, 0, GFP_KERNEL), 0);
	percpu_ref_get(&ref);
	percpu_ref_kill(&ref);
	test_rcu_grace_period();
	unsigned int warnings = warn_count;
	percpu_ref_kill(&ref);		// drops the get's reference instead
	EXPECT_EQ(warn_count, warnings + 1);
	EXPECT_TRUE(strstr(warn_text, "percpu_ref_kill_and_confirm called more than once on ")) << warn_text;
	EXPECT_EQ(releases, 1);
}

TEST_F(PercpuRef, UnderflowAtTheSwitchIsReported)
{
	ASSERT_EQ(percpu_ref_init(&ref, count_release, 0, GFP_KERNEL), 0);
	percpu_ref_put(&ref);
	percpu_ref_put(&ref);
	test_log_clear();
	unsigned int warnings = warn_count;
	percpu_ref_kill(&ref);
	test_rcu_grace_period();
	EXPECT_EQ(warn_count, warnings + 1);
	EXPECT_TRUE(strstr(warn_text, "after switching to atomic")) << warn_text;
	EXPECT_TRUE(strstr(test_log_text(),
			   "percpu_ref_switch_to_atomic_rcu: percpu_ref_switch_to_atomic_rcu(): percpu_ref underflow"))
		<< test_log_text();
	EXPECT_EQ(atomic_read(&ref.data->count), -2);
}

// The sync switch sleeps until the callback confirmed; so does a second
// switch queued behind one in flight.
TEST_F(PercpuRef, SyncSwitchAndAQueuedSwitchWaitForTheConfirmation)
{
	ASSERT_EQ(percpu_ref_init(&ref, count_release, PERCPU_REF_ALLOW_REINIT, GFP_KERNEL), 0);
	percpu_ref_switch_to_atomic(&ref, count_confirm);
	std::atomic<bool> synced(false), back(false);
	{
		task_thread t(cpu1, [&] {
			percpu_ref_switch_to_atomic_sync(&ref);
			synced = true;
		});
		ASSERT_TRUE(eventually([&] { return cpu1.state() == TS_UNINTERRUPTIBLE; }));
		settle();
		EXPECT_FALSE(synced);
		test_rcu_grace_period();
		t.join();
	}
	EXPECT_TRUE(synced);
	EXPECT_EQ(confirms, 1);

	percpu_ref_switch_to_percpu(&ref);
	percpu_ref_switch_to_atomic(&ref, count_confirm);
	{
		task_thread t(cpu1, [&] {
			percpu_ref_switch_to_percpu(&ref);
			back = true;
		});
		ASSERT_TRUE(eventually([&] { return cpu1.state() == TS_UNINTERRUPTIBLE; }));
		settle();
		EXPECT_FALSE(back);
		test_rcu_grace_period();
		t.join();
	}
	EXPECT_EQ(confirms, 2);
	EXPECT_EQ(ref.percpu_count_ptr & __PERCPU_REF_ATOMIC_DEAD, 0u);
}

// Exit while the switch's callback is queued warns, then waits for it rather
// than freeing the record the callback still uses.
TEST_F(PercpuRef, ExitDuringASwitchWaitsForItsCallback)
{
	ASSERT_EQ(percpu_ref_init(&ref, count_release, 0, GFP_KERNEL), 0);
	percpu_ref_get(&ref);
	percpu_ref_kill_and_confirm(&ref, count_confirm);
	unsigned int warnings = warn_count;
	std::atomic<bool> exited(false);
	{
		task_thread t(cpu1, [&] {
			percpu_ref_exit(&ref);
			exited = true;
		});
		ASSERT_TRUE(eventually([&] { return cpu1.state() == TS_UNINTERRUPTIBLE; }));
		settle();
		EXPECT_FALSE(exited);
		EXPECT_NE(ref.data, nullptr);
		test_rcu_grace_period();
		t.join();
	}
	EXPECT_EQ(warn_count, warnings + 1);
	EXPECT_EQ(confirms, 1);
	EXPECT_EQ(ref.data, nullptr);
	EXPECT_FALSE(percpu_ref_is_zero(&ref));		// the get is still out
}

}
