// Wound-wait mutexes with real sleeping threads: the waiter list in stamp
// order around waiters without a context, and a wait-die waiter made to die
// by an older context queueing ahead of it.
#include <gtest/gtest.h>

#include <vector>

#include <vorna/errno.h>
#include <vorna/ww_mutex.h>

#include "lock_threads.h"

namespace {

class WwMutexTest : public testing::Test {
protected:
	void SetUp() override
	{
		me.enter();
		ww_mutex_init(&lock);
	}
	void TearDown() override { test_set_current(nullptr); }

	// The queued tasks, first to last.
	std::vector<task_struct *> queue()
	{
		std::vector<task_struct *> q;
		unsigned long flags;

		raw_spin_lock_irqsave(&lock.base.wait_lock, flags);
		for (list_head *p = lock.base.wait_list.next; p != &lock.base.wait_list; p = p->next)
			q.push_back(list_entry(p, mutex_waiter, list)->task);
		raw_spin_unlock_irqrestore(&lock.base.wait_lock, flags);
		return q;
	}

	bool queued(size_t n)
	{
		return eventually([&] { return queue().size() == n; });
	}

	test_cpu me{0};
	ww_mutex lock;
};

}

TEST_F(WwMutexTest, ContextsQueueByStampAroundPlainWaiters)
{
	DEFINE_WW_CLASS(cls);
	ww_acquire_ctx oldest, middle, young;
	test_cpu a{1}, b{2}, c{3}, d{4};

	ww_acquire_init(&oldest, &cls);
	ww_acquire_init(&middle, &cls);
	ww_acquire_init(&young, &cls);
	ASSERT_EQ(ww_mutex_lock(&lock, nullptr), 0);

	auto take = [&](ww_acquire_ctx *ctx) {
		return [this, ctx] {
			EXPECT_EQ(ww_mutex_lock(&lock, ctx), 0);
			ww_mutex_unlock(&lock);
		};
	};
	task_thread ta(a, take(&young));
	ASSERT_TRUE(queued(1));
	task_thread tb(b, take(nullptr));
	ASSERT_TRUE(queued(2));
	task_thread tc(c, take(&oldest));
	ASSERT_TRUE(queued(3));
	task_thread td(d, take(&middle));
	ASSERT_TRUE(queued(4));

	// The plain waiter keeps its place behind the contexts queued before it.
	std::vector<task_struct *> want = {&c.task, &d.task, &a.task, &b.task};
	EXPECT_EQ(queue(), want);
	ww_mutex_unlock(&lock);
	for (task_thread *t : {&ta, &tb, &tc, &td})
		t->join();
	EXPECT_TRUE(queue().empty());
	EXPECT_EQ(atomic_long_read(&lock.base.owner), 0);
}

TEST_F(WwMutexTest, WaitDieWaiterDiesWhenAnOlderContextQueuesAhead)
{
	DEFINE_WD_CLASS(cls);
	DEFINE_WW_MUTEX(other);
	ww_acquire_ctx old, young;
	test_cpu y{1}, o{2};
	std::atomic<int> young_result{1}, old_result{1};

	ww_acquire_init(&old, &cls);
	ww_acquire_init(&young, &cls);
	ASSERT_EQ(ww_mutex_lock(&lock, nullptr), 0);

	task_thread ty(y, [&] {
		EXPECT_EQ(ww_mutex_lock(&other, &young), 0);
		// Held without a context: nothing older to die for yet.
		young_result = ww_mutex_lock(&lock, &young);
		ww_mutex_unlock(&other);
	});
	ASSERT_TRUE(queued(1));
	settle();
	EXPECT_EQ(young_result, 1);

	task_thread to(o, [&] {
		old_result = ww_mutex_lock(&lock, &old);
		ww_mutex_unlock(&lock);
	});
	ty.join();
	EXPECT_EQ(young_result, -EDEADLK);
	EXPECT_EQ(young.acquired, 0u);
	std::vector<task_struct *> want = {&o.task};
	EXPECT_EQ(queue(), want);

	ww_mutex_unlock(&lock);
	to.join();
	EXPECT_EQ(old_result, 0);
	EXPECT_EQ(old.acquired, 0u);
}
