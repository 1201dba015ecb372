// Running interrupt work on this processor: the platform has no self-interrupt
// for it, so queued work waits for the tick (irq_work_tick).
#include <vorna/irq_work.h>

void arch_irq_work_raise() {}
