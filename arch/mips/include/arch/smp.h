// Secondary processors: their bring-up, and the topology maps built as each
// one enters.
#pragma once

#include <vorna/cpumask.h>
#include <vorna/types.h>

// Processors sharing this one's core (the VPEs of one MT core).
extern cpumask_t cpu_sibling_map[NR_CPUS];
// Processors in this one's package.
extern cpumask_t cpu_core_map[NR_CPUS];
// One processor of every other core: those a TLB change must be told to.
extern cpumask_t cpu_foreign_map[NR_CPUS];
// VPEs per core.
extern int smp_num_siblings;
// VPE number to processor number, and back.
extern int __cpu_number_map[NR_CPUS];
extern int __cpu_logical_map[NR_CPUS];
// Processors that have joined the coherent memory domain.
extern cpumask_t cpu_coherent_mask;

// Same package and the same core and cluster numbers.
bool cpus_are_siblings(unsigned int a, unsigned int b);
void set_cpu_sibling_map(unsigned int cpu);
void set_cpu_core_map(unsigned int cpu);
void calculate_cpu_foreign_map();

// The first high-level code of a secondary processor.
extern "C" [[noreturn]] void start_secondary();
// The low-level entry a secondary starts at (head.S).
extern "C" void smp_bootstrap();

// The IPI ranges of the call and reschedule interrupts (0 until reserved) and
// their descriptors, kept for the senders.
extern unsigned int call_virq, sched_virq;
struct irq_desc;
extern irq_desc *call_desc, *sched_desc;
// Reserves the two IPI ranges for the processors of mask; 0.
int mips_smp_ipi_allocate(const cpumask *mask);

// A starting processor aligns its Count with the running ones.
void synchronise_count_slave(int cpu);
