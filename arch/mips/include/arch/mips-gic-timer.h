// The GIC timer: the GIC's shared counter as clock source and scheduler clock,
// and each VP's compare register as that processor's clock-event device.
#pragma once

#include <vorna/types.h>

struct clockevent_device;
struct clocksource;
struct device_node;
struct notifier_entry;

// Counter rate in Hz, the mapped per-processor compare interrupt, the
// counter's width, and whether the clock source was reported unstable.
extern u32 gic_timer_rate_hz;
extern u32 gic_timer_virq;
extern u32 gic_counter_bits;
extern bool gic_unstable_seen;
extern clocksource gic_counter_source;
extern notifier_entry gic_rate_notifier;

// Start-up from the "mti,gic-timer" node: 0 or a negative error.
int gic_clocksource_of_init(device_node *node);
// Hot-plug steps, run on the processor concerned.
int gic_starting_cpu(unsigned int cpu);
int gic_dying_cpu(unsigned int cpu);
int gic_next_event(unsigned long delta, clockevent_device *evt);
unsigned int gic_compare_interrupt(int irq, void *dev_id);
int gic_clk_notifier(notifier_entry *nb, unsigned long action, void *data);
void gic_update_frequency(void *data);
// The 64-bit shared counter.
u64 gic_read_count();
u64 gic_hpt_read(clocksource *cs);
u64 gic_read_count_2x32();
