// Local interrupt enable state of the running processor.
#pragma once

#include <arch/mipsregs.h>

static inline unsigned long arch_local_irq_save()
{
	unsigned long flags;
	__asm__ __volatile__("di %0\n\tehb" : "=r"(flags) :: "memory");
	return flags & ST0_IE;
}

static inline void arch_local_irq_restore(unsigned long flags)
{
	if (flags & ST0_IE)
		__asm__ __volatile__("ei\n\tehb" ::: "memory");
	else
		__asm__ __volatile__("di\n\tehb" ::: "memory");
}

static inline void arch_local_irq_disable() { __asm__ __volatile__("di\n\tehb" ::: "memory"); }
static inline void arch_local_irq_enable() { __asm__ __volatile__("ei\n\tehb" ::: "memory"); }
static inline bool arch_irqs_disabled() { return !(read_c0_status() & ST0_IE); }

#define local_irq_save(flags) ((flags) = arch_local_irq_save())
#define local_irq_restore(flags) arch_local_irq_restore(flags)
#define local_irq_disable() arch_local_irq_disable()
#define local_irq_enable() arch_local_irq_enable()
#define irqs_disabled() arch_irqs_disabled()
