// The queued spin lock with real contending threads: the pending path for a
// single contender, the queue behind it, first-come first-served hand-over.
#include <gtest/gtest.h>

#include <vector>

#include <vorna/qspinlock.h>

#include "lock_threads.h"

namespace {

u32 word(qspinlock *l) { return __atomic_load_n(&l->val, __ATOMIC_ACQUIRE); }

u32 tail_of(int cpu, int idx) { return (cpu + 1) << Q_TAIL_CPU_OFFSET | idx << Q_TAIL_IDX_OFFSET; }

class QspinlockTest : public testing::Test {
protected:
	void SetUp() override { me.enter(); }
	void TearDown() override { test_set_current(nullptr); }

	test_cpu me{0};
	qspinlock lock{};
};

}

TEST_F(QspinlockTest, FieldsOverlayTheWordBySignificance)
{
	lock.val = 0x12345678;
	EXPECT_EQ(lock.locked, 0x78);
	EXPECT_EQ(lock.pending, 0x56);
	EXPECT_EQ(lock.tail, 0x1234);
	EXPECT_EQ(lock.locked_pending, 0x5678);
}

TEST_F(QspinlockTest, UncontendedLockIsOneWordAndUnlockClearsIt)
{
	queued_spin_lock(&lock);
	EXPECT_EQ(word(&lock), Q_LOCKED_VAL);
	EXPECT_TRUE(queued_spin_is_locked(&lock));
	queued_spin_unlock(&lock);
	EXPECT_EQ(word(&lock), 0u);
}

TEST_F(QspinlockTest, TrylockFailsOnAnyBitAndLeavesTheWord)
{
	for (u32 v : {Q_LOCKED_VAL, Q_PENDING_VAL, tail_of(1, 0), tail_of(3, 2) | Q_LOCKED_VAL}) {
		lock.val = v;
		EXPECT_FALSE(queued_spin_trylock(&lock)) << std::hex << v;
		EXPECT_EQ(word(&lock), v);
	}
	lock.val = 0;
	EXPECT_TRUE(queued_spin_trylock(&lock));
	EXPECT_EQ(word(&lock), Q_LOCKED_VAL);
}

TEST_F(QspinlockTest, SecondContenderGoesPendingAndTakesTheLockWithoutQueuing)
{
	test_cpu b{1};
	std::atomic<bool> got{false};

	queued_spin_lock(&lock);
	task_thread tb(b, [&] {
		queued_spin_lock(&lock);
		got = true;
	});
	// Pending set, no tail: the contender spins on the locked byte.
	ASSERT_TRUE(eventually([&] { return word(&lock) == (Q_PENDING_VAL | Q_LOCKED_VAL); }));
	settle();
	EXPECT_FALSE(got);
	EXPECT_EQ(word(&lock), Q_PENDING_VAL | Q_LOCKED_VAL);

	queued_spin_unlock(&lock);
	ASSERT_TRUE(eventually([&] { return got.load(); }));
	EXPECT_EQ(word(&lock), Q_LOCKED_VAL);	// pending cleared in the same store
	tb.join();
	queued_spin_unlock(&lock);
}

TEST_F(QspinlockTest, FurtherContendersQueueAndAreServedInArrivalOrder)
{
	test_cpu b{1}, c{2}, d{3};
	std::vector<int> order;
	std::atomic<int> taken{0};
	auto contend = [&](int id) {
		return [&, id] {
			queued_spin_lock(&lock);
			order.push_back(id);	// inside the lock
			taken++;
			queued_spin_unlock(&lock);
		};
	};

	queued_spin_lock(&lock);
	task_thread tb(b, contend(1));
	ASSERT_TRUE(eventually([&] { return word(&lock) == (Q_PENDING_VAL | Q_LOCKED_VAL); }));
	task_thread tc(c, contend(2));
	// The third contender publishes its node 0 as the tail.
	ASSERT_TRUE(eventually([&] { return (word(&lock) & Q_TAIL_MASK) == tail_of(2, 0); }));
	task_thread td(d, contend(3));
	ASSERT_TRUE(eventually([&] { return (word(&lock) & Q_TAIL_MASK) == tail_of(3, 0); }));
	EXPECT_EQ(word(&lock) & Q_LOCKED_PENDING_MASK, Q_PENDING_VAL | Q_LOCKED_VAL);
	settle();
	EXPECT_EQ(taken, 0);

	queued_spin_unlock(&lock);
	tb.join();
	tc.join();
	td.join();
	EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
	// The last head found its own tail and emptied the queue with the lock.
	EXPECT_EQ(word(&lock), 0u);
}

TEST_F(QspinlockTest, ManyThreadsKeepMutualExclusion)
{
	constexpr int threads = 4, rounds = 3000;
	std::deque<test_cpu> cpus;
	long counter = 0;
	std::atomic<int> inside{0};
	std::atomic<bool> overlap{false};

	for (int i = 0; i < threads; i++)
		cpus.emplace_back(i + 1);
	{
		std::vector<std::unique_ptr<task_thread>> ts;
		for (auto &cpu : cpus)
			ts.push_back(std::make_unique<task_thread>(cpu, [&] {
				for (int r = 0; r < rounds; r++) {
					queued_spin_lock(&lock);
					if (inside.fetch_add(1) != 0)
						overlap = true;
					counter++;
					inside.fetch_sub(1);
					queued_spin_unlock(&lock);
				}
			}));
	}
	EXPECT_FALSE(overlap);
	EXPECT_EQ(counter, long(threads) * rounds);
	EXPECT_EQ(word(&lock), 0u);
}
