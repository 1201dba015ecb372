// The idle wait of the processors.
#include <arch/idle.h>
#include <arch/irqflags.h>
#include <vorna/cpu.h>
#include <vorna/init.h>

bool wait_disabled;

static int __init wait_disable(char *)
{
	wait_disabled = true;
	return 1;
}
__setup("nowait", wait_disable);

void (*cpu_wait)();

void __init check_wait()
{
	// Stand-in: no wait routine is chosen yet; cpu_wait stays unset, so the
	// interrupt vector needs no wait-region skip. arch_cpu_idle waits instead.
}

void arch_cpu_idle()
{
	// Stand-in: check_wait chooses no routine yet (the interrupt-enabling one
	// needs the interrupt entry's skip-over), so cpu_wait stays unset. Rather
	// than return and let the idle loop spin, wait here with interrupts enabled
	// unless "nowait" was given; an interrupt taken just before the wait
	// instruction leaves the wake-up to the next interrupt.
	if (cpu_wait) {
		cpu_wait();
		return;
	}
	if (wait_disabled)
		return;
	local_irq_enable();
#ifndef VORNA_HOSTED
	__asm__ __volatile__("wait" ::: "memory");
#endif
	local_irq_disable();
}
