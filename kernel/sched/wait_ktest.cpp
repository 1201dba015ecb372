// Sleeping primitives with real kernel threads: the wake-up budget of a wait
// queue, completions opened for all, a timed completion wait, and keyed wake-ups
// on a shared hashed bit-wait head.
#include <vorna/completion.h>
#include <vorna/jiffies.h>
#include <vorna/kthread.h>
#include <vorna/ktest.h>
#include <vorna/memblock.h>
#include <vorna/timer.h>
#include <vorna/wait.h>
#include <vorna/wait_bit.h>

namespace {

// Shared with the threads; static, so that a thread a failed case leaves
// behind never writes into a dead stack frame.
DECLARE_WAIT_QUEUE_HEAD(budget_head);
DECLARE_COMPLETION(all_done);
unsigned long bit_words[64];
int finished;			// threads past their wait

struct sleeper {
	bool exclusive;
	task_struct *task;
};

sleeper sleepers[5];

void note_finished() { __atomic_fetch_add(&finished, 1, __ATOMIC_SEQ_CST); }
int nr_finished() { return __atomic_load_n(&finished, __ATOMIC_SEQ_CST); }

bool asleep(task_struct *t) { return __atomic_load_n(&t->state, __ATOMIC_ACQUIRE) == TS_UNINTERRUPTIBLE; }


unsigned int queued(wait_queue_head *head)
{
	unsigned long flags;
	unsigned int n = 0;
	list_head *pos;

	spin_lock_irqsave(&head->lock, flags);
	list_for_each(pos, &head->entries)
		n++;
	spin_unlock_irqrestore(&head->lock, flags);
	return n;
}

// One sleep on budget_head: woken once by the walk, which also unlinks the entry.
int budget_sleeper(void *arg)
{
	sleeper *s = static_cast<sleeper *>(arg);
	wait_entry entry;

	init_wait_entry(&entry, 0);
	if (s->exclusive)
		prepare_to_wait_exclusive(&budget_head, &entry, TS_UNINTERRUPTIBLE);
	else
		prepare_to_wait(&budget_head, &entry, TS_UNINTERRUPTIBLE);
	schedule();
	finish_wait(&budget_head, &entry);
	note_finished();
	return 0;
}

int nr_started;

// Starts fn(&sleepers[i]) for the first n sleepers, each task held by a
// reference of ours so that its state can be read until put_threads; false
// when a thread could not be made.
bool start_threads(int (*fn)(void *), int n, const char *name)
{
	nr_started = 0;
	for (int i = 0; i < n; i++) {
		task_struct *t = kthread_create_on_node(fn, &sleepers[i], NUMA_NO_NODE, "%s/%d", name, i);
		if (IS_ERR(t))
			return false;
		get_task_struct(t);
		sleepers[i].task = t;
		nr_started++;
		wake_up_process(t);
	}
	return true;
}

void put_threads()
{
	for (int i = 0; i < nr_started; i++)
		put_task_struct(sleepers[i].task);
	nr_started = 0;
}

bool all_asleep(int n)
{
	for (int i = 0; i < n; i++)
		if (!asleep(sleepers[i].task))
			return false;
	return true;
}

// Two non-exclusive and three exclusive sleepers; returns __wake_up's result
// with the given budget, and the number of sleepers it woke in *woken.
int wake_five(int budget, int *woken)
{
	init_waitqueue_head(&budget_head);
	__atomic_store_n(&finished, 0, __ATOMIC_SEQ_CST);
	for (int i = 0; i < 5; i++)
		sleepers[i].exclusive = i >= 2;
	int ret = -1;

	if (start_threads(budget_sleeper, 5, "wait_budget") &&
	    ktest_wait_until([] { return queued(&budget_head) == 5 && all_asleep(5); })) {
		ret = __wake_up(&budget_head, TS_NORMAL, budget, nullptr);
		// Those woken leave; a wrongly woken extra one gets time to show up.
		ktest_wait_until([] { return nr_finished() >= 5; });
	}
	*woken = nr_finished();
	return ret;
}

// Entries left on budget_head that are exclusive and whose task still sleeps.
unsigned int exclusive_sleepers_left()
{
	unsigned long flags;
	unsigned int n = 0;
	list_head *pos;

	spin_lock_irqsave(&budget_head.lock, flags);
	list_for_each(pos, &budget_head.entries) {
		wait_entry *e = container_of(pos, &wait_entry::link);
		n += (e->flags & WAIT_ENTRY_EXCLUSIVE) && asleep(static_cast<task_struct *>(e->private_));
	}
	spin_unlock_irqrestore(&budget_head.lock, flags);
	return n;
}

// Releases whatever still sleeps, so that no thread outlives its case.
void release_sleepers(int n)
{
	wake_up_all(&budget_head);
	KTEST_EXPECT(ktest_wait_until([n] { return nr_finished() == n; }));
	put_threads();
}

void wake_budget_one()
{
	int woken = 0;

	KTEST_EXPECT_EQ(wake_five(1, &woken), 1);
	KTEST_EXPECT_EQ(woken, 3);
	KTEST_EXPECT_EQ(queued(&budget_head), 2);
	KTEST_EXPECT_EQ(exclusive_sleepers_left(), 2);
	release_sleepers(nr_started);
}

void wake_budget_zero()
{
	int woken = 0;

	KTEST_EXPECT_EQ(wake_five(0, &woken), 3);
	KTEST_EXPECT_EQ(woken, 5);
	KTEST_EXPECT_EQ(queued(&budget_head), 0);
	release_sleepers(nr_started);
}

int completion_waiter(void *arg)
{
	(void)arg;
	wait_for_completion(&all_done);
	note_finished();
	return 0;
}

unsigned int completion_waiters()
{
	unsigned long flags;
	unsigned int n = 0;
	list_head *pos;

	raw_spin_lock_irqsave(&all_done.wait.lock, flags);
	list_for_each(pos, &all_done.wait.entries)
		n++;
	raw_spin_unlock_irqrestore(&all_done.wait.lock, flags);
	return n;
}

void complete_all_frees_waiters()
{
	init_completion(&all_done);
	__atomic_store_n(&finished, 0, __ATOMIC_SEQ_CST);
	bool started = start_threads(completion_waiter, 3, "wait_all");
	KTEST_EXPECT(started);
	KTEST_EXPECT(started && ktest_wait_until([] { return completion_waiters() == 3 && all_asleep(3); }));
	KTEST_EXPECT_EQ(nr_finished(), 0);

	complete_all(&all_done);
	KTEST_EXPECT(ktest_wait_until([] { return nr_finished() == nr_started; }));
	KTEST_EXPECT_EQ(nr_finished(), 3);
	put_threads();
	// Open for everybody from now on: waits pass without consuming.
	wait_for_completion(&all_done);
	KTEST_EXPECT_EQ(wait_for_completion_timeout(&all_done, 1), 1ul);
	KTEST_EXPECT(try_wait_for_completion(&all_done));
	complete(&all_done);
	KTEST_EXPECT_EQ(all_done.done, ~0u);
	KTEST_EXPECT(completion_done(&all_done));
}

void timed_completion_wait_expires()
{
	DECLARE_COMPLETION_ONSTACK(never);
	unsigned long start = jiffies;

	KTEST_EXPECT_EQ(wait_for_completion_timeout(&never, 5), 0ul);
	KTEST_EXPECT(time_after_eq(jiffies, start + 5));
	KTEST_EXPECT_EQ(never.done, 0u);
	KTEST_EXPECT(!swait_active(&never.wait));
	KTEST_EXPECT_EQ(get_current()->state, TS_RUNNING);
}

// The two bits of bit_words that share a hashed head.
unsigned long *bit_word[2];
int bit_nr[2];

int bit_waiter(void *arg)
{
	int i = static_cast<int>(static_cast<sleeper *>(arg) - sleepers);

	out_of_line_wait_on_bit(bit_word[i], bit_nr[i], bit_wait, TS_UNINTERRUPTIBLE);
	note_finished();
	return 0;
}

// Waiters on the shared head whose word lies in bit_words.
unsigned int bit_waiters(wait_queue_head *head)
{
	unsigned long flags;
	unsigned int n = 0;
	list_head *pos;

	spin_lock_irqsave(&head->lock, flags);
	list_for_each(pos, &head->entries) {
		bit_wait_entry *e = container_of(container_of(pos, &wait_entry::link), &bit_wait_entry::entry);
		n += e->key.word >= bit_words && e->key.word < bit_words + 64;
	}
	spin_unlock_irqrestore(&head->lock, flags);
	return n;
}

bool find_colliding_bits()
{
	wait_queue_head *head = bit_waitqueue(&bit_words[0], 0);

	bit_word[0] = &bit_words[0];
	bit_nr[0] = 0;
	for (unsigned long *w = bit_words; w < bit_words + 64; w++)
		for (int b = 0; b < 32; b++)
			if ((w != bit_words || b) && bit_waitqueue(w, b) == head) {
				bit_word[1] = w;
				bit_nr[1] = b;
				return true;
			}
	return false;
}

void bit_wake_leaves_other_bit_asleep()
{
	KTEST_ASSERT(find_colliding_bits());
	wait_queue_head *head = bit_waitqueue(bit_word[0], bit_nr[0]);

	for (unsigned long &w : bit_words)
		w = 0;
	set_bit(bit_nr[0], bit_word[0]);
	set_bit(bit_nr[1], bit_word[1]);
	__atomic_store_n(&finished, 0, __ATOMIC_SEQ_CST);
	bool started = start_threads(bit_waiter, 2, "wait_bit");
	KTEST_EXPECT(started);
	KTEST_EXPECT(started && ktest_wait_until([head] { return bit_waiters(head) == 2 && all_asleep(2); }));

	KTEST_EXPECT(test_and_clear_bit(bit_nr[0], bit_word[0]));
	wake_up_bit(bit_word[0], bit_nr[0]);
	KTEST_EXPECT(ktest_wait_until([] { return nr_finished() == 1; }));
	// The other bit is still set: its waiter stays queued and asleep.
	KTEST_EXPECT_EQ(nr_finished(), 1);
	KTEST_EXPECT_EQ(bit_waiters(head), 1);
	KTEST_EXPECT(nr_started < 2 || asleep(sleepers[1].task));

	KTEST_EXPECT(test_and_clear_bit(bit_nr[1], bit_word[1]));
	wake_up_bit(bit_word[1], bit_nr[1]);
	KTEST_EXPECT(ktest_wait_until([] { return nr_finished() == nr_started; }));
	KTEST_EXPECT_EQ(bit_waiters(head), 0);
	put_threads();
}

}

KTEST_SUITE(sched_wait, "sched",
	{ "wake_budget_one", wake_budget_one },
	{ "wake_budget_zero", wake_budget_zero },
	{ "complete_all_frees_waiters", complete_all_frees_waiters },
	{ "timed_completion_wait_expires", timed_completion_wait_expires },
	{ "bit_wake_leaves_other_bit_asleep", bit_wake_leaves_other_bit_asleep });
