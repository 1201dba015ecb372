// The i8253 programmable interval timer: channel 0 as clock-event device and
// as a clock source.
#pragma once

#include <vorna/types.h>

struct clockevent_device;
struct clocksource;
struct raw_spinlock_t;

constexpr u32 PIT_TICK_RATE = 1193182;
// The periodic reload: the input clock over the tick rate, rounded.
constexpr u32 PIT_LATCH = (PIT_TICK_RATE + 50) / 100;

// Serialises every access sequence to the PIT ports.
extern raw_spinlock_t i8253_lock;

void clockevent_i8253_init(bool oneshot);
int clocksource_i8253_init();
void clockevent_i8253_disable();
// Channel 0 as clock-event device and as clock source ("pit" both).
extern clockevent_device pit_clockevent;
extern clocksource pit_counter_source;
// The count and jiffies of the previous clock-source read, which keep it
// from running backwards within a tick.
extern s32 pit_prev_count;
extern u32 pit_prev_jiffies;
// The clock-source read: jiffies in latch units plus the counted-down part.
u64 i8253_read(clocksource *cs);
