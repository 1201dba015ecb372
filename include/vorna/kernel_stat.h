// Per-processor kernel statistics.
#pragma once

#include <vorna/percpu.h>
#include <vorna/softirq.h>

struct kernel_stat {
	unsigned long irqs_sum;			// hard interrupts counted by the flow handlers
	unsigned int softirqs[NR_SOFTIRQS];	// handler calls per soft-interrupt vector
};
DECLARE_PER_CPU(kernel_stat, kstat);

// Processor time by what the processor was doing, in ns (kernel_cpustat.cpustat).
enum cpu_usage_stat {
	CPUTIME_USER,		// user mode, nice 0 or below
	CPUTIME_NICE,		// user mode, positive nice
	CPUTIME_SYSTEM,
	CPUTIME_SOFTIRQ,
	CPUTIME_IRQ,
	CPUTIME_IDLE,
	CPUTIME_IOWAIT,
	CPUTIME_STEAL,
	CPUTIME_GUEST,
	CPUTIME_GUEST_NICE,
	NR_STATS,
};
struct kernel_cpustat {
	u64 cpustat[NR_STATS];
};
DECLARE_PER_CPU(kernel_cpustat, kcpustat);

static inline void kstat_incr_softirqs_this_cpu(unsigned int irq) { this_cpu_ptr(&kstat)->softirqs[irq]++; }
static inline unsigned int kstat_softirqs_cpu(unsigned int irq, int cpu) { return per_cpu(kstat, cpu).softirqs[irq]; }
static inline void kstat_incr_irqs_sum_this_cpu() { this_cpu_ptr(&kstat)->irqs_sum++; }
