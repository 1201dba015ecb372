// Processor time accounting: every tick charges 10 ms to the interrupted task
// and to this processor's counters by what it was doing; reported user and
// system times split the measured run time in the ticks' proportion, never
// going back.
#include <vorna/cputime.h>
#include <vorna/kernel_stat.h>
#include <vorna/math64.h>
#include <vorna/preempt.h>
#include <vorna/rcupdate.h>
#include <vorna/sched.h>
#include <vorna/seqlock.h>
#include <vorna/signal_records.h>

#include "sched.h"

DEFINE_PER_CPU(kernel_cpustat, kcpustat);

static inline int task_nice(const task_struct *p) { return PRIO_TO_NICE(p->nice_prio); }

// One category of this processor's counters. The accounting group and the
// control group's base statistics have nothing to charge until control
// groups exist.
static void task_group_account_field(task_struct *p, int index, u64 ns)
{
	(void)p;
	this_cpu_ptr(&kcpustat)->cpustat[index] += ns;
}

void account_user_time(task_struct *p, u64 ns)
{
	p->utime += ns;
	task_group_account_field(p, task_nice(p) > 0 ? CPUTIME_NICE : CPUTIME_USER, ns);
}

void account_guest_time(task_struct *p, u64 ns)
{
	u64 *cpustat = this_cpu_ptr(&kcpustat)->cpustat;

	p->utime += ns;
	p->guest_time += ns;
	if (task_nice(p) > 0) {
		task_group_account_field(p, CPUTIME_NICE, ns);
		cpustat[CPUTIME_GUEST_NICE] += ns;
	} else {
		task_group_account_field(p, CPUTIME_USER, ns);
		cpustat[CPUTIME_GUEST] += ns;
	}
}

void account_system_index_time(task_struct *p, u64 ns, int index)
{
	p->stime += ns;
	task_group_account_field(p, index, ns);
}

void account_system_time(task_struct *p, int hardirq_offset, u64 ns)
{
	if ((p->flags & TASK_VCPU) && irq_count() - hardirq_offset == 0) {
		account_guest_time(p, ns);
		return;
	}
	int index;
	if (hardirq_count() - hardirq_offset)
		index = CPUTIME_IRQ;
	else if (in_serving_softirq())
		index = CPUTIME_SOFTIRQ;
	else
		index = CPUTIME_SYSTEM;
	account_system_index_time(p, ns, index);
}

void account_idle_time(u64 ns)
{
	u64 *cpustat = this_cpu_ptr(&kcpustat)->cpustat;

	if (atomic_read(&this_rq()->nr_iowait) > 0)
		cpustat[CPUTIME_IOWAIT] += ns;
	else
		cpustat[CPUTIME_IDLE] += ns;
}

void account_process_tick(task_struct *p, int user_tick)
{
	constexpr u64 cputime = TICK_NSEC;

	if (user_tick)
		account_user_time(p, cputime);
	else if (p == this_rq()->idle && irq_count() == HARDIRQ_OFFSET)
		account_idle_time(cputime);
	else
		account_system_time(p, HARDIRQ_OFFSET, cputime);
}

// A thread's 64-bit run time, whole: under its run-queue lock.
static u64 read_sum_exec_runtime(task_struct *t)
{
	rq_lock_state rf;
	rq *rq = task_rq_lock(t, &rf);
	u64 ns = t->se.sum_exec_runtime;

	task_rq_unlock(rq, t, &rf);
	return ns;
}

void thread_group_cputime(task_struct *p, task_cputime *times)
{
	signal_state *sig = p->signal;
	task_struct *curr = get_current();

	// The caller's own running slice counts; other running threads' do not.
	if (curr->signal == sig)
		(void)task_sched_runtime(curr);

	// Exiting threads move their times into the process's totals under the
	// sequence count: a read they overlap is read again.
	rcu_read_lock();
	read_seqcount_stable(&sig->stats_seq, [&] {
		times->stime = sig->stime;
		times->utime = sig->utime;
		times->sum_exec_runtime = sig->sum_sched_runtime;
		for (list_head *pos = READ_ONCE(sig->thread_list.next); pos != &sig->thread_list;
		     pos = READ_ONCE(pos->next)) {
			task_struct *t = container_of(pos, &task_struct::thread_link);

			times->stime += READ_ONCE(t->stime);
			times->utime += READ_ONCE(t->utime);
			times->sum_exec_runtime += read_sum_exec_runtime(t);
		}
	});
	rcu_read_unlock();
}

void cputime_adjust(const task_cputime *curr, cputime_snapshot *prev, u64 *ut, u64 *st)
{
	unsigned long flags;
	u64 rtime = curr->sum_exec_runtime;
	u64 stime, utime;

	raw_spin_lock_irqsave(&prev->lock, flags);
	// Run time that went back (or an older sample of a reordered caller)
	// reports what was reported.
	if (prev->stime + prev->utime >= rtime)
		goto out;

	stime = curr->stime;
	utime = curr->utime;
	if (stime == 0) {
		utime = rtime;
		goto update;
	}
	if (utime == 0) {
		stime = rtime;
		goto update;
	}
	stime = mul_u64_u64_div_u64(stime, rtime, stime + utime);
	if (stime > rtime)
		stime = rtime;
update:
	// Neither part goes back: the one that would is held, the other takes
	// the rest.
	if (stime < prev->stime)
		stime = prev->stime;
	utime = rtime - stime;
	if (utime < prev->utime) {
		utime = prev->utime;
		stime = rtime - utime;
	}
	prev->stime = stime;
	prev->utime = utime;
out:
	*ut = prev->utime;
	*st = prev->stime;
	raw_spin_unlock_irqrestore(&prev->lock, flags);
}

void task_cputime_adjusted(task_struct *p, u64 *ut, u64 *st)
{
	task_cputime cputime = { p->stime, p->utime, p->se.sum_exec_runtime };

	cputime_adjust(&cputime, &p->prev_cputime, ut, st);
}

void thread_group_cputime_adjusted(task_struct *p, u64 *ut, u64 *st)
{
	task_cputime cputime;

	thread_group_cputime(p, &cputime);
	cputime_adjust(&cputime, &p->signal->prev_cputime, ut, st);
}
