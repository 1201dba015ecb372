// Flow handlers, the core's start-up, shut-down, enable and disable steps, the
// setters of a line's chip and flow handler, and parent forwarding for chips in
// a domain hierarchy.
#include <vorna/errno.h>
#include <vorna/irqdomain.h>
#include <vorna/kernel.h>
#include <vorna/panic.h>
#include <vorna/percpu.h>
#include <vorna/printk.h>

#include "internals.h"

// Chip operations on the outermost level, keeping the masked bit in step.

void mask_irq(irq_desc *desc)
{
	irq_chip *chip = desc->irq_data.chip;

	if (irqd_irq_masked(&desc->irq_data) || !chip->irq_mask)
		return;
	chip->irq_mask(&desc->irq_data);
	irqd_set(&desc->irq_data, IRQST_MASKED);
}

void unmask_irq(irq_desc *desc)
{
	irq_chip *chip = desc->irq_data.chip;

	if (!irqd_irq_masked(&desc->irq_data) || !chip->irq_unmask)
		return;
	chip->irq_unmask(&desc->irq_data);
	irqd_clear(&desc->irq_data, IRQST_MASKED);
}

void unmask_threaded_irq(irq_desc *desc)
{
	irq_chip *chip = desc->irq_data.chip;

	if (chip->flags & CHIPF_EOI_THREADED)
		chip->irq_eoi(&desc->irq_data);
	unmask_irq(desc);
}

void mask_ack_irq(irq_desc *desc)
{
	irq_chip *chip = desc->irq_data.chip;

	if (chip->irq_mask_ack) {
		chip->irq_mask_ack(&desc->irq_data);
		irqd_set(&desc->irq_data, IRQST_MASKED);
	} else {
		mask_irq(desc);
		if (chip->irq_ack)
			chip->irq_ack(&desc->irq_data);
	}
}

static void cond_eoi_irq(irq_chip *chip, irq_data *data)
{
	if (!(chip->flags & CHIPF_EOI_IF_HANDLED))
		chip->irq_eoi(data);
}

// Line state steps.

void irq_enable(irq_desc *desc)
{
	if (!irqd_irq_disabled(&desc->irq_data)) {
		unmask_irq(desc);
		return;
	}
	irqd_clear(&desc->irq_data, IRQST_DISABLED);
	if (desc->irq_data.chip->irq_enable) {
		desc->irq_data.chip->irq_enable(&desc->irq_data);
		irqd_clear(&desc->irq_data, IRQST_MASKED);
	} else {
		unmask_irq(desc);
	}
}

void __irq_disable(irq_desc *desc, bool mask)
{
	if (irqd_irq_disabled(&desc->irq_data)) {
		if (mask)
			mask_irq(desc);
		return;
	}
	irqd_set(&desc->irq_data, IRQST_DISABLED);
	if (desc->irq_data.chip->irq_disable) {
		desc->irq_data.chip->irq_disable(&desc->irq_data);
		irqd_set(&desc->irq_data, IRQST_MASKED);
	} else if (mask) {
		mask_irq(desc);
	}
}

// Without IRQ_UNLAZY_DISABLE and a chip disable the line stays unmasked until
// its next interrupt, which the flow handler then marks pending and masks.
void irq_disable(irq_desc *desc)
{
	__irq_disable(desc, desc->settings & IRQ_UNLAZY_DISABLE);
}

void irq_percpu_enable(irq_desc *desc, unsigned int cpu)
{
	if (desc->irq_data.chip->irq_enable)
		desc->irq_data.chip->irq_enable(&desc->irq_data);
	else
		desc->irq_data.chip->irq_unmask(&desc->irq_data);
	cpumask_set_cpu(cpu, desc->percpu_enabled);
}

void irq_percpu_disable(irq_desc *desc, unsigned int cpu)
{
	if (desc->irq_data.chip->irq_disable)
		desc->irq_data.chip->irq_disable(&desc->irq_data);
	else
		desc->irq_data.chip->irq_mask(&desc->irq_data);
	cpumask_clear_cpu(cpu, desc->percpu_enabled);
}

int __irq_startup(irq_desc *desc)
{
	irq_data *d = &desc->irq_data;
	int ret = 0;

	WARN_ON_ONCE(!irqd_is_activated(d));
	if (d->chip->irq_startup) {
		ret = d->chip->irq_startup(d);
		irqd_clear(d, IRQST_DISABLED | IRQST_MASKED);
	} else {
		irq_enable(desc);
	}
	irqd_set(d, IRQST_STARTED);
	return ret;
}

static bool irq_affinity_has_online(u32 mask)
{
	return mask & static_cast<u32>(cpumask_bits(cpu_online_mask)[0]);
}

int irq_startup(irq_desc *desc, bool resend, bool force)
{
	irq_data *d = &desc->irq_data;
	int ret = 0;

	desc->depth = 0;
	if (irqd_is_started(d)) {
		irq_enable(desc);
	} else if (!irqd_affinity_is_managed(d)) {
		if (d->chip->flags & CHIPF_AFFINITY_PRE_STARTUP) {
			irq_setup_affinity(desc);
			ret = __irq_startup(desc);
		} else {
			ret = __irq_startup(desc);
			irq_setup_affinity(desc);
		}
	} else {
		irqd_clear(d, IRQST_MANAGED_SHUTDOWN);
		if (!irq_affinity_has_online(desc->irq_common_data.affinity)) {
			WARN_ON_ONCE(force);
			desc->depth = 1;
			irqd_set(d, IRQST_MANAGED_SHUTDOWN);
			return 0;
		}
		if (WARN_ON(irq_domain_activate_irq(d, false))) {
			desc->depth = 1;
			irqd_set(d, IRQST_MANAGED_SHUTDOWN);
			return 0;
		}
		cpumask m = {};
		cpumask_bits(&m)[0] = desc->irq_common_data.affinity;
		irq_do_set_affinity(d, &m, false);
		ret = __irq_startup(desc);
	}
	if (resend)
		check_irq_resend(desc, false);
	return ret;
}

int irq_activate(irq_desc *desc)
{
	irq_data *d = &desc->irq_data;

	if (irqd_affinity_is_managed(d) || irqd_is_activated(d))
		return 0;
	return irq_domain_activate_irq(d, false);
}

int irq_activate_and_startup(irq_desc *desc, bool resend)
{
	if (WARN_ON(irq_activate(desc)))
		return 0;
	return irq_startup(desc, resend, true);
}

void irq_shutdown(irq_desc *desc)
{
	irq_data *d = &desc->irq_data;

	if (!irqd_is_started(d))
		return;
	desc->depth++;
	if (d->chip->irq_shutdown) {
		d->chip->irq_shutdown(d);
		irqd_set(d, IRQST_DISABLED | IRQST_MASKED);
	} else {
		__irq_disable(desc, true);
	}
	irqd_clear(d, IRQST_STARTED);
}

void irq_shutdown_and_deactivate(irq_desc *desc)
{
	irq_shutdown(desc);
	irq_domain_deactivate_irq(&desc->irq_data);
}

// Flow handlers.

// Whether a serialised flow handler may run the actions now (descriptor locked).
static bool irq_wait_on_inprogress(irq_desc *desc) __must_hold(&desc->lock)
{
	do {
		raw_spin_unlock(&desc->lock);
		while (irqd_irq_inprogress(&desc->irq_data))
			cpu_relax();
		raw_spin_lock(&desc->lock);
	} while (irqd_irq_inprogress(&desc->irq_data));
	return !irqd_irq_disabled(&desc->irq_data) && desc->action;
}

static bool irq_can_handle_pm(irq_desc *desc) __must_hold(&desc->lock)
{
	irq_data *d = &desc->irq_data;

	if (!irqd_irq_inprogress(d))
		return true;
	if (desc->core_state & IRQS_POLLING) {
		if (WARN_ONCE(irq_poll_cpu == static_cast<int>(smp_processor_id()),
			      "irq poll in progress on cpu %d for irq %d\n", smp_processor_id(), d->irq))
			return false;
		return irq_wait_on_inprogress(desc);
	}
	// An edge on a single-target line may arrive on its new processor while
	// the old one still runs the actions: wait for them instead of losing it.
	if (!(irqd_state(desc) & IRQST_SINGLE_TARGET) || desc->handle_irq != handle_edge_irq)
		return false;
	// An empty mask gives NR_CPUS, which is no processor.
	if (cpumask_first(&desc->irq_common_data.effective_affinity) != static_cast<unsigned int>(smp_processor_id()))
		return false;
	return irq_wait_on_inprogress(desc);
}

// Gate 2: a line without action or disabled records the interrupt as pending.
static bool irq_can_handle_actions(irq_desc *desc) __must_hold(&desc->lock)
{
	desc->core_state &= ~(IRQS_REPLAY | IRQS_WAITING);
	if (!desc->action || irqd_irq_disabled(&desc->irq_data)) {
		desc->core_state |= IRQS_PENDING;
		return false;
	}
	return true;
}

static void count_serialised(irq_desc *desc) __must_hold(&desc->lock)
{
	kstat_incr_irqs_this_cpu(desc);
	desc->total_count++;
}

void handle_simple_irq(irq_desc *desc)
{
	raw_spin_lock(&desc->lock);
	if (!irq_can_handle_pm(desc)) {
		if (irqd_state(desc) & IRQST_RESEND_IN_PROGRESS)
			desc->core_state |= IRQS_PENDING;
		goto out;
	}
	if (!irq_can_handle_actions(desc))
		goto out;
	count_serialised(desc);
	handle_irq_event(desc);
out:
	raw_spin_unlock(&desc->lock);
}

void handle_untracked_irq(irq_desc *desc)
{
	raw_spin_lock(&desc->lock);
	if (!irq_can_handle_pm(desc) || !irq_can_handle_actions(desc)) {
		raw_spin_unlock(&desc->lock);
		return;
	}
	desc->core_state &= ~IRQS_PENDING;
	irqd_set(&desc->irq_data, IRQST_INPROGRESS);
	raw_spin_unlock(&desc->lock);
	__handle_irq_event_percpu(desc);
	raw_spin_lock(&desc->lock);
	irqd_clear(&desc->irq_data, IRQST_INPROGRESS);
	raw_spin_unlock(&desc->lock);
}

static void cond_unmask_irq(irq_desc *desc)
{
	if (!irqd_irq_disabled(&desc->irq_data) && irqd_irq_masked(&desc->irq_data) && !desc->oneshot_pending)
		unmask_irq(desc);
}

void handle_level_irq(irq_desc *desc)
{
	raw_spin_lock(&desc->lock);
	mask_ack_irq(desc);
	if (!irq_can_handle_pm(desc) || !irq_can_handle_actions(desc))
		goto out;
	count_serialised(desc);
	handle_irq_event(desc);
	cond_unmask_irq(desc);
out:
	raw_spin_unlock(&desc->lock);
}

void handle_edge_irq(irq_desc *desc)
{
	raw_spin_lock(&desc->lock);
	if (!irq_can_handle_pm(desc) || !irq_can_handle_actions(desc)) {
		desc->core_state |= IRQS_PENDING;
		mask_ack_irq(desc);
		goto out;
	}
	count_serialised(desc);
	desc->irq_data.chip->irq_ack(&desc->irq_data);

	do {
		if (unlikely(!desc->action)) {
			mask_irq(desc);
			goto out;
		}
		// Another edge arrived and masked the line while the actions ran.
		if (unlikely(desc->core_state & IRQS_PENDING) && irqd_irq_masked(&desc->irq_data) &&
		    !irqd_irq_disabled(&desc->irq_data))
			unmask_irq(desc);
		handle_irq_event(desc);
	} while ((desc->core_state & IRQS_PENDING) && !irqd_irq_disabled(&desc->irq_data));
out:
	raw_spin_unlock(&desc->lock);
}

static void cond_unmask_eoi_irq(irq_desc *desc, irq_chip *chip) __must_hold(&desc->lock)
{
	if (!(desc->core_state & IRQS_ONESHOT_LINE)) {
		chip->irq_eoi(&desc->irq_data);
		return;
	}
	// A woken oneshot thread unmasks (and with EOI_THREADED ends) the line.
	if (!irqd_irq_disabled(&desc->irq_data) && irqd_irq_masked(&desc->irq_data) && !desc->oneshot_pending) {
		chip->irq_eoi(&desc->irq_data);
		unmask_irq(desc);
	} else if (!(chip->flags & CHIPF_EOI_THREADED)) {
		chip->irq_eoi(&desc->irq_data);
	}
}

void handle_fasteoi_irq(irq_desc *desc)
{
	irq_chip *chip = desc->irq_data.chip;

	raw_spin_lock(&desc->lock);
	if (!irq_can_handle_pm(desc)) {
		if (irqd_state(desc) & IRQST_RESEND_IN_PROGRESS)
			desc->core_state |= IRQS_PENDING;
		cond_eoi_irq(chip, &desc->irq_data);
		goto out;
	}
	if (!irq_can_handle_actions(desc)) {
		mask_irq(desc);
		cond_eoi_irq(chip, &desc->irq_data);
		goto out;
	}
	count_serialised(desc);
	if (desc->core_state & IRQS_ONESHOT_LINE)
		mask_irq(desc);
	handle_irq_event(desc);
	cond_unmask_eoi_irq(desc, chip);
	if (unlikely(desc->core_state & IRQS_PENDING))
		check_irq_resend(desc, false);
out:
	raw_spin_unlock(&desc->lock);
}

void handle_percpu_irq(irq_desc *desc)
{
	irq_chip *chip = desc->irq_data.chip;

	kstat_incr_irqs_this_cpu(desc);
	if (chip->irq_ack)
		chip->irq_ack(&desc->irq_data);
	handle_irq_event_percpu(desc);
	if (chip->irq_eoi)
		chip->irq_eoi(&desc->irq_data);
}

void handle_percpu_devid_irq(irq_desc *desc)
{
	irq_chip *chip = desc->irq_data.chip;
	irq_action *action = desc->action;
	unsigned int irq = desc->irq_data.irq;

	kstat_incr_irqs_this_cpu(desc);
	if (chip->irq_ack)
		chip->irq_ack(&desc->irq_data);
	if (likely(action)) {
		// The cookie is a per-CPU pointer: the handler gets this processor's copy.
		action->handler(irq, per_cpu_ptr(static_cast<char *>(action->cpu_cookie), smp_processor_id()));
	} else {
		unsigned int cpu = smp_processor_id();
		bool enabled = cpumask_test_cpu(cpu, desc->percpu_enabled);
		static bool reported;

		if (enabled)
			irq_percpu_disable(desc, cpu);
		if (!reported) {
			reported = true;
			pr_err("Spurious%s percpu IRQ%u on CPU%u\n", enabled ? " and unmasked" : "", irq, cpu);
		}
	}
	if (chip->irq_eoi)
		chip->irq_eoi(&desc->irq_data);
}

void handle_fasteoi_nmi(irq_desc *desc)
{
	irq_chip *chip = desc->irq_data.chip;
	irq_action *action = desc->action;

	kstat_incr_irqs_this_cpu(desc);
	// A line whose handler was freed meanwhile is only ended.
	if (likely(action))
		action->handler(desc->irq_data.irq, action->cookie);
	if (chip->irq_eoi)
		chip->irq_eoi(&desc->irq_data);
}

void handle_nested_irq(unsigned int irq)
{
	irq_desc *desc = irq_to_desc(irq);

	if (!desc)
		return;
	raw_spin_lock_irq(&desc->lock);
	if (!irq_can_handle_actions(desc)) {
		raw_spin_unlock_irq(&desc->lock);
		return;
	}
	count_serialised(desc);
	atomic_inc(&desc->active_threads);
	raw_spin_unlock_irq(&desc->lock);

	irqreturn_t ret = IRQ_UNHANDLED;
	for (irq_action *action = desc->action; action; action = action->next)
		ret |= action->thread_handler(action->irq, action->cookie);
	if (!(desc->settings & IRQ_NODEBUG))
		note_interrupt(desc, ret);
	wake_threads_waitq(desc);
}

// Settings.

void irq_modify_status(unsigned int irq, u32 clr, u32 set)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);

	if (!desc)
		return;
	irq_desc_locked(desc);
	WARN_ON_ONCE(!desc->depth && (set & IRQ_NOAUTOEN));

	desc->settings = (desc->settings & ~(clr & IRQF_MODIFY_MASK)) | (set & IRQF_MODIFY_MASK);

	irq_data *d = &desc->irq_data;
	u32 trigger = irqd_get_trigger_type(d);
	irqd_clear(d, IRQST_NOBALANCE | IRQST_PER_CPU | IRQST_LEVEL | IRQ_TYPE_SENSE_MASK);
	if (desc->settings & IRQ_NOBALANCE)
		irqd_set(d, IRQST_NOBALANCE);
	if (desc->settings & IRQ_PER_CPU)
		irqd_set(d, IRQST_PER_CPU);
	if (desc->settings & IRQ_LEVEL)
		irqd_set(d, IRQST_LEVEL);
	u32 tmp = desc->settings & IRQ_TYPE_SENSE_MASK;
	irqd_set(d, tmp ? tmp : trigger);

	irq_put_desc_unlock(desc, flags);
}

// Chip, data and flow handler setters.

int irq_set_chip(unsigned int irq, irq_chip *chip)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);

	if (!desc)
		return -EINVAL;
	irq_desc_locked(desc);
	desc->irq_data.chip = chip ? chip : &no_irq_chip;
	irq_put_desc_unlock(desc, flags);
	irq_mark_irq(irq);
	return 0;
}

int irq_set_handler_data(unsigned int irq, void *data)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);

	if (!desc)
		return -EINVAL;
	irq_desc_locked(desc);
	desc->irq_common_data.handler_data = data;
	irq_put_desc_unlock(desc, flags);
	return 0;
}

int irq_set_chip_data(unsigned int irq, void *data)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);

	if (!desc)
		return -EINVAL;
	irq_desc_locked(desc);
	desc->irq_data.chip_data = data;
	irq_put_desc_unlock(desc, flags);
	return 0;
}

void __irq_do_set_handler(irq_desc *desc, irq_flow_handler_t handle, int is_chained, const char *name)
{
	if (!handle) {
		handle = handle_bad_irq;
	} else {
		// In a hierarchy the outermost chip may not be set up yet.
		irq_data *d = &desc->irq_data;
		if (WARN_ON(is_chained && d->chip == &no_irq_chip))
			return;
		while (d && d->chip == &no_irq_chip)
			d = d->parent_data;
		if (WARN_ON(!d))
			return;
	}

	if (handle == handle_bad_irq) {
		if (desc->irq_data.chip != &no_irq_chip)
			mask_ack_irq(desc);
		irqd_set(&desc->irq_data, IRQST_DISABLED);
		if (is_chained) {
			desc->action = nullptr;
			irq_chip_pm_put(&desc->irq_data);
		}
		desc->depth = 1;
	}
	desc->handle_irq = handle;
	desc->name = name;

	if (handle != handle_bad_irq && is_chained) {
		u32 type = irqd_get_trigger_type(&desc->irq_data);

		// The chip's set_type may replace the flow handler: put ours back.
		if (type != IRQ_TYPE_NONE) {
			__irq_set_trigger(desc, type);
			desc->handle_irq = handle;
		}
		desc->settings |= IRQ_NOPROBE | IRQ_NOREQUEST | IRQ_NOTHREAD;
		desc->action = &chained_placeholder;
		irq_chip_pm_get(&desc->irq_data);
		irq_activate_and_startup(desc, true);
	}
}

void __irq_set_handler(unsigned int irq, irq_flow_handler_t handle, int is_chained, const char *name)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_buslock(irq, &flags, 0);

	if (!desc)
		return;
	irq_desc_locked(desc);
	__irq_do_set_handler(desc, handle, is_chained, name);
	irq_put_desc_busunlock(desc, flags);
}

void irq_set_chip_and_handler_name(unsigned int irq, irq_chip *chip, irq_flow_handler_t handle, const char *name)
{
	irq_set_chip(irq, chip);
	__irq_set_handler(irq, handle, 0, name);
}

void irq_set_chained_handler_and_data(unsigned int irq, irq_flow_handler_t handle, void *data)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_buslock(irq, &flags, 0);

	if (!desc)
		return;
	irq_desc_locked(desc);
	desc->irq_common_data.handler_data = data;
	__irq_do_set_handler(desc, handle, 1, nullptr);
	irq_put_desc_busunlock(desc, flags);
}

// Parent forwarding.

void irq_chip_ack_parent(irq_data *data)
{
	data = data->parent_data;
	data->chip->irq_ack(data);
}

void irq_chip_mask_parent(irq_data *data)
{
	data = data->parent_data;
	data->chip->irq_mask(data);
}

void irq_chip_mask_ack_parent(irq_data *data)
{
	data = data->parent_data;
	data->chip->irq_mask_ack(data);
}

void irq_chip_unmask_parent(irq_data *data)
{
	data = data->parent_data;
	data->chip->irq_unmask(data);
}

void irq_chip_eoi_parent(irq_data *data)
{
	data = data->parent_data;
	data->chip->irq_eoi(data);
}

void irq_chip_pre_redirect_parent(irq_data *data)
{
	data = data->parent_data;
	data->chip->irq_pre_redirect(data);
}

void irq_chip_enable_parent(irq_data *data)
{
	data = data->parent_data;
	if (data->chip->irq_enable)
		data->chip->irq_enable(data);
	else
		data->chip->irq_unmask(data);
}

void irq_chip_disable_parent(irq_data *data)
{
	data = data->parent_data;
	if (data->chip->irq_disable)
		data->chip->irq_disable(data);
	else
		data->chip->irq_mask(data);
}

unsigned int irq_chip_startup_parent(irq_data *data)
{
	irq_data *parent = data->parent_data;

	if (parent->chip->irq_startup)
		return parent->chip->irq_startup(parent);
	irq_chip_enable_parent(data);
	return 0;
}

void irq_chip_shutdown_parent(irq_data *data)
{
	irq_data *parent = data->parent_data;

	if (parent->chip->irq_shutdown)
		parent->chip->irq_shutdown(parent);
	else
		irq_chip_disable_parent(data);
}

int irq_chip_set_affinity_parent(irq_data *data, const cpumask *dest, bool force)
{
	data = data->parent_data;
	if (data->chip->irq_set_affinity)
		return data->chip->irq_set_affinity(data, dest, force);
	return -ENOSYS;
}

int irq_chip_set_type_parent(irq_data *data, unsigned int type)
{
	data = data->parent_data;
	if (data->chip->irq_set_type)
		return data->chip->irq_set_type(data, type);
	return -ENOSYS;
}

int irq_chip_set_vcpu_affinity_parent(irq_data *data, void *vcpu_info)
{
	data = data->parent_data;
	if (data->chip->irq_set_vcpu_affinity)
		return data->chip->irq_set_vcpu_affinity(data, vcpu_info);
	return -ENOSYS;
}

int irq_chip_set_wake_parent(irq_data *data, unsigned int on)
{
	data = data->parent_data;
	if (data->chip->flags & CHIPF_SKIP_SET_WAKE)
		return 0;
	if (data->chip->irq_set_wake)
		return data->chip->irq_set_wake(data, on);
	return -ENOSYS;
}

int irq_chip_request_resources_parent(irq_data *data)
{
	data = data->parent_data;
	if (data->chip->irq_request_resources)
		return data->chip->irq_request_resources(data);
	return 0;
}

void irq_chip_release_resources_parent(irq_data *data)
{
	data = data->parent_data;
	if (data->chip->irq_release_resources)
		data->chip->irq_release_resources(data);
}

int irq_chip_get_parent_state(irq_data *data, int which, bool *state)
{
	data = data->parent_data;
	if (!data || !data->chip->irq_get_irqchip_state)
		return 0;
	return data->chip->irq_get_irqchip_state(data, which, state);
}

int irq_chip_set_parent_state(irq_data *data, int which, bool val)
{
	data = data->parent_data;
	if (!data || !data->chip->irq_set_irqchip_state)
		return 0;
	return data->chip->irq_set_irqchip_state(data, which, val);
}

int irq_chip_retrigger_hierarchy(irq_data *data)
{
	for (data = data->parent_data; data; data = data->parent_data)
		if (data->chip && data->chip->irq_retrigger)
			return data->chip->irq_retrigger(data);
	return 0;
}

int irq_chip_redirect_set_affinity(irq_data *data, const cpumask *dest, bool force)
{
	irq_desc *desc = irq_to_desc(data->irq);
	unsigned int cpu = cpumask_first(dest);

	desc->redirect_target = cpu < NR_CPUS ? cpu : NR_CPUS;
	irq_data_update_effective_affinity(data, dest);
	return IRQ_SET_MASK_OK;
}

// No chip power management on this board.
int irq_chip_pm_get(irq_data *data) { return 0; }
int irq_chip_pm_put(irq_data *data) { return 0; }
