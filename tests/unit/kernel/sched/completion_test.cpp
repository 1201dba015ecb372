// Completions and simple wait queues on the recording scheduler: the event
// count and its saturation, what each wait returns, and who gets woken.
#include <gtest/gtest.h>

#include <arch/irqflags.h>
#include <test_support.h>
#include <vorna/completion.h>
#include <vorna/errno.h>

#include "fake_sched.h"

namespace {

completion x;

void reset()
{
	fake_sched_reset();
	init_completion(&x);
}

bool unqueued(const swait_entry *e) { return e->link.next == &e->link && e->link.prev == &e->link; }

// Queues a waiter of another task directly, oldest first.
void queue_waiter(swait_queue_head *head, swait_entry *e, fake_task *t)
{
	e->task = &t->task;
	INIT_LIST_HEAD(&e->link);
	list_add_tail(&e->link, &head->entries);
}

// What the sleeper saw while asleep.
bool slept_queued, slept_locked, slept_irqs_off;
unsigned int slept_state;

void note_sleeper()
{
	slept_queued = swait_active(&x.wait);
	slept_locked = raw_spin_is_locked(&x.wait.lock);
	slept_irqs_off = irqs_disabled();
	slept_state = get_current()->state;
}

}

TEST(Completion, CountsEventsUpToCompletedForAll)
{
	reset();
	complete(&x);
	complete(&x);
	EXPECT_EQ(x.done, 2u);
	wait_for_completion(&x);
	EXPECT_EQ(x.done, 1u);
	EXPECT_EQ(nr_sleeps, 0);
	EXPECT_TRUE(try_wait_for_completion(&x));
	EXPECT_EQ(x.done, 0u);

	// The last count below all ones moves to completed-for-all, which stays.
	x.done = 0xfffffffdu;
	complete(&x);
	EXPECT_EQ(x.done, 0xfffffffeu);
	complete(&x);
	EXPECT_EQ(x.done, ~0u);
	complete(&x);
	EXPECT_EQ(x.done, ~0u);
	wait_for_completion(&x);
	EXPECT_EQ(wait_for_completion_timeout(&x, 5), 5ul);
	EXPECT_TRUE(try_wait_for_completion(&x));
	EXPECT_TRUE(completion_done(&x));
	EXPECT_EQ(x.done, ~0u);
	EXPECT_EQ(nr_sleeps, 0);

	x.done = 2;
	complete_all(&x);
	EXPECT_EQ(x.done, ~0u);
	reinit_completion(&x);
	EXPECT_EQ(x.done, 0u);
}

TEST(Completion, ArmedCompletionIsNotDoneAndTryWaitTakesNoLock)
{
	reset();
	fake_task t;
	swait_entry e;

	queue_waiter(&x.wait, &e, &t);
	// Taking the lock again would be a pairing error.
	raw_spin_lock(&x.wait.lock);
	EXPECT_FALSE(try_wait_for_completion(&x));
	EXPECT_FALSE(completion_done(&x));
	raw_spin_unlock(&x.wait.lock);
	EXPECT_EQ(x.done, 0u);
	list_del_init(&e.link);
}

TEST(Completion, TimedWaitSleepsQueuedAndUnlockedAndRunsOut)
{
	reset();
	sleep_action = [](long) {
		note_sleeper();
		return 0l;
	};
	EXPECT_EQ(wait_for_completion_timeout(&x, 7), 0ul);
	EXPECT_EQ(last_timeout, 7);
	EXPECT_TRUE(slept_queued);
	EXPECT_FALSE(slept_locked);
	EXPECT_FALSE(slept_irqs_off);
	EXPECT_EQ(slept_state, TS_UNINTERRUPTIBLE);
	EXPECT_EQ(x.done, 0u);
	EXPECT_FALSE(swait_active(&x.wait));
	EXPECT_EQ(get_current()->state, TS_RUNNING);
	EXPECT_FALSE(irqs_disabled());
}

TEST(Completion, AnEventArrivingWithTheExpiryStillCounts)
{
	reset();
	sleep_action = [](long) {
		complete(&x);
		return 0l;
	};
	EXPECT_EQ(wait_for_completion_timeout(&x, 3), 1ul);
	EXPECT_EQ(x.done, 0u);
	EXPECT_EQ(wakes_of(get_current()), 1);

	sleep_action = [](long t) {
		complete(&x);
		return t - 2;
	};
	EXPECT_EQ(wait_for_completion_interruptible_timeout(&x, 9), 7);
	EXPECT_EQ(nr_sleeps, 2);
}

TEST(Completion, SignalsEndOnlyWaitsThatAdmitThem)
{
	static const struct {
		int (*wait)(completion *);
		bool fatal;
		int result;
	} cases[] = {
		{wait_for_completion_interruptible, false, -ERESTARTSYS},
		{wait_for_completion_killable, false, 0},
		{wait_for_completion_killable, true, -ERESTARTSYS},
		{[](completion *c) { return wait_for_completion_state(c, TS_UNINTERRUPTIBLE); }, true, 0},
	};

	for (const auto &c : cases) {
		reset();
		test_signal(get_current(), c.fatal);
		// A wait that goes to sleep is ended by the event.
		sleep_action = [](long t) {
			complete(&x);
			return t;
		};
		EXPECT_EQ(c.wait(&x), c.result);
		EXPECT_EQ(nr_sleeps, c.result ? 0 : 1);
		EXPECT_EQ(x.done, 0u);
		EXPECT_FALSE(swait_active(&x.wait));

		// A pending event is consumed whatever the signals.
		complete(&x);
		EXPECT_EQ(c.wait(&x), 0);
		EXPECT_EQ(x.done, 0u);
		test_signal_clear(get_current());
	}
}

TEST(Completion, CompleteWakesTheOldestWaiterAndCompleteAllEveryone)
{
	reset();
	fake_task a, b, c;
	swait_entry ea, eb, ec;

	queue_waiter(&x.wait, &ea, &a);
	queue_waiter(&x.wait, &eb, &b);
	complete(&x);
	ASSERT_EQ(nr_wakes, 1);
	EXPECT_EQ(wakes[0].task, &a.task);
	EXPECT_EQ(wakes[0].mode, TS_NORMAL);
	EXPECT_EQ(wakes[0].flags, 0);
	EXPECT_TRUE(unqueued(&ea));
	EXPECT_FALSE(unqueued(&eb));
	complete_on_current_cpu(&x);
	ASSERT_EQ(nr_wakes, 2);
	EXPECT_EQ(wakes[1].task, &b.task);
	EXPECT_EQ(wakes[1].flags, HINT_CURRENT_CPU);
	EXPECT_EQ(x.done, 2u);

	reset();
	queue_waiter(&x.wait, &ea, &a);
	queue_waiter(&x.wait, &eb, &b);
	queue_waiter(&x.wait, &ec, &c);
	unsigned long flags;
	local_irq_save(flags);
	complete_all(&x);
	EXPECT_TRUE(irqs_disabled());
	local_irq_restore(flags);
	EXPECT_EQ(nr_wakes, 3);
	EXPECT_EQ(wakes_of(&c.task), 1);
	EXPECT_TRUE(unqueued(&ea) && unqueued(&eb) && unqueued(&ec));
	EXPECT_EQ(x.done, ~0u);
}

TEST(Completion, IoWaitsSleepAsIo)
{
	reset();
	sleep_action = [](long t) {
		complete(&x);
		return t;
	};
	wait_for_completion_io(&x);
	EXPECT_EQ(nr_io_sleeps, 1);
	sleep_action = nullptr;
	EXPECT_EQ(wait_for_completion_io_timeout(&x, 2), 0ul);
	EXPECT_EQ(nr_io_sleeps, 2);
	EXPECT_EQ(nr_sleeps, 2);
}

namespace {

swait_queue_head sq;
fake_task *late;
swait_entry late_entry;

}

TEST(SimpleWait, WakeOneTakesTheOldestAndUnlinksIt)
{
	fake_sched_reset();
	init_swait_queue_head(&sq);
	swake_up_one(&sq);
	EXPECT_EQ(nr_wakes, 0);

	fake_task a, b, c(TS_RUNNING);
	swait_entry ea, eb, ec;
	queue_waiter(&sq, &ec, &c);
	queue_waiter(&sq, &ea, &a);
	queue_waiter(&sq, &eb, &b);
	// c runs already and is unlinked all the same.
	swake_up_one(&sq);
	EXPECT_TRUE(unqueued(&ec));
	EXPECT_EQ(c.task.state, TS_RUNNING);
	swake_up_one(&sq);
	EXPECT_TRUE(unqueued(&ea));
	EXPECT_EQ(a.task.state, TS_RUNNING);
	EXPECT_EQ(b.task.state, TS_UNINTERRUPTIBLE);
	EXPECT_FALSE(unqueued(&eb));
	ASSERT_EQ(nr_wakes, 2);
	EXPECT_EQ(wakes[1].mode, TS_NORMAL);
	list_del_init(&eb.link);
}

TEST(SimpleWait, WakeAllWakesOnlyThoseQueuedWhenItStarted)
{
	fake_sched_reset();
	init_swait_queue_head(&sq);
	fake_task a, b, c;
	swait_entry ea, eb;
	late = &c;

	queue_waiter(&sq, &ea, &a);
	queue_waiter(&sq, &eb, &b);
	// A waiter that queues while the wake-up runs.
	wake_action = [](task_struct *) {
		if (!late_entry.task)
			queue_waiter(&sq, &late_entry, late);
	};
	late_entry.task = nullptr;
	swake_up_all(&sq);
	EXPECT_EQ(wakes_of(&a.task) + wakes_of(&b.task), 2);
	EXPECT_EQ(wakes_of(&c.task), 0);
	EXPECT_TRUE(unqueued(&ea) && unqueued(&eb));
	EXPECT_EQ(sq.entries.next, &late_entry.link);
	EXPECT_EQ(sq.entries.prev, &late_entry.link);
	EXPECT_FALSE(irqs_disabled());
	list_del_init(&late_entry.link);
}

TEST(SimpleWait, PrepareQueuesOnceAndASignalTakesTheEntryOff)
{
	fake_sched_reset();
	init_swait_queue_head(&sq);
	DECLARE_SWAITQUEUE(wait);

	prepare_to_swait_exclusive(&sq, &wait, TS_UNINTERRUPTIBLE);
	prepare_to_swait_exclusive(&sq, &wait, TS_UNINTERRUPTIBLE);
	EXPECT_EQ(sq.entries.next, &wait.link);
	EXPECT_EQ(sq.entries.prev, &wait.link);
	EXPECT_EQ(get_current()->state, TS_UNINTERRUPTIBLE);

	test_signal(get_current(), false);
	get_current()->state = TS_RUNNING;
	EXPECT_EQ(prepare_to_swait_event(&sq, &wait, TS_UNINTERRUPTIBLE), 0);
	EXPECT_FALSE(unqueued(&wait));
	EXPECT_EQ(prepare_to_swait_event(&sq, &wait, TS_INTERRUPTIBLE), -ERESTARTSYS);
	EXPECT_TRUE(unqueued(&wait));
	EXPECT_EQ(get_current()->state, TS_UNINTERRUPTIBLE);	// left as it was
	test_signal_clear(get_current());

	// Woken and unlinked by the waker: finishing takes no lock.
	EXPECT_EQ(prepare_to_swait_event(&sq, &wait, TS_INTERRUPTIBLE), 0);
	swake_up_one(&sq);
	raw_spin_lock(&sq.lock);
	finish_swait(&sq, &wait);
	raw_spin_unlock(&sq.lock);
	EXPECT_EQ(get_current()->state, TS_RUNNING);
	EXPECT_FALSE(swait_active(&sq));
}
