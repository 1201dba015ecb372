#include <arch/thread_info.h>
#include <vorna/compiler.h>
#include <vorna/interrupt.h>

void softirq_init()
{
	// Stand-in: no soft interrupts yet.
}

void __local_bh_enable_ip(unsigned long ip, unsigned int cnt)
{
	// Stand-in: no soft interrupts yet, so none can be pending; only the count drops.
	(void)ip;
	barrier();
	current_thread_info()->preempt_count -= static_cast<int>(cnt);
}
