// Counting semaphores with real sleeping threads: units handed to the first
// waiter, first come first served, time-outs and signals.
#include <gtest/gtest.h>

#include <vector>

#include <vorna/errno.h>
#include <vorna/semaphore.h>

#include "lock_threads.h"

namespace {

class SemaphoreTest : public testing::Test {
protected:
	void SetUp() override { me.enter(); }
	void TearDown() override { test_set_current(nullptr); }

	bool waiters(size_t n)
	{
		return eventually([&] {
			size_t k = 0;
			list_head *pos;
			raw_spin_lock_irq(&sem.lock);
			list_for_each(pos, &sem.wait_list)
				k++;
			raw_spin_unlock_irq(&sem.lock);
			return k == n;
		});
	}

	test_cpu me{0};
	DEFINE_SEMAPHORE(sem, 0);
};

}

TEST_F(SemaphoreTest, TrylockTakesAUnitOrReportsNone)
{
	EXPECT_EQ(down_trylock(&sem), 1);
	EXPECT_EQ(sem.count, 0u);
	sema_init(&sem, 2);
	EXPECT_EQ(down_trylock(&sem), 0);
	EXPECT_EQ(sem.count, 1u);
	down(&sem);
	EXPECT_EQ(sem.count, 0u);
	up(&sem);
	EXPECT_EQ(sem.count, 1u);
}

TEST_F(SemaphoreTest, ZeroTimeoutFailsAtOnceAndATimeoutRunsOut)
{
	EXPECT_EQ(down_timeout(&sem, 0), -ETIME);
	EXPECT_EQ(down_timeout(&sem, -5), -ETIME);
	EXPECT_EQ(down_timeout(&sem, 2), -ETIME);	// two ticks of the host clock
	EXPECT_EQ(sem.count, 0u);
	EXPECT_TRUE(list_empty(&sem.wait_list));
	EXPECT_EQ(me.state(), TS_RUNNING);
}

TEST_F(SemaphoreTest, UpHandsTheUnitToTheFirstWaiterOnly)
{
	test_cpu b{1}, c{2};
	std::vector<char> order;
	std::atomic<int> done{0};

	task_thread tb(b, [&] {
		down(&sem);
		order.push_back('b');
		done++;
	});
	ASSERT_TRUE(waiters(1));
	task_thread tc(c, [&] {
		down(&sem);
		order.push_back('c');
		done++;
	});
	ASSERT_TRUE(waiters(2));

	up(&sem);
	ASSERT_TRUE(eventually([&] { return done == 1; }));
	// The unit went to the waiter, not to the count: a newcomer finds none.
	EXPECT_EQ(sem.count, 0u);
	EXPECT_EQ(down_trylock(&sem), 1);
	settle();
	EXPECT_EQ(done, 1);
	EXPECT_TRUE(waiters(1));

	up(&sem);
	tb.join();
	tc.join();
	EXPECT_EQ(order, (std::vector<char>{'b', 'c'}));
	EXPECT_EQ(sem.count, 0u);
	up(&sem);
	EXPECT_EQ(sem.count, 1u);	// nobody waits: the count rises
}

TEST_F(SemaphoreTest, SignalsEndInterruptibleAndKillableWaits)
{
	test_cpu b{1};
	std::atomic<int> ret{1};

	{
		task_thread tb(b, [&] { ret = down_interruptible(&sem); });
		ASSERT_TRUE(waiters(1));
		test_signal(&b.task, false);
	}
	EXPECT_EQ(ret, -EINTR);
	EXPECT_TRUE(list_empty(&sem.wait_list));
	test_signal_clear(&b.task);

	ret = 1;
	{
		task_thread tb(b, [&] { ret = down_killable(&sem); });
		ASSERT_TRUE(waiters(1));
		test_signal(&b.task, false);
		settle();
		EXPECT_EQ(ret, 1);	// only a fatal signal ends a killable wait
		test_signal(&b.task, true);
	}
	EXPECT_EQ(ret, -EINTR);
	EXPECT_EQ(sem.count, 0u);
	EXPECT_TRUE(list_empty(&sem.wait_list));
	test_signal_clear(&b.task);
}

TEST_F(SemaphoreTest, AUnitHandedOverWinsOverALaterSignal)
{
	test_cpu b{1};
	std::atomic<int> ret{1};

	{
		task_thread tb(b, [&] { ret = down_interruptible(&sem); });
		ASSERT_TRUE(waiters(1));
		up(&sem);
		test_signal(&b.task, false);
	}
	EXPECT_EQ(ret, 0);
	EXPECT_EQ(sem.count, 0u);
	test_signal_clear(&b.task);
}
