// Idle balancing and wake-up placement with real threads on two processors: a
// processor going idle pulls a waiting fair thread, a busy processor kicks the
// tickless idle one, and a thread whose previous processor is idle goes back
// there through that processor's wake list. With one processor online the
// same suite checks that none of it runs: no domain, no idle set, no kick.
#include <arch/irqflags.h>
#include <arch/processor.h>
#include <vorna/completion.h>
#include <vorna/cpumask.h>
#include <vorna/jiffies.h>
#include <vorna/ktest.h>
#include <vorna/kthread.h>
#include <vorna/printk.h>
#include <vorna/timer.h>

#include "sched.h"

namespace {

// Shared with the threads; static, so that a thread a failed case leaves
// behind never writes into a dead stack frame.
int waiter_cpu = -1;
int waiter_quit;
DECLARE_COMPLETION(waiter_ran);
DECLARE_COMPLETION(waiter_go);

bool two_cpus()
{
	return num_online_cpus() == 2;
}


int spin(void *)
{
	while (!kthread_should_stop()) {
		cond_resched();
		cpu_relax();
	}
	return 0;
}

task_struct *start_spinner_on(int cpu)
{
	task_struct *t = kthread_create_on_node(spin, nullptr, -1, "ktest_idlebal");

	if (IS_ERR(t))
		return nullptr;
	set_cpus_allowed_ptr(t, cpumask_of(cpu));
	wake_up_process(t);
	return t;
}

// The caller stays on processor 0 for the case, and gets its mask back after.

// One processor: no domain, so nothing joins the idle set and nothing is kicked,
// however long the processor idles or works.
void one_cpu_stays_out_of_idle_balancing()
{
	rq *rq = this_rq();

	KTEST_EXPECT_EQ(rq->sd, nullptr);
	task_struct *t = start_spinner_on(0);
	KTEST_ASSERT(t);
	schedule_timeout_uninterruptible(20);
	kthread_stop(t);
	schedule_timeout_uninterruptible(20);
	KTEST_EXPECT_EQ(atomic_read(&rq->nohz_kick_flags) & int(KICK_MASK), 0);
	KTEST_EXPECT_EQ(rq->tickless_balance_kick, 0u);
	KTEST_EXPECT_EQ(rq->tick_stopped, 0u);
	KTEST_EXPECT_EQ(atomic_read(&nohz_state.nr_idle_cpus), 0);
	KTEST_EXPECT(cpumask_empty(&nohz_state.idle_cpu_set));
}

// Processor 1 runs a thread that sleeps while two fair spinners wait on
// processor 0: going idle, processor 1 pulls one of them at once, so that the
// spinner is the very next task it switches to (no idle task in between, as
// when a later balance brings it). The dice tries about half the time at
// first, so the spinners go back to processor 0 and the sleeper tries again.
task_struct *idle_spinners[2];
int newly_idle_pulled;
int arrival_noted;
u64 arrival_switches;

int spin_noting_arrival(void *)
{
	while (!kthread_should_stop()) {
		if (smp_processor_id() == 1 && !READ_ONCE(arrival_noted)) {
			WRITE_ONCE(arrival_switches, cpu_rq(1)->nr_switches);
			WRITE_ONCE(arrival_noted, 1);
		}
		cond_resched();
		cpu_relax();
	}
	return 0;
}

int sleep_on_cpu1(void *)
{
	for (int round = 0; round < 40 && !READ_ONCE(newly_idle_pulled); round++) {
		for (task_struct *s : idle_spinners)
			set_cpus_allowed_ptr(s, cpumask_of(0));
		WRITE_ONCE(arrival_noted, 0);
		u64 switches = this_rq()->nr_switches;
		for (task_struct *s : idle_spinners)
			set_cpus_allowed_ptr(s, cpu_possible_mask);
		// Processor 1 goes idle here: the switch away from this thread is
		// the next one.
		schedule_timeout_uninterruptible(2);
		if (READ_ONCE(arrival_noted) && READ_ONCE(arrival_switches) == switches + 1)
			WRITE_ONCE(newly_idle_pulled, round + 1);
	}
	complete(&waiter_ran);
	return ktest_sleep_until_stopped();
}

void idle_cpu_pulls_a_waiting_thread()
{
	if (!two_cpus()) {
		one_cpu_stays_out_of_idle_balancing();
		return;
	}
	ktest_pin_cpu pin(0);
	WRITE_ONCE(newly_idle_pulled, 0);
	reinit_completion(&waiter_ran);
	for (task_struct *&s : idle_spinners) {
		s = kthread_create_on_node(spin_noting_arrival, nullptr, -1, "ktest_idlebal");
		KTEST_ASSERT(!IS_ERR(s));
		set_cpus_allowed_ptr(s, cpumask_of(0));
		wake_up_process(s);
	}
	task_struct *w = kthread_create_on_node(sleep_on_cpu1, nullptr, -1, "ktest_newidle");
	KTEST_ASSERT(!IS_ERR(w));
	kthread_bind(w, 1);
	wake_up_process(w);
	wait_for_completion(&waiter_ran);
	pr_info("sched: newly-idle pull after %d sleeps\n", READ_ONCE(newly_idle_pulled));
	KTEST_EXPECT(READ_ONCE(newly_idle_pulled) > 0);
	kthread_stop(w);
	for (task_struct *s : idle_spinners)
		kthread_stop(s);
}

// Processor 0 runs two fair threads while processor 1 idles with its tick
// stopped: processor 0's tick kicks it to balance and refresh the blocked load
// (the flags are seen set), and processor 1 takes them (they are cleared).
void busy_cpu_kicks_the_tickless_idle_one()
{
	if (!two_cpus()) {
		one_cpu_stays_out_of_idle_balancing();
		return;
	}
	ktest_pin_cpu pin(0);
	rq *idle_rq = cpu_rq(1);

	task_struct *t = start_spinner_on(0);
	KTEST_ASSERT(t);
	KTEST_EXPECT(ktest_wait_until([idle_rq] {
		return READ_ONCE(idle_rq->tick_stopped) && cpumask_test_cpu(1, &nohz_state.idle_cpu_set);
	}));
	// This thread and the spinner: two runnable on processor 0. Watch
	// processor 1's flags between its kicks and their taking, for two seconds.
	unsigned int seen = 0;
	unsigned long end = jiffies + 2 * HZ;
	while (time_before(jiffies, end) && (seen & (KICK_BALANCE | KICK_STATS)) != (KICK_BALANCE | KICK_STATS)) {
		seen |= unsigned(atomic_read(&idle_rq->nohz_kick_flags));
		cpu_relax();
	}
	kthread_stop(t);
	pr_info("sched: kick flags seen on the idle processor: %#x\n", seen);
	KTEST_EXPECT_EQ(seen & (KICK_BALANCE | KICK_STATS), KICK_BALANCE | KICK_STATS);
	KTEST_EXPECT(ktest_wait_until([idle_rq] {
		return !(atomic_read(&idle_rq->nohz_kick_flags) & int(KICK_MASK)) &&
		       !READ_ONCE(idle_rq->tickless_balance_kick);
	}));
}

// Waits on processor 1 until released, noting where it runs after each wake-up.
int wait_for_wakeups(void *)
{
	while (!READ_ONCE(waiter_quit)) {
		WRITE_ONCE(waiter_cpu, smp_processor_id());
		complete(&waiter_ran);
		wait_for_completion(&waiter_go);
	}
	return ktest_sleep_until_stopped();
}

// Woken from processor 0 while its previous processor 1 idles, the thread runs
// on processor 1 again, and the wake-up is queued on processor 1's wake list
// (its pending mark is seen right after the wake).
void wakee_returns_to_its_idle_cpu_through_its_wake_list()
{
	if (!two_cpus()) {
		one_cpu_stays_out_of_idle_balancing();
		return;
	}
	ktest_pin_cpu pin(0);
	WRITE_ONCE(waiter_quit, 0);
	reinit_completion(&waiter_ran);
	reinit_completion(&waiter_go);
	task_struct *w = kthread_create_on_node(wait_for_wakeups, nullptr, -1, "ktest_wakee");
	KTEST_ASSERT(!IS_ERR(w));
	set_cpus_allowed_ptr(w, cpumask_of(1));
	wake_up_process(w);
	wait_for_completion(&waiter_ran);
	KTEST_EXPECT_EQ(READ_ONCE(waiter_cpu), 1);
	// Free to run anywhere from now on.
	set_cpus_allowed_ptr(w, cpu_possible_mask);

	int listed = 0, on_cpu1 = 0;
	for (int round = 0; round < 5; round++) {
		KTEST_EXPECT(ktest_wait_until([w] { return !task_on_cpu(w) && idle_cpu(1); }));
		unsigned long flags;

		local_irq_save(flags);
		complete(&waiter_go);
		listed += READ_ONCE(cpu_rq(1)->wakeups_pending) != 0;
		local_irq_restore(flags);
		wait_for_completion(&waiter_ran);
		on_cpu1 += READ_ONCE(waiter_cpu) == 1;
	}
	pr_info("sched: wake-ups onto the idle processor: %d of 5 there, %d seen on its wake list\n",
		on_cpu1, listed);
	KTEST_EXPECT_EQ(on_cpu1, 5);
	KTEST_EXPECT(listed > 0);
	WRITE_ONCE(waiter_quit, 1);
	complete(&waiter_go);
	kthread_stop(w);
}

}

KTEST_SUITE(idle_balance, "sched_smp",
	    { "idle_cpu_pulls_a_waiting_thread", idle_cpu_pulls_a_waiting_thread },
	    { "busy_cpu_kicks_the_tickless_idle_one", busy_cpu_kicks_the_tickless_idle_one },
	    { "wakee_returns_to_its_idle_cpu_through_its_wake_list",
	      wakee_returns_to_its_idle_cpu_through_its_wake_list });
