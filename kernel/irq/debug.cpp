// The report of a line's descriptor, printed for interrupts nobody expected.
#include <vorna/irq.h>
#include <vorna/interrupt.h>
#include <vorna/printk.h>

#include "internals.h"

static void print_flag(bool set, const char *name)
{
	if (set)
		printk("%14s set\n", name);
}

// A diagnostic dump, with or without the lock: stale values are fine.
void print_irq_desc(unsigned int irq, irq_desc *desc) __no_lock_analysis
{
	printk("irq %d, desc: %p, depth: %d, count: %d, unhandled: %d\n", irq, static_cast<void *>(desc),
	       desc->depth, desc->count, desc->unhandled);
	printk("->handle_irq():  %p, %pS\n", reinterpret_cast<void *>(desc->handle_irq),
	       reinterpret_cast<void *>(desc->handle_irq));
	printk("->irq_data.chip(): %p, %pS\n", static_cast<void *>(desc->irq_data.chip),
	       static_cast<void *>(desc->irq_data.chip));
	printk("->action(): %p\n", static_cast<void *>(desc->action));
	if (desc->action)
		printk("->action->handler(): %p, %pS\n", reinterpret_cast<void *>(desc->action->handler),
		       reinterpret_cast<void *>(desc->action->handler));

	u32 s = desc->settings, c = desc->core_state;
	print_flag(s & IRQ_LEVEL, "IRQ_LEVEL");
	print_flag(s & IRQ_PER_CPU, "IRQ_PER_CPU");
	print_flag(s & IRQ_NOPROBE, "IRQ_NOPROBE");
	print_flag(s & IRQ_NOREQUEST, "IRQ_NOREQUEST");
	print_flag(s & IRQ_NOTHREAD, "IRQ_NOTHREAD");
	print_flag(s & IRQ_NOAUTOEN, "IRQ_NOAUTOEN");
	print_flag(c & IRQS_AUTODETECT, "IRQS_AUTODETECT");
	print_flag(c & IRQS_REPLAY, "IRQS_REPLAY");
	print_flag(c & IRQS_WAITING, "IRQS_WAITING");
	print_flag(c & IRQS_PENDING, "IRQS_PENDING");
}

