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
