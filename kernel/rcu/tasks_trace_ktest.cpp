// Tasks-trace RCU on the running board: a grace period waits for a thread
// sleeping inside its section, and the barrier for queued callbacks; the
// diagnostic prints after a barrier are read by a boot case.
#include <vorna/completion.h>
#include <vorna/delay.h>
#include <vorna/kernel.h>
#include <vorna/ktest.h>
#include <vorna/kthread.h>
#include <vorna/rcupdate_trace.h>
#include <vorna/sched.h>

namespace {

struct trace_sleeper {
	completion inside;
	bool left;
	bool blocked_seen;
};

int sleep_in_trace_reader(void *arg)
{
	auto *s = static_cast<trace_sleeper *>(arg);
	task_struct *me = get_current();

	rcu_read_lock_trace();
	rcu_read_lock_trace();
	complete(&s->inside);
	msleep(200);
	// The switch away inside the section put this task on a blocked list.
	WRITE_ONCE(s->blocked_seen, READ_ONCE(me->trc_reader_special.b.blocked) == 1);
	rcu_read_unlock_trace();
	WRITE_ONCE(s->left, true);
	rcu_read_unlock_trace();
	KTEST_EXPECT_EQ(READ_ONCE(me->trc_reader_special.b.blocked), 0);
	KTEST_EXPECT_EQ(READ_ONCE(me->trc_reader_nesting), 0);
	return ktest_sleep_until_stopped();
}

void tasks_trace_waits_for_sleeping_reader()
{
	trace_sleeper s = {};

	init_completion(&s.inside);
	task_struct *t = kthread_create_on_node(sleep_in_trace_reader, &s, -1, "ktest-trc");
	KTEST_ASSERT(!IS_ERR(t));
	wake_up_process(t);
	wait_for_completion(&s.inside);
	int flags = -1;
	unsigned long seq_before;
	unsigned long seq_after;
	rcu_tasks_trace_get_gp_data(&flags, &seq_before);
	synchronize_rcu_tasks_trace();
	rcu_tasks_trace_get_gp_data(&flags, &seq_after);
	// A whole grace period (the two low bits are its state) passed, seen
	// through the diagnostic view.
	KTEST_EXPECT_EQ(flags, 0);
	KTEST_EXPECT(seq_after - seq_before >= 4);
	KTEST_EXPECT_EQ(seq_after & 0x3, 0ul);
	// Only the outer exit ends the section the grace period waited for.
	KTEST_EXPECT(READ_ONCE(s.left));
	KTEST_EXPECT(READ_ONCE(s.blocked_seen));
	kthread_stop(t);
	// With no reader about, a grace period just passes.
	synchronize_rcu_tasks_trace();
}

struct trc_cb {
	rcu_head head;
	int *count;
};

void count_trc_cb(rcu_head *head)
{
	__atomic_fetch_add(container_of(head, &trc_cb::head)->count, 1, __ATOMIC_RELAXED);
}

void tasks_trace_barrier_runs_callbacks()
{
	trc_cb cbs[3];
	int count = 0;

	for (auto &c : cbs) {
		c.count = &count;
		call_rcu_tasks_trace(&c.head, count_trc_cb);
	}
	rcu_barrier_tasks_trace();
	KTEST_EXPECT_EQ(READ_ONCE(count), 3);
	// The boot case reads these prints.
	show_rcu_tasks_trace_gp_kthread();
	rcu_tasks_trace_torture_stats_print("ktest", "-trc");
	// Nothing queued: returns without waiting for anything.
	rcu_barrier_tasks_trace();
	KTEST_EXPECT_EQ(READ_ONCE(count), 3);
}

}

KTEST_SUITE(tasks_trace, "rcu",
	{ "tasks_trace_waits_for_sleeping_reader", tasks_trace_waits_for_sleeping_reader },
	{ "tasks_trace_barrier_runs_callbacks", tasks_trace_barrier_runs_callbacks });
