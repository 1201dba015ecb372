// Oneshot tick devices: switching a device to oneshot mode and re-arming it.
#include <vorna/clockchips.h>
#include <vorna/errno.h>
#include <vorna/hrtimer.h>
#include <vorna/printk.h>
#include <arch/irqflags.h>
#include <vorna/timekeeping.h>
#include <vorna/smp.h>
#include <vorna/tick.h>

void tick_setup_oneshot(clockevent_device *newdev, void (*handler)(clockevent_device *), ktime_t next_event)
{
	newdev->event_handler = handler;
	clockevents_switch_state(newdev, CLOCK_EVT_STATE_ONESHOT);
	clockevents_program_event(newdev, next_event, true);
}

void tick_resume_oneshot()
{
	clockevent_device *dev = tick_get_device(smp_processor_id())->event_device;

	clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT);
	clockevents_program_event(dev, ktime_get(), true);
}

bool tick_oneshot_mode_active()
{
	unsigned long flags;
	bool ret;

	local_irq_save(flags);
	ret = tick_get_device(smp_processor_id())->mode == TICKDEV_MODE_ONESHOT;
	local_irq_restore(flags);
	return ret;
}

int tick_program_event(ktime_t expires, int force)
{
	clockevent_device *dev = tick_get_device(smp_processor_id())->event_device;

	if (expires == KTIME_MAX) {
		// Nothing to wait for: stop the device instead of programming a time
		// that never comes.
		clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT_STOPPED);
		dev->next_event = KTIME_MAX;
		return 0;
	}
	if (clockevent_state_oneshot_stopped(dev))
		clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT);
	return clockevents_program_event(dev, expires, force);
}

int tick_switch_to_oneshot(void (*handler)(clockevent_device *))
{
	tick_dev *td = tick_get_device(smp_processor_id());
	clockevent_device *dev = td->event_device;

	if (!dev || !(dev->features & CLOCK_EVT_FEAT_ONESHOT) || (dev->features & CLOCK_EVT_FEAT_DUMMY)) {
		pr_info("Clockevents: could not switch to one-shot mode:");
		if (!dev)
			pr_cont(" no tick device\n");
		else if (dev->features & CLOCK_EVT_FEAT_DUMMY)
			pr_cont(" %s is not functional.\n", dev->name);
		else
			pr_cont(" %s does not support one-shot mode.\n", dev->name);
		return -EINVAL;
	}
	td->mode = TICKDEV_MODE_ONESHOT;
	dev->event_handler = handler;
	clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT);
	return 0;
}

int tick_init_highres()
{
	return tick_switch_to_oneshot(hrtimer_interrupt);
}
