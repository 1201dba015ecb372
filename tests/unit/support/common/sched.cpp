// The scheduler's voluntary preemption point for kernel code in unit tests:
// there is nothing to yield to. Tests that count the calls define their own.
#include <vorna/compiler.h>
#include <vorna/sched.h>

__weak int __cond_resched()
{
	return 0;
}
