// Installing and removing handlers, handler threads, line enable and disable,
// wake-up, trigger type, synchronisation with running handlers, and affinity.
#include <vorna/bottom_half.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/irqdomain.h>
#include <vorna/kernel.h>
#include <vorna/kthread.h>
#include <vorna/module.h>
#include <vorna/panic.h>
#include <vorna/preempt.h>
#include <vorna/printk.h>
#include <vorna/sched.h>
#include <vorna/slab.h>
#include <vorna/task_work.h>

#include "internals.h"

#undef pr_fmt
#define pr_fmt(fmt) "genirq: " fmt

// Forced threading: handlers of threadable lines run in their threads, and soft
// interrupts in "ksoftirqd/%u" and "ktimers/%u" (kernel/softirq.cpp reads it too).
DEFINE_STATIC_KEY_FALSE(force_irqthreads_key);

static int __init setup_forced_irqthreads(char *arg)
{
	// Parsed before the jump table is linked: the key warns that it is
	// early, and its sites follow it once the table is set up.
	static_key_enable(&force_irqthreads_key);
	return 0;
}
early_param("threadirqs", setup_forced_irqthreads);

// Waiting for running handlers.

static void __synchronize_hardirq(irq_desc *desc, bool sync_chip)
{
	irq_data *d = &desc->irq_data;
	bool inprogress;

	do {
		while (irqd_irq_inprogress(d))
			cpu_relax();

		unsigned long flags;
		raw_spin_lock_irqsave(&desc->lock, flags);
		inprogress = irqd_irq_inprogress(d);
		// The chip may still hold the interrupt in flight.
		if (!inprogress && sync_chip)
			__irq_get_irqchip_state(d, IRQCHIP_STATE_ACTIVE, &inprogress);
		raw_spin_unlock_irqrestore(&desc->lock, flags);
	} while (inprogress);
}

bool synchronize_hardirq(unsigned int irq)
{
	irq_desc *desc = irq_to_desc(irq);

	if (!desc)
		return true;
	__synchronize_hardirq(desc, false);
	return !atomic_read(&desc->active_threads);
}

static void wait_for_active_threads(irq_desc *desc)
{
	for (;;) {
		DEFINE_WAIT(wait);

		add_wait_queue(&desc->wait_for_threads, &wait);
		set_current_state(TS_UNINTERRUPTIBLE);
		if (!atomic_read(&desc->active_threads)) {
			__set_current_state(TS_RUNNING);
			remove_wait_queue(&desc->wait_for_threads, &wait);
			return;
		}
		schedule();
		remove_wait_queue(&desc->wait_for_threads, &wait);
	}
}

void __synchronize_irq(irq_desc *desc)
{
	irq_work_sync(&desc->redirect_work);
	__synchronize_hardirq(desc, true);
	if (atomic_read(&desc->active_threads))
		wait_for_active_threads(desc);
}

void synchronize_irq(unsigned int irq)
{
	irq_desc *desc = irq_to_desc(irq);

	if (desc)
		__synchronize_irq(desc);
}

// Enable and disable.

int __disable_irq_nosync(unsigned int irq)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);

	if (!desc)
		return -EINVAL;
	irq_desc_locked(desc);
	if (!desc->depth++)
		irq_disable(desc);
	irq_put_desc_busunlock(desc, flags);
	return 0;
}

int disable_irq_nosync(unsigned int irq)
{
	return __disable_irq_nosync(irq);
}

void disable_irq(unsigned int irq)
{
	if (!__disable_irq_nosync(irq))
		synchronize_irq(irq);
}

bool disable_hardirq(unsigned int irq)
{
	if (!__disable_irq_nosync(irq))
		return synchronize_hardirq(irq);
	return false;
}

void __enable_irq(irq_desc *desc)
{
	switch (desc->depth) {
	case 0:
		WARN(1, "Unbalanced enable for IRQ %d\n", desc->irq_data.irq);
		break;
	case 1:
		// A line enabled by hand is never auto-probed again.
		desc->settings |= IRQ_NOPROBE;
		irq_startup(desc, true, true);
		break;
	default:
		desc->depth--;
	}
}

void enable_irq(unsigned int irq)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);

	if (!desc)
		return;
	irq_desc_locked(desc);
	__enable_irq(desc);
	irq_put_desc_busunlock(desc, flags);
}

static int set_irq_wake_real(irq_desc *desc, unsigned int on)
{
	irq_chip *chip = desc->irq_data.chip;

	if (chip->flags & CHIPF_SKIP_SET_WAKE)
		return 0;
	if (chip->irq_set_wake)
		return chip->irq_set_wake(&desc->irq_data, on);
	return -ENXIO;
}

int irq_set_irq_wake(unsigned int irq, unsigned int on)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);
	int ret = 0;

	if (!desc)
		return -EINVAL;
	irq_desc_locked(desc);
	if (on) {
		if (desc->wake_nesting++ == 0) {
			ret = set_irq_wake_real(desc, on);
			if (ret)
				desc->wake_nesting = 0;
			else
				irqd_set(&desc->irq_data, IRQST_WAKEUP);
		}
	} else if (desc->wake_nesting == 0) {
		WARN(1, "Unbalanced IRQ %d wake disable\n", irq);
	} else if (--desc->wake_nesting == 0) {
		ret = set_irq_wake_real(desc, on);
		if (ret)
			desc->wake_nesting = 1;
		else
			irqd_clear(&desc->irq_data, IRQST_WAKEUP);
	}
	irq_put_desc_busunlock(desc, flags);
	return ret;
}

int __irq_set_trigger(irq_desc *desc, unsigned long flags)
{
	irq_chip *chip = desc->irq_data.chip;
	bool unmask = false;

	if (!chip || !chip->irq_set_type)
		return 0;

	if (chip->flags & CHIPF_SET_TYPE_MASKED) {
		if (!irqd_irq_masked(&desc->irq_data))
			mask_irq(desc);
		if (!irqd_irq_disabled(&desc->irq_data))
			unmask = true;
	}

	flags &= IRQ_TYPE_SENSE_MASK;
	int ret = chip->irq_set_type(&desc->irq_data, flags);

	switch (ret) {
	case IRQ_SET_MASK_OK:
	case IRQ_SET_MASK_OK_DONE:
		// Recorded, so that later sharers are held to it.
		irqd_set_trigger_type(&desc->irq_data, flags);
		[[fallthrough]];
	case IRQ_SET_MASK_OK_NOCOPY:
		flags = irqd_get_trigger_type(&desc->irq_data);
		desc->settings = (desc->settings & ~IRQ_TYPE_SENSE_MASK) | flags;
		irqd_clear(&desc->irq_data, IRQST_LEVEL);
		desc->settings &= ~IRQ_LEVEL;
		if (flags & IRQ_TYPE_LEVEL_MASK) {
			desc->settings |= IRQ_LEVEL;
			irqd_set(&desc->irq_data, IRQST_LEVEL);
		}
		ret = 0;
		break;
	default:
		pr_err("Setting trigger mode %lu for irq %u failed (%pS)\n", flags, desc->irq_data.irq,
		       reinterpret_cast<void *>(chip->irq_set_type));
	}
	if (unmask)
		unmask_irq(desc);
	return ret;
}

int irq_set_irq_type(unsigned int irq, unsigned int type)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_buslock(irq, &flags, IRQ_GET_DESC_CHECK_GLOBAL);

	if (!desc)
		return -EINVAL;
	irq_desc_locked(desc);
	int ret = __irq_set_trigger(desc, type);
	irq_put_desc_busunlock(desc, flags);
	return ret;
}

void enable_percpu_irq(unsigned int irq, unsigned int type)
{
	unsigned int cpu = smp_processor_id();
	unsigned long flags;
	irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);

	if (!desc)
		return;
	irq_desc_locked(desc);
	type &= IRQ_TYPE_SENSE_MASK;
	if (type == IRQ_TYPE_NONE)
		type = irqd_get_trigger_type(&desc->irq_data);
	if (type != IRQ_TYPE_NONE) {
		int ret = __irq_set_trigger(desc, type);
		if (ret) {
			WARN(1, "failed to set type for IRQ%d\n", irq);
			goto out;
		}
	}
	irq_percpu_enable(desc, cpu);
out:
	irq_put_desc_unlock(desc, flags);
}

void disable_percpu_irq(unsigned int irq)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);

	if (!desc)
		return;
	irq_desc_locked(desc);
	irq_percpu_disable(desc, smp_processor_id());
	irq_put_desc_unlock(desc, flags);
}

bool irq_percpu_is_enabled(unsigned int irq)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_lock(irq, &flags, IRQ_GET_DESC_CHECK_PERCPU);

	if (!desc)
		return false;
	irq_desc_locked(desc);
	bool enabled = cpumask_test_cpu(smp_processor_id(), desc->percpu_enabled);
	irq_put_desc_unlock(desc, flags);
	return enabled;
}

// The chip's view of an interrupt, from the line's own level towards the root.

int __irq_get_irqchip_state(irq_data *data, int which, bool *state)
{
	for (; data; data = data->parent_data) {
		irq_chip *chip = data->chip;
		if (WARN_ON_ONCE(!chip))
			return -ENODEV;
		if (chip->irq_get_irqchip_state)
			return chip->irq_get_irqchip_state(data, which, state);
	}
	return -EINVAL;
}

int irq_get_irqchip_state(unsigned int irq, int which, bool *state)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_buslock(irq, &flags, 0);

	if (!desc)
		return -EINVAL;
	irq_desc_locked(desc);
	int err = __irq_get_irqchip_state(&desc->irq_data, which, state);
	irq_put_desc_busunlock(desc, flags);
	return err;
}

int irq_set_irqchip_state(unsigned int irq, int which, bool val)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_buslock(irq, &flags, 0);
	int err = -EINVAL;

	if (!desc)
		return -EINVAL;
	irq_desc_locked(desc);
	for (irq_data *data = &desc->irq_data; data; data = data->parent_data) {
		irq_chip *chip = data->chip;
		if (WARN_ON_ONCE(!chip)) {
			err = -ENODEV;
			break;
		}
		if (chip->irq_set_irqchip_state) {
			err = chip->irq_set_irqchip_state(data, which, val);
			break;
		}
	}
	irq_put_desc_busunlock(desc, flags);
	return err;
}

int irq_set_vcpu_affinity(unsigned int irq, void *vcpu_info)
{
	unsigned long flags;
	irq_desc *desc = irq_get_desc_lock(irq, &flags, 0);
	int ret = -ENOSYS;

	if (!desc)
		return -EINVAL;
	irq_desc_locked(desc);
	for (irq_data *data = &desc->irq_data; data; data = data->parent_data) {
		irq_chip *chip = data->chip;
		if (chip && chip->irq_set_vcpu_affinity) {
			ret = chip->irq_set_vcpu_affinity(data, vcpu_info);
			break;
		}
	}
	irq_put_desc_unlock(desc, flags);
	return ret;
}

// Handler threads.

irqreturn_t irq_nested_primary_handler(int irq, void *cookie)
{
	WARN(1, "Primary handler called for nested irq %d\n", irq);
	return IRQ_UNHANDLED;
}

irqreturn_t irq_forced_secondary_handler(int irq, void *cookie)
{
	WARN(1, "Secondary action handler called for irq %d\n", irq);
	return IRQ_UNHANDLED;
}

void wake_threads_waitq(irq_desc *desc)
{
	if (atomic_dec_and_test(&desc->active_threads))
		__wake_up(&desc->wait_for_threads, TS_NORMAL, 0, nullptr);
}

void irq_finalize_oneshot(irq_desc *desc, irq_action *action)
{
	// Set when the line was requested and stable while it has actions.
	if (!(core_state_unlocked(desc) & IRQS_ONESHOT_LINE) || action->handler == irq_forced_secondary_handler)
		return;
again:
	chip_bus_lock(desc);
	raw_spin_lock_irq(&desc->lock);
	// The hard handler may still run on another processor; its wake-up of
	// this thread must be seen before the mask bit is dropped.
	if (unlikely(irqd_irq_inprogress(&desc->irq_data))) {
		raw_spin_unlock_irq(&desc->lock);
		chip_bus_sync_unlock(desc);
		cpu_relax();
		goto again;
	}
	if (!test_bit(IRQTHR_RUN, &action->thread_bits)) {
		desc->oneshot_pending &= ~action->oneshot_bit;
		if (!desc->oneshot_pending && !irqd_irq_disabled(&desc->irq_data) &&
		    irqd_irq_masked(&desc->irq_data))
			unmask_threaded_irq(desc);
	}
	raw_spin_unlock_irq(&desc->lock);
	chip_bus_sync_unlock(desc);
}

static irqreturn_t irq_thread_fn(irq_desc *desc, irq_action *action)
{
	irqreturn_t ret = action->thread_handler(action->irq, action->cookie);

	if (ret == IRQ_CLAIMED)
		atomic_inc(&desc->thread_handled_count);
	irq_finalize_oneshot(desc, action);
	return ret;
}

static irqreturn_t irq_forced_thread_fn(irq_desc *desc, irq_action *action)
{
	local_bh_disable();
	local_irq_disable();
	irqreturn_t ret = irq_thread_fn(desc, action);
	local_irq_enable();
	local_bh_enable();
	return ret;
}

// Moves the thread to the line's effective affinity when that changed.
static void irq_thread_check_affinity(irq_desc *desc, irq_action *action)
{
	if (!test_and_clear_bit(IRQTHR_AFFINITY, &action->thread_bits))
		return;
	__set_current_state(TS_RUNNING);

	cpumask mask = {};
	raw_spin_lock_irq(&desc->lock);
	cpumask_copy(&mask, &desc->irq_common_data.effective_affinity);
	raw_spin_unlock_irq(&desc->lock);
	if (!cpumask_empty(&mask))
		set_cpus_allowed_ptr(get_current(), &mask);
}

static int irq_wait_for_interrupt(irq_desc *desc, irq_action *action)
{
	for (;;) {
		set_current_state(TS_INTERRUPTIBLE);
		irq_thread_check_affinity(desc, action);
		if (kthread_should_stop()) {
			// One last run for an interrupt that arrived before the stop.
			if (test_and_clear_bit(IRQTHR_RUN, &action->thread_bits)) {
				__set_current_state(TS_RUNNING);
				return 0;
			}
			__set_current_state(TS_RUNNING);
			return -1;
		}
		if (test_and_clear_bit(IRQTHR_RUN, &action->thread_bits)) {
			__set_current_state(TS_RUNNING);
			return 0;
		}
		schedule();
	}
}

namespace {

// The exit hook of a handler thread: task work queued on the thread itself.
struct irq_thread_exit_hook {
	callback_head head;
	irq_action *action;
};

void irq_thread_dtor(callback_head *head)
{
	task_struct *tsk = get_current();
	irq_action *action = container_of(head, &irq_thread_exit_hook::head)->action;

	if (WARN_ON_ONCE(!(tsk->flags & TASK_EXITING)))
		return;
	pr_err("exiting task \"%s\" (%d) is an active IRQ thread (irq %d)\n", tsk->comm, task_pid_nr(tsk),
	       action->irq);

	irq_desc *desc = irq_to_desc(action->irq);
	if (test_and_clear_bit(IRQTHR_RUN, &action->thread_bits))
		wake_threads_waitq(desc);
	irq_finalize_oneshot(desc, action);
}

}

static void wake_up_waiters(irq_desc *desc)
{
	__wake_up(&desc->wait_for_threads, TS_NORMAL, 0, nullptr);
}

int irq_thread(void *data)
{
	irq_action *action = static_cast<irq_action *>(data);
	irq_desc *desc = irq_to_desc(action->irq);

	set_bit(IRQTHR_READY, &action->thread_bits);
	wake_up_waiters(desc);

	sched_set_fifo(get_current());

	irqreturn_t (*handler_fn)(irq_desc *, irq_action *) =
		force_irqthreads() && test_bit(IRQTHR_FORCED, &action->thread_bits) ? irq_forced_thread_fn
										      : irq_thread_fn;

	irq_thread_exit_hook hook = {};
	hook.head.func = irq_thread_dtor;
	hook.action = action;
	task_work_add(get_current(), &hook.head, TWA_NONE);

	while (!irq_wait_for_interrupt(desc, action)) {
		irqreturn_t action_ret = handler_fn(desc, action);

		if (action_ret == IRQ_WAKE_THREAD) {
			irq_action *secondary = action->secondary;
			if (WARN_ON_ONCE(!secondary)) {
				// Nothing to wake: the step still ends below.
			} else {
				raw_spin_lock_irq(&desc->lock);
				__irq_wake_thread(desc, secondary);
				raw_spin_unlock_irq(&desc->lock);
			}
		}
		wake_threads_waitq(desc);
	}

	task_work_cancel_func(get_current(), irq_thread_dtor);
	return 0;
}

int setup_irq_thread(irq_action *action, unsigned int irq, bool secondary)
{
	task_struct *t = secondary ? kthread_create_on_node(irq_thread, action, -1, "irq/%d-s-%s", irq, action->name)
				   : kthread_create_on_node(irq_thread, action, -1, "irq/%d-%s", irq, action->name);
	if (IS_ERR(t))
		return PTR_ERR(t);

	// The action keeps its thread's record until it stops the thread.
	action->thread = t;
	get_task_struct(t);
	set_bit(IRQTHR_AFFINITY, &action->thread_bits);
	return 0;
}

static void wake_up_and_wait_for_irq_thread_ready(irq_desc *desc, irq_action *action)
{
	if (!action || !action->thread)
		return;
	wake_up_process(action->thread);
	for (;;) {
		DEFINE_WAIT(wait);

		add_wait_queue(&desc->wait_for_threads, &wait);
		set_current_state(TS_UNINTERRUPTIBLE);
		if (test_bit(IRQTHR_READY, &action->thread_bits)) {
			__set_current_state(TS_RUNNING);
			remove_wait_queue(&desc->wait_for_threads, &wait);
			return;
		}
		schedule();
		remove_wait_queue(&desc->wait_for_threads, &wait);
	}
}

static int irq_setup_forced_threading(irq_action *action)
{
	if (!force_irqthreads())
		return 0;
	if (action->flags & (IRQR_NO_THREAD | IRQR_PERCPU | IRQR_ONESHOT))
		return 0;
	if (action->handler == irq_default_primary_handler)
		return 0;

	action->flags |= IRQR_ONESHOT;
	if (action->handler && action->thread_handler) {
		irq_action *sec = static_cast<irq_action *>(kzalloc(sizeof(*sec), GFP_KERNEL));
		if (!sec)
			return -ENOMEM;
		sec->handler = irq_forced_secondary_handler;
		sec->thread_handler = action->thread_handler;
		sec->cookie = action->cookie;
		sec->irq = action->irq;
		sec->name = action->name;
		action->secondary = sec;
	}
	set_bit(IRQTHR_FORCED, &action->thread_bits);
	action->thread_handler = action->handler;
	action->handler = irq_default_primary_handler;
	return 0;
}

static void irq_stop_thread(irq_action *action)
{
	if (!action || !action->thread)
		return;
	task_struct *t = action->thread;
	action->thread = nullptr;
	kthread_stop_put(t);
}

// Installation.

static int irq_request_resources(irq_desc *desc)
{
	irq_chip *c = desc->irq_data.chip;

	return c->irq_request_resources ? c->irq_request_resources(&desc->irq_data) : 0;
}

static void irq_release_resources(irq_desc *desc)
{
	irq_chip *c = desc->irq_data.chip;

	if (c->irq_release_resources)
		c->irq_release_resources(&desc->irq_data);
}

static int __setup_irq(unsigned int irq, irq_desc *desc, irq_action *new_action)
{
	if (desc->irq_data.chip == &no_irq_chip)
		return -ENOSYS;
	if (!try_module_get(desc->owner))
		return -ENODEV;

	int ret;
	bool shared;
	u32 thread_mask = 0;
	unsigned long flags;
	irq_action *old, **old_ptr;

	new_action->irq = irq;
	if (!(new_action->flags & IRQR_TRIGGER_MASK))
		new_action->flags |= irqd_get_trigger_type(&desc->irq_data);

	if (desc->settings & IRQ_NESTED) {
		if (!new_action->thread_handler) {
			ret = -EINVAL;
			goto out_mput;
		}
		new_action->handler = irq_nested_primary_handler;
	} else {
		if (!(desc->settings & IRQ_NOTHREAD)) {
			ret = irq_setup_forced_threading(new_action);
			if (ret)
				goto out_mput;
		}
		if (new_action->thread_handler) {
			ret = setup_irq_thread(new_action, irq, false);
			if (ret)
				goto out_mput;
			if (new_action->secondary) {
				ret = setup_irq_thread(new_action->secondary, irq, true);
				if (ret)
					goto out_thread;
			}
		}
	}

	if (desc->irq_data.chip->flags & CHIPF_ONESHOT_SAFE)
		new_action->flags &= ~IRQR_ONESHOT;

	mutex_lock(&desc->request_mutex);
	chip_bus_lock(desc);

	if (!desc->action) {
		ret = irq_request_resources(desc);
		if (ret) {
			pr_err("Failed to request resources for %s (irq %d) on irqchip %s\n", new_action->name, irq,
			       desc->irq_data.chip->name);
			goto out_bus_unlock;
		}
	}

	raw_spin_lock_irqsave(&desc->lock, flags);
	old_ptr = &desc->action;
	old = *old_ptr;
	if (old) {
		u32 oldtype;

		if (irqd_trigger_type_was_set(&desc->irq_data)) {
			oldtype = irqd_get_trigger_type(&desc->irq_data);
		} else {
			oldtype = new_action->flags & IRQR_TRIGGER_MASK;
			irqd_set_trigger_type(&desc->irq_data, oldtype);
		}

		if ((new_action->flags & IRQR_COND_ONESHOT) && (old->flags & IRQR_ONESHOT))
			new_action->flags |= IRQR_ONESHOT;
		if (!((old->flags & new_action->flags) & IRQR_SHARED) ||
		    (oldtype != (new_action->flags & IRQR_TRIGGER_MASK)) ||
		    ((old->flags ^ new_action->flags) & IRQR_ONESHOT) ||
		    ((old->flags ^ new_action->flags) & IRQR_PERCPU))
			goto mismatch;

		do {
			thread_mask |= old->oneshot_bit;
			old_ptr = &old->next;
			old = *old_ptr;
		} while (old);
		shared = true;
	} else {
		shared = false;
	}

	if (new_action->flags & IRQR_ONESHOT) {
		if (thread_mask == ~0u) {
			ret = -EBUSY;
			goto out_unlock;
		}
		new_action->oneshot_bit = 1u << __builtin_ctz(~thread_mask);
	} else if (new_action->handler == irq_default_primary_handler &&
		   !(desc->irq_data.chip->flags & CHIPF_ONESHOT_SAFE)) {
		// Without oneshot a level line would fire again as soon as the
		// primary handler returns, before the thread ran.
		pr_err("Threaded irq requested with handler=NULL and !ONESHOT for %s (irq %d)\n", new_action->name,
		       irq);
		ret = -EINVAL;
		goto out_unlock;
	}

	if (!shared) {
		if (new_action->flags & IRQR_TRIGGER_MASK) {
			ret = __irq_set_trigger(desc, new_action->flags & IRQR_TRIGGER_MASK);
			if (ret)
				goto out_unlock;
		}
		ret = irq_activate(desc);
		if (ret)
			goto out_unlock;

		desc->core_state &= ~(IRQS_AUTODETECT | IRQS_SPURIOUS_OFF | IRQS_ONESHOT_LINE | IRQS_WAITING);
		irqd_clear(&desc->irq_data, IRQST_INPROGRESS);

		if (new_action->flags & IRQR_PERCPU) {
			irqd_set(&desc->irq_data, IRQST_PER_CPU);
			desc->settings |= IRQ_PER_CPU;
			if (new_action->flags & IRQR_NO_DEBUG)
				desc->settings |= IRQ_NODEBUG;
		}
		if (noirqdebug)
			desc->settings |= IRQ_NODEBUG;
		if (new_action->flags & IRQR_ONESHOT)
			desc->core_state |= IRQS_ONESHOT_LINE;
		if (new_action->flags & IRQR_NOBALANCING) {
			desc->settings |= IRQ_NOBALANCE;
			irqd_set(&desc->irq_data, IRQST_NOBALANCE);
		}

		if (!(new_action->flags & IRQR_NO_AUTOEN) && !(desc->settings & IRQ_NOAUTOEN)) {
			irq_startup(desc, true, false);
		} else {
			WARN_ON_ONCE(new_action->flags & IRQR_SHARED);
			desc->depth = 1;
		}
	} else if (new_action->flags & IRQR_TRIGGER_MASK) {
		unsigned int nmsk = new_action->flags & IRQR_TRIGGER_MASK;
		unsigned int omsk = irqd_get_trigger_type(&desc->irq_data);

		if (nmsk != omsk)
			pr_warn("irq %d uses trigger mode %u; requested %u\n", irq, omsk, nmsk);
	}

	*old_ptr = new_action;
	desc->count = 0;
	desc->unhandled = 0;

	// A new sharer gives a line the spurious detector switched off another chance.
	if (shared && (desc->core_state & IRQS_SPURIOUS_OFF)) {
		desc->core_state &= ~IRQS_SPURIOUS_OFF;
		__enable_irq(desc);
	}

	raw_spin_unlock_irqrestore(&desc->lock, flags);
	chip_bus_sync_unlock(desc);
	mutex_unlock(&desc->request_mutex);

	wake_up_and_wait_for_irq_thread_ready(desc, new_action);
	wake_up_and_wait_for_irq_thread_ready(desc, new_action->secondary);
	return 0;

mismatch:
	if (!(new_action->flags & IRQR_PROBE_SHARED))
		pr_err("Flags mismatch irq %d. %08x (%s) vs. %08x (%s)\n", irq, new_action->flags, new_action->name,
		       old->flags, old->name);
	ret = -EBUSY;
out_unlock:
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	if (!desc->action)
		irq_release_resources(desc);
out_bus_unlock:
	chip_bus_sync_unlock(desc);
	mutex_unlock(&desc->request_mutex);
out_thread:
	irq_stop_thread(new_action);
	irq_stop_thread(new_action->secondary);
out_mput:
	module_put(desc->owner);
	return ret;
}

int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn, unsigned long irqflags,
			 const char *devname, void *cookie)
{
	if (irq == IRQ_NOTCONNECTED)
		return -ENOTCONN;

	if (((irqflags & IRQR_SHARED) && !cookie) ||
	    ((irqflags & IRQR_SHARED) && (irqflags & IRQR_NO_AUTOEN)) ||
	    (!(irqflags & IRQR_SHARED) && (irqflags & IRQR_COND_SUSPEND)) ||
	    ((irqflags & IRQR_NO_SUSPEND) && (irqflags & IRQR_COND_SUSPEND)))
		return -EINVAL;

	irq_desc *desc = irq_to_desc(irq);
	if (!desc || (desc->settings & IRQ_NOREQUEST))
		return -EINVAL;
	if (WARN_ON(irq_settings_is_percpu_devid(desc)))
		return -EINVAL;

	if (!handler) {
		if (!thread_fn)
			return -EINVAL;
		handler = irq_default_primary_handler;
	}

	irq_action *action = static_cast<irq_action *>(kzalloc(sizeof(*action), GFP_KERNEL));
	if (!action)
		return -ENOMEM;
	action->handler = handler;
	action->thread_handler = thread_fn;
	action->flags = irqflags;
	action->name = devname;
	action->cookie = cookie;

	int ret = irq_chip_pm_get(&desc->irq_data);
	if (ret < 0) {
		kfree(action);
		return ret;
	}

	ret = __setup_irq(irq, desc, action);
	if (ret) {
		irq_chip_pm_put(&desc->irq_data);
		kfree(action->secondary);
		kfree(action);
	}
	return ret;
}

int request_any_context_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name,
			    void *cookie)
{
	if (irq == IRQ_NOTCONNECTED)
		return -ENOTCONN;
	irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return -EINVAL;

	if (desc->settings & IRQ_NESTED) {
		int ret = request_threaded_irq(irq, nullptr, handler, flags, name, cookie);
		return ret ? ret : 1;
	}
	return request_threaded_irq(irq, handler, nullptr, flags, name, cookie);
}

int setup_percpu_irq(unsigned int irq, irq_action *act)
{
	irq_desc *desc = irq_to_desc(irq);

	if (!desc || !irq_settings_is_percpu_devid(desc))
		return -EINVAL;
	int ret = irq_chip_pm_get(&desc->irq_data);
	if (ret < 0)
		return ret;
	ret = __setup_irq(irq, desc, act);
	if (ret)
		irq_chip_pm_put(&desc->irq_data);
	return ret;
}

int __request_percpu_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *devname,
			 void *percpu_cookie)
{
	if (!percpu_cookie)
		return -EINVAL;
	irq_desc *desc = irq_to_desc(irq);
	if (!desc || (desc->settings & IRQ_NOREQUEST) || !irq_settings_is_percpu_devid(desc))
		return -EINVAL;
	if (flags && flags != (IRQR_TIMER | IRQR_NO_SUSPEND | IRQR_NO_THREAD))
		return -EINVAL;

	irq_action *action = static_cast<irq_action *>(kzalloc(sizeof(*action), GFP_KERNEL));
	if (!action)
		return -ENOMEM;
	action->handler = handler;
	action->flags = flags | IRQR_PERCPU | IRQR_NO_SUSPEND;
	action->name = devname;
	action->cpu_cookie = percpu_cookie;

	int ret = irq_chip_pm_get(&desc->irq_data);
	if (ret < 0) {
		kfree(action);
		return ret;
	}
	ret = __setup_irq(irq, desc, action);
	if (ret) {
		irq_chip_pm_put(&desc->irq_data);
		kfree(action);
	}
	return ret;
}

// Removal.

static bool in_irq_or_softirq_context()
{
	return preempt_count() & (SOFTIRQ_MASK | HARDIRQ_MASK | NMI_MASK);
}

static irq_action *__free_irq(irq_desc *desc, void *cookie)
{
	unsigned int irq = desc->irq_data.irq;
	unsigned long flags;

	WARN(in_irq_or_softirq_context(), "Trying to free IRQ %d from IRQ context!\n", irq);

	mutex_lock(&desc->request_mutex);
	chip_bus_lock(desc);
	raw_spin_lock_irqsave(&desc->lock, flags);

	irq_action **action_ptr = &desc->action;
	irq_action *action;
	for (;;) {
		action = *action_ptr;
		if (!action) {
			WARN(1, "Trying to free already-free IRQ %d\n", irq);
			raw_spin_unlock_irqrestore(&desc->lock, flags);
			chip_bus_sync_unlock(desc);
			mutex_unlock(&desc->request_mutex);
			return nullptr;
		}
		if (action->cookie == cookie)
			break;
		action_ptr = &action->next;
	}

	*action_ptr = action->next;

	if (!desc->action) {
		desc->settings &= ~IRQ_UNLAZY_DISABLE;
		irq_shutdown(desc);
	}
	if (WARN_ON_ONCE(desc->affinity_hint))
		desc->affinity_hint = nullptr;

	raw_spin_unlock_irqrestore(&desc->lock, flags);
	chip_bus_sync_unlock(desc);

	// A flow handler on another processor may still use the action.
	__synchronize_irq(desc);

	irq_stop_thread(action);
	irq_stop_thread(action->secondary);

	if (!desc->action) {
		chip_bus_lock(desc);
		raw_spin_lock_irqsave(&desc->lock, flags);
		irq_domain_deactivate_irq(&desc->irq_data);
		raw_spin_unlock_irqrestore(&desc->lock, flags);
		irq_release_resources(desc);
		chip_bus_sync_unlock(desc);
	}

	mutex_unlock(&desc->request_mutex);
	irq_chip_pm_put(&desc->irq_data);
	module_put(desc->owner);
	kfree(action->secondary);
	return action;
}

const void *free_irq(unsigned int irq, void *cookie)
{
	irq_desc *desc = irq_to_desc(irq);

	if (!desc || WARN_ON(irq_settings_is_percpu_devid(desc)))
		return nullptr;

	if (WARN_ON(desc->affinity_notifier))
		desc->affinity_notifier = nullptr;

	irq_action *action = __free_irq(desc, cookie);
	if (!action)
		return nullptr;
	const char *devname = action->name;
	kfree(action);
	return devname;
}

static irq_action *__free_percpu_irq(unsigned int irq, void *percpu_cookie)
{
	irq_desc *desc = irq_to_desc(irq);
	unsigned long flags;

	WARN(in_irq_or_softirq_context(), "Trying to free IRQ %d from IRQ context!\n", irq);

	raw_spin_lock_irqsave(&desc->lock, flags);
	irq_action *action = desc->action;
	if (!action || action->cpu_cookie != percpu_cookie) {
		WARN(1, "Trying to free already-free IRQ %d\n", irq);
		goto bad;
	}
	if (!cpumask_empty(desc->percpu_enabled)) {
		WARN(1, "percpu IRQ %d still enabled on CPU%d!\n", irq, cpumask_first(desc->percpu_enabled));
		goto bad;
	}
	desc->action = nullptr;
	raw_spin_unlock_irqrestore(&desc->lock, flags);

	irq_chip_pm_put(&desc->irq_data);
	module_put(desc->owner);
	return action;
bad:
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return nullptr;
}

void free_percpu_irq(unsigned int irq, void *percpu_cookie)
{
	irq_desc *desc = irq_to_desc(irq);

	if (!desc || !irq_settings_is_percpu_devid(desc))
		return;
	chip_bus_lock(desc);
	kfree(__free_percpu_irq(irq, percpu_cookie));
	chip_bus_sync_unlock(desc);
}
