// Read-copy update: readers walk shared structures without locks; writers publish
// complete objects and free old ones only after every reader of the time has left.
#pragma once

#include <vorna/compiler.h>
#include <vorna/types.h>

// The callback record embedded in objects freed after a grace period.
struct rcu_head {
	rcu_head *next;
	void (*func)(rcu_head *head);
};
using rcu_callback_t = void (*)(rcu_head *head);

void __rcu_read_lock();
void __rcu_read_unlock();
static inline void rcu_read_lock() { __rcu_read_lock(); }
static inline void rcu_read_unlock() { __rcu_read_unlock(); }

// A read-side section for the guard's scope, left on every path out of it.
class [[nodiscard]] rcu_read_guard {
public:
	[[nodiscard]] rcu_read_guard() { rcu_read_lock(); }
	~rcu_read_guard() { rcu_read_unlock(); }
	rcu_read_guard(const rcu_read_guard &) = delete;
	rcu_read_guard &operator=(const rcu_read_guard &) = delete;
};

void call_rcu(rcu_head *head, rcu_callback_t func);
void synchronize_rcu();
void synchronize_rcu_expedited();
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

// Polled grace periods: take a cookie now, ask later whether a full grace period
// has ended since. A full cookie also completes with an expedited grace period.
struct rcu_full_cookie {
	unsigned long norm;
	unsigned long exp;
};

unsigned long get_state_synchronize_rcu();
bool poll_state_synchronize_rcu(unsigned long cookie);
void get_state_synchronize_rcu_full(rcu_full_cookie *cookie);
bool poll_state_synchronize_rcu_full(rcu_full_cookie *cookie);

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
// Start-up is over: expedited grace periods stop being the default.
void rcu_end_inkernel_boot();
