// Oneshot tick devices: switching a device to oneshot mode and re-arming it.
#include <vorna/clockchips.h>
#include <vorna/errno.h>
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
