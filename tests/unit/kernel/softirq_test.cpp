// Soft interrupts, bottom-half control, interrupt entry and exit, and tasklets,
// on the test support's one thread record with the interrupt-enable flag of the
// support headers. The hooks of the tick, RCU, context tracking and the
// scheduler are recorded here.
#include <gtest/gtest.h>

#include <arch/irqflags.h>
#include <test_support.h>
#include <vorna/cpuhotplug.h>
#include <vorna/context_tracking.h>
#include <vorna/interrupt.h>
#include <vorna/jiffies.h>
#include <vorna/kernel_stat.h>
#include <vorna/rcupdate.h>
#include <vorna/sched.h>
#include <vorna/smpboot.h>
#include <vorna/softirq.h>
#include <vorna/string.h>
#include <vorna/tick.h>
#include <vorna/wait_bit.h>
#include <vorna/workqueue.h>
#include <warn_record.h>

cpumask __cpu_possible_mask = { { 1 } };

namespace {

int ct_enters, ct_exits, tick_enters, tick_exits, softirq_qs, all_qs, bh_workqueue_runs;
bool cpu_idle;
smpboot_thread *registered[2];
int nr_registered;

}

void ct_irq_enter() { ct_enters++; }
void ct_irq_exit() { ct_exits++; }
void tick_irq_enter() { tick_enters++; }
void tick_nohz_irq_exit() { tick_exits++; }
int idle_cpu(int) { return cpu_idle; }
void rcu_softirq_qs() { softirq_qs++; }
void rcu_all_qs() { all_qs++; }
void sched_set_fifo_low(task_struct *) {}
void workqueue_softirq_action(bool) { bh_workqueue_runs++; }
int smpboot_register_percpu_thread(smpboot_thread *t)
{
	registered[nr_registered++] = t;
	return 0;
}
int __cpuhp_setup_state(int, const char *, bool, int (*)(unsigned int), int (*)(unsigned int), bool) { return 0; }
int out_of_line_wait_on_bit(unsigned long *word, int bit, bit_wait_action, unsigned int)
{
	// One thread: a set bit here would never clear.
	EXPECT_FALSE(*word & (1ul << bit));
	return 0;
}
void wake_up_bit(unsigned long *, int) {}
int bit_wait(bit_wait_key *, unsigned int) { return 0; }

namespace {

// What each handler call saw.
struct call {
	int nr;
	int count;		// the preemption count inside the handler
	bool irqs_off;
};

call calls[64];
int nr_calls;

void record(int nr)
{
	ASSERT_LT(nr_calls, 64);
	calls[nr_calls++] = { nr, preempt_count(), irqs_disabled() };
}

void h_timer() { record(TIMER_SOFTIRQ); }
void h_net_tx() { record(NET_TX_SOFTIRQ); }
void h_block() { record(BLOCK_SOFTIRQ); }
void h_sched() { record(SCHED_SOFTIRQ); }
void h_rcu() { record(RCU_SOFTIRQ); }

// A sleeping task standing for this processor's soft-interrupt thread.
task_struct thread_task;

class Softirq : public ::testing::Test {
protected:
	void SetUp() override
	{
		preempt_count_set(0);
		current_thread_info()->flags = 0;
		get_current()->flags = 0;
		this_cpu_ptr(&irq_stat)->__softirq_pending = 0;
		per_cpu(ksoftirqd, 0) = nullptr;
		per_cpu(ktimerd, 0) = nullptr;
		atomic_set(&force_irqthreads_key.enabled, 0);
		local_irq_enable();
		nr_calls = 0;
		ct_enters = ct_exits = tick_enters = tick_exits = softirq_qs = all_qs = bh_workqueue_runs = 0;
		cpu_idle = false;
		warn_count = 0;
		test_log_clear();
		memset(&per_cpu(kstat, 0), 0, sizeof(kernel_stat));
		softirq_init();
		open_softirq(TIMER_SOFTIRQ, h_timer);
		open_softirq(NET_TX_SOFTIRQ, h_net_tx);
		open_softirq(BLOCK_SOFTIRQ, h_block);
		open_softirq(SCHED_SOFTIRQ, h_sched);
		open_softirq(RCU_SOFTIRQ, h_rcu);
		thread_task.state = TS_INTERRUPTIBLE;
	}

	void TearDown() override { EXPECT_EQ(preempt_count(), 0); }

	static void give_thread() { per_cpu(ksoftirqd, 0) = &thread_task; }
	static bool thread_woken() { return thread_task.state == TS_RUNNING; }
};

TEST_F(Softirq, RaisedInHardInterruptRunsOnExitAndNotBefore)
{
	give_thread();
	local_irq_disable();	// the board's entry runs with interrupts off
	irq_enter();
	EXPECT_EQ(preempt_count(), HARDIRQ_OFFSET);
	EXPECT_TRUE(in_hardirq());
	raise_softirq(TIMER_SOFTIRQ);
	raise_softirq_irqoff(BLOCK_SOFTIRQ);
	EXPECT_EQ(nr_calls, 0);
	EXPECT_EQ(local_softirq_pending(), 1u << TIMER_SOFTIRQ | 1u << BLOCK_SOFTIRQ);
	// Inside interrupt the exit runs the vector: no thread wake-up.
	EXPECT_FALSE(thread_woken());
	irq_exit();

	ASSERT_EQ(nr_calls, 2);
	EXPECT_EQ(calls[0].nr, TIMER_SOFTIRQ);
	EXPECT_EQ(calls[1].nr, BLOCK_SOFTIRQ);
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ(calls[i].count, SOFTIRQ_OFFSET);	// soft level, hard level left
		EXPECT_FALSE(calls[i].irqs_off);
	}
	EXPECT_EQ(local_softirq_pending(), 0u);
	EXPECT_TRUE(irqs_disabled());
	EXPECT_EQ(ct_enters, 1);
	EXPECT_EQ(ct_exits, 1);
	EXPECT_EQ(kstat_softirqs_cpu(TIMER_SOFTIRQ, 0), 1u);
	EXPECT_FALSE(thread_woken());
}

TEST_F(Softirq, NestedInterruptLeavesVectorsToTheOutermostExit)
{
	local_irq_disable();
	irq_enter();
	irq_enter();
	raise_softirq(NET_TX_SOFTIRQ);
	irq_exit();
	EXPECT_EQ(nr_calls, 0);
	EXPECT_EQ(preempt_count(), HARDIRQ_OFFSET);
	irq_exit();
	EXPECT_EQ(nr_calls, 1);
}

TEST_F(Softirq, InterruptDuringHandlerDoesNotNest)
{
	static int inner;
	inner = 0;
	open_softirq(SCHED_SOFTIRQ, [] {
		record(SCHED_SOFTIRQ);
		// A hard interrupt arriving here raises a vector; its exit must not run it.
		irq_enter();
		raise_softirq(TIMER_SOFTIRQ);
		irq_exit();
		inner = nr_calls;
		local_irq_enable();
	});
	local_irq_disable();
	irq_enter();
	raise_softirq(SCHED_SOFTIRQ);
	irq_exit();
	EXPECT_EQ(inner, 1);
	ASSERT_EQ(nr_calls, 2);
	EXPECT_EQ(calls[1].nr, TIMER_SOFTIRQ);	// next pass of the outer loop
}

TEST_F(Softirq, IdleTaskTellsTheTickOnOutermostEntryAndExit)
{
	get_current()->flags = TASK_IDLE_THREAD;
	cpu_idle = true;
	local_irq_disable();
	irq_enter();
	irq_enter();
	EXPECT_EQ(tick_enters, 1);
	irq_exit();
	EXPECT_EQ(tick_exits, 0);	// still in hard interrupt
	irq_exit();
	EXPECT_EQ(tick_exits, 1);

	current_thread_info()->flags = WORK_NEED_RESCHED;
	irq_enter();
	irq_exit();
	EXPECT_EQ(tick_enters, 2);
	EXPECT_EQ(tick_exits, 1);	// a reschedule is due: the idle loop ends anyway
}

TEST_F(Softirq, BottomHalfEnableRunsPendingWorkOnTheLastEnable)
{
	local_bh_disable();
	local_bh_disable();
	EXPECT_EQ(preempt_count(), 2 * SOFTIRQ_DISABLE_OFFSET);
	EXPECT_TRUE(in_interrupt());
	EXPECT_FALSE(in_serving_softirq());
	give_thread();
	raise_softirq(RCU_SOFTIRQ);
	EXPECT_FALSE(thread_woken());		// bottom halves off counts as interrupt
	local_bh_enable();
	EXPECT_EQ(nr_calls, 0);
	EXPECT_EQ(preempt_count(), SOFTIRQ_DISABLE_OFFSET);
	local_bh_enable();
	ASSERT_EQ(nr_calls, 1);
	// The enable keeps one preemption unit until the vectors ran.
	EXPECT_EQ(calls[0].count, SOFTIRQ_OFFSET | PREEMPT_OFFSET);
	EXPECT_FALSE(irqs_disabled());
	EXPECT_EQ(warn_count, 0u);
}

TEST_F(Softirq, PlainEnableNeverRunsPendingVectors)
{
	local_bh_disable();
	raise_softirq(TIMER_SOFTIRQ);
	_local_bh_enable();
	EXPECT_EQ(nr_calls, 0);
	EXPECT_EQ(local_softirq_pending(), 1u << TIMER_SOFTIRQ);
	do_softirq();
	EXPECT_EQ(nr_calls, 1);
}

TEST_F(Softirq, EnablingFromHardInterruptWarnsOnceAndGoesOn)
{
	local_irq_disable();
	irq_enter();
	local_bh_disable();
	raise_softirq(TIMER_SOFTIRQ);
	local_bh_enable();
	EXPECT_EQ(warn_count, 1u);
	EXPECT_EQ(nr_calls, 0);		// in interrupt: the exit runs it
	EXPECT_EQ(preempt_count(), HARDIRQ_OFFSET);
	irq_exit();
	EXPECT_EQ(nr_calls, 1);
}

TEST_F(Softirq, DoSoftirqDoesNothingInInterruptAndKeepsTheInterruptState)
{
	raise_softirq(TIMER_SOFTIRQ);
	local_bh_disable();
	do_softirq();
	EXPECT_EQ(nr_calls, 0);
	_local_bh_enable();
	local_irq_disable();
	do_softirq();
	EXPECT_EQ(nr_calls, 1);
	EXPECT_TRUE(irqs_disabled());
}

TEST_F(Softirq, VectorsRunInAscendingOrderAndReRaisesWaitForTheNextPass)
{
	open_softirq(SCHED_SOFTIRQ, [] {
		record(SCHED_SOFTIRQ);
		if (nr_calls == 3) {
			raise_softirq(TIMER_SOFTIRQ);	// lower: must not run in this pass
			raise_softirq(SCHED_SOFTIRQ);	// itself: next pass
		}
	});
	local_irq_disable();
	raise_softirq_irqoff(SCHED_SOFTIRQ);
	raise_softirq_irqoff(TIMER_SOFTIRQ);
	raise_softirq_irqoff(BLOCK_SOFTIRQ);
	local_irq_enable();
	do_softirq();
	const int want[] = { TIMER_SOFTIRQ, BLOCK_SOFTIRQ, SCHED_SOFTIRQ, TIMER_SOFTIRQ, SCHED_SOFTIRQ };
	ASSERT_EQ(nr_calls, 5);
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(calls[i].nr, want[i]) << i;
}

// A handler that raises itself forever: the inline loop gives up and hands over.
struct endless_case {
	const char *name;
	int stop_after;		// 0: never cut short by the handler
	bool tick;		// the handler moves jiffies on
	bool resched;		// the handler asks for a reschedule
	int passes;
};

const endless_case *endless;

TEST_F(Softirq, EndlessReRaisingStopsAtTheBudgetTheJiffyOrARescheduleAndWakesTheThread)
{
	static const endless_case cases[] = {
		{ "budget", 0, false, false, 10 },
		{ "jiffy", 3, true, false, 3 },
		{ "resched", 2, false, true, 2 },
	};
	for (const endless_case &c : cases) {
		SCOPED_TRACE(c.name);
		SetUp();
		give_thread();
		endless = &c;
		open_softirq(NET_TX_SOFTIRQ, [] {
			record(NET_TX_SOFTIRQ);
			if (nr_calls == endless->stop_after) {
				if (endless->tick)
					jiffies = jiffies + 1;
				if (endless->resched)
					current_thread_info()->flags |= WORK_NEED_RESCHED;
			}
			raise_softirq(NET_TX_SOFTIRQ);
		});
		raise_softirq(NET_TX_SOFTIRQ);	// with the thread present this wakes it
		thread_task.state = TS_INTERRUPTIBLE;
		do_softirq();
		EXPECT_EQ(nr_calls, c.passes);
		EXPECT_TRUE(thread_woken());
		EXPECT_EQ(local_softirq_pending(), 1u << NET_TX_SOFTIRQ);
		EXPECT_TRUE(ksoftirqd_should_run(0));

		// The thread continues; it reports quiescent states as the thread.
		current_thread_info()->flags = 0;
		endless = &cases[1];
		nr_calls = 0;
		softirq_qs = all_qs = 0;
		run_ksoftirqd(0);
		EXPECT_EQ(nr_calls, 3);
		EXPECT_EQ(softirq_qs, 3);
		EXPECT_EQ(all_qs, 1);
		EXPECT_FALSE(irqs_disabled());
		this_cpu_ptr(&irq_stat)->__softirq_pending = 0;
		open_softirq(NET_TX_SOFTIRQ, h_net_tx);
	}
}

TEST_F(Softirq, RaiseFromTaskContextWakesTheThreadOnlyWhenItExists)
{
	raise_softirq(TIMER_SOFTIRQ);
	EXPECT_FALSE(thread_woken());
	EXPECT_EQ(local_softirq_pending(), 1u << TIMER_SOFTIRQ);
	give_thread();
	raise_softirq(BLOCK_SOFTIRQ);
	EXPECT_TRUE(thread_woken());
	EXPECT_EQ(nr_calls, 0);		// nothing runs at the raise itself
}

TEST_F(Softirq, HandlerLeakingACountIsReportedAndRepaired)
{
	open_softirq(TIMER_SOFTIRQ, [] {
		record(TIMER_SOFTIRQ);
		__preempt_count_add(1);	// leaves preemption disabled
	});
	raise_softirq(TIMER_SOFTIRQ);
	raise_softirq(BLOCK_SOFTIRQ);
	do_softirq();
	ASSERT_EQ(nr_calls, 2);
	EXPECT_EQ(calls[1].count, SOFTIRQ_OFFSET);	// the next vector at the right level
	const char *log = test_log_text();
	EXPECT_EQ(strncmp(log, "softirq: huh, entered softirq 1 TIMER ", 38), 0) << log;
	EXPECT_NE(strstr(log, " with preempt_count 00000100, exited with 00000101?\n"), nullptr) << log;
}

TEST_F(Softirq, MemoryReserveFlagIsClearedForHandlersAndRestored)
{
	static unsigned int seen;
	open_softirq(TIMER_SOFTIRQ, [] { seen = get_current()->flags; });
	get_current()->flags = TASK_MEMALLOC | TASK_KTHREAD;
	raise_softirq(TIMER_SOFTIRQ);
	do_softirq();
	EXPECT_EQ(seen, TASK_KTHREAD);
	EXPECT_EQ(get_current()->flags, TASK_MEMALLOC | TASK_KTHREAD);
}

TEST_F(Softirq, ForcedThreadingWakesThreadsInsteadOfRunningInline)
{
	atomic_set(&force_irqthreads_key.enabled, 1);
	// Before the thread exists the exit still runs the vector inline.
	local_irq_disable();
	irq_enter();
	raise_softirq(BLOCK_SOFTIRQ);
	irq_exit();
	EXPECT_EQ(nr_calls, 1);

	static task_struct timers_task;
	timers_task.state = TS_INTERRUPTIBLE;
	give_thread();
	per_cpu(ktimerd, 0) = &timers_task;
	irq_enter();
	raise_softirq(BLOCK_SOFTIRQ);
	raise_ktimers_thread(TIMER_SOFTIRQ);
	EXPECT_FALSE(timers_task.state == TS_RUNNING);	// raising never wakes it
	irq_exit();
	EXPECT_EQ(nr_calls, 1);
	EXPECT_TRUE(thread_woken());
	EXPECT_EQ(timers_task.state, TS_RUNNING);
	EXPECT_TRUE(ktimerd_should_run(0));

	// The timer thread folds its vectors in and runs everything pending.
	local_irq_enable();
	run_ktimerd(0);
	EXPECT_FALSE(ktimerd_should_run(0));
	ASSERT_EQ(nr_calls, 3);
	EXPECT_EQ(calls[1].nr, TIMER_SOFTIRQ);
	EXPECT_EQ(calls[2].nr, BLOCK_SOFTIRQ);
	EXPECT_FALSE(ksoftirqd_should_run(0));
}

TEST_F(Softirq, ThreadsAreRegisteredAtBootAndTheTimerThreadOnlyWhenForced)
{
	nr_registered = 0;
	spawn_ksoftirqd();
	ASSERT_EQ(nr_registered, 1);
	EXPECT_STREQ(registered[0]->thread_comm, "ksoftirqd/%u");
	EXPECT_EQ(registered[0]->thread_should_run, ksoftirqd_should_run);
	atomic_set(&force_irqthreads_key.enabled, 1);
	nr_registered = 0;
	spawn_ksoftirqd();
	ASSERT_EQ(nr_registered, 2);
	EXPECT_STREQ(registered[1]->thread_comm, "ktimers/%u");
	EXPECT_NE(registered[1]->setup, nullptr);
}

// Tasklets.

int tasklet_runs[4];
char order[16];
int order_len;

void count_func(unsigned long data)
{
	tasklet_runs[data]++;
	order[order_len++] = static_cast<char>('0' + data);
}

class Tasklet : public Softirq {
protected:
	void SetUp() override
	{
		Softirq::SetUp();
		memset(tasklet_runs, 0, sizeof(tasklet_runs));
		order_len = 0;
		memset(order, 0, sizeof(order));
		for (unsigned long i = 0; i < 4; i++)
			tasklet_init(&t[i], count_func, i);
	}

	tasklet_struct t[4];
};

TEST_F(Tasklet, RunsOnceHoweverOftenItIsScheduledBeforeItRuns)
{
	for (int i = 0; i < 5; i++)
		tasklet_schedule(&t[0]);
	EXPECT_EQ(t[0].state, 1ul << TASKLET_STATE_SCHED);
	do_softirq();
	EXPECT_EQ(tasklet_runs[0], 1);
	EXPECT_EQ(t[0].state, 0ul);
	EXPECT_EQ(bh_workqueue_runs, 1);
	do_softirq();
	EXPECT_EQ(tasklet_runs[0], 1);
}

TEST_F(Tasklet, RunInScheduleOrderHighPriorityFirst)
{
	tasklet_schedule(&t[2]);
	tasklet_schedule(&t[0]);
	tasklet_hi_schedule(&t[3]);
	tasklet_schedule(&t[1]);
	do_softirq();
	EXPECT_STREQ(order, "3201");
}

TEST_F(Tasklet, ADisabledTaskletWaitsAndRunsOnceWhenEnabled)
{
	__atomic_fetch_add(&t[0].count, 1, __ATOMIC_SEQ_CST);
	tasklet_schedule(&t[0]);
	tasklet_schedule(&t[1]);
	give_thread();
	thread_task.state = TS_INTERRUPTIBLE;
	do_softirq();
	EXPECT_EQ(tasklet_runs[0], 0);
	EXPECT_EQ(tasklet_runs[1], 1);
	// Retried in every pass until the loop handed over to the thread.
	EXPECT_TRUE(test_bit(TASKLET_STATE_SCHED, &t[0].state));
	EXPECT_EQ(local_softirq_pending(), 1u << TASKLET_SOFTIRQ);
	EXPECT_EQ(kstat_softirqs_cpu(TASKLET_SOFTIRQ, 0), 10u);
	EXPECT_TRUE(thread_woken());
	tasklet_schedule(&t[0]);	// already queued: nothing happens
	__atomic_fetch_sub(&t[0].count, 1, __ATOMIC_SEQ_CST);
	run_ksoftirqd(0);
	EXPECT_EQ(tasklet_runs[0], 1);
	EXPECT_EQ(t[0].state, 0ul);
	do_softirq();
	EXPECT_EQ(tasklet_runs[0], 1);
}

TEST_F(Tasklet, SchedulingWhileRunningRunsItOnceMoreAfterwards)
{
	static tasklet_struct self;
	static int runs;
	runs = 0;
	tasklet_setup(&self, [](tasklet_struct *me) {
		EXPECT_EQ(me, &self);
		EXPECT_TRUE(test_bit(TASKLET_STATE_RUN, &me->state));
		EXPECT_FALSE(test_bit(TASKLET_STATE_SCHED, &me->state));
		if (++runs == 1) {
			tasklet_schedule(me);
			tasklet_schedule(me);
		}
	});
	tasklet_schedule(&self);
	do_softirq();
	EXPECT_EQ(runs, 2);
	EXPECT_EQ(self.state, 0ul);
}

TEST_F(Tasklet, OneRunningElsewhereMovesToTheEndOfTheList)
{
	tasklet_schedule(&t[0]);
	tasklet_schedule(&t[1]);
	set_bit(TASKLET_STATE_RUN, &t[0].state);	// another processor runs it
	static tasklet_struct *other;
	other = &t[0];
	// The other processor finishes while this one runs t[1].
	t[1].func = [](unsigned long data) {
		count_func(data);
		tasklet_unlock(other);
	};
	do_softirq();
	EXPECT_STREQ(order, "10");
	EXPECT_EQ(t[0].state, 0ul);
}

TEST_F(Tasklet, QueuedWithoutSchedWarnsOnceAndIsSkipped)
{
	tasklet_schedule(&t[0]);
	clear_bit(TASKLET_STATE_SCHED, &t[0].state);
	do_softirq();
	EXPECT_EQ(tasklet_runs[0], 0);
	EXPECT_EQ(warn_count, 1u);
	EXPECT_NE(strstr(warn_text, "tasklet SCHED state not set: func "), nullptr) << warn_text;
	EXPECT_EQ(t[0].state, 0ul);
}

TEST_F(Tasklet, KillLeavesItIdleAndComplainsInInterrupt)
{
	tasklet_kill(&t[0]);
	EXPECT_EQ(t[0].state, 0ul);
	EXPECT_STREQ(test_log_text(), "");

	tasklet_schedule(&t[1]);
	local_bh_disable();
	tasklet_kill(&t[2]);
	EXPECT_STREQ(test_log_text(), "softirq: Attempt to kill tasklet from interrupt\n");
	_local_bh_enable();
	do_softirq();
	EXPECT_EQ(tasklet_runs[1], 1);
	tasklet_kill(&t[1]);
	EXPECT_EQ(t[1].state, 0ul);
}

}
