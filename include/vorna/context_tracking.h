// Context tracking: whether RCU watches each processor. The only stretch it does
// not is the idle sleep; an interrupt taken from idle brings the processor back
// into view for its handler. RCU on other processors reads the state word.
#pragma once

#include <vorna/atomic.h>
#include <vorna/percpu.h>

// state: the context in bits 0-1 and, from bit 2, a sequence counted in units of
// CT_WATCHING; RCU watches the processor exactly while CT_WATCHING is set.
constexpr int CT_KERNEL = 0;
constexpr int CT_IDLE = 1;
constexpr int CT_STATE_MASK = 3;
constexpr int CT_WATCHING = 4;
// irq_nesting while the processor is out of idle.
constexpr int CT_IRQ_NONIDLE = 0x40000000;

struct context_tracking {
	atomic_t state;		// changed only by atomic additions
	int nesting;		// process-level entries keeping RCU watching: 1 running, 0 idle
	int irq_nesting;	// CT_IRQ_NONIDLE out of idle; from idle 1, +2 per nested entry
};

DECLARE_PER_CPU(context_tracking, context_tracking);

// Around the idle loop's sleep or poll: enter with interrupts disabled; the exit
// disables them itself for the update.
void ct_idle_enter();
void ct_idle_exit();
// Hard interrupts (interrupts disabled) and non-maskable interrupts (any state).
void ct_irq_enter();
void ct_irq_exit();
void ct_nmi_enter();
void ct_nmi_exit();
