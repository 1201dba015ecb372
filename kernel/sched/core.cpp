#include <vorna/compiler.h>
#include <vorna/preempt.h>
#include <vorna/sched.h>

void sched_init()
{
	// Stand-in: no scheduler yet.
}

bool in_task()
{
	// Stand-in: no interrupt entry code counts its contexts yet; every caller is
	// taken to be in task context.
	return true;
}

bool in_nmi()
{
	// Stand-in: no NMI entry code yet; nothing runs in NMI context.
	return false;
}

void preempt_disable()
{
	// Stand-in: no scheduler yet, so nothing can preempt the caller.
	barrier();
}

void preempt_enable()
{
	// Stand-in: no scheduler yet, so nothing can preempt the caller.
	barrier();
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

void schedule_preempt_disabled()
{
	schedule();
}

int try_to_wake_up(task_struct *p, unsigned int state, int wake_flags)
{
	// Stand-in: no run queues yet; a sleeper never left its processor, so waking
	// it is making it runnable again.
	(void)wake_flags;
	unsigned int cur = __atomic_load_n(&p->__state, __ATOMIC_RELAXED);

	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	if (!(cur & state))
		return 0;
	return __atomic_compare_exchange_n(&p->__state, &cur, TASK_RUNNING, false,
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

void get_task_struct(task_struct *p)
{
	// Stand-in: no task is freed yet, so its references are not counted.
	(void)p;
}

void put_task_struct(task_struct *p)
{
	// Stand-in: no task is freed yet, so its references are not counted.
	(void)p;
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
