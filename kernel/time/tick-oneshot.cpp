// Oneshot tick devices: switching a device to oneshot mode and re-arming it.
#include <vorna/clockchips.h>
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
