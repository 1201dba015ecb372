// Processor hot-plug states: the numbered steps a processor passes through on
// its way up (and, on roll-back, down), with the callbacks subsystems register
// for them. States 1..83 run on the controlling processor, 84..142 on the new
// processor with interrupts off, 146..235 in its "cpuhp/%u" thread.
#pragma once

#include <vorna/list.h>
#include <vorna/types.h>

constexpr int CPUHP_OFFLINE = 0;
constexpr int CPUHP_CREATE_THREADS = 1;	// "threads:prepare"
constexpr int CPUHP_MM_VMSTAT_DEAD = 27;	// "mm/vmstat:dead"
constexpr int CPUHP_PAGE_ALLOC = 28;	// "mm/page_alloc:pcp"
constexpr int CPUHP_RADIX_DEAD = 29;	// "lib/radix:dead"
constexpr int CPUHP_SOFTIRQ_DEAD = 30;	// "softirq:dead"
constexpr int CPUHP_SLUB_DEAD = 31;	// "divo:dead"
constexpr int CPUHP_PERCPU_CNT_DEAD = 32;	// "lib/percpu_cnt:dead"
constexpr int CPUHP_WORKQUEUE_PREP = 36;	// "workqueue:prepare"
constexpr int CPUHP_BP_PREPARE_DYN = 61;	// first of the dynamic preparation states
constexpr int CPUHP_BP_PREPARE_DYN_END = 81;
constexpr int CPUHP_BRINGUP_CPU = 83;	// "cpu:bringup": the processor is started
constexpr int CPUHP_AP_IRQ_MIPS_GIC_STARTING = 106;	// "irqchip/mips/gic:starting"
constexpr int CPUHP_AP_MIPS_GIC_TIMER_STARTING = 124;	// "clockevents/mips/gic/timer:starting"
constexpr int CPUHP_AP_ONLINE = 143;	// "ap:online": last of the starting states' zone
constexpr int CPUHP_TEARDOWN_CPU = 144;	// "cpu:teardown"
constexpr int CPUHP_AP_ONLINE_IDLE = 145;	// the processor has reached its idle loop
constexpr int CPUHP_AP_SMPBOOT_THREADS = 149;	// "smpboot/threads:online"
constexpr int CPUHP_AP_WORKQUEUE_ONLINE = 187;	// "workqueue:online"
constexpr int CPUHP_AP_KTHREADS_ONLINE = 190;	// "kthreads:online"
constexpr int CPUHP_AP_ONLINE_DYN = 192;	// first of the dynamic online states
constexpr int CPUHP_AP_ONLINE_DYN_END = 232;
constexpr int CPUHP_AP_ACTIVE = 235;	// "sched:active"
constexpr int CPUHP_ONLINE = 236;

// Registers callbacks at a state (CPUHP_BP_PREPARE_DYN or CPUHP_AP_ONLINE_DYN:
// the first free state of that range). With invoke the start-up callback runs
// for every present processor already at or above the state; the first
// failure undoes those done and the registration. Returns 0, the state
// allocated for a dynamic request, or a negative error (-EINVAL, -EBUSY when
// the state is taken, -ENOSPC, the callback's). The _cpuslocked form is for
// callers holding the hot-plug lock (kernel/internals.h).
[[nodiscard]] int __cpuhp_setup_state(int state, const char *name, bool invoke, int (*startup)(unsigned int cpu),
				      int (*teardown)(unsigned int cpu), bool multi_instance);

// Register and run the start-up callback on every processor already up.
[[nodiscard]] static inline int cpuhp_setup_state(int state, const char *name, int (*startup)(unsigned int cpu),
						  int (*teardown)(unsigned int cpu))
{
	return __cpuhp_setup_state(state, name, true, startup, teardown, false);
}

// Register without running the start-up callback on the processors already up.
[[nodiscard]] static inline int cpuhp_setup_state_nocalls(int state, const char *name,
							  int (*startup)(unsigned int cpu),
							  int (*teardown)(unsigned int cpu))
{
	return __cpuhp_setup_state(state, name, false, startup, teardown, false);
}

// Multi-instance states: the callbacks run once per instance, each instance a
// link its owner embeds.
// The state's callbacks travel in the single-instance slots and are called
// back through their own type.
using cpuhp_multi_fn = int (*)(unsigned int cpu, hlist_node *node);
[[nodiscard]] static inline int cpuhp_setup_state_multi(int state, const char *name, cpuhp_multi_fn startup,
							cpuhp_multi_fn teardown)
{
	return __cpuhp_setup_state(state, name, false, reinterpret_cast<int (*)(unsigned int)>(startup),
				   reinterpret_cast<int (*)(unsigned int)>(teardown), true);
}
// Instances come and go with __cpuhp_state_add_instance and
// __cpuhp_state_remove_instance (kernel/internals.h until a user elsewhere).

// Takes a state's callbacks out; with invoke the teardown runs first on every
// present processor at or above the state.
void __cpuhp_remove_state(int state, bool invoke);
static inline void cpuhp_remove_state(int state) { __cpuhp_remove_state(state, true); }
static inline void cpuhp_remove_state_nocalls(int state) { __cpuhp_remove_state(state, false); }

// Called by each processor's idle task as it enters its idle loop: finishes the
// processor's bring-up.
void cpuhp_online_idle(int state);
