// The periodic tick: each processor's tick device, its replacement by better
// devices, and the 100 Hz handler that advances jiffies and wall time.
#include <vorna/clockchips.h>
#include <vorna/clocksource.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/hrtimer.h>
#include <vorna/interrupt.h>
#include <vorna/jiffies.h>
#include <vorna/module.h>
#include <vorna/percpu.h>
#include <vorna/seqlock.h>
#include <vorna/smp.h>
#include <vorna/spinlock.h>
#include <vorna/tick.h>
#include <vorna/timekeeping.h>
#include <vorna/timer.h>

namespace {

DEFINE_PER_CPU(tick_dev, tick_cpu_device);

void tick_periodic(int cpu)
{
	if (READ_ONCE(tick_duty_cpu) == cpu) {
		raw_spin_lock(&jiffies_lock);
		write_seqcount_begin(&jiffies_seq);
		tick_next_due += TICK_PERIOD_NS;
		do_timer(1);
		write_seqcount_end(&jiffies_seq);
		raw_spin_unlock(&jiffies_lock);
		update_wall_time();
	}
	update_process_times(0);
}

ktime_t read_tick_next_due()
{
	return read_seqcount_stable(&jiffies_seq, [] { return tick_next_due; });
}

void tick_setup_device(tick_dev *td, clockevent_device *newdev, int cpu, const cpumask *mask)
{
	void (*handler)(clockevent_device *) = nullptr;
	ktime_t next_event = 0;

	if (!td->event_device) {
		// The first processor with a tick device keeps time.
		if (tick_duty_cpu == TICK_DO_TIMER_BOOT) {
			WRITE_ONCE(tick_duty_cpu, cpu);
			tick_next_due = ktime_get();
		}
		td->mode = TICKDEV_MODE_PERIODIC;
	} else {
		handler = td->event_device->event_handler;
		next_event = td->event_device->next_event;
		td->event_device->event_handler = clockevents_handle_noop;
	}

	td->event_device = newdev;

	if (!cpumask_equal(newdev->cpumask, mask))
		irq_set_affinity(static_cast<unsigned int>(newdev->irq), mask);

	if (td->mode == TICKDEV_MODE_PERIODIC)
		tick_setup_periodic(newdev, 0);
	else
		tick_setup_oneshot(newdev, handler, next_event);
}

}

int tick_duty_cpu = TICK_DO_TIMER_BOOT;
ktime_t tick_next_due;

void tick_init()
{
	// Nothing to set up: without a broadcast device there is no shared state.
}

tick_dev *tick_get_device(int cpu)
{
	return &per_cpu(tick_cpu_device, cpu);
}

int tick_is_oneshot_available()
{
	clockevent_device *dev = this_cpu_ptr(&tick_cpu_device)->event_device;

	return dev && (dev->features & CLOCK_EVT_FEAT_ONESHOT) ? 1 : 0;
}

int tick_broadcast_oneshot_control(int)
{
	clockevent_device *dev = this_cpu_ptr(&tick_cpu_device)->event_device;

	// No broadcast device stands in for a tick device that stops in deep idle.
	if (!dev || !(dev->features & CLOCK_EVT_FEAT_C3STOP))
		return 0;
	return -EBUSY;
}

void tick_setup_periodic(clockevent_device *dev, int)
{
	dev->event_handler = tick_handle_periodic;
	if (dev->features & CLOCK_EVT_FEAT_DUMMY)
		return;
	if (dev->features & CLOCK_EVT_FEAT_PERIODIC) {
		clockevents_switch_state(dev, CLOCK_EVT_STATE_PERIODIC);
		return;
	}

	// Emulated with oneshot expiries on the tick grid.
	ktime_t next = read_tick_next_due();
	clockevents_switch_state(dev, CLOCK_EVT_STATE_ONESHOT);
	while (clockevents_program_event(dev, next, false))
		next += TICK_PERIOD_NS;
}

void tick_handle_periodic(clockevent_device *dev)
{
	int cpu = smp_processor_id();
	ktime_t next = dev->next_event;

	tick_periodic(cpu);

	// The handler changed during the tick (oneshot mode), or the device
	// repeats by itself.
	if (dev->event_handler != tick_handle_periodic || !clockevent_state_oneshot(dev))
		return;

	for (;;) {
		// Relative to the previous expiry, not to now, so ticks keep their grid.
		next += TICK_PERIOD_NS;
		if (!clockevents_program_event(dev, next, false))
			return;
		// A missed tick is accounted, unless jiffies drive the clock itself.
		if (timekeeping_valid_for_hres())
			tick_periodic(cpu);
	}
}

bool tick_check_replacement(clockevent_device *curdev, clockevent_device *newdev)
{
	int cpu = smp_processor_id();

	if (!cpumask_test_cpu(static_cast<unsigned int>(cpu), newdev->cpumask))
		return false;
	if (!cpumask_equal(newdev->cpumask, cpumask_of(cpu))) {
		// A shared device must be steerable here, and never displaces a
		// processor-local one.
		if (newdev->irq >= 0 && !irq_can_set_affinity(static_cast<unsigned int>(newdev->irq)))
			return false;
		if (curdev && cpumask_equal(curdev->cpumask, cpumask_of(cpu)))
			return false;
	}
	if (!(newdev->features & CLOCK_EVT_FEAT_ONESHOT)) {
		if (curdev && (curdev->features & CLOCK_EVT_FEAT_ONESHOT))
			return false;
		if (tick_oneshot_mode_active())
			return false;
	}
	return !curdev || newdev->rating > curdev->rating || !cpumask_equal(curdev->cpumask, newdev->cpumask);
}

void tick_check_new_device(clockevent_device *newdev)
{
	int cpu = smp_processor_id();
	tick_dev *td = &per_cpu(tick_cpu_device, cpu);
	clockevent_device *curdev = td->event_device;

	if (!tick_check_replacement(curdev, newdev))
		return;
	if (!try_module_get(newdev->owner))
		return;

	clockevents_exchange_device(curdev, newdev);
	tick_setup_device(td, newdev, cpu, cpumask_of(cpu));
	if (newdev->features & CLOCK_EVT_FEAT_ONESHOT)
		tick_oneshot_notify();
}

void tick_install_replacement(clockevent_device *newdev)
{
	int cpu = smp_processor_id();
	tick_dev *td = &per_cpu(tick_cpu_device, cpu);

	clockevents_exchange_device(td->event_device, newdev);
	tick_setup_device(td, newdev, cpu, cpumask_of(cpu));
	if (newdev->features & CLOCK_EVT_FEAT_ONESHOT)
		tick_oneshot_notify();
}

void tick_suspend()
{
	clockevent_device *dev = this_cpu_ptr(&tick_cpu_device)->event_device;

	if (dev)
		clockevents_shutdown(dev);
}

void tick_resume_local()
{
	tick_dev *td = this_cpu_ptr(&tick_cpu_device);
	clockevent_device *dev = td->event_device;

	if (!dev)
		return;
	clockevents_tick_resume(dev);
	if (td->mode == TICKDEV_MODE_PERIODIC)
		tick_setup_periodic(dev, 0);
	else
		tick_resume_oneshot();
	hrtimers_resume_local();
}

void tick_resume()
{
	tick_resume_local();
}
