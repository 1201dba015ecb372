// The tick: one clock-event device per processor produces it; the duty
// processor also advances jiffies and wall time on its ticks.
#pragma once

#include <vorna/hrtimer.h>
#include <vorna/seqlock.h>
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
// Bit 0 set once any processor runs tickless.
extern unsigned int nohz_active;

// Switches this processor's tick device to oneshot mode with handler; 0, or
// -EINVAL when it has none or it cannot do oneshot.
int tick_switch_to_oneshot(void (*handler)(clockevent_device *));
// Asks every processor's next tick to reconsider oneshot mode (clock source change).
void tick_clock_notify();

// tick_state::flags
constexpr u32 TS_FLAG_INIDLE = 0x01;		// between idle enter and exit
constexpr u32 TS_FLAG_STOPPED = 0x02;		// the tick is stopped
constexpr u32 TS_FLAG_IDLE_ACTIVE = 0x04;	// a sleep-time interval is measured
constexpr u32 TS_FLAG_DO_TIMER_LAST = 0x08;	// held the jiffies duty when it stopped
constexpr u32 TS_FLAG_NOHZ = 0x10;		// tickless mode active
constexpr u32 TS_FLAG_HIGHRES = 0x20;		// high-resolution mode

// Each processor's oneshot tick: the timer that emulates it, the stopped-tick
// state of tickless idle and the idle sleep-time measurement.
struct tick_state {
	u32 flags;
	u32 stall_ticks;		// consecutive ticks that saw jiffies unchanged
	u32 tick_jiffies;		// jiffies at the last tick
	hrtimer sched_timer;
	ktime_t last_tick;		// timer expiry when the tick stopped
	ktime_t stopped_expiry;		// programmed while stopped; 0 for none
	u32 idle_jiffies;
	ktime_t idle_waketime;
	u32 got_idle_tick;
	seqcount_t idle_sleeptime_seq;	// guards the four sleep-time fields
	ktime_t idle_entrytime;
	u32 last_jiffies;
	u64 computed_base;		// non-zero: a computed next event waits
	u64 computed_expiry;		// 0: keep ticking
	u64 next_timer;
	ktime_t idle_expires;
	u32 idle_calls;
	u32 idle_sleeps;
	ktime_t idle_exittime;
	ktime_t idle_sleeptime;
	ktime_t iowait_sleeptime;
	u32 unused;
	u32 recheck_mode;		// bit 0: reconsider oneshot mode at the next tick
};

tick_state *tick_get_tick_sched(int cpu);
// The time of the last jiffies advance, with the jiffies value read with it.
ktime_t get_jiffies_update(unsigned long *basej);
// Accumulated idle (I/O-wait) sleep time in microseconds, all ones while no
// processor is tickless; the present time goes to *last_update_time when given.
u64 get_cpu_idle_time_us(int cpu, u64 *last_update_time);
u64 get_cpu_iowait_time_us(int cpu, u64 *last_update_time);
// Catches jiffies up to now (tick stopped in idle, stalled duty).
void tick_do_update_jiffies64(ktime_t now);
// The next event for a stopped tick, or 0 to keep ticking; stores it in the state.
ktime_t tick_nohz_next_event(tick_state *ts, int cpu);
hrtimer_restart tick_nohz_handler(hrtimer *timer);
void tick_nohz_lowres_handler(clockevent_device *dev);
// Set by "nohz=": whether idle processors may stop their tick.
extern bool nohz_enabled;
// Set by "skew_tick": spread the processors' ticks over half a period.
extern int tick_skew;
// The time of the last jiffies advance by the tickless code; 0 until the first
// scheduler timer is set up. Written under jiffies_lock in jiffies_seq.
extern ktime_t jiffies_advanced_at;
