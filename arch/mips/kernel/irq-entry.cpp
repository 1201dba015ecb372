// Interrupt entry: from the exception into the generic interrupt layer, the
// count of interrupts no line claims, and the start-up that wires the board's
// controllers and gives every processor its interrupt stack.
#include <arch/cpu-features.h>
#include <arch/irq.h>
#include <arch/mipsregs.h>
#include <arch/traps.h>
#include <vorna/cpumask.h>
#include <vorna/gfp.h>
#include <vorna/irq.h>
#include <vorna/irqdomain.h>
#include <vorna/softirq.h>

// Interrupts that no line claimed, shown as ERR in /proc/interrupts.
atomic_t irq_error_count;

void spurious_interrupt()
{
	atomic_inc(&irq_error_count);
}

void __irq_entry do_IRQ(unsigned int irq)
{
	irq_enter();
	generic_handle_irq(irq);
	irq_exit();
}

void __irq_entry do_domain_IRQ(irq_domain *domain, unsigned int hwirq)
{
	irq_enter();
	generic_handle_domain_irq(domain, hwirq);
	irq_exit();
}

void init_IRQ()
{
	// The controllers clear this again for lines that autoprobing may use.
	for (unsigned int i = 0; i < NR_IRQS; i++)
		irq_set_noprobe(i);

	// With an external controller the Status mask bits mean a priority level.
	if (cpu_has_veic)
		write_c0_status(read_c0_status() & ~0xff00u);

	arch_init_irq();

	// Before any secondary processor starts; a missing stack only means that
	// processor handles interrupts on the interrupted task's stack.
	unsigned int cpu;
	for_each_possible_cpu(cpu)
		irq_stack_base[cpu] = __get_free_pages(GFP_KERNEL, 1);
}
