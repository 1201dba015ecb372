// Mutexes with real sleeping threads: the owner word and its flags, waiters that
// sleep until the unlock wakes them, the first waiter's hand-off, signals.
#include <gtest/gtest.h>

#include <vector>

#include <vorna/errno.h>
#include <vorna/mutex.h>

#include "lock_threads.h"

namespace {

unsigned long owner(mutex *m) { return static_cast<unsigned long>(atomic_long_read(&m->owner)); }
unsigned long word(task_struct *t, unsigned long flags = 0)
{
	return reinterpret_cast<unsigned long>(t) | flags;
}

class MutexTest : public testing::Test {
protected:
	void SetUp() override
	{
		me.enter();
		__mutex_init(&m);
	}
	void TearDown() override { test_set_current(nullptr); }

	// The task waits in the slow path (queued and asleep).
	bool sleeping_on(test_cpu &c)
	{
		return eventually([&] {
			return c.task.blocked_on == &m && c.state() != TS_RUNNING &&
			       (owner(&m) & MUTEX_FLAG_WAITERS);
		});
	}

	test_cpu me{0};
	mutex m;
};

}

TEST_F(MutexTest, FastPathsPutTheTaskInTheOwnerWord)
{
	mutex_lock(&m);
	EXPECT_EQ(owner(&m), word(&me.task));
	EXPECT_TRUE(mutex_is_locked(&m));
	mutex_unlock(&m);
	EXPECT_EQ(owner(&m), 0ul);
	EXPECT_FALSE(mutex_is_locked(&m));
	EXPECT_FALSE(mutex_is_locked(nullptr));
}

TEST_F(MutexTest, TrylockFollowsTheOwnerWordProtocol)
{
	task_struct other{};
	struct {
		unsigned long before;
		int result;
		unsigned long after;
	} cases[] = {
		{0, 1, word(&me.task)},
		{MUTEX_FLAG_WAITERS, 1, word(&me.task, MUTEX_FLAG_WAITERS)},	// flags kept
		{word(&other), 0, word(&other)},
		{word(&other, MUTEX_FLAG_WAITERS | MUTEX_FLAG_HANDOFF), 0,
		 word(&other, MUTEX_FLAG_WAITERS | MUTEX_FLAG_HANDOFF)},
		// Handed to another task: nobody else may take it, even free-looking.
		{word(&other, MUTEX_FLAG_PICKUP | MUTEX_FLAG_WAITERS), 0,
		 word(&other, MUTEX_FLAG_PICKUP | MUTEX_FLAG_WAITERS)},
		// Handed to us: the pick-up flag goes, the others stay.
		{word(&me.task, MUTEX_FLAG_PICKUP | MUTEX_FLAG_WAITERS), 1,
		 word(&me.task, MUTEX_FLAG_WAITERS)},
	};
	for (auto &c : cases) {
		atomic_long_set(&m.owner, static_cast<long>(c.before));
		EXPECT_EQ(mutex_trylock(&m), c.result) << std::hex << c.before;
		EXPECT_EQ(owner(&m), c.after) << std::hex << c.before;
	}
}

TEST_F(MutexTest, FlagsOnlyWordIsUnlockedButTakesTheSlowPath)
{
	// What a hand-off to nobody leaves behind.
	atomic_long_set(&m.owner, MUTEX_FLAG_WAITERS);
	EXPECT_FALSE(mutex_is_locked(&m));
	mutex_lock(&m);
	EXPECT_EQ(owner(&m), word(&me.task, MUTEX_FLAG_WAITERS));
	mutex_unlock(&m);
	EXPECT_EQ(owner(&m), MUTEX_FLAG_WAITERS);
}

TEST_F(MutexTest, WaiterSleepsUntilTheUnlockWakesIt)
{
	test_cpu b{1};
	std::atomic<bool> got{false};
	std::atomic<unsigned long> seen{0};

	mutex_lock(&m);
	task_thread tb(b, [&] {
		mutex_lock(&m);
		seen = owner(&m);
		got = true;
		mutex_unlock(&m);
	});
	ASSERT_TRUE(sleeping_on(b));
	EXPECT_EQ(b.state(), TS_UNINTERRUPTIBLE);
	EXPECT_EQ(owner(&m), word(&me.task, MUTEX_FLAG_WAITERS));
	settle();
	EXPECT_FALSE(got);

	mutex_unlock(&m);
	tb.join();
	EXPECT_TRUE(got);
	EXPECT_EQ(seen, word(&b.task));	// the last waiter left: flags cleared
	EXPECT_EQ(b.task.blocked_on, nullptr);
	EXPECT_TRUE(list_empty(&m.wait_list));
	EXPECT_EQ(owner(&m), 0ul);
}

TEST_F(MutexTest, FirstWaiterAsksForAHandOffAndGetsTheLockBeforeNewcomers)
{
	test_cpu b{1}, c{2};
	std::vector<char> order;

	mutex_lock(&m);
	task_thread tb(b, [&] {
		mutex_lock(&m);
		order.push_back('b');
		mutex_unlock(&m);
	});
	ASSERT_TRUE(sleeping_on(b));
	// A wake-up without an unlock: the first waiter finds the lock still held
	// and publishes its hand-off request.
	wake_up_process(&b.task);
	ASSERT_TRUE(eventually([&] { return (owner(&m) & MUTEX_FLAG_HANDOFF) != 0; }));
	EXPECT_EQ(owner(&m), word(&me.task, MUTEX_FLAG_WAITERS | MUTEX_FLAG_HANDOFF));

	task_thread tc(c, [&] {
		mutex_lock(&m);
		order.push_back('c');
		mutex_unlock(&m);
	});
	ASSERT_TRUE(eventually([&] { return c.task.blocked_on == &m; }));
	mutex_unlock(&m);
	tb.join();
	tc.join();
	EXPECT_EQ(order, (std::vector<char>{'b', 'c'}));
	EXPECT_EQ(owner(&m), 0ul);
}

TEST_F(MutexTest, InterruptibleWaiterLeavesOnASignal)
{
	test_cpu b{1};
	std::atomic<int> ret{1};

	mutex_lock(&m);
	task_thread tb(b, [&] { ret = mutex_lock_interruptible(&m); });
	ASSERT_TRUE(sleeping_on(b));
	test_signal(&b.task, false);
	tb.join();
	EXPECT_EQ(ret, -EINTR);
	// Its own waiter removed; the list emptied, so every flag went with it.
	EXPECT_EQ(owner(&m), word(&me.task));
	EXPECT_TRUE(list_empty(&m.wait_list));
	EXPECT_EQ(b.task.blocked_on, nullptr);
	mutex_unlock(&m);
}

TEST_F(MutexTest, KillableWaiterLeavesOnlyOnAFatalSignal)
{
	test_cpu b{1};
	std::atomic<int> ret{1};

	mutex_lock(&m);
	task_thread tb(b, [&] { ret = mutex_lock_killable(&m); });
	ASSERT_TRUE(sleeping_on(b));
	test_signal(&b.task, false);
	settle();
	EXPECT_EQ(ret, 1);	// still waiting
	test_signal(&b.task, true);
	tb.join();
	EXPECT_EQ(ret, -EINTR);
	EXPECT_EQ(owner(&m), word(&me.task));
	test_signal_clear(&b.task);
	mutex_unlock(&m);
}

TEST_F(MutexTest, DecAndLockTakesTheMutexOnlyForTheLastReference)
{
	atomic_t count = ATOMIC_INIT(3);

	EXPECT_EQ(atomic_dec_and_mutex_lock(&count, &m), 0);
	EXPECT_EQ(atomic_read(&count), 2);
	EXPECT_EQ(owner(&m), 0ul);

	atomic_set(&count, 1);
	EXPECT_EQ(atomic_dec_and_mutex_lock(&count, &m), 1);
	EXPECT_EQ(atomic_read(&count), 0);
	EXPECT_EQ(owner(&m), word(&me.task));
	mutex_unlock(&m);
}

TEST_F(MutexTest, ManySleepersKeepMutualExclusion)
{
	constexpr int rounds = 400;
	std::deque<test_cpu> cpus;
	std::atomic<int> inside{0};
	std::atomic<bool> overlap{false};
	long counter = 0;

	for (int i = 0; i < 4; i++)
		cpus.emplace_back(i + 1);
	{
		std::vector<std::unique_ptr<task_thread>> ts;
		for (auto &cpu : cpus)
			ts.push_back(std::make_unique<task_thread>(cpu, [&] {
				for (int r = 0; r < rounds; r++) {
					mutex_lock(&m);
					if (inside.fetch_add(1))
						overlap = true;
					counter++;
					inside.fetch_sub(1);
					mutex_unlock(&m);
				}
			}));
	}
	EXPECT_FALSE(overlap);
	EXPECT_EQ(counter, 4L * rounds);
	EXPECT_EQ(owner(&m), 0ul);
	EXPECT_TRUE(list_empty(&m.wait_list));
}
