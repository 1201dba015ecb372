// The execution context of the running code and the preemption count.
#pragma once

#include <arch/thread_info.h>
#include <vorna/compiler.h>
#include <vorna/types.h>

// Fields of the preemption count in the running thread's record: preemption
// disables, the soft-interrupt level (a running handler loop, and bottom-half
// disables two units at a time), hard-interrupt nesting and NMI nesting.
constexpr int PREEMPT_MASK = 0x000000ff;
constexpr int SOFTIRQ_MASK = 0x0000ff00;
constexpr int HARDIRQ_MASK = 0x000f0000;
constexpr int NMI_MASK = 0x00f00000;
constexpr int PREEMPT_OFFSET = 0x1;
constexpr int SOFTIRQ_OFFSET = 0x100;		// a soft-interrupt handler loop runs
constexpr int SOFTIRQ_DISABLE_OFFSET = 0x200;	// one bottom-half disable
constexpr int HARDIRQ_OFFSET = 0x10000;
constexpr int NMI_OFFSET = 0x100000;

static inline int preempt_count() { return READ_ONCE(current_thread_info()->preempt_count); }
static inline void preempt_count_set(int pc) { WRITE_ONCE(current_thread_info()->preempt_count, pc); }

// The count changes only on its own thread; the barriers keep the compiler from
// moving protected accesses across the change.
static inline void __preempt_count_add(int val)
{
	barrier();
	current_thread_info()->preempt_count += val;
	barrier();
}

static inline void __preempt_count_sub(int val)
{
	barrier();
	current_thread_info()->preempt_count -= val;
	barrier();
}

static inline int hardirq_count() { return preempt_count() & HARDIRQ_MASK; }
static inline int softirq_count() { return preempt_count() & SOFTIRQ_MASK; }
static inline int irq_count() { return preempt_count() & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_MASK); }

// In a hard interrupt, an NMI, a soft-interrupt handler or with bottom halves off.
static inline bool in_interrupt() { return irq_count(); }
static inline bool in_hardirq() { return hardirq_count(); }
static inline bool in_softirq() { return softirq_count(); }
static inline bool in_serving_softirq() { return softirq_count() & SOFTIRQ_OFFSET; }

bool in_task();		// task context: not in an interrupt or NMI handler
bool in_nmi();

#ifdef __KERNEL__
// Kernel code is never preempted (preemption model "NONE"): a task leaves the
// processor only by calling the scheduler, so a preemption-disabled section
// needs no count, only the compiler barriers that keep its accesses inside.
// Expanded in place: allocation fast paths take them on every call.
static __always_inline void preempt_disable() { barrier(); }
static __always_inline void preempt_enable() { barrier(); }
#else
// Kernel code in test programs calls the test's own.
void preempt_disable();
void preempt_enable();
#endif
