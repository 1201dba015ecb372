#include <vorna/compiler.h>
#include <vorna/preempt.h>
#include <vorna/kernel_stat.h>
#include <vorna/sched.h>
#include <vorna/smp.h>
#include <vorna/spinlock.h>
#include <vorna/sprintf.h>
#include <vorna/wait.h>

#include "sched.h"

DEFINE_PER_CPU(kernel_stat, kstat);

void sched_init()
{
	// Stand-in: no scheduler yet; only the hashed bit-wait heads are set up.
	wait_bit_init();
}

bool in_task()
{
	return !(preempt_count() & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_OFFSET));
}

bool in_nmi()
{
	return preempt_count() & NMI_MASK;
}

int __cond_resched()
{
	// Stand-in: no scheduler yet; there is nothing to yield to.
	return 0;
}

extern "C" void schedule()
{
	// Stand-in: no scheduler yet; the one task keeps running.
}

bool in_sched_functions(unsigned long addr)
{
	// Stand-in: the scheduler's own text is not set apart yet; only the lock
	// functions are known.
	return in_lock_functions(addr);
}

void schedule_preempt_disabled()
{
	schedule();
}

int try_to_wake_up(task_struct *p, unsigned int state, int wake_flags)
{
	// Stand-in: no run queues yet; a sleeper never left its processor, so waking
	// it is making it runnable again.
	(void)wake_flags;
	unsigned int cur = __atomic_load_n(&p->state, __ATOMIC_RELAXED);

	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (!(cur & state))
		return 0;
	return __atomic_compare_exchange_n(&p->state, &cur, TS_RUNNING, false,
					   __ATOMIC_SEQ_CST, __ATOMIC_RELAXED);
}

int wake_up_process(task_struct *p)
{
	return try_to_wake_up(p, ~0u, 0);
}

int wake_up_state(task_struct *p, unsigned int state)
{
	return try_to_wake_up(p, state, 0);
}

int io_schedule_prepare()
{
	// Stand-in: no I/O-wait accounting yet; there is no mark to set.
	return 0;
}

void io_schedule_finish(int token)
{
	// Stand-in: no I/O-wait accounting yet; there is no mark to restore.
	(void)token;
}

void io_schedule()
{
	int token = io_schedule_prepare();

	schedule();
	io_schedule_finish(token);
}

long io_schedule_timeout(long timeout)
{
	int token = io_schedule_prepare();
	long ret = schedule_timeout(timeout);

	io_schedule_finish(token);
	return ret;
}

int default_wake_function(wait_entry *entry, unsigned int mode, int wake_flags, void *key)
{
	(void)key;
	// Wait queues pass no other hints.
	WARN_ON_ONCE(wake_flags & ~(WAKE_SYNC | WAKE_CURRENT_CPU));
	return try_to_wake_up(static_cast<task_struct *>(entry->private_), mode, wake_flags);
}

int idle_cpu(int cpu)
{
	// Stand-in: no idle tasks or run queues yet; the processors run the boot task.
	(void)cpu;
	return 0;
}

int get_nohz_timer_target()
{
	// Stand-in: no idle tracking or scheduling domains yet; every processor
	// counts as busy, so the timer stays on the current one.
	return smp_processor_id();
}

void wake_up_if_idle(int cpu)
{
	// Stand-in: no idle tasks yet, so no processor is idle to be woken.
	(void)cpu;
}

void wake_up_nohz_cpu(int cpu)
{
	// Stand-in: no tickless idle yet; every processor keeps its tick and sees
	// a new timer at its next one.
	(void)cpu;
}

void sched_tick()
{
	// Stand-in: no run queues yet; there is nothing to balance or preempt.
}

void sched_set_fifo_low(task_struct *p)
{
	// Stand-in: no scheduling policies yet; every task is scheduled alike.
	(void)p;
}

bool call_function_single_prep_ipi(int cpu)
{
	(void)cpu;
	return true;
}

void sched_ttwu_pending(void *arg)
{
	// Stand-in: no run queues yet, so nothing queues remote wake-ups; one found
	// here would be lost, which is worth a warning.
	WARN_ON_ONCE(arg);
}

void sched_set_fifo(task_struct *p)
{
	// Stand-in: no scheduling policies yet; every task is scheduled alike.
	(void)p;
}

int set_cpus_allowed_ptr(task_struct *p, const cpumask *mask)
{
	// Stand-in: no run queues or migration yet; the task stays where it runs.
	(void)p;
	(void)mask;
	return 0;
}

int sched_fork(u64 clone_flags, task_struct *p)
{
	// Stand-in: no run queues yet; the task stays new, so nothing wakes it.
	(void)clone_flags;
	p->state = TS_NEW;
	return 0;
}

void sched_cgroup_fork(task_struct *p, clone_request *args)
{
	// Stand-in: no run queues or task groups yet to bind the task to.
	(void)p;
	(void)args;
}

void sched_post_fork(task_struct *p)
{
	(void)p;
}

void sched_cancel_fork(task_struct *p)
{
	(void)p;
}

void wake_up_new_task(task_struct *p)
{
	// Stand-in: no run queues yet; the task is runnable but nothing switches to it.
	__atomic_store_n(&p->state, TS_RUNNING, __ATOMIC_RELEASE);
}

extern "C" void schedule_tail(task_struct *prev)
{
	// Stand-in: no switches yet, so no new task ever starts here.
	(void)prev;
}

void init_idle(task_struct *idle, int cpu)
{
	// Stand-in: no run queues yet; the task is only marked and named.
	idle->state = TS_RUNNING;
	idle->flags |= TASK_KTHREAD | TASK_NO_SETAFFINITY;
	snprintf(idle->comm, sizeof(idle->comm), "%s/%d", "swapper", cpu);
}

void do_task_dead()
{
	// Stand-in: no switches yet, so a dead task cannot be left.
	__atomic_store_n(&get_current()->state, TS_DEAD, __ATOMIC_RELAXED);
	panic("no scheduler to switch away from a dead task");
}
