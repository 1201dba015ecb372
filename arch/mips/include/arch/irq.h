// Interrupt entry of the processor and the board's interrupt numbering: the
// i8259 pair at 0 to 15, the processor's own lines from 16, the MSC01
// controller's lines from 96.
#pragma once

#include <vorna/atomic.h>
#include <vorna/compiler.h>
#include <vorna/types.h>

struct irq_domain;

constexpr unsigned int MIPS_CPU_IRQ_BASE = 16;
constexpr unsigned int MSC01E_INT_BASE = 96;
constexpr unsigned int MIPSCPU_INT_CPUCTR = 7;		// the count/compare timer's line
constexpr unsigned int MSC01E_INT_CPUCTR = 11;		// its vector on an MSC01 in EIC mode
constexpr unsigned int MSC01E_INT_PERFCTR = 10;
constexpr unsigned int MIPSCPU_INT_COREHI = 5;
constexpr unsigned int MSC01E_INT_COREHI = 6;

// The interrupt-entry text: delivery from the exception to the generic layer.
#define __irq_entry __section(".irqentry.text")

// Delivers one interrupt number, or one line of a domain, from the exception.
void do_IRQ(unsigned int irq);
void do_domain_IRQ(irq_domain *domain, unsigned int hwirq);

// The board's interrupt wiring, called once by init_IRQ.
void arch_init_irq();

// Called by the interrupt exception with interrupts off.
extern "C" void plat_irq_dispatch();

// Interrupts nobody could attribute to a line, shown as ERR in /proc/interrupts.
extern atomic_t irq_error_count;
void spurious_interrupt();

// The processor controller's set-up without a device tree.
void mips_cpu_irq_init();

// The board's interrupt hooks.
// The pending i8259 vector through the system controller's acknowledge cycle, or -1.
int mips_pcibios_iack();
// Interrupt number of the processor's performance counter (-1: none); the
// timer's is get_c0_compare_int of <arch/time.h>.
int get_c0_perfcount_int();
// The fatal system-controller error interrupt: reports and dies.
unsigned int corehi_handler(int irq, void *cookie);
void corehi_irqdispatch();
