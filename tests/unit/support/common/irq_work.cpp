// Interrupt work for kernel code in unit tests: the simulated processors take
// no interrupts, so work queued for another processor is never run; a test
// that follows such work defines irq_work_queue_on itself and runs it.
#include <vorna/compiler.h>
#include <vorna/irq_work.h>

__weak bool irq_work_queue_on(irq_work *, int)
{
	return true;
}
