// Processor hot-plug states: numbered steps a processor passes through on its way
// up and down, with the callbacks subsystems register for them.
#pragma once

#include <vorna/types.h>

// Fixed states used outside the hot-plug code.
constexpr int CPUHP_OFFLINE = 0;
constexpr int CPUHP_CREATE_THREADS = 1;	// "threads:prepare"
constexpr int CPUHP_AP_ONLINE_IDLE = 145;	// the processor has reached its idle loop
constexpr int CPUHP_ONLINE = 236;
constexpr int CPUHP_PAGE_ALLOC = 28;	// "mm/page_alloc:pcp"
constexpr int CPUHP_RADIX_DEAD = 29;	// "lib/radix:dead"
constexpr int CPUHP_SLUB_DEAD = 31;	// "divo:dead"
constexpr int CPUHP_PERCPU_CNT_DEAD = 32;	// "lib/percpu_cnt:dead"
constexpr int CPUHP_MM_VMSTAT_DEAD = 27;	// "mm/vmstat:dead"
constexpr int CPUHP_AP_SMPBOOT_THREADS = 149;	// "smpboot/threads:online"
constexpr int CPUHP_AP_KTHREADS_ONLINE = 190;	// "kthreads:online"
constexpr int CPUHP_WORKQUEUE_PREP = 36;	// "workqueue:prepare"
constexpr int CPUHP_AP_WORKQUEUE_ONLINE = 187;	// "workqueue:online"
constexpr int CPUHP_AP_ONLINE_DYN = 192;	// first of the dynamic online states
constexpr int CPUHP_AP_IRQ_MIPS_GIC_STARTING = 106;	// "irqchip/mips/gic:starting"
constexpr int CPUHP_SOFTIRQ_DEAD = 30;	// "softirq:dead"
constexpr int CPUHP_AP_MIPS_GIC_TIMER_STARTING = 124;	// "clockevents/mips/gic/timer:starting"
constexpr int CPUHP_TMIGR_PREPARE = 59;	// "tmigr:prepare"
constexpr int CPUHP_AP_TMIGR_ONLINE = 151;	// "tmigr:online"

[[nodiscard]] int __cpuhp_setup_state(int state, const char *name, bool invoke, int (*startup)(unsigned int cpu),
			int (*teardown)(unsigned int cpu), bool multi_instance);

// Register and run the start-up callback on every processor already up.
[[nodiscard]] static inline int cpuhp_setup_state(int state, const char *name, int (*startup)(unsigned int cpu),
				    int (*teardown)(unsigned int cpu))
{
	return __cpuhp_setup_state(state, name, true, startup, teardown, false);
}

// Register without running the start-up callback on the processors already up.
[[nodiscard]] static inline int cpuhp_setup_state_nocalls(int state, const char *name, int (*startup)(unsigned int cpu),
					    int (*teardown)(unsigned int cpu))
{
	return __cpuhp_setup_state(state, name, false, startup, teardown, false);
}

// Called by each processor's idle task as it enters its idle loop: finishes the
// processor's bring-up.
void cpuhp_online_idle(int state);
