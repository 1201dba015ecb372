// Delivery of an interrupt to its line: the entry points, the walk over the
// installed actions, the waking of handler threads and the report of lines
// without a handler.
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/irqdomain.h>
#include <vorna/jiffies.h>
#include <vorna/kstrtox.h>
#include <vorna/kernel.h>
#include <vorna/panic.h>
#include <vorna/preempt.h>
#include <vorna/printk.h>
#include <vorna/random.h>
#include <vorna/ratelimit.h>
#include <vorna/sched.h>
#include <vorna/sched_clock.h>

#include "internals.h"

bool irqhandler_duration_check_enabled;
u64 irqhandler_duration_threshold_ns;

static irqreturn_t bad_chained_irq(int irq, void *cookie)
{
	WARN_ONCE(true, "Chained irq %d should not call an action\n", irq);
	return IRQ_UNHANDLED;
}

irq_action chained_placeholder = {
	.handler = bad_chained_irq,
	.name = "chained-irq",
};

int handle_irq_desc(irq_desc *desc)
{
	if (!desc)
		return -EINVAL;
	if (WARN_ON_ONCE(desc_has(desc, IRQST_IRQCTX_ONLY) && !hardirq_count()))
		return -EPERM;
	desc->handle_irq(desc);
	return 0;
}

int generic_handle_irq(unsigned int irq)
{
	return handle_irq_desc(irq_to_desc(irq));
}

int generic_handle_irq_safe(unsigned int irq)
{
	unsigned long flags;

	local_irq_save(flags);
	int ret = generic_handle_irq(irq);
	local_irq_restore(flags);
	return ret;
}

int generic_handle_domain_irq(irq_domain *domain, u32 hwirq)
{
	return handle_irq_desc(__irq_resolve_mapping(domain, hwirq, nullptr));
}

int generic_handle_domain_irq_safe(irq_domain *domain, u32 hwirq)
{
	unsigned long flags;

	local_irq_save(flags);
	int ret = generic_handle_domain_irq(domain, hwirq);
	local_irq_restore(flags);
	return ret;
}

bool generic_handle_demux_domain_irq(irq_domain *domain, u32 hwirq)
{
	irq_desc *desc = __irq_resolve_mapping(domain, hwirq, nullptr);

	if (!desc)
		return false;

	raw_spin_lock(&desc->lock);
	unsigned int target = desc->redirect_target;
	irq_chip *chip = desc->irq_data.chip;
	if (chip->irq_pre_redirect)
		chip->irq_pre_redirect(&desc->irq_data);
	unsigned int cpu = smp_processor_id();
	if (!cpumask_test_cpu(cpu, &desc->irq_common_data.effective_affinity)) {
		if (desc->action)
			irq_work_queue_on(&desc->redirect_work, target);
		raw_spin_unlock(&desc->lock);
		return true;
	}
	raw_spin_unlock(&desc->lock);
	return handle_irq_desc(desc) == 0;
}

void irq_redirect_work(irq_work *work)
{
	handle_irq_desc(container_of(work, &irq_desc::redirect_work));
}

irqreturn_t no_action(int irq, void *cookie)
{
	return IRQ_UNHANDLED;
}

irqreturn_t irq_default_primary_handler(int irq, void *cookie)
{
	return IRQ_WAKE_THREAD;
}

void __irq_wake_thread(irq_desc *desc, irq_action *action)
{
	if (action->thread->flags & TASK_EXITING)
		return;
	if (test_and_set_bit(IRQTHR_RUN, &action->thread_bits))
		return;
	// Only this path and the thread's finalisation write the mask, and the
	// in-progress bit keeps them apart.
	desc->oneshot_pending |= action->oneshot_bit;
	atomic_inc(&desc->active_threads);
	wake_up_process(action->thread);
}

void irq_wake_thread(unsigned int irq, void *cookie)
{
	irq_desc *desc = irq_to_desc(irq);

	if (!desc || WARN_ON(irq_settings_is_percpu_devid(desc)))
		return;

	unsigned long flags;
	raw_spin_lock_irqsave(&desc->lock, flags);
	for (irq_action *action = desc->action; action; action = action->next) {
		if (action->cookie == cookie) {
			if (action->thread)
				__irq_wake_thread(desc, action);
			break;
		}
	}
	raw_spin_unlock_irqrestore(&desc->lock, flags);
}

static void warn_no_thread(unsigned int irq, irq_action *action)
{
	if (test_and_set_bit(IRQTHR_WARNED, &action->thread_bits))
		return;
	pr_warn("IRQ %d device %s returned IRQ_WAKE_THREAD but no thread function available.", irq, action->name);
}

static DEFINE_RATELIMIT_STATE(duration_ratelimit, 5 * HZ, 10);

irqreturn_t __handle_irq_event_percpu(irq_desc *desc)
{
	irqreturn_t retval = IRQ_UNHANDLED;
	unsigned int irq = desc->irq_data.irq;

	for (irq_action *action = desc->action; action; action = action->next) {
		irqreturn_t res;

		if (unlikely(irqhandler_duration_check_enabled)) {
			u64 start = local_clock();
			res = action->handler(irq, action->cookie);
			u64 delta = local_clock() - start;
			if (delta > irqhandler_duration_threshold_ns && __ratelimit(&duration_ratelimit))
				pr_warn("[CPU%u] long duration of IRQ[%u:%ps], took: %llu us\n", smp_processor_id(),
					irq, reinterpret_cast<void *>(action->handler),
					static_cast<unsigned long long>(delta / 1000));
		} else {
			res = action->handler(irq, action->cookie);
		}

		if (WARN_ONCE(!irqs_disabled(), "irq %u handler %pS enabled interrupts\n", irq,
			      reinterpret_cast<void *>(action->handler)))
			local_irq_disable();

		if (res == IRQ_WAKE_THREAD) {
			if (action->thread_handler)
				__irq_wake_thread(desc, action);
			else
				warn_no_thread(irq, action);
		}
		retval |= res;
	}
	return retval;
}

irqreturn_t handle_irq_event_percpu(irq_desc *desc)
{
	irqreturn_t retval = __handle_irq_event_percpu(desc);

	add_interrupt_randomness(desc->irq_data.irq);
	if (!(desc->settings & IRQ_NODEBUG))
		note_interrupt(desc, retval);
	return retval;
}

irqreturn_t handle_irq_event(irq_desc *desc)
{
	desc->core_state &= ~IRQS_PENDING;
	irqd_set(&desc->irq_data, IRQST_INPROGRESS);
	raw_spin_unlock(&desc->lock);

	irqreturn_t ret = handle_irq_event_percpu(desc);

	raw_spin_lock(&desc->lock);
	irqd_clear(&desc->irq_data, IRQST_INPROGRESS);
	return ret;
}

bool irq_has_action(unsigned int irq)
{
	irq_desc *desc = irq_to_desc(irq);

	return desc && READ_ONCE(desc->action) != nullptr;
}

bool irq_check_status_bit(unsigned int irq, u32 bitmask)
{
	irq_desc *desc = irq_to_desc(irq);

	return desc && (READ_ONCE(desc->settings) & bitmask);
}

static DEFINE_RATELIMIT_STATE(bad_irq_ratelimit, 5 * HZ, 5);

void handle_bad_irq(irq_desc *desc)
{
	unsigned int irq = desc->irq_data.irq;

	if (__ratelimit(&bad_irq_ratelimit))
		print_irq_desc(irq, desc);
	kstat_incr_irqs_this_cpu(desc);
	desc->total_count++;
	ack_bad_irq(irq);
}

static int __init irqhandler_duration_check_setup(char *arg)
{
	u64 val;
	int ret = kstrtoull(arg, 0, &val);

	if (ret) {
		pr_err("Unable to parse irqhandler.duration_warn_us setting: ret=%d\n", ret);
		return 0;
	}
	if (!val) {
		pr_err("Invalid irqhandler.duration_warn_us setting, must be > 0\n");
		return 0;
	}
	irqhandler_duration_threshold_ns = static_cast<u64>(val) * 1000;
	irqhandler_duration_check_enabled = true;
	return 1;
}
__setup("irqhandler.duration_warn_us=", irqhandler_duration_check_setup);
