// Interrupt state for kernel code in test programs: a plain flag per thread (each
// thread stands for a processor of its own), so that a test
// can check that code restores the state it found.
#pragma once

inline thread_local bool test_irqs_disabled;

static inline unsigned long arch_local_irq_save()
{
	unsigned long was_enabled = !test_irqs_disabled;
	test_irqs_disabled = true;
	return was_enabled;
}

static inline void arch_local_irq_restore(unsigned long flags) { test_irqs_disabled = !flags; }
static inline void arch_local_irq_disable() { test_irqs_disabled = true; }
static inline void arch_local_irq_enable() { test_irqs_disabled = false; }
static inline bool arch_irqs_disabled() { return test_irqs_disabled; }

#define local_irq_save(flags) ((flags) = arch_local_irq_save())
#define local_irq_restore(flags) arch_local_irq_restore(flags)
#define local_irq_disable() arch_local_irq_disable()
#define local_irq_enable() arch_local_irq_enable()
#define irqs_disabled() arch_irqs_disabled()
