// Interrupt auto-probing: start every free line, let the device raise its
// interrupt, and see which line fired.
#include <vorna/async.h>
#include <vorna/delay.h>
#include <vorna/interrupt.h>
#include <vorna/mutex.h>

#include "internals.h"

// One probe at a time: taken by probe_irq_on, released by the ending call.
static DEFINE_MUTEX(probing_active);

// A line the probe may start: free, and not excluded by its owner.
static bool irq_can_probe(irq_desc *desc)
{
	return !desc->action && !(desc->settings & IRQ_NOPROBE);
}

// The probing mutex stays held into the ending call.
__no_lock_analysis unsigned long probe_irq_on()
{
	unsigned long mask = 0;
	unsigned int limit = irq_get_nr_irqs();

	async_synchronize_full();
	mutex_lock(&probing_active);

	// Start every candidate once, so that interrupts that were long pending
	// fire now rather than during the probe.
	for (unsigned int i = limit; i-- > 0;) {
		irq_desc *desc = irq_to_desc(i);
		if (!desc)
			continue;
		raw_spin_lock_irq(&desc->lock);
		if (irq_can_probe(desc)) {
			irq_chip *chip = irq_desc_get_chip(desc);
			if (chip && chip->irq_set_type)
				chip->irq_set_type(&desc->irq_data, IRQ_TYPE_PROBE);
			irq_activate_and_startup(desc, false);
		}
		raw_spin_unlock_irq(&desc->lock);
	}
	msleep(20);

	for (unsigned int i = limit; i-- > 0;) {
		irq_desc *desc = irq_to_desc(i);
		if (!desc)
			continue;
		raw_spin_lock_irq(&desc->lock);
		if (irq_can_probe(desc)) {
			desc->core_state |= IRQS_AUTODETECT | IRQS_WAITING;
			if (irq_activate_and_startup(desc, false))
				desc->core_state |= IRQS_PENDING;
		}
		raw_spin_unlock_irq(&desc->lock);
	}
	// Lines that fire on their own now are no use to the caller.
	msleep(100);

	for (unsigned int i = 0; i < limit; i++) {
		irq_desc *desc = irq_to_desc(i);
		if (!desc)
			continue;
		raw_spin_lock_irq(&desc->lock);
		if (desc->core_state & IRQS_AUTODETECT) {
			if (!(desc->core_state & IRQS_WAITING)) {
				desc->core_state &= ~IRQS_AUTODETECT;
				irq_shutdown_and_deactivate(desc);
			} else if (i < 32) {
				mask |= 1ul << i;
			}
		}
		raw_spin_unlock_irq(&desc->lock);
	}
	return mask;
}

// Ends the probe: shuts every probed line down and reports those that fired
// through fired(line).
template <typename F>
__no_lock_analysis static void probe_irq_end(F fired)
{
	unsigned int limit = irq_get_nr_irqs();

	for (unsigned int i = 0; i < limit; i++) {
		irq_desc *desc = irq_to_desc(i);
		if (!desc)
			continue;
		raw_spin_lock_irq(&desc->lock);
		if (desc->core_state & IRQS_AUTODETECT) {
			if (!(desc->core_state & IRQS_WAITING))
				fired(i);
			desc->core_state &= ~IRQS_AUTODETECT;
			irq_shutdown_and_deactivate(desc);
		}
		raw_spin_unlock_irq(&desc->lock);
	}
	mutex_unlock(&probing_active);
}

unsigned int probe_irq_mask(unsigned long val)
{
	unsigned int mask = 0;

	probe_irq_end([&](unsigned int i) {
		if (i < 16)
			mask |= 1u << i;
	});
	return mask & static_cast<unsigned int>(val);
}

int probe_irq_off(unsigned long val)
{
	int irq_found = 0, nr_of_irqs = 0;

	(void)val;
	probe_irq_end([&](unsigned int i) {
		if (!nr_of_irqs)
			irq_found = static_cast<int>(i);
		nr_of_irqs++;
	});
	if (nr_of_irqs > 1)
		irq_found = -irq_found;
	return irq_found;
}
