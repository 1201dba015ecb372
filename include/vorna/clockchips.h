// Clock-event devices: programmable timer interrupt sources that drive the tick.
#pragma once

#include <vorna/list.h>
#include <vorna/time64.h>
#include <vorna/types.h>

struct cpumask;
struct module;

// Device states; the numbers are what the timer list shows as "mode".
enum clock_event_state : u32 {
	CLOCK_EVT_STATE_DETACHED = 0,
	CLOCK_EVT_STATE_SHUTDOWN = 1,
	CLOCK_EVT_STATE_PERIODIC = 2,
	CLOCK_EVT_STATE_ONESHOT = 3,
	CLOCK_EVT_STATE_ONESHOT_STOPPED = 4,
};

constexpr u32 CLOCK_EVT_FEAT_PERIODIC = 0x01;
constexpr u32 CLOCK_EVT_FEAT_ONESHOT = 0x02;
constexpr u32 CLOCK_EVT_FEAT_KTIME = 0x04;
constexpr u32 CLOCK_EVT_FEAT_C3STOP = 0x08;	// stops in deep idle states
constexpr u32 CLOCK_EVT_FEAT_DUMMY = 0x10;
constexpr u32 CLOCK_EVT_FEAT_PERCPU = 0x40;

struct clockevent_device {
	void (*event_handler)(clockevent_device *dev);
	int (*set_next_event)(unsigned long evt, clockevent_device *dev);
	int (*set_next_ktime)(ktime_t expires, clockevent_device *dev);
	ktime_t next_event;
	u64 max_delta_ns;
	u64 min_delta_ns;
	u32 mult;
	u32 shift;
	clock_event_state state;
	u32 features;
	u32 retries;
	int (*set_state_periodic)(clockevent_device *dev);
	int (*set_state_oneshot)(clockevent_device *dev);
	int (*set_state_oneshot_stopped)(clockevent_device *dev);
	int (*set_state_shutdown)(clockevent_device *dev);
	int (*tick_resume)(clockevent_device *dev);
	void (*suspend)(clockevent_device *dev);
	void (*resume)(clockevent_device *dev);
	u32 min_delta_ticks;
	u32 max_delta_ticks;
	const char *name;
	int rating;
	int irq;
	const ::cpumask *cpumask;
	list_head list;
	module *owner;
};

static inline bool clockevent_state_detached(const clockevent_device *dev)
{
	return dev->state == CLOCK_EVT_STATE_DETACHED;
}
static inline bool clockevent_state_shutdown(const clockevent_device *dev)
{
	return dev->state == CLOCK_EVT_STATE_SHUTDOWN;
}
static inline bool clockevent_state_periodic(const clockevent_device *dev)
{
	return dev->state == CLOCK_EVT_STATE_PERIODIC;
}
static inline bool clockevent_state_oneshot(const clockevent_device *dev)
{
	return dev->state == CLOCK_EVT_STATE_ONESHOT;
}
static inline bool clockevent_state_oneshot_stopped(const clockevent_device *dev)
{
	return dev->state == CLOCK_EVT_STATE_ONESHOT_STOPPED;
}

void clockevents_register_device(clockevent_device *dev);
void clockevents_config_and_register(clockevent_device *dev, u32 freq, unsigned long min_delta,
				     unsigned long max_delta);
u64 clockevent_delta2ns(unsigned long latch, clockevent_device *dev);
int clockevents_update_freq(clockevent_device *dev, u32 freq);
void clockevents_switch_state(clockevent_device *dev, clock_event_state state);
void clockevents_shutdown(clockevent_device *dev);
int clockevents_tick_resume(clockevent_device *dev);
int clockevents_program_event(clockevent_device *dev, ktime_t expires, bool force);
void clockevents_exchange_device(clockevent_device *old, clockevent_device *new_dev);
void clockevents_handle_noop(clockevent_device *dev);
int clockevents_unbind_device(clockevent_device *dev, int cpu);
void clockevents_suspend();
void clockevents_resume();
