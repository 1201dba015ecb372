// Timers described by the device tree: each available node a timer driver
// matches is started once, at boot.
#include <arch/mips-gic-timer.h>
#include <vorna/errno.h>
#include <vorna/of.h>
#include <vorna/printk.h>
#include <vorna/timer_probe.h>

const of_device_id timer_match_table[] = {
	{"", "", "mti,gic-timer", reinterpret_cast<const void *>(gic_clocksource_of_init)},
	{},
};

void timer_probe()
{
	device_node *np;
	const of_device_id *match;
	unsigned int timers = 0;

	for_each_matching_node_and_match(np, timer_match_table, &match) {
		if (!of_device_is_available(np))
			continue;
		auto init_func = reinterpret_cast<of_timer_init_fn>(const_cast<void *>(match->data));
		int ret = init_func(np);
		if (ret) {
			// A driver waiting for another one is not a failure.
			if (ret != -EPROBE_DEFER)
				pr_err("Failed to initialize '%pOF': %d\n", np, ret);
			continue;
		}
		timers++;
	}
	if (!timers)
		pr_crit("%s: no matching timers found\n", "timer_probe");
}
