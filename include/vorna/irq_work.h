// Interrupt work: a function run soon from interrupt context on this processor.
#pragma once

#include <vorna/types.h>

struct irq_work {
	u32 flags;
	void (*func)(irq_work *work);
};

#define IRQ_WORK_INIT(fn) { 0, fn }

// True when queued, false when it was already pending.
bool irq_work_queue(irq_work *work);
