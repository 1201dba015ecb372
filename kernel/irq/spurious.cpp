// Spurious interrupts: counting unhandled interrupts per line, switching off a
// line nobody handles and polling it from then on, the search for the handler of
// a misrouted interrupt, and the report of bogus handler results.
#include <vorna/init.h>
#include <vorna/jiffies.h>
#include <vorna/kernel.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/timer.h>

#include "internals.h"

int noirqdebug;
int irqfixup;
atomic_t irq_poll_active;
int irq_poll_cpu;

constexpr unsigned long POLL_SPURIOUS_IRQ_INTERVAL = HZ / 10;
constexpr u32 SPURIOUS_DEFERRED = 0x80000000u;
constexpr u32 SPURIOUS_WINDOW = 100000;
constexpr u32 SPURIOUS_STUCK = 99900;

static void poll_spurious_irqs(timer_list *unused);
static timer_list poll_spurious_irq_timer = {
	.link = {},
	.expires = 0,
	.callback = poll_spurious_irqs,
	.flags = 0,
};

static int __init noirqdebug_setup(char *str)
{
	noirqdebug = 1;
	pr_info("IRQ lockup detection disabled\n");
	return 1;
}
__setup("noirqdebug", noirqdebug_setup);

static int __init irqfixup_setup(char *str)
{
	irqfixup = 1;
	pr_warn("Misrouted IRQ fixup support enabled.\n");
	pr_warn("This may impact system performance.\n");
	return 1;
}
__setup("irqfixup", irqfixup_setup);

static int __init irqpoll_setup(char *str)
{
	irqfixup = 2;
	pr_warn("Misrouted IRQ fixup and polling support enabled\n");
	pr_warn("This may significantly impact system performance\n");
	return 1;
}
__setup("irqpoll", irqpoll_setup);

bool try_one_irq(irq_desc *desc, bool force)
{
	bool ret = false;

	raw_spin_lock(&desc->lock);
	if (desc->settings & (IRQ_PER_CPU | IRQ_NESTED | IRQ_POLLED))
		goto out;
	if (irqd_irq_disabled(&desc->irq_data) && !force)
		goto out;
	{
		irq_action *action = desc->action;
		if (!action || !(action->flags & IRQR_SHARED) || (action->flags & IRQR_TIMER))
			goto out;
	}
	// Running elsewhere: that processor runs the actions once more.
	if (irqd_irq_inprogress(&desc->irq_data)) {
		desc->core_state |= IRQS_PENDING;
		goto out;
	}
	desc->core_state |= IRQS_POLLING;
	do {
		if (handle_irq_event(desc) == IRQ_CLAIMED)
			ret = true;
	} while ((desc->core_state & IRQS_PENDING) && desc->action);
	desc->core_state &= ~IRQS_POLLING;
out:
	raw_spin_unlock(&desc->lock);
	return ret;
}

static int misrouted_irq(unsigned int irq)
{
	int ok = 0;

	if (atomic_inc_return(&irq_poll_active) != 1)
		goto out;
	irq_poll_cpu = smp_processor_id();
	for (unsigned int i = 1; i < irq_get_nr_irqs(); i++) {
		irq_desc *desc = irq_to_desc(i);
		if (i == irq || !desc)
			continue;
		if (try_one_irq(desc, false))
			ok = 1;
	}
out:
	atomic_dec(&irq_poll_active);
	return ok;
}

static void poll_spurious_irqs(timer_list *unused)
{
	if (atomic_inc_return(&irq_poll_active) != 1)
		goto out;
	irq_poll_cpu = smp_processor_id();
	for (unsigned int i = 1; i < irq_get_nr_irqs(); i++) {
		irq_desc *desc = irq_to_desc(i);
		if (!desc || !(core_state_unlocked(desc) & IRQS_SPURIOUS_OFF))
			continue;
		unsigned long flags;
		local_irq_save(flags);
		try_one_irq(desc, true);
		local_irq_restore(flags);
	}
out:
	atomic_dec(&irq_poll_active);
	mod_timer(&poll_spurious_irq_timer, jiffies + POLL_SPURIOUS_IRQ_INTERVAL);
}

static bool bad_action_ret(irqreturn_t action_ret)
{
	return action_ret > (IRQ_CLAIMED | IRQ_WAKE_THREAD);
}

void __report_bad_irq(irq_desc *desc, irqreturn_t action_ret)
{
	unsigned int irq = desc->irq_data.irq;

	if (bad_action_ret(action_ret))
		pr_err("irq event %d: bogus return value %x\n", irq, action_ret);
	else
		pr_err("irq %d: nobody cared (try booting with the \"irqpoll\" option)\n", irq);
	dump_stack();
	pr_err("handlers:\n");

	unsigned long flags;
	raw_spin_lock_irqsave(&desc->lock, flags);
	for (irq_action *action = desc->action; action; action = action->next) {
		pr_err("[<%p>] %ps", reinterpret_cast<void *>(action->handler),
		       reinterpret_cast<void *>(action->handler));
		if (action->thread_handler)
			pr_cont(" threaded [<%p>] %ps", reinterpret_cast<void *>(action->thread_handler),
				reinterpret_cast<void *>(action->thread_handler));
		pr_cont("\n");
	}
	raw_spin_unlock_irqrestore(&desc->lock, flags);
}

static int bad_irq_report_budget = 100;

static bool try_misrouted_irq(unsigned int irq, irq_desc *desc, irqreturn_t action_ret)
{
	if (!irqfixup)
		return false;
	if (action_ret == IRQ_UNHANDLED)
		return true;
	if (irqfixup < 2)
		return false;
	if (!irq)
		return true;
	irq_action *action = READ_ONCE(desc->action);
	return action && (action->flags & IRQR_IRQPOLL);
}

void note_interrupt(irq_desc *desc, irqreturn_t action_ret)
{
	unsigned int irq = desc->irq_data.irq;

	// Only a poller sets polling, around handlers it runs itself: no one else
	// changes it while this processor has the line in progress.
	if ((core_state_unlocked(desc) & IRQS_POLLING) || (desc->settings & IRQ_POLLED))
		return;

	if (bad_action_ret(action_ret)) {
		if (bad_irq_report_budget > 0) {
			bad_irq_report_budget--;
			__report_bad_irq(desc, action_ret);
		}
		return;
	}

	// A primary handler that only woke its thread has not said whether the
	// device was the source: judge at the next interrupt by whether a thread
	// reported a handled one in between.
	if (action_ret & IRQ_WAKE_THREAD) {
		if (action_ret == IRQ_WAKE_THREAD) {
			if (!(desc->thread_handled_seen & SPURIOUS_DEFERRED)) {
				desc->thread_handled_seen |= SPURIOUS_DEFERRED;
				return;
			}
			u32 handled = static_cast<u32>(atomic_read(&desc->thread_handled_count)) | SPURIOUS_DEFERRED;
			if (handled != desc->thread_handled_seen) {
				action_ret = IRQ_CLAIMED;
				desc->thread_handled_seen = handled;
			} else {
				action_ret = IRQ_UNHANDLED;
			}
		} else {
			desc->thread_handled_seen &= ~SPURIOUS_DEFERRED;
		}
	}

	if (unlikely(action_ret == IRQ_UNHANDLED)) {
		if (time_after(jiffies, desc->last_unhandled + HZ / 10))
			desc->unhandled = 1;
		else
			desc->unhandled++;
		desc->last_unhandled = jiffies;
	}

	if (unlikely(try_misrouted_irq(irq, desc, action_ret))) {
		int ok = misrouted_irq(irq);
		if (action_ret == IRQ_UNHANDLED)
			desc->unhandled -= ok;
	}

	if (likely(!desc->unhandled))
		return;

	desc->count++;
	if (likely(desc->count < SPURIOUS_WINDOW))
		return;

	desc->count = 0;
	if (unlikely(desc->unhandled > SPURIOUS_STUCK)) {
		__report_bad_irq(desc, action_ret);
		pr_emerg("Disabling IRQ #%d\n", irq);
		{
			// The counters above are this processor's while the line is in
			// progress; the line's state is not: disable_irq() elsewhere
			// changes the same fields under the lock.
			spin_lock_irqsave_guard guard(&desc->lock);
			desc->core_state |= IRQS_SPURIOUS_OFF;
			desc->depth++;
			irq_disable(desc);
		}
		mod_timer(&poll_spurious_irq_timer, jiffies + POLL_SPURIOUS_IRQ_INTERVAL);
	}
	desc->unhandled = 0;
}
