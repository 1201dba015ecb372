// Read-copy update: readers walk shared structures without locks; writers publish
// complete objects and free old ones only after every reader of the time has left.
#pragma once

#include <vorna/compiler.h>
#include <vorna/atomic.h>
#include <vorna/types.h>

// The callback record embedded in objects freed after a grace period.
struct rcu_head {
	rcu_head *next;
	void (*func)(rcu_head *head);
};
using rcu_callback_t = void (*)(rcu_head *head);

#if defined(__KERNEL__) && !defined(VORNA_HOSTED)
// Readers are regions without a context switch (the kernel is not preempted):
// entering and leaving one only keeps the compiler from moving accesses out of
// it, and the end of one never reports a quiescent state.
static inline void rcu_read_lock() { barrier(); }
static inline void rcu_read_unlock() { barrier(); }
#else
// Unit tests count open readers, so that their grace periods can wait for them.
void __rcu_read_lock();
void __rcu_read_unlock();
static inline void rcu_read_lock() { __rcu_read_lock(); }
static inline void rcu_read_unlock() { __rcu_read_unlock(); }
#endif

// A read-side section for the guard's scope, left on every path out of it.
class [[nodiscard]] rcu_read_guard {
public:
	[[nodiscard]] rcu_read_guard() { rcu_read_lock(); }
	~rcu_read_guard() { rcu_read_unlock(); }
	rcu_read_guard(const rcu_read_guard &) = delete;
	rcu_read_guard &operator=(const rcu_read_guard &) = delete;
};

// Queues func to run on this processor after a full grace period; any context.
void call_rcu(rcu_head *head, rcu_callback_t func);
// The same: there are no lazy callbacks to hurry.
void call_rcu_hurry(rcu_head *head, rcu_callback_t func);
// Sleeps until a full grace period has passed; task context.
void synchronize_rcu();
// The same with quiescent states forced by cross-processor calls.
void synchronize_rcu_expedited();
// Sleeps until every callback queued before the call has run.
void rcu_barrier();
// Quiescent states reported by long-running loops: the end of a soft-interrupt
// pass and a voluntary preemption point.
void rcu_softirq_qs();
void rcu_all_qs();
// A processor running long in the kernel passes a quiescent state as if idle for a moment.
void rcu_momentary_eqs();
// The scheduler passes a context switch on this processor (preempted: the task
// stays runnable); interrupts are off.
void rcu_note_context_switch(bool preempted);
// The per-tick hook, interrupts off; user: the tick interrupted user mode.
void rcu_sched_clock_irq(int user);
struct task_struct;
// The task's deferred quiescent state, reported before the processor leaves
// RCU's view for idle.
void rcu_preempt_deferred_qs(task_struct *t);
// Reports this processor's quiescent state at once when nothing holds it
// off; never called from rcu_read_unlock, as the preemption count stays 0
// inside readers in this build.
void rcu_read_unlock_strict();
// Lets a processor that runs long in the kernel look as if it passed idle.
void rcu_momentary_eqs();
// Whether this processor has callbacks queued (the tick stays on for them).
bool rcu_needs_cpu();
// Whether RCU watches this processor (it is not idle).
bool rcu_is_watching();
// Asks the processor running t, if any, for a quiescent state soon.
void rcu_request_urgent_qs_task(task_struct *t);
bool rcu_cpu_beenfullyonline(int cpu);
void exit_rcu();
// Asks the grace-period thread for a scan of the processors at once.
void rcu_force_quiescent_state();

// Polled grace periods: take a cookie now, ask later whether a full grace period
// has ended since. A full cookie also completes with an expedited grace period.
struct rcu_full_cookie {
	unsigned long norm;
	unsigned long exp;
};

// A cookie that counts as completed.
constexpr unsigned long RCU_GET_STATE_COMPLETED = 0x1;

unsigned long get_state_synchronize_rcu();
unsigned long start_poll_synchronize_rcu();
bool poll_state_synchronize_rcu(unsigned long cookie);
void cond_synchronize_rcu(unsigned long cookie);
void get_state_synchronize_rcu_full(rcu_full_cookie *cookie);
void get_completed_synchronize_rcu_full(rcu_full_cookie *cookie);
void start_poll_synchronize_rcu_full(rcu_full_cookie *cookie);
bool poll_state_synchronize_rcu_full(rcu_full_cookie *cookie);
void cond_synchronize_rcu_full(rcu_full_cookie *cookie);
unsigned long start_poll_synchronize_rcu_expedited();
void start_poll_synchronize_rcu_expedited_full(rcu_full_cookie *cookie);
void cond_synchronize_rcu_expedited(unsigned long cookie);
void cond_synchronize_rcu_expedited_full(rcu_full_cookie *cookie);
unsigned long get_completed_synchronize_rcu();
// Callbacks are never lazy, so these only answer for callers that ask.
bool rcu_async_should_hurry();
void rcu_async_hurry();
void rcu_async_relax();
void do_trace_rcu_torture_read(const char *rcutorturename, rcu_head *rhp, unsigned long secs,
			       unsigned long c_old, unsigned long c);

// Diagnostics: the normal and the expedited grace-period counters.
unsigned long rcu_get_gp_seq();
unsigned long rcu_exp_batches_completed();
long rcu_get_gpwrap_count(int cpu);
int rcu_get_gp_kthreads_prio();
void rcu_set_gpwrap_lag(unsigned long lag_gps);
void rcutorture_get_gp_data(int *flags, unsigned long *gp_seq);
u64 rcutorture_gather_gp_seqs();
void rcutorture_format_gp_seqs(u64 seqs, char *cp, size_t len);
void rcu_gp_set_torture_wait(int duration);
void rcu_gp_slow_register(atomic_t *rgssp);
void rcu_gp_slow_unregister(atomic_t *rgssp);
void show_rcu_gp_kthreads();
void rcu_fwd_progress_check(unsigned long j);
void rcu_sysrq_start();
void rcu_sysrq_end();
// The stall timeout in jiffies.
int rcu_jiffies_till_stall_check();

// Publication with release ordering; readers load with dependency (here acquire) ordering.
#define rcu_assign_pointer(p, v) __atomic_store_n(&(p), (v), __ATOMIC_RELEASE)
#define RCU_INIT_POINTER(p, v) WRITE_ONCE(p, v)
#define rcu_dereference(p) __atomic_load_n(&(p), __ATOMIC_ACQUIRE)
#define rcu_dereference_check(p, c) rcu_dereference(p)
#define rcu_dereference_protected(p, c) (p)
#define rcu_dereference_raw(p) rcu_dereference(p)
#define rcu_access_pointer(p) READ_ONCE(p)

void rcu_init();
void rcu_scheduler_starting();
// Processors joining RCU: prepared by another one, starting on themselves with
// interrupts off, then online; and the report of one the system stops.
int rcutree_prepare_cpu(unsigned int cpu);
void rcutree_report_cpu_starting(unsigned int cpu);
int rcutree_online_cpu(unsigned int cpu);
void rcutree_report_cpu_dead();

// Boot phases: 0 before the scheduler starts, 1 while it initialises, 2 running.
constexpr int RCU_SCHEDULER_INACTIVE = 0;
constexpr int RCU_SCHEDULER_INIT = 1;
constexpr int RCU_SCHEDULER_RUNNING = 2;
extern int rcu_scheduler_active;

// Whether grace periods are forced normal or expedited now, and the nesting of
// expedite requests (1 from boot until rcu_end_inkernel_boot).
bool rcu_gp_is_normal();
bool rcu_gp_is_expedited();
void rcu_expedite_gp();
void rcu_unexpedite_gp();
// Start-up is over: expedited grace periods stop being the default.
void rcu_end_inkernel_boot();
bool rcu_inkernel_boot_has_ended();

