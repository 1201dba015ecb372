// Interrupt work. An item is claimed by one atomic OR of its flags; the claimer
// pushes it on a lock-free per-processor list (or on another processor's call
// queue), and the runner releases PENDING before calling it, so the function may
// queue its own item again.
#include <arch/irqflags.h>
#include <vorna/cpu.h>
#include <vorna/cpumask.h>
#include <vorna/init.h>
#include <vorna/irq_work.h>
#include <vorna/panic.h>
#include <vorna/preempt.h>
#include <vorna/percpu.h>
#include <vorna/rcupdate.h>
#include <vorna/sched.h>
#include <vorna/tick.h>

static DEFINE_PER_CPU(lockless_list, raised_list);
static DEFINE_PER_CPU(lockless_list, lazy_list);

namespace {

bool irq_work_claim(irq_work *work)
{
	u32 oflags = __atomic_fetch_or(&work->node.flags, IRQ_WORK_CLAIMED | CSD_TYPE_IRQ_WORK, __ATOMIC_SEQ_CST);

	// The earlier queueing has not started the item yet and will run it.
	return !(oflags & IRQ_WORK_PENDING);
}

void __irq_work_queue_local(irq_work *work)
{
	bool lazy_work = __atomic_load_n(&work->node.flags, __ATOMIC_RELAXED) & IRQ_WORK_LAZY;
	lockless_list *list = lazy_work ? this_cpu_ptr(&lazy_list) : this_cpu_ptr(&raised_list);

	// Only the push onto an empty list asks for processing.
	if (!llist_add(&work->node.llist, list))
		return;
	if (!lazy_work || tick_nohz_tick_stopped())
		arch_irq_work_raise();
}

void irq_work_run_list(lockless_list *list)
{
	BUG_ON(!irqs_disabled());
	if (llist_empty(list))
		return;
	lockless_list_node *node = llist_del_all(list);

	while (node) {
		lockless_list_node *next = node->next;

		irq_work_single(container_of(container_of(node, &call_single_node::llist), &irq_work::node));
		node = next;
	}
}

}

bool irq_work_queue(irq_work *work)
{
	if (!irq_work_claim(work))
		return false;
	preempt_disable();
	__irq_work_queue_local(work);
	preempt_enable();
	return true;
}

bool irq_work_queue_on(irq_work *work, int cpu)
{
	// A number beyond the processors (2 stands for none) has no queue to
	// take the item: refuse it rather than write past the per-CPU data.
	if (WARN_ON_ONCE(static_cast<unsigned int>(cpu) >= nr_cpu_ids))
		return false;
	WARN_ON_ONCE(!cpu_online(cpu));
	if (!irq_work_claim(work))
		return false;
	preempt_disable();
	if (cpu != smp_processor_id()) {
		WARN_ON_ONCE(in_nmi());
		__smp_call_single_queue(cpu, &work->node.llist);
	} else {
		__irq_work_queue_local(work);
	}
	preempt_enable();
	return true;
}

bool irq_work_needs_cpu()
{
	if (llist_empty(this_cpu_ptr(&raised_list)) && llist_empty(this_cpu_ptr(&lazy_list)))
		return false;
	WARN_ON_ONCE(!cpu_online(smp_processor_id()));
	return true;
}

void irq_work_single(void *arg)
{
	irq_work *work = static_cast<irq_work *>(arg);
	u32 flags = __atomic_load_n(&work->node.flags, __ATOMIC_RELAXED) & ~IRQ_WORK_PENDING;

	// From here a new claim succeeds; the barrier orders the release before
	// whatever the function reads, pairing with the claimer's full-barrier OR.
	__atomic_store_n(&work->node.flags, flags, __ATOMIC_RELAXED);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	work->func(work);
	// Free again unless somebody claimed it meanwhile: then it stays BUSY.
	__atomic_compare_exchange_n(&work->node.flags, &flags, flags & ~IRQ_WORK_BUSY, false, __ATOMIC_SEQ_CST,
				    __ATOMIC_RELAXED);
	rcuwait_wake_up(&work->waiter);
}

void irq_work_run()
{
	irq_work_run_list(this_cpu_ptr(&raised_list));
	irq_work_run_list(this_cpu_ptr(&lazy_list));
}

void irq_work_tick()
{
	lockless_list *raised = this_cpu_ptr(&raised_list);

	if (!llist_empty(raised))
		irq_work_run_list(raised);
	irq_work_run_list(this_cpu_ptr(&lazy_list));
}

void irq_work_sync(irq_work *work)
{
	prepare_to_rcuwait(&work->waiter);
	for (;;) {
		set_current_state(TS_UNINTERRUPTIBLE);
		if (!irq_work_is_busy(work))
			break;
		schedule();
	}
	finish_rcuwait(&work->waiter);
	// The runner may still touch the record after the last BUSY change.
	synchronize_rcu();
}

int irq_work_init_threads()
{
	return 0;
}
early_initcall(irq_work_init_threads);
