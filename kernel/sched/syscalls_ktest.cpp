// Policy changes through the in-kernel entry points and the time accounting
// of a thread on the running board. Part of the "sched_policy" selection.
#include "sched.h"

#include <vorna/cputime.h>
#include <vorna/delay.h>
#include <vorna/errno.h>
#include <vorna/jiffies.h>
#include <vorna/kernel.h>
#include <vorna/ktest.h>
#include <vorna/kthread.h>
#include <vorna/sched_param.h>

namespace {

// A thread that never runs its function: created, changed and stopped.
task_struct *idle_thread(const char *name)
{
	return kthread_create_on_node([](void *) { return ktest_sleep_until_stopped(); }, nullptr, -1, "%s",
				      name);
}

int set(task_struct *p, int policy, int prio)
{
	sched_param sp = { .sched_priority = prio };

	return sched_setscheduler_nocheck(p, policy, &sp);
}

// Invalid requests change nothing; a valid one changes policy, priority and class.
void entry_point_errors()
{
	task_struct *p = idle_thread("sp_errors");
	KTEST_ASSERT(!IS_ERR(p));

	KTEST_EXPECT_EQ(set(p, SCHED_FIFO, 0), -EINVAL);
	KTEST_EXPECT_EQ(set(p, SCHED_NORMAL, 1), -EINVAL);
	KTEST_EXPECT_EQ(set(p, 4, 0), -EINVAL);
	KTEST_EXPECT_EQ(set(p, 7, 0), -EINVAL);
	KTEST_EXPECT_EQ(set(p, SCHED_RR, 100), -EINVAL);
	sched_attributes attr = { .size = sizeof(attr), .policy = 4 };
	KTEST_EXPECT_EQ(sched_setattr_nocheck(p, &attr), -EINVAL);
	attr = { .size = sizeof(attr), .policy = SCHED_NORMAL, .flags = 0x80 };
	KTEST_EXPECT_EQ(sched_setattr_nocheck(p, &attr), -EINVAL);
	attr = { .size = sizeof(attr), .policy = SCHED_NORMAL, .flags = 1ull << 32 };
	KTEST_EXPECT_EQ(sched_setattr_nocheck(p, &attr), -EINVAL);
	attr = { .size = sizeof(attr), .policy = SCHED_NORMAL, .flags = SCHED_FLAG_UTIL_CLAMP_MAX };
	KTEST_EXPECT_EQ(sched_setattr_nocheck(p, &attr), -EOPNOTSUPP);
	KTEST_EXPECT_EQ(p->policy, SCHED_NORMAL);
	KTEST_EXPECT_EQ(p->prio, DEFAULT_PRIO);
	KTEST_EXPECT_EQ(p->class_ops, &fair_class_table);

	KTEST_EXPECT_EQ(set(p, SCHED_FIFO, 99), 0);
	KTEST_EXPECT_EQ(p->policy, SCHED_FIFO);
	KTEST_EXPECT_EQ(p->prio, 0);
	KTEST_EXPECT_EQ(task_prio(p), -100);
	KTEST_EXPECT_EQ(p->class_ops, &realtime_class_table);
	KTEST_EXPECT_EQ(p->timer_slack, 0u);
	sched_set_normal(p, 3);
	KTEST_EXPECT_EQ(p->policy, SCHED_NORMAL);
	KTEST_EXPECT_EQ(task_prio(p), 23);
	KTEST_EXPECT_EQ(p->class_ops, &fair_class_table);
	KTEST_EXPECT_EQ(p->timer_slack, p->default_timer_slack);
	kthread_stop(p);
}

// The same parameters with only reset-on-fork changed store the bit.
void reset_on_fork_bit_alone()
{
	task_struct *p = idle_thread("sp_reset");
	KTEST_ASSERT(!IS_ERR(p));

	KTEST_ASSERT_EQ(set(p, SCHED_FIFO, 10), 0);
	KTEST_EXPECT_EQ(p->reset_sched_on_fork, 0u);
	KTEST_EXPECT_EQ(set(p, SCHED_FIFO | SCHED_POLICY_RESET_ON_FORK, 10), 0);
	KTEST_EXPECT_EQ(p->reset_sched_on_fork, 1u);
	KTEST_EXPECT_EQ(p->prio, 89);
	KTEST_EXPECT_EQ(p->policy, SCHED_FIFO);
	// Unchecked, the bit may be cleared again.
	sched_attributes attr = { .size = sizeof(attr), .policy = SCHED_FIFO, .priority = 10 };
	KTEST_EXPECT_EQ(sched_setattr_nocheck(p, &attr), 0);
	KTEST_EXPECT_EQ(p->reset_sched_on_fork, 0u);
	kthread_stop(p);
}

// On a FIFO thread only the stored nice changes; it counts once the policy is normal.
void set_user_nice_on_fifo()
{
	task_struct *p = idle_thread("sp_nice");
	KTEST_ASSERT(!IS_ERR(p));

	KTEST_ASSERT_EQ(set(p, SCHED_FIFO, 20), 0);
	u32 weight = p->se.load.weight;
	set_user_nice(p, 7);
	KTEST_EXPECT_EQ(p->nice_prio, 127);
	KTEST_EXPECT_EQ(p->prio, 79);
	KTEST_EXPECT_EQ(p->base_prio, 79);
	KTEST_EXPECT_EQ(p->policy, SCHED_FIFO);
	KTEST_EXPECT_EQ(p->se.load.weight, weight);
	KTEST_EXPECT_EQ(set(p, SCHED_NORMAL, 0), 0);
	KTEST_EXPECT_EQ(p->prio, 127);
	KTEST_EXPECT_EQ(p->se.load.weight, sched_prio_to_weight[27]);
	// Now it takes effect at once.
	set_user_nice(p, -4);
	KTEST_EXPECT_EQ(p->prio, 116);
	KTEST_EXPECT_EQ(p->se.load.weight, sched_prio_to_weight[16]);
	kthread_stop(p);
}

struct spin_arg {
	unsigned long ticks;
	int done;
};

// Spins in the kernel for the given number of ticks, then sleeps.
int spin_ticks(void *data)
{
	auto *a = static_cast<spin_arg *>(data);
	unsigned long end = jiffies + a->ticks;

	while (time_before(jiffies, end))
		barrier();
	WRITE_ONCE(a->done, 1);
	return ktest_sleep_until_stopped();
}

// A thread spinning in the kernel is charged system time, whole ticks of it;
// its reported user and system times add up to its measured run time.
void spinning_thread_system_time()
{
	spin_arg arg = { 30, 0 };
	task_struct *p = kthread_create_on_node(spin_ticks, &arg, -1, "sp_spin");
	KTEST_ASSERT(!IS_ERR(p));

	wake_up_process(p);
	while (!READ_ONCE(arg.done))
		msleep(10);
	// Asleep now: its times stand still.
	msleep(20);
	u64 stime = READ_ONCE(p->stime), rtime = p->se.sum_exec_runtime;
	KTEST_EXPECT_EQ(READ_ONCE(p->utime), 0u);
	KTEST_EXPECT_EQ(stime % TICK_NSEC, 0u);
	KTEST_EXPECT(stime >= 10 * u64(TICK_NSEC));
	KTEST_EXPECT(rtime >= 20 * u64(TICK_NSEC));

	u64 ut, st;
	task_cputime_adjusted(p, &ut, &st);
	KTEST_EXPECT_EQ(ut + st, rtime);
	// Only system ticks: all of it is system time.
	KTEST_EXPECT_EQ(st, rtime);
	KTEST_EXPECT_EQ(ut, 0u);
	kthread_stop(p);
}

}

KTEST_SUITE(sched_calls, "sched_policy",
	    { "entry_point_errors", entry_point_errors },
	    { "reset_on_fork_bit_alone", reset_on_fork_bit_alone },
	    { "set_user_nice_on_fifo", set_user_nice_on_fifo },
	    { "spinning_thread_system_time", spinning_thread_system_time });
