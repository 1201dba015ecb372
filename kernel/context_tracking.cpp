// Context tracking: each processor tells RCU, through one atomic state word,
// whether it is being watched and whether it has passed through idle since an
// earlier snapshot. The steps run where RCU may not be watching, so they sit in
// the non-instrumented text and touch only this processor's record.
#include <arch/irqflags.h>
#include <vorna/context_tracking.h>
#include <vorna/panic.h>
#include <vorna/rcupdate.h>
#include <vorna/sched_task.h>

DEFINE_PER_CPU(context_tracking, context_tracking) = {
	.state = ATOMIC_INIT(CT_WATCHING | CT_KERNEL),
	.nesting = 1,
	.irq_nesting = CT_IRQ_NONIDLE,
};

namespace {

// One body under both names: the added amount says which transition it is. The
// fully ordered addition keeps what the processor did before leaving RCU's view
// ahead of the change, and what it does after coming back behind it.
noinstr int ct_kernel_exit_state(int offset)
{
	return atomic_add_return(offset, &this_cpu_ptr(&context_tracking)->state);
}

noinstr int ct_kernel_enter_state(int offset)
{
	return ct_kernel_exit_state(offset);
}

// Leave RCU's view: the context becomes idle and the watching bit clears.
noinstr void ct_kernel_exit(int offset)
{
	struct context_tracking *ct = this_cpu_ptr(&context_tracking);

	WARN_ON_ONCE(ct->irq_nesting != CT_IRQ_NONIDLE);
	ct->irq_nesting = 0;
	if (ct->nesting != 1) {
		// Still an outer process-level entry: RCU keeps watching.
		ct->nesting--;
		return;
	}
	rcu_preempt_deferred_qs(get_current());
	ct->nesting = 0;
	ct_kernel_exit_state(offset);
}

// Come back into RCU's view from idle.
noinstr void ct_kernel_enter(int offset)
{
	struct context_tracking *ct = this_cpu_ptr(&context_tracking);

	if (ct->nesting) {
		ct->nesting++;
		return;
	}
	ct_kernel_enter_state(offset);
	ct->nesting = 1;
	WARN_ON_ONCE(ct->irq_nesting);
	ct->irq_nesting = CT_IRQ_NONIDLE;
}

} // namespace

noinstr void ct_idle_enter()
{
	ct_kernel_exit(CT_WATCHING + CT_IDLE);
}

noinstr void ct_idle_exit()
{
	unsigned long flags;

	local_irq_save(flags);
	ct_kernel_enter(CT_WATCHING - CT_IDLE);
	local_irq_restore(flags);
}

noinstr void ct_nmi_enter()
{
	struct context_tracking *ct = this_cpu_ptr(&context_tracking);

	WARN_ON_ONCE(ct->irq_nesting < 0);
	// From idle: watched for the handler, and only the outermost one counts 1.
	if (!(atomic_read(&ct->state) & CT_WATCHING)) {
		ct_kernel_enter_state(CT_WATCHING);
		ct->irq_nesting++;
		return;
	}
	ct->irq_nesting += 2;
}

noinstr void ct_nmi_exit()
{
	struct context_tracking *ct = this_cpu_ptr(&context_tracking);

	WARN_ON_ONCE(ct->irq_nesting <= 0);
	WARN_ON_ONCE(!(atomic_read(&ct->state) & CT_WATCHING));
	if (ct->irq_nesting != 1) {
		ct->irq_nesting -= 2;
		return;
	}
	// The outermost handler that interrupted idle: back to idle.
	ct->irq_nesting = 0;
	ct_kernel_exit_state(CT_WATCHING);
}

noinstr void ct_irq_enter()
{
	ct_nmi_enter();
}

noinstr void ct_irq_exit()
{
	ct_nmi_exit();
}
