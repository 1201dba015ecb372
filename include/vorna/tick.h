// The tick: one clock-event device per processor produces it; the duty
// processor also advances jiffies and wall time on its ticks.
#pragma once

#include <vorna/time64.h>
#include <vorna/types.h>

struct clockevent_device;
struct cpumask;

enum tick_device_mode : u32 {
	TICKDEV_MODE_PERIODIC = 0,
	TICKDEV_MODE_ONESHOT = 1,
};

struct tick_dev {
	clockevent_device *event_device;
	tick_device_mode mode;
};

// One tick period, in nanoseconds.
constexpr s64 TICK_PERIOD_NS = 10000000;

constexpr int TICK_DO_TIMER_NONE = -1;
constexpr int TICK_DO_TIMER_BOOT = -2;

// The processor that advances jiffies, and when its next tick period is due.
extern int tick_duty_cpu;
extern ktime_t tick_next_due;

void tick_init();

tick_dev *tick_get_device(int cpu);
void tick_check_new_device(clockevent_device *newdev);
void tick_install_replacement(clockevent_device *newdev);
bool tick_check_replacement(clockevent_device *curdev, clockevent_device *newdev);
void tick_setup_periodic(clockevent_device *dev, int broadcast);
void tick_handle_periodic(clockevent_device *dev);
int tick_is_oneshot_available();
int tick_broadcast_oneshot_control(int state);
void tick_suspend();
void tick_resume();
void tick_resume_local();

// Whether this processor's tick device runs in oneshot mode.
bool tick_oneshot_mode_active();
// Asks the next tick to consider switching to oneshot mode.
int tick_oneshot_notify();
// Switches a tick device to oneshot mode and programs its next expiry.
void tick_setup_oneshot(clockevent_device *newdev, void (*handler)(clockevent_device *), ktime_t nextevt);
void tick_resume_oneshot();

// Interrupt entry and exit hooks of the tickless idle code.
void tick_irq_enter();
void tick_nohz_irq_exit();
// Whether this processor's tick is stopped.
bool tick_nohz_tick_stopped();
// The idle loop's hooks: enter and leave tickless idle, stop or keep the tick
// before a sleep, restart it for polling, and whether the tick ended the last sleep.
void tick_nohz_idle_enter();
void tick_nohz_idle_exit();
void tick_nohz_idle_stop_tick();
void tick_nohz_idle_retain_tick();
void tick_nohz_idle_restart_tick();
bool tick_nohz_idle_got_tick();

// Programs this processor's tick device for expires (the largest value stops
// it); 0 or -ETIME when the time has already passed.
int tick_program_event(ktime_t expires, int force);
// Switches this processor's tick device to oneshot mode with the
// high-resolution expiry interrupt as its handler; 0 or a negative error.
int tick_init_highres();
// Called on every tick while high-resolution mode is off: 1 when the processor
// may switch to it now (allow_nohz: switch to tickless low-resolution mode
// instead, when enabled).
int tick_check_oneshot_change(int allow_nohz);
// Starts the timer that emulates the tick in oneshot mode.
void tick_setup_sched_timer(bool hrtimer);
// A clock source became valid for high resolution: every processor's tick
// reconsiders oneshot mode.
void tick_clock_notify();
// The monotonic time of the last jiffies update, and through basej the jiffies
// value it produced, read consistently.
ktime_t get_jiffies_update(unsigned long *basej);
// Bit 0 set once any processor runs tickless.
extern unsigned int nohz_active;

// Accumulated idle (I/O-wait) sleep time in microseconds, all ones while no
// processor is tickless; the present time goes to *last_update_time when given.
u64 get_cpu_idle_time_us(int cpu, u64 *last_update_time);
u64 get_cpu_iowait_time_us(int cpu, u64 *last_update_time);
