// RCU grace periods.
#include <arch/irqflags.h>
#include <vorna/rcupdate.h>

// Read-side nesting of the one running processor.
static int rcu_read_nesting;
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
	if (--rcu_read_nesting == 0)
		rcu_run_pending();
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

void rcu_barrier()
{
	// Stand-in: callbacks never wait past the end of the last read-side section.
	if (!rcu_read_nesting)
		rcu_run_pending();
}

void rcu_init()
{
	// Stand-in: no grace-period machinery yet.
}

void rcu_scheduler_starting()
{
	// Stand-in: no grace-period machinery yet.
}
