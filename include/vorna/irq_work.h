// Interrupt work: a function run soon in hard-interrupt context, on this
// processor or on a named one. An item is queued at most once at a time.
#pragma once

#include <vorna/rcuwait.h>
#include <vorna/smp.h>
#include <vorna/types.h>

constexpr u32 IRQ_WORK_PENDING = 0x1;	// queued and not yet started
constexpr u32 IRQ_WORK_BUSY = 0x2;	// queued or running
constexpr u32 IRQ_WORK_LAZY = 0x4;	// may wait for the next tick
constexpr u32 IRQ_WORK_CLAIMED = IRQ_WORK_PENDING | IRQ_WORK_BUSY;

struct irq_work {
	call_single_node node;		// shares its layout with a cross_cpu_call head
	void (*func)(irq_work *work);
	rcuwait waiter;			// the task in irq_work_sync, if any
};

#define IRQ_WORK_INIT_FLAGS(fn, fl) { { { nullptr }, (fl) }, (fn), { nullptr } }
#define IRQ_WORK_INIT(fn) IRQ_WORK_INIT_FLAGS(fn, 0)
#define IRQ_WORK_INIT_LAZY(fn) IRQ_WORK_INIT_FLAGS(fn, IRQ_WORK_LAZY)

static inline void init_irq_work(irq_work *work, void (*func)(irq_work *))
{
	*work = IRQ_WORK_INIT(func);
}

static inline bool irq_work_is_pending(irq_work *work)
{
	return __atomic_load_n(&work->node.flags, __ATOMIC_RELAXED) & IRQ_WORK_PENDING;
}

static inline bool irq_work_is_busy(irq_work *work)
{
	return __atomic_load_n(&work->node.flags, __ATOMIC_RELAXED) & IRQ_WORK_BUSY;
}

// True when queued, false when it was already pending (that queueing will run it).
bool irq_work_queue(irq_work *work);
bool irq_work_queue_on(irq_work *work, int cpu);
// Runs this processor's lists; interrupts must be off.
void irq_work_run();
void irq_work_tick();
bool irq_work_needs_cpu();
void irq_work_single(void *arg);
// Waits until the item is neither queued nor running; may sleep.
void irq_work_sync(irq_work *work);
int irq_work_init_threads();

// The platform's request to run this processor's raised list soon.
void arch_irq_work_raise();
