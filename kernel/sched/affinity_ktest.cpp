// Moving tasks between the two processors with real threads: mask changes of a
// thread running on the other processor, joined concurrent changes, migration-
// disable sections, the stop class ahead of FIFO, the base slice two processors
// give; and the cost of a wake-up round trip across processors. With one
// processor online the same suite checks that no move is possible.
#include <arch/irqflags.h>
#include <arch/processor.h>
#include <arch/timex.h>
#include <vorna/completion.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/ktest.h>
#include <vorna/kthread.h>
#include <vorna/printk.h>
#include <vorna/sched_param.h>
#include <vorna/stop_machine.h>
#include <vorna/timer.h>

#include "sched.h"

namespace {

// Shared with the threads; static, so that a thread a failed case leaves
// behind never writes into a dead stack frame.
int spin_cpu = -1;
unsigned long spin_count;
int hold_irqs_off;		// 1: go spin with interrupts off; 2: spinning so
int change_result[2];
DECLARE_COMPLETION(change_done);

bool two_cpus()
{
	return num_online_cpus() == 2;
}


// Spins where it is allowed, noting where it runs, until stopped; on request it
// spins a while with interrupts off, so that nothing can take its processor.
int spinner(void *)
{
	while (!kthread_should_stop()) {
		if (READ_ONCE(hold_irqs_off) == 1) {
			local_irq_disable();
			WRITE_ONCE(hold_irqs_off, 2);
			while (READ_ONCE(hold_irqs_off) == 2)
				cpu_relax();
			local_irq_enable();
		}
		WRITE_ONCE(spin_cpu, smp_processor_id());
		WRITE_ONCE(spin_count, spin_count + 1);
		cond_resched();
		cpu_relax();
	}
	return 0;
}

task_struct *start_spinner()
{
	WRITE_ONCE(spin_cpu, -1);
	WRITE_ONCE(hold_irqs_off, 0);
	task_struct *t = kthread_run(spinner, nullptr, "ktest_spin");

	return IS_ERR(t) ? nullptr : t;
}

bool running_on(task_struct *t, int cpu)
{
	return task_cpu(t) == cpu && task_on_cpu(t) && READ_ONCE(spin_cpu) == cpu;
}

// The caller stays on processor 0 for the case, and gets its mask back after.

// A thread running on the other processor is moved off it before the change
// returns, and goes on running where it is now allowed. With one processor
// there is no valid processor to move to.
void running_thread_moved_before_return()
{
	task_struct *t = start_spinner();
	KTEST_ASSERT(t);

	if (!two_cpus()) {
		KTEST_EXPECT_EQ(set_cpus_allowed_ptr(t, cpumask_of(1)), -EINVAL);
		KTEST_EXPECT(cpumask_equal(&t->allowed_mask, cpu_possible_mask));
		kthread_stop(t);
		return;
	}
	ktest_pin_cpu pin(0);
	KTEST_EXPECT_EQ(smp_processor_id(), 0);
	KTEST_EXPECT_EQ(set_cpus_allowed_ptr(t, cpumask_of(1)), 0);
	KTEST_EXPECT(ktest_wait_until([t] { return running_on(t, 1); }));
	KTEST_EXPECT(cpumask_equal(&t->allowed_mask, cpumask_of(1)));

	KTEST_EXPECT_EQ(set_cpus_allowed_ptr(t, cpumask_of(0)), 0);
	// Off processor 1 already; once it runs again, it runs here.
	KTEST_EXPECT_EQ(task_cpu(t), 0);
	KTEST_EXPECT(!(task_on_cpu(t) && READ_ONCE(spin_cpu) == 1));
	KTEST_EXPECT_EQ(t->affinity_pending_ptr, nullptr);
	unsigned long count = READ_ONCE(spin_count);
	KTEST_EXPECT(ktest_wait_until([count] { return READ_ONCE(spin_count) != count; }));
	KTEST_EXPECT_EQ(READ_ONCE(spin_cpu), 0);
	kthread_stop(t);
}

struct change_arg {
	task_struct *task;
	int slot;
};
change_arg change_args[2];

int change_to_cpu0(void *data)
{
	auto *a = static_cast<change_arg *>(data);

	WRITE_ONCE(change_result[a->slot], set_cpus_allowed_ptr(a->task, cpumask_of(0)));
	complete(&change_done);
	return ktest_sleep_until_stopped();
}

affinity_pending *pending_of(task_struct *t)
{
	return static_cast<affinity_pending *>(READ_ONCE(t->affinity_pending_ptr));
}

// Created ahead, bound to processor 0: once processor 1 spins with interrupts
// off, a thread creation might wait for it.
bool create_changer(task_struct **slot, int i)
{
	change_args[i] = {*slot, i};
	WRITE_ONCE(change_result[i], 1);
	task_struct *c = kthread_create(change_to_cpu0, &change_args[i], "ktest_chg%d", i);

	*slot = IS_ERR(c) ? nullptr : c;
	if (*slot)
		kthread_bind(c, 0);
	return *slot;
}

// Changes while the thread cannot yet be taken off its processor: one that
// leaves it allowed where it runs returns at once, the move stays pending; a
// later one that excludes the processor again joins the pending move, so
// processor 1's stopper holds one request only; both waiting callers return
// once the thread has left.
void concurrent_changes_share_one_request()
{
	if (!two_cpus())
		return;
	ktest_pin_cpu pin(0);
	task_struct *t = start_spinner();
	KTEST_ASSERT(t);
	task_struct *changers[2] = {t, t};

	reinit_completion(&change_done);
	KTEST_EXPECT(create_changer(&changers[0], 0));
	KTEST_EXPECT(create_changer(&changers[1], 1));
	KTEST_EXPECT_EQ(set_cpus_allowed_ptr(t, cpumask_of(1)), 0);
	KTEST_EXPECT(ktest_wait_until([t] { return running_on(t, 1); }));
	WRITE_ONCE(hold_irqs_off, 1);
	KTEST_EXPECT(ktest_wait_until([] { return READ_ONCE(hold_irqs_off) == 2; }));

	if (changers[0])
		wake_up_process(changers[0]);
	KTEST_EXPECT(ktest_wait_until([t] { return pending_of(t) && atomic_read(&pending_of(t)->refs) == 1; }));
	KTEST_EXPECT_EQ(set_cpus_allowed_ptr(t, cpu_possible_mask), 0);
	KTEST_EXPECT(pending_of(t));
	if (changers[1])
		wake_up_process(changers[1]);
	KTEST_EXPECT(ktest_wait_until([t] { return pending_of(t) && atomic_read(&pending_of(t)->refs) == 2; }));

	affinity_pending *pending = pending_of(t);
	if (pending) {
		KTEST_EXPECT_EQ(READ_ONCE(pending->stopper_queued), 1);
		KTEST_EXPECT_EQ(pending->arg.target_cpu, 0);
		// The stopper's list: its head and this one request.
		int entries = 0;
		for (list_head *l = pending->stopper_request.link.next; l != &pending->stopper_request.link;
		     l = l->next)
			entries++;
		KTEST_EXPECT_EQ(entries, 1);
	}
	KTEST_EXPECT_EQ(READ_ONCE(change_result[0]), 1);
	KTEST_EXPECT_EQ(READ_ONCE(change_result[1]), 1);

	WRITE_ONCE(hold_irqs_off, 0);
	for (int i = 0; i < 2; i++)
		if (changers[i])
			wait_for_completion(&change_done);
	KTEST_EXPECT_EQ(READ_ONCE(change_result[0]), 0);
	KTEST_EXPECT_EQ(READ_ONCE(change_result[1]), 0);
	KTEST_EXPECT_EQ(task_cpu(t), 0);
	KTEST_EXPECT_EQ(t->affinity_pending_ptr, nullptr);
	for (int i = 0; i < 2; i++)
		if (changers[i])
			kthread_stop(changers[i]);
	kthread_stop(t);
}

// What a thread saw of its mask around a sleep inside a migrate-disable
// section.
struct pinned_view {
	int cpu_before, cpu_after;
	bool pinned_inside, own_mask_inside, restored_after;
	u32 disabled_inside, disabled_after;
};
pinned_view pinned_seen;

int pinned_sleeper(void *)
{
	pinned_view v = {};
	task_struct *p = get_current();

	migrate_disable();
	v.cpu_before = smp_processor_id();
	v.disabled_inside = this_rq()->migrate_disabled_tasks;
	schedule_timeout_uninterruptible(2);
	v.cpu_after = smp_processor_id();
	v.pinned_inside = p->allowed_ptr != &p->allowed_mask &&
			  cpumask_equal(p->allowed_ptr, cpumask_of(v.cpu_after));
	v.own_mask_inside = cpumask_equal(&p->allowed_mask, cpu_possible_mask);
	migrate_enable();
	v.restored_after = p->allowed_ptr == &p->allowed_mask;
	v.disabled_after = this_rq()->migrate_disabled_tasks;
	pinned_seen = v;
	complete(&change_done);
	return ktest_sleep_until_stopped();
}

// A thread switched out inside the section stays on its processor, pinned
// there; re-enabling migration gives it its own mask back.
void migrate_disable_restores_mask()
{
	reinit_completion(&change_done);
	task_struct *t = kthread_run(pinned_sleeper, nullptr, "ktest_pinned");
	KTEST_ASSERT(!IS_ERR(t));
	wait_for_completion(&change_done);
	pinned_view v = pinned_seen;

	KTEST_EXPECT_EQ(v.cpu_before, v.cpu_after);
	KTEST_EXPECT(v.pinned_inside);
	KTEST_EXPECT(v.own_mask_inside);
	KTEST_EXPECT(v.restored_after);
	KTEST_EXPECT(v.disabled_inside >= 1);
	KTEST_EXPECT_EQ(v.disabled_after + 1, v.disabled_inside);
	KTEST_EXPECT_EQ(t->migrate_disable_depth, 0);
	kthread_stop(t);
}

int stopper_ran;
bool stopper_in_stop_class;

int note_stopper(void *)
{
	WRITE_ONCE(stopper_in_stop_class, get_current()->class_ops == &stop_class_table);
	WRITE_ONCE(stopper_ran, 1);
	return 0;
}

bool stop_first_seen;
cpu_stop_request stop_first_request;

// At FIFO 99, the highest real-time priority, the thread still gives way to
// its processor's stopper at the next scheduling point.
int fifo_queues_stop_work(void *)
{
	sched_param sp = {.sched_priority = MAX_RT_PRIO - 1};
	bool ok;

	sched_setscheduler_nocheck(get_current(), SCHED_FIFO, &sp);
	WRITE_ONCE(stopper_ran, 0);
	ok = stop_one_cpu_nowait(smp_processor_id(), note_stopper, nullptr, &stop_first_request);
	cond_resched();
	WRITE_ONCE(stop_first_seen, ok && READ_ONCE(stopper_ran));
	complete(&change_done);
	return ktest_sleep_until_stopped();
}

void stop_task_runs_before_fifo()
{
	KTEST_EXPECT(cpu_rq(smp_processor_id())->stop);
	KTEST_EXPECT(cpu_rq(smp_processor_id())->stop->class_ops == &stop_class_table);
	reinit_completion(&change_done);
	WRITE_ONCE(stop_first_seen, false);
	task_struct *t = kthread_run(fifo_queues_stop_work, nullptr, "ktest_fifo99");
	KTEST_ASSERT(!IS_ERR(t));
	wait_for_completion(&change_done);
	KTEST_EXPECT(READ_ONCE(stop_first_seen));
	KTEST_EXPECT(READ_ONCE(stopper_in_stop_class));
	kthread_stop(t);
}

// The base slice grows with the processors online at start-up.
void base_slice_scaled()
{
	KTEST_EXPECT_EQ(sysctl_sched_base_slice, two_cpus() ? 1400000u : 700000u);
}

}

KTEST_SUITE(sched_affinity, "sched_smp",
	{ "running_thread_moved_before_return", running_thread_moved_before_return },
	{ "concurrent_changes_share_one_request", concurrent_changes_share_one_request },
	{ "migrate_disable_restores_mask", migrate_disable_restores_mask },
	{ "stop_task_runs_before_fifo", stop_task_runs_before_fifo },
	{ "base_slice_scaled", base_slice_scaled });

// ---- Cost of a remote wake-up ----

namespace {

constexpr int TRIPS = 16;
DECLARE_COMPLETION(ping);
DECLARE_COMPLETION(pong);
int bench_stop;

int bench_ponger(void *)
{
	for (;;) {
		wait_for_completion(&ping);
		if (READ_ONCE(bench_stop))
			break;
		complete(&pong);
	}
	return ktest_sleep_until_stopped();
}

// The cheapest of the rounds of TRIPS round trips between the caller on
// processor 0 and a thread on cpu.
unsigned long round_trips(int cpu)
{
	WRITE_ONCE(bench_stop, 0);
	reinit_completion(&ping);
	reinit_completion(&pong);
	task_struct *t = kthread_create(bench_ponger, nullptr, "ktest_pong");
	if (IS_ERR(t))
		return 0;
	kthread_bind(t, static_cast<unsigned int>(cpu));
	wake_up_process(t);

	unsigned long best = ~0ul;
	for (int i = 0; i < KTEST_BENCH_ROUNDS; i++) {
		cycles_t start = get_cycles();
		for (int j = 0; j < TRIPS; j++) {
			complete(&ping);
			wait_for_completion(&pong);
		}
		unsigned long c = get_cycles() - start;
		if (c < best)
			best = c;
	}
	WRITE_ONCE(bench_stop, 1);
	complete(&ping);
	kthread_stop(t);
	return best;
}

// A round trip to a thread on the other processor, whose wake-ups go through
// that processor's wake list, against the same with both on one processor.
void remote_wakeup_cost()
{
	ktest_pin_cpu pin(0);
	unsigned long local = round_trips(0);

	KTEST_ASSERT(local);
	ktest_bench_report("sched.wake_local", local, TRIPS);
	if (!two_cpus())
		return;
	unsigned long remote = round_trips(1);
	KTEST_ASSERT(remote);
	ktest_bench_report("sched.wake_remote", remote, TRIPS);
	unsigned long ratio = remote * 100 / local;
	printk(KERN_INFO "bench: sched.wake_remote: %lu.%02lu times sched.wake_local\n", ratio / 100, ratio % 100);
}

}

KTEST_SUITE(sched_affinity_bench, "bench", { "sched.wake_remote", remote_wakeup_cost });
