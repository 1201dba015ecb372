// RCU grace periods.
#include <arch/irqflags.h>
#include <vorna/panic.h>
#include <vorna/rcupdate.h>
#include <vorna/rcupdate_trace.h>
#include <vorna/workqueue.h>

#include "internals.h"

// Read-side nesting of the one running processor.
static int rcu_read_nesting;
// Grace periods ended so far: one ends each time the nesting drops back to 0.
static unsigned long rcu_gp_completed;
static rcu_head *rcu_pending;
static rcu_head **rcu_pending_tail = &rcu_pending;

static void rcu_run_pending()
{
	// Callbacks run in the order they were queued.
	while (rcu_pending) {
		rcu_head *head = rcu_pending;
		rcu_pending = head->next;
		if (!rcu_pending)
			rcu_pending_tail = &rcu_pending;
		head->func(head);
	}
}

void __rcu_read_lock()
{
	// Stand-in: one processor, no preemption and no interrupt handlers yet, so a
	// grace period ends whenever no read-side section is open here.
	rcu_read_nesting++;
}

void __rcu_read_unlock()
{
	// Stand-in: one processor, no preemption and no interrupt handlers yet, so a
	// grace period ends whenever no read-side section is open here.
	if (--rcu_read_nesting == 0) {
		rcu_gp_completed++;
		rcu_run_pending();
	}
}

void call_rcu(rcu_head *head, rcu_callback_t func)
{
	// Stand-in: callbacks run as soon as no read-side section is open on the one
	// running processor.
	unsigned long flags;

	local_irq_save(flags);
	head->func = func;
	head->next = nullptr;
	*rcu_pending_tail = head;
	rcu_pending_tail = &head->next;
	if (!rcu_read_nesting)
		rcu_run_pending();
	local_irq_restore(flags);
}

void synchronize_rcu()
{
	// Stand-in: with one processor and no preemption a caller outside a read-side
	// section is itself a quiescent state.
}

void synchronize_rcu_expedited()
{
	// Stand-in: no expedited grace periods yet; a normal one serves.
	synchronize_rcu();
}

void rcu_barrier()
{
	// Stand-in: callbacks never wait past the end of the last read-side section.
	if (!rcu_read_nesting)
		rcu_run_pending();
}

workqueue *rcu_gp_wq;

void rcu_init()
{
	// Stand-in: no grace-period machinery yet; only the update-side settings are
	// announced and the grace-period work queue made.
	rcupdate_announce_bootup_oddness();
	tasks_cblist_init_generic();
	rcu_gp_wq = alloc_workqueue("rcu_gp", WQ_MEM_RECLAIM, 0);
	WARN_ON(!rcu_gp_wq);
}

void rcu_scheduler_starting()
{
	// Stand-in: no grace-period machinery yet.
}

unsigned long get_state_synchronize_rcu()
{
	// Stand-in: the cookie is the next end of a read-side section on the one
	// running processor.
	return READ_ONCE(rcu_gp_completed) + 1;
}

bool poll_state_synchronize_rcu(unsigned long cookie)
{
	// Stand-in: outside every read-side section of the one running processor,
	// every reader older than the cookie has left.
	if (!READ_ONCE(rcu_read_nesting))
		return true;
	return static_cast<long>(READ_ONCE(rcu_gp_completed) - cookie) >= 0;
}

void get_state_synchronize_rcu_full(rcu_full_cookie *cookie)
{
	// Stand-in: no expedited grace periods yet; both halves are normal cookies.
	cookie->norm = get_state_synchronize_rcu();
	cookie->exp = cookie->norm;
}

bool poll_state_synchronize_rcu_full(rcu_full_cookie *cookie)
{
	// Stand-in: no expedited grace periods yet; the normal half decides.
	return poll_state_synchronize_rcu(cookie->norm);
}

void rcu_softirq_qs()
{
	// Stand-in: no grace-period machinery yet, so quiescent states are not tracked.
}

void rcu_all_qs()
{
	// Stand-in: no grace-period machinery yet, so quiescent states are not tracked.
}

void rcu_preempt_deferred_qs(task_struct *t)
{
	// Stand-in: read-side sections are never preempted, so no task defers a
	// quiescent state.
	(void)t;
}

void rcu_sched_clock_irq(int user)
{
	// Stand-in: grace periods end when the last read-side section closes, so
	// the tick has no quiescent state to report.
	(void)user;
}

void rcu_note_context_switch(bool preempted)
{
	// Stand-in: grace periods end when the last read-side section closes, so a
	// context switch has nothing to report but a tasks-trace reader blocking.
	(void)preempted;
	tasks_trace_note_qs(get_current());
}

void rcu_momentary_eqs()
{
	// Stand-in: no grace-period machinery yet, so quiescent states are not tracked.
}
