// Clock-event devices: the registry, nanosecond/tick conversion, state changes
// and programming of the next expiry. Every new device is offered to the tick
// layer, which decides whether it drives a processor's tick.
#include <vorna/clockchips.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/module.h>
#include <vorna/mutex.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/smp.h>
#include <vorna/spinlock.h>
#include <vorna/tick.h>
#include <vorna/timekeeping.h>
#include <vorna/clocksource.h>

namespace {

LIST_HEAD(clockevent_registry);
LIST_HEAD(clockevent_spares);
DEFINE_RAW_SPINLOCK(clockevent_registry_lock);
DEFINE_MUTEX(clockevent_registry_mutex);

constexpr int CLOCKEVENT_FORCE_TRIES = 10;

u64 cev_delta2ns(unsigned long latch, clockevent_device *evt, bool ismax)
{
	u64 clc = static_cast<u64>(latch) << evt->shift;
	u64 rnd;

	if (WARN_ON_ONCE(!evt->mult))
		evt->mult = 1;
	rnd = static_cast<u64>(evt->mult) - 1;

	// A latch whose shifted value lost bits saturates.
	if ((clc >> evt->shift) != static_cast<u64>(latch))
		clc = ~0ULL;

	// Round up for the minimum so the device never fires early; the maximum
	// only when mult <= 1 << shift, where rounding cannot pass the latch.
	if ((~0ULL - clc > rnd) && (!ismax || evt->mult <= (1ULL << evt->shift)))
		clc += rnd;

	clc /= evt->mult;
	return clc > 1000 ? clc : 1000;
}

int __clockevents_switch_state(clockevent_device *dev, clock_event_state state)
{
	if (dev->features & CLOCK_EVT_FEAT_DUMMY)
		return 0;

	switch (state) {
	case CLOCK_EVT_STATE_DETACHED:
	case CLOCK_EVT_STATE_SHUTDOWN:
		return dev->set_state_shutdown ? dev->set_state_shutdown(dev) : 0;
	case CLOCK_EVT_STATE_PERIODIC:
		if (!(dev->features & CLOCK_EVT_FEAT_PERIODIC))
			return -ENOSYS;
		return dev->set_state_periodic ? dev->set_state_periodic(dev) : 0;
	case CLOCK_EVT_STATE_ONESHOT:
		if (!(dev->features & CLOCK_EVT_FEAT_ONESHOT))
			return -ENOSYS;
		return dev->set_state_oneshot ? dev->set_state_oneshot(dev) : 0;
	case CLOCK_EVT_STATE_ONESHOT_STOPPED:
		if (WARN_ONCE(!clockevent_state_oneshot(dev), "Current state: %d\n", dev->state))
			return -EINVAL;
		return dev->set_state_oneshot_stopped ? dev->set_state_oneshot_stopped(dev) : -ENOSYS;
	default:
		return -ENOSYS;
	}
}

// Programs the smallest delta, growing it up to ten times, for an expiry that
// must happen even though it is already due.
int clockevents_program_min_delta(clockevent_device *dev)
{
	for (int i = 1; i <= CLOCKEVENT_FORCE_TRIES; i++) {
		s64 delta = static_cast<s64>(dev->min_delta_ns) * i;

		dev->next_event = ktime_get() + delta;
		if (clockevent_state_shutdown(dev))
			return 0;
		dev->retries++;
		unsigned long clc = static_cast<unsigned long>((static_cast<u64>(delta) * dev->mult) >> dev->shift);
		if (dev->set_next_event(clc, dev) == 0)
			return 0;
	}
	return -ETIME;
}

void clockevents_config(clockevent_device *dev, u32 freq)
{
	u64 sec;

	if (!(dev->features & CLOCK_EVT_FEAT_ONESHOT))
		return;

	// The factors need to hold for the longest programmable delta.
	sec = dev->max_delta_ticks;
	sec /= freq;
	if (!sec)
		sec = 1;

	clocks_calc_mult_shift(&dev->mult, &dev->shift, NSEC_PER_SEC, freq, static_cast<u32>(sec));
	dev->min_delta_ns = cev_delta2ns(dev->min_delta_ticks, dev, false);
	dev->max_delta_ns = cev_delta2ns(dev->max_delta_ticks, dev, true);
}

// Takes the device off the registry, or hands this processor's tick to the best
// detached device that can replace it.
int __clockevents_try_unbind(clockevent_device *ced, int cpu)
{
	if (clockevent_state_detached(ced)) {
		list_del_init(&ced->list);
		return 0;
	}
	return ced == tick_get_device(cpu)->event_device ? -EAGAIN : -EBUSY;
}

int clockevents_replace(clockevent_device *ced)
{
	clockevent_device *newdev = nullptr;

	for (clockevent_device *dev : list_entries<&clockevent_device::list>(&clockevent_registry)) {
		if (dev == ced || !clockevent_state_detached(dev))
			continue;
		if (!tick_check_replacement(newdev, dev))
			continue;
		if (!try_module_get(dev->owner))
			continue;
		if (newdev)
			module_put(newdev->owner);
		newdev = dev;
	}
	if (newdev) {
		tick_install_replacement(newdev);
		list_del_init(&ced->list);
	}
	return newdev ? 0 : -EBUSY;
}

struct unbind_request {
	clockevent_device *dev;
	int res;
};

void __clockevents_unbind(void *arg)
{
	auto *cu = static_cast<unbind_request *>(arg);
	unsigned long flags;
	int res;

	raw_spin_lock_irqsave(&clockevent_registry_lock, flags);
	res = __clockevents_try_unbind(cu->dev, smp_processor_id());
	if (res == -EAGAIN)
		res = clockevents_replace(cu->dev);
	cu->res = res;
	raw_spin_unlock_irqrestore(&clockevent_registry_lock, flags);
}

// Registry lock held: offer the released devices to the tick layer again.
void clockevents_notify_released()
{
	while (!list_empty(&clockevent_spares)) {
		auto *dev = list_entry(clockevent_spares.next, clockevent_device, list);
		list_move(&dev->list, &clockevent_registry);
		tick_check_new_device(dev);
	}
}

}

u64 clockevent_delta2ns(unsigned long latch, clockevent_device *evt)
{
	return cev_delta2ns(latch, evt, false);
}

void clockevents_switch_state(clockevent_device *dev, clock_event_state state)
{
	if (dev->state == state)
		return;
	if (__clockevents_switch_state(dev, state))
		return;
	dev->state = state;

	// A oneshot device must convert nanoseconds to something.
	if (clockevent_state_oneshot(dev) && WARN_ON_ONCE(!dev->mult))
		dev->mult = 1;
}

void clockevents_shutdown(clockevent_device *dev)
{
	clockevents_switch_state(dev, CLOCK_EVT_STATE_SHUTDOWN);
	dev->next_event = KTIME_MAX;
}

int clockevents_tick_resume(clockevent_device *dev)
{
	return dev->tick_resume ? dev->tick_resume(dev) : 0;
}

int clockevents_program_event(clockevent_device *dev, ktime_t expires, bool force)
{
	if (WARN_ON_ONCE(expires < 0))
		return -ETIME;

	dev->next_event = expires;
	if (clockevent_state_shutdown(dev))
		return 0;

	WARN_ONCE(!clockevent_state_oneshot(dev), "Current state: %d\n", dev->state);

	if (dev->features & CLOCK_EVT_FEAT_KTIME)
		return dev->set_next_ktime(expires, dev);

	s64 delta = expires - ktime_get();
	if (delta <= 0)
		return force ? clockevents_program_min_delta(dev) : -ETIME;

	if (delta > static_cast<s64>(dev->max_delta_ns))
		delta = static_cast<s64>(dev->max_delta_ns);
	if (delta < static_cast<s64>(dev->min_delta_ns))
		delta = static_cast<s64>(dev->min_delta_ns);

	unsigned long clc = static_cast<unsigned long>((static_cast<u64>(delta) * dev->mult) >> dev->shift);
	int rc = dev->set_next_event(clc, dev);
	return rc && force ? clockevents_program_min_delta(dev) : rc;
}

void clockevents_register_device(clockevent_device *dev)
{
	unsigned long flags;

	dev->state = CLOCK_EVT_STATE_DETACHED;

	if (!dev->cpumask) {
		WARN_ON(num_possible_cpus() > 1);
		dev->cpumask = cpumask_of(smp_processor_id());
	}
	if (dev->cpumask == cpu_all_mask) {
		WARN(1, "%s cpumask == cpu_all_mask, using cpu_possible_mask instead\n", dev->name);
		dev->cpumask = cpu_possible_mask;
	}

	raw_spin_lock_irqsave(&clockevent_registry_lock, flags);
	list_add(&dev->list, &clockevent_registry);
	tick_check_new_device(dev);
	clockevents_notify_released();
	raw_spin_unlock_irqrestore(&clockevent_registry_lock, flags);
}

void clockevents_config_and_register(clockevent_device *dev, u32 freq, unsigned long min_delta,
				     unsigned long max_delta)
{
	dev->min_delta_ticks = static_cast<u32>(min_delta);
	dev->max_delta_ticks = static_cast<u32>(max_delta);
	clockevents_config(dev, freq);
	clockevents_register_device(dev);
}

int clockevents_update_freq(clockevent_device *dev, u32 freq)
{
	unsigned long flags;
	int ret = 0;

	local_irq_save(flags);
	clockevents_config(dev, freq);
	if (clockevent_state_oneshot(dev))
		ret = clockevents_program_event(dev, dev->next_event, false);
	else if (clockevent_state_periodic(dev))
		ret = __clockevents_switch_state(dev, CLOCK_EVT_STATE_PERIODIC);
	local_irq_restore(flags);
	return ret;
}

void clockevents_exchange_device(clockevent_device *old, clockevent_device *new_dev)
{
	// The caller holds the registry lock.
	if (old) {
		clockevents_switch_state(old, CLOCK_EVT_STATE_DETACHED);
		list_move(&old->list, &clockevent_spares);
	}
	if (new_dev) {
		WARN_ON(!clockevent_state_detached(new_dev));
		clockevents_shutdown(new_dev);
	}
	if (old)
		module_put(old->owner);
}

void clockevents_handle_noop(clockevent_device *) {}

int clockevents_unbind_device(clockevent_device *dev, int cpu)
{
	unbind_request cu = {dev, -ENODEV};
	int ret;

	mutex_lock(&clockevent_registry_mutex);
	ret = smp_call_function_single(cpu, __clockevents_unbind, &cu, 1);
	mutex_unlock(&clockevent_registry_mutex);
	return ret ? ret : cu.res;
}

void clockevents_suspend()
{
	for (clockevent_device *dev : list_entries_reverse<&clockevent_device::list>(&clockevent_registry)) {
		if (dev->suspend && !clockevent_state_detached(dev))
			dev->suspend(dev);
	}
}

void clockevents_resume()
{
	for (clockevent_device *dev : list_entries<&clockevent_device::list>(&clockevent_registry))
		if (dev->resume && !clockevent_state_detached(dev))
			dev->resume(dev);
}
