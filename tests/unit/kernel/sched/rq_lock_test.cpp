// Two run-queue locks between real host threads: whatever the argument order,
// the lower-numbered processor's queue is taken first, so two threads locking
// the pair in opposite orders never deadlock.
#include <gtest/gtest.h>

#include <atomic>
#include <test_support.h>
#include <thread>

#include "core_env.h"
#include "kernel/sched/sched.h"

namespace {

class RqLock : public ::testing::Test {
protected:
	void SetUp() override { env_reset(); }
};

// A thread asking for (1, 0) while 0 is held waits for 0 without holding 1.
TEST_F(RqLock, LowerProcessorFirstWhateverTheOrder)
{
	rq *rq0 = cpu_rq(0), *rq1 = cpu_rq(1);
	std::atomic<int> stage{0};

	raw_spin_rq_lock_nested(rq0, 0);
	std::thread t([&] {
		stage = 1;
		double_rq_lock(rq1, rq0);
		stage = 2;
		double_rq_unlock(rq1, rq0);
	});
	while (stage.load() != 1)
		std::this_thread::yield();
	// Give the thread time to take whatever it takes first.
	for (int i = 0; i < 1000; i++)
		std::this_thread::yield();
	EXPECT_EQ(stage.load(), 1);
	ASSERT_TRUE(raw_spin_rq_trylock(rq1)) << "rq 1 was taken before rq 0";
	raw_spin_rq_unlock(rq1);
	raw_spin_rq_unlock(rq0);
	t.join();
	EXPECT_EQ(stage.load(), 2);
}

TEST_F(RqLock, OppositeOrdersNeverDeadlock)
{
	rq *rq0 = cpu_rq(0), *rq1 = cpu_rq(1);
	long shared = 0;
	constexpr int ROUNDS = 20000;

	auto worker = [&](rq *a, rq *b) {
		for (int i = 0; i < ROUNDS; i++) {
			double_rq_lock(a, b);
			shared++;
			double_rq_unlock(a, b);
		}
	};
	std::thread t1(worker, rq0, rq1);
	std::thread t2(worker, rq1, rq0);
	t1.join();
	t2.join();
	EXPECT_EQ(shared, 2L * ROUNDS);
}

// The same queue twice is one lock, taken and released once.
TEST_F(RqLock, SameQueueLockedOnce)
{
	rq *rq0 = cpu_rq(0);

	double_rq_lock(rq0, rq0);
	EXPECT_EQ(test_locks_held(), 1);
	double_rq_unlock(rq0, rq0);
	EXPECT_EQ(test_locks_held(), 0);
	EXPECT_TRUE(raw_spin_rq_trylock(rq0));
	raw_spin_rq_unlock(rq0);
}

}
