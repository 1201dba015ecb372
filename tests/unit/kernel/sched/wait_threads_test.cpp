// The sleeping primitives between real host threads, each running as a task of
// its own: a lost wake-up leaves a thread asleep for good.
#include <gtest/gtest.h>

#include <vorna/completion.h>
#include <vorna/wait.h>

#include "tests/unit/kernel/locking/lock_threads.h"

namespace {

constexpr int ROUNDS = 2000;

}

TEST(WaitThreads, CompletionPingPong)
{
	test_cpu a{0}, b{1};
	DECLARE_COMPLETION(ping);
	DECLARE_COMPLETION(pong);

	task_thread tb(b, [&] {
		for (int i = 0; i < ROUNDS; i++) {
			wait_for_completion(&ping);
			complete(&pong);
		}
	});
	a.enter();
	for (int i = 0; i < ROUNDS; i++) {
		complete(&ping);
		wait_for_completion(&pong);
	}
	tb.join();
	test_set_current(nullptr);
	EXPECT_EQ(ping.done, 0u);
	EXPECT_EQ(pong.done, 0u);
	EXPECT_FALSE(swait_active(&ping.wait) || swait_active(&pong.wait));
}

// The consumer tests the value without a lock and sleeps in wait_woken; the
// producer changes it and wakes the queue.
TEST(WaitThreads, WokenFlagHandshake)
{
	test_cpu a{0}, b{1};
	DECLARE_WAIT_QUEUE_HEAD(head);
	std::atomic<int> value{0}, acked{0};
	std::atomic<bool> stop{false};

	task_thread tb(b, [&] {
		DEFINE_WAIT_FUNC(wait, woken_wake_function);
		add_wait_queue(&head, &wait);
		for (int seen = 0; seen < ROUNDS && !stop;) {
			while (value.load() == seen && !stop)
				wait_woken(&wait, TS_INTERRUPTIBLE, MAX_SCHEDULE_TIMEOUT);
			seen = value.load();
			acked.store(seen);
		}
		remove_wait_queue(&head, &wait);
	});
	a.enter();
	for (int i = 1; i <= ROUNDS; i++) {
		value.store(i);
		wake_up(&head);
		if (!eventually([&] { return acked.load() == i; })) {
			ADD_FAILURE() << "round " << i << " lost its wake-up";
			stop = true;
			wake_up_process(&b.task);
			break;
		}
	}
	tb.join();
	test_set_current(nullptr);
	EXPECT_FALSE(waitqueue_active(&head));
}
