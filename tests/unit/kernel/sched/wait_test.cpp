// Wait queues and bit waits on the recording scheduler: queue order, the
// wake-up walk and its budget, the sleeping side's protocol, and keyed wake-ups
// on the shared hashed heads.
#include <gtest/gtest.h>

#include <test_support.h>
#include <vorna/errno.h>
#include <vorna/jiffies.h>
#include <vorna/wait.h>
#include <vorna/wait_bit.h>
#include <warn_record.h>

#include "fake_sched.h"

namespace {

// A queue of named entries, each with a task of its own.
struct queue {
	static constexpr int N = 8;
	wait_queue_head head;
	fake_task tasks[N];
	wait_entry entries[N];

	queue()
	{
		fake_sched_reset();
		init_waitqueue_head(&head);
		for (int i = 0; i < N; i++) {
			init_wait_entry(&entries[i], 0);
			entries[i].private_ = &tasks[i].task;
		}
	}
	wait_entry *operator[](char name) { return &entries[name - 'a']; }
	task_struct *task(char name) { return &tasks[name - 'a'].task; }
	void add(const char *names, void (*add)(wait_queue_head *, wait_entry *))
	{
		for (; *names; names++)
			add(&head, (*this)[*names]);
	}

	// The queue front to back, by entry name.
	const char *order()
	{
		static char text[N + 1];
		int n = 0;
		list_head *pos;

		list_for_each(pos, &head.entries)
			if (n < N)
				text[n++] = static_cast<char>('a' + (container_of(pos, &wait_entry::link) - entries));
		text[n] = 0;
		return text;
	}
	// The names of the tasks woken, in wake-up order.
	const char *woken()
	{
		static char text[MAX_WAKES + 1];
		int n = 0;

		for (int i = 0; i < nr_wakes; i++)
			for (int t = 0; t < N; t++)
				if (wakes[i].task == &tasks[t].task)
					text[n++] = static_cast<char>('a' + t);
		text[n] = 0;
		return text;
	}
};

bool unqueued(const wait_entry *e) { return e->link.next == &e->link && e->link.prev == &e->link; }

}

TEST(WaitQueue, InsertionKeepsPriorityNewestFirstThenExclusiveOldestFirst)
{
	queue q;

	add_wait_queue(&q.head, q['a']);
	add_wait_queue_exclusive(&q.head, q['f']);
	add_wait_queue(&q.head, q['b']);
	add_wait_queue_priority(&q.head, q['c']);
	add_wait_queue_exclusive(&q.head, q['g']);
	add_wait_queue_priority(&q.head, q['d']);
	q['e']->flags = WAIT_ENTRY_EXCLUSIVE;	// add_wait_queue clears it
	add_wait_queue(&q.head, q['e']);
	EXPECT_STREQ(q.order(), "cdebafg");
	EXPECT_EQ(q['e']->flags, 0u);
	EXPECT_EQ(q['f']->flags, WAIT_ENTRY_EXCLUSIVE);
	EXPECT_EQ(q['c']->flags, WAIT_ENTRY_PRIORITY);

	// The sleeping side follows the same rules; h goes in exclusive.
	queue r;
	add_wait_queue_priority(&r.head, r['a']);
	prepare_to_wait(&r.head, r['b'], TS_UNINTERRUPTIBLE);
	r['c']->flags = WAIT_ENTRY_EXCLUSIVE;
	EXPECT_EQ(prepare_to_wait_event(&r.head, r['c'], TS_UNINTERRUPTIBLE), 0);
	EXPECT_EQ(prepare_to_wait_event(&r.head, r['d'], TS_UNINTERRUPTIBLE), 0);
	EXPECT_EQ(get_current()->state, TS_UNINTERRUPTIBLE);
	EXPECT_STREQ(r.order(), "adbc");
}

TEST(WaitQueue, PriorityExclusiveTakesTheFrontUnlessAPriorityEntryHoldsIt)
{
	queue q;

	add_wait_queue(&q.head, q['a']);
	EXPECT_EQ(add_wait_queue_priority_exclusive(&q.head, q['b']), 0);
	EXPECT_STREQ(q.order(), "ba");
	EXPECT_EQ(add_wait_queue_priority_exclusive(&q.head, q['c']), -EBUSY);
	EXPECT_STREQ(q.order(), "ba");
	EXPECT_TRUE(unqueued(q['c']));
	EXPECT_EQ(q['c']->flags, WAIT_ENTRY_EXCLUSIVE | WAIT_ENTRY_PRIORITY);
}

TEST(WaitQueue, PrepareExclusiveReportsAnEmptyQueueAndQueuesOnce)
{
	queue q;

	EXPECT_TRUE(prepare_to_wait_exclusive(&q.head, q['a'], TS_UNINTERRUPTIBLE));
	EXPECT_FALSE(prepare_to_wait_exclusive(&q.head, q['b'], TS_INTERRUPTIBLE));
	EXPECT_FALSE(prepare_to_wait_exclusive(&q.head, q['a'], TS_UNINTERRUPTIBLE));
	EXPECT_STREQ(q.order(), "ab");
	EXPECT_EQ(get_current()->state, TS_UNINTERRUPTIBLE);
}

// Two non-exclusive entries (a, b) ahead of three exclusive ones (c, d, e).
TEST(WaitQueue, WakeUpBudgetCountsExclusiveEntriesWoken)
{
	static const struct {
		int budget;
		const char *woken;
		int result;
		const char *left;
	} cases[] = {
		{1, "bac", 1, "de"}, {2, "bacd", 2, "e"}, {3, "bacde", 3, ""}, {0, "bacde", 3, ""},
		{9, "bacde", 3, ""},
	};

	for (const auto &c : cases) {
		queue q;
		q.add("ab", add_wait_queue);
		q.add("cde", add_wait_queue_exclusive);

		EXPECT_EQ(__wake_up(&q.head, TS_NORMAL, c.budget, nullptr), c.result) << c.budget;
		EXPECT_STREQ(q.woken(), c.woken) << c.budget;
		EXPECT_STREQ(q.order(), c.left) << c.budget;
		EXPECT_EQ(wakes[0].mode, TS_NORMAL);
	}
}

TEST(WaitQueue, AnEntryNotWokenLeavesTheBudgetForTheNext)
{
	queue q;

	q.tasks[1].task.state = TS_UNINTERRUPTIBLE;
	q.tasks[2].task.state = TS_INTERRUPTIBLE;
	q.tasks[3].task.state = TS_RUNNING;
	q.add("bcd", add_wait_queue_exclusive);
	q.tasks[0].task.state = TS_UNINTERRUPTIBLE;
	add_wait_queue(&q.head, q['a']);

	// Only interruptible sleepers: a and b stay, c is the one woken.
	EXPECT_EQ(__wake_up(&q.head, TS_INTERRUPTIBLE, 1, nullptr), 1);
	EXPECT_EQ(q.task('c')->state, TS_RUNNING);
	EXPECT_STREQ(q.order(), "abd");
	// d's task runs already: only b counts.
	EXPECT_EQ(__wake_up(&q.head, TS_NORMAL, 0, nullptr), 1);
	EXPECT_STREQ(q.order(), "d");
	EXPECT_EQ(__wake_up(&q.head, TS_NORMAL, 1, nullptr), 0);
}

namespace {

int stop_walk(wait_entry *, unsigned int, int, void *) { return -1; }

void *seen_key;
int seen_flags;
int record_hints(wait_entry *, unsigned int, int flags, void *key)
{
	seen_key = key;
	seen_flags = flags;
	return 0;
}

}

TEST(WaitQueue, ANegativeWakeFunctionStopsTheWalk)
{
	queue q;

	q.add("abc", add_wait_queue_exclusive);
	q['b']->wake_fn = stop_walk;
	EXPECT_EQ(__wake_up(&q.head, TS_NORMAL, 0, nullptr), 1);
	EXPECT_STREQ(q.woken(), "a");

	queue empty;
	EXPECT_EQ(__wake_up(&empty.head, TS_NORMAL, 1, nullptr), 0);
	EXPECT_EQ(nr_wakes, 0);
}

TEST(WaitQueue, EntryPointsPassTheirHintsAndKeys)
{
	queue q;
	int key;

	q['a']->wake_fn = record_hints;
	add_wait_queue(&q.head, q['a']);
	static const struct {
		void (*wake)(wait_queue_head *, void *);
		int flags;
		bool keyed;
	} cases[] = {
		{[](wait_queue_head *h, void *k) { __wake_up(h, TS_NORMAL, 1, k); }, 0, true},
		{[](wait_queue_head *h, void *k) { __wake_up_sync_key(h, TS_NORMAL, k); }, HINT_SYNC, true},
		{[](wait_queue_head *h, void *) { __wake_up_sync(h, TS_NORMAL); }, HINT_SYNC, false},
		{[](wait_queue_head *h, void *k) { __wake_up_on_current_cpu(h, TS_NORMAL, k); }, HINT_CURRENT_CPU, true},
		{[](wait_queue_head *h, void *k) {
			 spin_lock(&h->lock);
			 __wake_up_locked_sync_key(h, TS_NORMAL, k);
			 spin_unlock(&h->lock);
		 }, HINT_SYNC, true},
		{[](wait_queue_head *h, void *k) {
			 spin_lock(&h->lock);
			 __wake_up_locked_key(h, TS_NORMAL, k);
			 spin_unlock(&h->lock);
		 }, 0, true},
	};
	for (const auto &c : cases) {
		seen_key = nullptr;
		seen_flags = -1;
		c.wake(&q.head, &key);
		EXPECT_EQ(seen_flags, c.flags);
		EXPECT_EQ(seen_key, c.keyed ? &key : nullptr);
	}
	__wake_up_sync(nullptr, TS_NORMAL);
	__wake_up_sync_key(nullptr, TS_NORMAL, &key);

	// The poll-free wake-up: everyone, with hang-up and poll-free in the key;
	// an entry that stays behind is reported once.
	warn_count = 0;
	__wake_up_pollfree(&q.head);
	EXPECT_EQ(seen_key, reinterpret_cast<void *>(0x4010));
	EXPECT_EQ(warn_count, 1u);
	__wake_up_pollfree(&q.head);
	EXPECT_EQ(warn_count, 1u);
}

TEST(WaitQueue, FinishWaitTakesTheLockOnlyForAQueuedEntry)
{
	queue q;

	prepare_to_wait(&q.head, q['a'], TS_UNINTERRUPTIBLE);
	EXPECT_EQ(__wake_up(&q.head, TS_NORMAL, 1, nullptr), 0);	// a is not exclusive
	EXPECT_TRUE(unqueued(q['a']));
	// Taking the lock again would be a pairing error.
	spin_lock(&q.head.lock);
	finish_wait(&q.head, q['a']);
	spin_unlock(&q.head.lock);
	EXPECT_EQ(get_current()->state, TS_RUNNING);

	// A sleep that ended by time: the entry is still queued.
	prepare_to_wait(&q.head, q['b'], TS_UNINTERRUPTIBLE);
	finish_wait(&q.head, q['b']);
	EXPECT_TRUE(unqueued(q['b']));
	EXPECT_STREQ(q.order(), "");
	EXPECT_EQ(get_current()->state, TS_RUNNING);

	add_wait_queue(&q.head, q['c']);
	remove_wait_queue(&q.head, q['c']);
	EXPECT_EQ(q['c']->link.next, LIST_POISON1);
	EXPECT_STREQ(q.order(), "");
}

TEST(WaitQueue, PrepareEventLeavesTheQueueOnASignalThatEndsTheSleep)
{
	static const struct {
		unsigned int state;
		bool fatal;
		long result;
	} cases[] = {
		{TS_INTERRUPTIBLE, false, -ERESTARTSYS},
		{TS_UNINTERRUPTIBLE, true, 0},
		{TS_KILLABLE, false, 0},
		{TS_KILLABLE, true, -ERESTARTSYS},
	};

	for (const auto &c : cases) {
		queue q;
		EXPECT_EQ(prepare_to_wait_event(&q.head, q['a'], c.state), 0);
		test_signal(get_current(), c.fatal);
		get_current()->state = TS_RUNNING;

		EXPECT_EQ(prepare_to_wait_event(&q.head, q['a'], c.state), c.result) << c.state;
		EXPECT_EQ(unqueued(q['a']), c.result != 0) << c.state;
		EXPECT_EQ(get_current()->state, c.result ? TS_RUNNING : c.state) << c.state;
		test_signal_clear(get_current());
		finish_wait(&q.head, q['a']);
	}
}

TEST(WaitQueue, DoWaitIntrSleepsWithTheLockReleased)
{
	queue q;
	static wait_queue_head *head;

	head = &q.head;
	q['a']->flags = WAIT_ENTRY_EXCLUSIVE;
	add_wait_queue_exclusive(&q.head, q['b']);
	sleep_action = [](long t) {
		EXPECT_FALSE(spin_is_locked(&head->lock));
		EXPECT_EQ(get_current()->state, TS_INTERRUPTIBLE);
		return t;
	};
	spin_lock(&q.head.lock);
	EXPECT_EQ(do_wait_intr(&q.head, q['a']), 0);
	EXPECT_TRUE(spin_is_locked(&q.head.lock));
	EXPECT_STREQ(q.order(), "ba");
	EXPECT_EQ(nr_sleeps, 1);

	test_signal(get_current(), false);
	EXPECT_EQ(do_wait_intr(&q.head, q['a']), -ERESTARTSYS);
	EXPECT_EQ(nr_sleeps, 1);
	EXPECT_STREQ(q.order(), "ba");
	spin_unlock(&q.head.lock);
	test_signal_clear(get_current());
}

TEST(WaitQueue, WokenFlagIsNotLostBetweenTestAndSleep)
{
	queue q;
	DEFINE_WAIT_FUNC(wait, woken_wake_function);

	add_wait_queue(&q.head, &wait);
	// The wake-up arrives before the sleeper gets to wait_woken.
	get_current()->state = TS_INTERRUPTIBLE;
	EXPECT_EQ(__wake_up(&q.head, TS_NORMAL, 1, nullptr), 0);
	EXPECT_EQ(wakes_of(get_current()), 1);
	EXPECT_EQ(wait.flags, WAIT_ENTRY_WOKEN);
	EXPECT_FALSE(unqueued(&wait));
	EXPECT_EQ(wait_woken(&wait, TS_INTERRUPTIBLE, 25), 25);
	EXPECT_EQ(nr_sleeps, 0);
	EXPECT_EQ(wait.flags, 0u);
	EXPECT_EQ(get_current()->state, TS_RUNNING);

	// Without the flag it sleeps, with the timeout.
	sleep_action = [](long t) { return t - 5; };
	EXPECT_EQ(wait_woken(&wait, TS_INTERRUPTIBLE, 25), 20);
	EXPECT_EQ(last_timeout, 25);
	remove_wait_queue(&q.head, &wait);
}

TEST(WaitQueue, EventWaitRunsUntilTheCondition)
{
	static queue *q;
	static int value;
	queue local;

	q = &local;
	value = 0;
	sleep_action = [](long t) {
		EXPECT_TRUE(waitqueue_active(&q->head));
		if (++value == 3)
			wake_up(&q->head);
		return t;
	};
	wait_event(&local.head, [] { return value == 3; });
	EXPECT_EQ(nr_sleeps, 3);
	EXPECT_FALSE(waitqueue_active(&local.head));
	EXPECT_EQ(get_current()->state, TS_RUNNING);

	// Time runs out with the condition false.
	sleep_action = nullptr;
	EXPECT_EQ(wait_event_timeout(&local.head, [] { return false; }, 4), 0);
	EXPECT_EQ(last_timeout, 4);
	EXPECT_EQ(wait_event_timeout(&local.head, [] { return true; }, 0), 1);
	test_signal(get_current(), false);
	EXPECT_EQ(wait_event_interruptible(&local.head, [] { return false; }), -ERESTARTSYS);
	test_signal_clear(get_current());
	EXPECT_FALSE(waitqueue_active(&local.head));
}

namespace {

// Two bits of one word array that hash to the same head.
struct colliding_bits {
	unsigned long words[64] = {};
	unsigned long *word[2] = {};
	int bit[2];
	wait_queue_head *head;

	colliding_bits()
	{
		wait_bit_init();
		word[0] = &words[0];
		bit[0] = 0;
		head = bit_waitqueue(word[0], 0);
		for (int i = 1; i < 64 * 32; i++)
			if (bit_waitqueue(&words[i / 32], i % 32) == head) {
				word[1] = &words[i / 32];
				bit[1] = i % 32;
				return;
			}
	}
};

colliding_bits *bits;
fake_task *other;
bit_wait_entry other_entry;

// Queues another task's waiter on the second bit, exclusive, at the tail.
void queue_other_waiter(bool exclusive)
{
	other_entry.key = {bits->word[1], bits->bit[1], 0};
	init_wait_entry(&other_entry.entry, 0);
	other_entry.entry.private_ = &other->task;
	other_entry.entry.wake_fn = wake_bit_function;
	if (exclusive)
		add_wait_queue_exclusive(bits->head, &other_entry.entry);
	else
		add_wait_queue(bits->head, &other_entry.entry);
}

// While the current task sleeps on the first bit, its owner clears it and wakes it.
long release_first_bit(long t)
{
	clear_bit(static_cast<unsigned long>(bits->bit[0]), bits->word[0]);
	wake_up_bit(bits->word[0], bits->bit[0]);
	return t;
}

}

TEST(WaitBit, WakingOneBitLeavesAnotherOnTheSameHeadAsleep)
{
	for (int lock_wait = 0; lock_wait < 2; lock_wait++) {
		fake_sched_reset();
		colliding_bits b;
		fake_task t;
		bits = &b;
		other = &t;
		ASSERT_TRUE(b.word[1]);
		set_bit(static_cast<unsigned long>(b.bit[0]), b.word[0]);
		// The other bit's owner has cleared it and not woken its waiter yet:
		// only the key keeps that waiter asleep. Queued ahead of the lock
		// waiter, a wake-up it took would also use up the budget.
		queue_other_waiter(lock_wait);
		sleep_action = release_first_bit;

		if (lock_wait)
			EXPECT_EQ(out_of_line_wait_on_bit_lock(b.word[0], b.bit[0], bit_wait, TS_UNINTERRUPTIBLE), 0);
		else
			EXPECT_EQ(out_of_line_wait_on_bit(b.word[0], b.bit[0], bit_wait, TS_UNINTERRUPTIBLE), 0);
		EXPECT_EQ(wakes_of(get_current()), 1);
		EXPECT_EQ(wakes_of(&t.task), 0);
		EXPECT_EQ(t.task.state, TS_UNINTERRUPTIBLE);
		EXPECT_EQ(nr_sleeps, 1);
		// The lock wait owns the bit now; the plain wait leaves it clear.
		EXPECT_EQ(test_bit(static_cast<unsigned long>(b.bit[0]), b.word[0]), lock_wait == 1);
		EXPECT_EQ(b.head->entries.next, &other_entry.entry.link);
		EXPECT_EQ(b.head->entries.prev, &other_entry.entry.link);
		remove_wait_queue(b.head, &other_entry.entry);
	}
}

TEST(WaitBit, AWakeUpWhileTheBitIsSetWakesNobody)
{
	fake_sched_reset();
	colliding_bits b;
	fake_task t;
	bits = &b;
	other = &t;
	ASSERT_TRUE(b.word[1]);
	set_bit(static_cast<unsigned long>(b.bit[1]), b.word[1]);
	queue_other_waiter(false);
	wake_up_bit(b.word[1], b.bit[1]);
	EXPECT_EQ(nr_wakes, 0);
	clear_bit(static_cast<unsigned long>(b.bit[1]), b.word[1]);
	wake_up_bit(b.word[1], b.bit[1]);
	EXPECT_EQ(wakes_of(&t.task), 1);
	EXPECT_TRUE(list_empty(&b.head->entries));
}

TEST(WaitBit, TimedWaitGivesUpAtItsExpiry)
{
	fake_sched_reset();
	wait_bit_init();
	static unsigned long word;
	word = 1;
	jiffies = 1000;

	EXPECT_EQ(out_of_line_wait_on_bit_timeout(&word, 0, bit_wait_timeout, TS_UNINTERRUPTIBLE, 0), -EAGAIN);
	EXPECT_EQ(nr_sleeps, 0);

	sleep_action = [](long t) {
		jiffies = jiffies + static_cast<unsigned long>(t);
		return 0l;
	};
	EXPECT_EQ(out_of_line_wait_on_bit_timeout(&word, 0, bit_wait_timeout, TS_UNINTERRUPTIBLE, 3), -EAGAIN);
	EXPECT_EQ(nr_sleeps, 1);
	EXPECT_EQ(last_timeout, 3);
	EXPECT_FALSE(waitqueue_active(bit_waitqueue(&word, 0)));
	EXPECT_EQ(get_current()->state, TS_RUNNING);
}

TEST(WaitBit, LockWaitKilledGivesUpUnlessTheBitCameFreeMeanwhile)
{
	static unsigned long word;

	for (int freed = 0; freed < 2; freed++) {
		fake_sched_reset();
		wait_bit_init();
		word = 1;
		test_signal(get_current(), true);
		sleep_action = nullptr;
		if (freed)
			sleep_action = [](long t) {
				word = 0;
				return t;
			};

		EXPECT_EQ(out_of_line_wait_on_bit_lock(&word, 0, bit_wait, TS_KILLABLE), freed ? 0 : -EINTR);
		EXPECT_EQ(word, 1ul);
		EXPECT_FALSE(waitqueue_active(bit_waitqueue(&word, 0)));
		test_signal_clear(get_current());
	}
}

TEST(WaitBit, VariableAndBitWaitsNeverMatch)
{
	fake_sched_reset();
	static unsigned long var;
	fake_task t;
	bit_wait_entry var_wait, bit_entry;
	bit_wait_key var_key = {&var, -1, 0}, bit_key = {&var, 0, 0};

	init_wait_var_entry(&var_wait, &var, 0);
	var_wait.entry.private_ = &t.task;
	bit_entry.key = bit_key;
	init_wait_entry(&bit_entry.entry, 0);
	bit_entry.entry.private_ = &t.task;

	EXPECT_EQ(var_wake_function(&var_wait.entry, TS_NORMAL, 0, &bit_key), 0);
	EXPECT_EQ(var_wake_function(&var_wait.entry, TS_NORMAL, 0, nullptr), 0);
	EXPECT_EQ(wake_bit_function(&bit_entry.entry, TS_NORMAL, 0, &var_key), 0);
	EXPECT_EQ(woken_wake_bit_function(&var_wait.entry, TS_NORMAL, 0, &bit_key), 0);
	EXPECT_EQ(nr_wakes, 0);
	EXPECT_EQ(woken_wake_bit_function(&var_wait.entry, TS_NORMAL, 0, &var_key), 1);
	EXPECT_EQ(var_wait.entry.flags, WAIT_ENTRY_WOKEN);
	EXPECT_EQ(wakes_of(&t.task), 1);
}

TEST(WaitBit, VariableWakeUpWithoutWaitersTakesNoLock)
{
	fake_sched_reset();
	wait_bit_init();
	static int var;
	wait_queue_head *head = __var_waitqueue(&var);

	spin_lock(&head->lock);
	wake_up_var(&var);
	spin_unlock(&head->lock);

	var = 0;
	sleep_action = [](long t) {
		var = 1;
		wake_up_var(&var);
		return t;
	};
	wait_var_event(&var, [] { return var == 1; });
	EXPECT_EQ(nr_sleeps, 1);
	EXPECT_EQ(wakes_of(get_current()), 1);
	EXPECT_FALSE(waitqueue_active(head));
}
