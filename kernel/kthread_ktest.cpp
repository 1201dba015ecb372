// Kernel threads on the running board: stopping one that never ran, the park
// protocol, and threads handing a token back and forth through completions and
// wait queues, each hand-over a context switch.
#include <vorna/completion.h>
#include <vorna/errno.h>
#include <vorna/kernel.h>
#include <vorna/ktest.h>
#include <vorna/kthread.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/string.h>
#include <vorna/wait.h>

namespace {

int ran_count;

int note_run(void *)
{
	__atomic_fetch_add(&ran_count, 1, __ATOMIC_SEQ_CST);
	return 0;
}

// A thread stopped before its first wake-up never runs its function.
void stop_before_first_wake()
{
	ran_count = 0;
	task_struct *k = kthread_create_on_node(note_run, nullptr, -1, "ktest-stop/%d", 7);
	KTEST_ASSERT(!IS_ERR(k));
	KTEST_EXPECT(!strcmp(k->comm, "ktest-stop/7"));
	// Created stopped: asleep, waiting for its first wake-up.
	KTEST_EXPECT_EQ(READ_ONCE(k->state), TS_UNINTERRUPTIBLE);
	KTEST_EXPECT_EQ(kthread_stop(k), -EINTR);
	KTEST_EXPECT_EQ(ran_count, 0);
}

// Runs until asked to stop, parking whenever asked; says when it has started
// and each time it comes back from a park.
struct parker_state {
	completion started;
	completion resumed;
	int parks;
};

int parker(void *arg)
{
	auto *ps = static_cast<parker_state *>(arg);

	complete(&ps->started);
	for (;;) {
		set_current_state(TS_INTERRUPTIBLE);
		if (kthread_should_stop()) {
			__set_current_state(TS_RUNNING);
			return 42;
		}
		if (kthread_should_park()) {
			__set_current_state(TS_RUNNING);
			ps->parks++;
			kthread_parkme();
			complete(&ps->resumed);
			continue;
		}
		schedule();
	}
}

void park_twice_is_busy()
{
	parker_state ps = {};
	init_completion(&ps.started);
	init_completion(&ps.resumed);

	task_struct *k = kthread_create_on_node(parker, &ps, -1, "ktest-park");
	KTEST_ASSERT(!IS_ERR(k));
	// Asked to park before its first run: it parks before its function runs.
	KTEST_EXPECT_EQ(kthread_park(k), 0);
	KTEST_EXPECT_EQ(READ_ONCE(k->state), TS_PARKED);
	KTEST_EXPECT(!completion_done(&ps.started));
	kthread_unpark(k);
	wait_for_completion(&ps.started);

	// Unparking a thread nobody asked to park changes nothing.
	kthread_unpark(k);
	KTEST_EXPECT_EQ(kthread_park(k), 0);
	KTEST_EXPECT_EQ(READ_ONCE(k->state), TS_PARKED);
	KTEST_EXPECT_EQ(ps.parks, 1);
	KTEST_EXPECT_EQ(kthread_park(k), -EBUSY);
	// An ordinary wake-up does not end a park.
	wake_up_process(k);
	KTEST_EXPECT_EQ(READ_ONCE(k->state), TS_PARKED);
	kthread_unpark(k);
	wait_for_completion(&ps.resumed);
	// Parked again after running: the protocol repeats.
	KTEST_EXPECT_EQ(kthread_park(k), 0);
	KTEST_EXPECT_EQ(ps.parks, 2);
	kthread_unpark(k);
	KTEST_EXPECT_EQ(kthread_stop(k), 42);
}

constexpr int ROUNDS = 100;

// Two threads hand a token back and forth: through a completion each, or
// through one wait queue and a turn variable.
struct pingpong {
	completion go[2];
	completion finished;
	wait_queue_head wq;
	int turn;
	int passes[2];
	bool use_waitqueue;
};

struct player {
	pingpong *game;
	int me;
};

int play(void *arg)
{
	auto *p = static_cast<player *>(arg);
	pingpong *g = p->game;
	int other = 1 - p->me;

	for (int i = 0; i < ROUNDS; i++) {
		if (g->use_waitqueue) {
			wait_event(&g->wq, [&] { return READ_ONCE(g->turn) == p->me; });
			g->passes[p->me]++;
			WRITE_ONCE(g->turn, other);
			wake_up(&g->wq);
		} else {
			wait_for_completion(&g->go[p->me]);
			g->passes[p->me]++;
			complete(&g->go[other]);
		}
	}
	complete(&g->finished);
	return 0;
}

void ping_pong(bool use_waitqueue)
{
	pingpong g = {};
	player players[2] = { { &g, 0 }, { &g, 1 } };
	task_struct *k[2];

	init_completion(&g.go[0]);
	init_completion(&g.go[1]);
	init_completion(&g.finished);
	init_waitqueue_head(&g.wq);
	g.turn = -1;
	g.use_waitqueue = use_waitqueue;
	for (int i = 0; i < 2; i++) {
		k[i] = kthread_create_on_node(play, &players[i], -1, "ktest-pp/%d", i);
		KTEST_ASSERT(!IS_ERR(k[i]));
	}
	for (task_struct *t : k)
		get_task_struct(t);
	wake_up_process(k[0]);
	wake_up_process(k[1]);

	u64 before = nr_context_switches();
	if (use_waitqueue) {
		WRITE_ONCE(g.turn, 0);
		wake_up_all(&g.wq);
	} else {
		complete(&g.go[0]);
	}
	wait_for_completion(&g.finished);
	wait_for_completion(&g.finished);
	u64 switches = nr_context_switches() - before;

	KTEST_EXPECT_EQ(g.passes[0], ROUNDS);
	KTEST_EXPECT_EQ(g.passes[1], ROUNDS);
	// Every pass hands the processor to the other thread: at least one
	// switch each (more when the tick or other threads get in between).
	KTEST_EXPECT(switches >= 2 * ROUNDS);
	for (task_struct *t : k)
		put_task_struct(t);
}

void ping_pong_completions() { ping_pong(false); }
void ping_pong_waitqueue() { ping_pong(true); }

// The full name survives where comm is cut to 15 characters.
void full_name()
{
	char buf[40];
	task_struct *k = kthread_create_on_node(note_run, nullptr, -1, "ktest-a-rather-long-name-%d", 12345);
	KTEST_ASSERT(!IS_ERR(k));
	KTEST_EXPECT(!strcmp(k->comm, "ktest-a-rather-"));
	get_kthread_comm(buf, sizeof(buf), k);
	KTEST_EXPECT(!strcmp(buf, "ktest-a-rather-long-name-12345"));
	get_kthread_comm(buf, 4, k);
	KTEST_EXPECT(!strcmp(buf, "kte"));
	KTEST_EXPECT(kthread_func(k) == note_run);
	KTEST_EXPECT_EQ(kthread_stop(k), -EINTR);
}

}

KTEST_SUITE(kthread, "sched",
	{ "kthread_stop_before_first_wake", stop_before_first_wake },
	{ "kthread_park_twice_busy", park_twice_is_busy },
	{ "kthread_ping_pong_completions", ping_pong_completions },
	{ "kthread_ping_pong_waitqueue", ping_pong_waitqueue },
	{ "kthread_full_name", full_name },
);
