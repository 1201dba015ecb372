// The scheduler clock: the platform's scheduler clock, common to both processors,
// once it has been started; 0 before.
#include <arch/irqflags.h>
#include <vorna/jump_label.h>
#include <vorna/sched_clock.h>

static DEFINE_STATIC_KEY_FALSE(sched_clock_running);

void sched_clock_init()
{
	static_key_slow_inc(&sched_clock_running);
	local_irq_disable();
	generic_sched_clock_init();
	local_irq_enable();
}

u64 sched_clock_cpu(int cpu)
{
	(void)cpu;
	if (!static_branch_likely(&sched_clock_running))
		return 0;
	return sched_clock();
}

// One counter serves every processor, so the local clock is the scheduler clock.
u64 local_clock()
{
	return sched_clock();
}
