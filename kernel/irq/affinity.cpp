// Interrupt affinity: the start-up choice, changes by drivers and the kernel,
// programming the chip, handler threads following the line, the driver's hint
// and the change notifier. A CPU mask is one word here, so the masks being
// built live on the stack instead of in shared scratch masks.
#include <vorna/errno.h>
#include <vorna/irqdomain.h>
#include <vorna/kernel.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/sched.h>

#include "internals.h"

#undef pr_fmt
#define pr_fmt(fmt) "genirq: " fmt

static cpumask mask_of(u32 word)
{
	cpumask m = {};
	cpumask_bits(&m)[0] = word;
	return m;
}

static u32 word_of(const cpumask *m)
{
	return static_cast<u32>(cpumask_bits(m)[0]);
}

static bool __irq_can_set_affinity(irq_desc *desc)
{
	return desc && irqd_can_balance(&desc->irq_data) && desc->irq_data.chip &&
	       desc->irq_data.chip->irq_set_affinity;
}

bool irq_can_set_affinity(unsigned int irq)
{
	return __irq_can_set_affinity(irq_to_desc(irq));
}

bool irq_can_set_affinity_usr(unsigned int irq)
{
	irq_desc *desc = irq_to_desc(irq);

	return __irq_can_set_affinity(desc) && !irqd_affinity_is_managed(&desc->irq_data);
}

// Asks every handler thread of the line to move on its next wake-up.
void irq_set_thread_affinity(irq_desc *desc)
{
	for (irq_action *action = desc->action; action; action = action->next) {
		if (action->thread) {
			set_bit(IRQTHR_AFFINITY, &action->thread_bits);
			wake_up_process(action->thread);
		}
		if (action->secondary && action->secondary->thread) {
			set_bit(IRQTHR_AFFINITY, &action->secondary->thread_bits);
			wake_up_process(action->secondary->thread);
		}
	}
}

int irq_do_set_affinity(irq_data *data, const cpumask *mask, bool force)
{
	irq_desc *desc = irq_to_desc(data->irq);
	irq_chip *chip = data->chip;

	if (!chip || !chip->irq_set_affinity)
		return -EINVAL;

	int ret;
	if (force) {
		ret = chip->irq_set_affinity(data, mask, true);
	} else {
		cpumask tmp;
		if (!cpumask_and(&tmp, mask, cpu_online_mask))
			return -EINVAL;
		ret = chip->irq_set_affinity(data, &tmp, false);
	}

	switch (ret) {
	case IRQ_SET_MASK_OK:
	case IRQ_SET_MASK_OK_DONE:
		data->common->affinity = word_of(mask);
		[[fallthrough]];
	case IRQ_SET_MASK_OK_NOCOPY:
		if (cpumask_empty(irq_data_get_effective_affinity(data))) {
			static bool warned;
			if (!warned) {
				warned = true;
				pr_warn("irq_chip %s did not update eff. affinity mask of irq %u\n", chip->name,
					data->irq);
			}
		}
		irq_set_thread_affinity(desc);
		ret = 0;
	}
	return ret;
}

static void irq_affinity_schedule_notify_work(irq_desc *desc)
{
	irq_affinity_notifier *notify = desc->affinity_notifier;

	kref_get(&notify->kref);
	// A queued notification reports the latest mask; it holds one reference.
	if (!queue_work_on(WORK_CPU_UNBOUND, system_percpu_wq, &notify->work))
		kref_put(&notify->kref, notify->release);
}

int irq_set_affinity_locked(irq_data *data, const cpumask *mask, bool force)
{
	irq_desc *desc = irq_to_desc(data->irq);
	irq_chip *chip = data->chip;

	if (!chip || !chip->irq_set_affinity)
		return -EINVAL;

	// The chip can only be programmed once the line is activated.
	if (!irqd_is_activated(data) && (irqd_state(desc) & IRQST_AFFINITY_ON_ACTIVATE)) {
		data->common->affinity = word_of(mask);
		irq_data_update_effective_affinity(data, mask);
		irqd_set(data, IRQST_AFFINITY_SET);
		return 0;
	}

	int ret = irq_do_set_affinity(data, mask, force);
	if (desc->affinity_notifier)
		irq_affinity_schedule_notify_work(desc);
	irqd_set(data, IRQST_AFFINITY_SET);
	return ret;
}

int __irq_set_affinity(unsigned int irq, const cpumask *mask, bool force)
{
	irq_desc *desc = irq_to_desc(irq);

	if (!desc)
		return -EINVAL;
	unsigned long flags;
	raw_spin_lock_irqsave(&desc->lock, flags);
	int ret = irq_set_affinity_locked(&desc->irq_data, mask, force);
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return ret;
}

int irq_setup_affinity(irq_desc *desc)
{
	irq_data *d = &desc->irq_data;

	if (!__irq_can_set_affinity(desc))
		return 0;

	u32 online = word_of(cpu_online_mask);
	u32 candidate = word_of(&default_irq_affinity);
	if (irqd_affinity_is_managed(d) || (irqd_state(desc) & IRQST_AFFINITY_SET)) {
		if (desc->irq_common_data.affinity & online)
			candidate = desc->irq_common_data.affinity;
		else
			irqd_clear(d, IRQST_AFFINITY_SET);
	}
	u32 word = candidate & online;
	if (!word)
		word = online;
	cpumask m = mask_of(word);
	return irq_do_set_affinity(d, &m, false);
}

int __irq_apply_affinity_hint(unsigned int irq, const cpumask *m, bool setaffinity)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);

	if (!desc)
		return -EINVAL;
	irq_desc_locked(desc);
	desc->affinity_hint = m;
	irq_put_desc_unlock(desc, flags);
	if (m && setaffinity)
		__irq_set_affinity(irq, m, false);
	return 0;
}

int irq_update_affinity_desc(unsigned int irq, irq_affinity_desc *affinity)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_buslock(irq, &flags, 0);

	if (!desc)
		return -EINVAL;
	irq_desc_locked(desc);

	int ret = 0;
	irq_data *d = &desc->irq_data;
	if (irqd_is_started(d) || irqd_affinity_is_managed(d)) {
		ret = -EBUSY;
	} else {
		bool activated = irqd_is_activated(d);
		if (activated)
			irq_domain_deactivate_irq(d);
		if (affinity->is_managed)
			irqd_set(d, IRQST_MANAGED | IRQST_MANAGED_SHUTDOWN);
		desc->irq_common_data.affinity = word_of(&affinity->mask);
		if (activated)
			irq_domain_activate_irq(d, false);
	}
	irq_put_desc_busunlock(desc, flags);
	return ret;
}

void irq_affinity_notify(work_item *work)
{
	irq_affinity_notifier *notify = container_of(work, &irq_affinity_notifier::work);
	irq_desc *desc = irq_to_desc(notify->irq);

	if (desc) {
		unsigned long flags;
		raw_spin_lock_irqsave(&desc->lock, flags);
		cpumask m = mask_of(desc->irq_common_data.affinity);
		raw_spin_unlock_irqrestore(&desc->lock, flags);
		notify->notify(notify, &m);
	}
	kref_put(&notify->kref, notify->release);
}

int irq_set_affinity_notifier(unsigned int irq, irq_affinity_notifier *notify)
{
	irq_desc *desc = irq_to_desc(irq);

	if (!desc)
		return -EINVAL;

	if (notify) {
		notify->irq = irq;
		kref_init(&notify->kref);
		INIT_WORK(&notify->work, irq_affinity_notify);
	}

	unsigned long flags;
	raw_spin_lock_irqsave(&desc->lock, flags);
	irq_affinity_notifier *old = desc->affinity_notifier;
	desc->affinity_notifier = notify;
	raw_spin_unlock_irqrestore(&desc->lock, flags);

	if (old) {
		if (cancel_work_sync(&old->work))
			kref_put(&old->kref, old->release);
		kref_put(&old->kref, old->release);
	}
	return 0;
}
