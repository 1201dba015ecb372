// High-resolution timers: per-processor clock slots (monotonic, real time,
// boot time and TAI, each for hard- and soft-interrupt expiry) holding timers
// ordered by their hard expiry. Until a processor switches to high-resolution
// mode its queues are run once per tick; after the switch its tick device is
// programmed for the earliest expiry.
#pragma once

#include <vorna/cache.h>
#include <vorna/seqlock.h>
#include <vorna/spinlock.h>
#include <vorna/time64.h>
#include <vorna/timerqueue.h>
#include <vorna/types.h>

// POSIX clock ids of the timer clocks (host tests may have them from the C library).
#ifndef CLOCK_REALTIME
constexpr int CLOCK_REALTIME = 0;
constexpr int CLOCK_MONOTONIC = 1;
constexpr int CLOCK_BOOTTIME = 7;
constexpr int CLOCK_TAI = 11;
#endif

enum hrtimer_restart { HRTIMER_NORESTART = 0, HRTIMER_RESTART = 1 };

// Mode bits.
constexpr unsigned int HRTIMER_MODE_ABS = 0x0;
constexpr unsigned int HRTIMER_MODE_REL = 0x1;
constexpr unsigned int HRTIMER_MODE_PINNED = 0x2;
constexpr unsigned int HRTIMER_MODE_SOFT = 0x4;
constexpr unsigned int HRTIMER_MODE_HARD = 0x8;

constexpr u8 HRTIMER_STATE_INACTIVE = 0;
constexpr u8 HRTIMER_STATE_ENQUEUED = 1;

constexpr unsigned int HRTIMER_MAX_CLOCKS = 8;
constexpr unsigned int HRTIMER_HARD_MASK = 0x0f;
constexpr unsigned int HRTIMER_SOFT_MASK = 0xf0;
constexpr unsigned int HRTIMER_WALL_MASK = 0xaa;

struct hrtimer_clock;
struct hrtimer_cpu_state;

// A timer that expires at a nanosecond time of one clock.
struct hrtimer {
	timerqueue_node node;	// node.expires: the hard expiry
	ktime_t soft_expires;	// earliest time the callback may run
	hrtimer_restart (*callback)(hrtimer *timer);
	hrtimer_clock *clock;
	u8 state;		// bit 0: enqueued
	u8 is_relative;
	u8 is_soft;
	u8 is_hard;
};

struct task_struct;

// A timer that wakes a task; the callback clears task, so a null task after
// the sleep means the time ran out.
struct hrtimer_sleeper {
	hrtimer timer;
	task_struct *task;
};

// One clock slot of one processor.
struct hrtimer_clock {
	hrtimer_cpu_state *cpu_state;
	unsigned int index;
	int clock_id;
	seqcount_t seq;		// odd while running changes
	hrtimer *running;
	timer_queue active;
	ktime_t offset;		// this clock minus the monotonic clock
};

// Flag bits of hrtimer_cpu_state::flags.
constexpr u32 HRTIMER_HRES_ACTIVE = 0x80000000;
constexpr u32 HRTIMER_IN_EXPIRY_IRQ = 0x40000000;
constexpr u32 HRTIMER_HANG_SEEN = 0x20000000;
constexpr u32 HRTIMER_SOFT_RAISED = 0x10000000;
constexpr u32 HRTIMER_ONLINE = 0x08000000;

struct hrtimer_cpu_state {
	raw_spinlock_t lock;
	unsigned int cpu;
	unsigned int active_mask;
	unsigned int clock_set_seen;
	u32 flags;
	unsigned int nr_events;
	u16 nr_retries;
	u16 nr_hangs;
	unsigned int max_hang_time;
	ktime_t expires_next;
	hrtimer *first_timer;
	ktime_t soft_expires_next;
	hrtimer *soft_first_timer;
	hrtimer_clock clocks[HRTIMER_MAX_CLOCKS];
} __aligned(SMP_CACHE_BYTES);

// One tick at boot; the minimum interval of hrtimer_forward.
extern unsigned int hrtimer_resolution;

static inline ktime_t hrtimer_get_expires(const hrtimer *timer) { return timer->node.expires; }
static inline ktime_t hrtimer_get_softexpires(const hrtimer *timer) { return timer->soft_expires; }
static inline bool hrtimer_is_queued(const hrtimer *timer) { return timer->state & HRTIMER_STATE_ENQUEUED; }

// a + b, or KTIME_MAX when the sum overflows.
ktime_t ktime_add_safe(ktime_t a, ktime_t b);
s64 __ktime_divns(s64 value, s64 divisor);

void hrtimer_setup(hrtimer *timer, hrtimer_restart (*callback)(hrtimer *), int clock_id, unsigned int mode);
void hrtimer_setup_on_stack(hrtimer *timer, hrtimer_restart (*callback)(hrtimer *), int clock_id,
			    unsigned int mode);
// Set-up for the current task, callback hrtimer_wakeup.
void hrtimer_setup_sleeper_on_stack(hrtimer_sleeper *sl, int clock_id, unsigned int mode);
hrtimer_restart hrtimer_wakeup(hrtimer *timer);
// Re-arms a sleeper for the window already stored in it.
void hrtimer_sleeper_start_expires(hrtimer_sleeper *sl, unsigned int mode);
// (Re)arms the timer for the window [time, time + slack].
void hrtimer_start_range_ns(hrtimer *timer, ktime_t time, u64 slack, unsigned int mode);
static inline void hrtimer_start(hrtimer *timer, ktime_t time, unsigned int mode)
{
	hrtimer_start_range_ns(timer, time, 0, mode);
}
// 1 removed, 0 was not queued, -1 the callback runs now.
int hrtimer_try_to_cancel(hrtimer *timer);
// 1 removed, 0 was not queued; waits for a running callback.
int hrtimer_cancel(hrtimer *timer);
// Queued or running its callback.
bool hrtimer_active(const hrtimer *timer);
// Moves the expiry past now in steps of interval; returns the steps taken.
u64 hrtimer_forward(hrtimer *timer, ktime_t now, ktime_t interval);
ktime_t __hrtimer_get_remaining(const hrtimer *timer, bool adjust);
static inline ktime_t hrtimer_get_remaining(const hrtimer *timer) { return __hrtimer_get_remaining(timer, false); }
ktime_t hrtimer_cb_get_time(const hrtimer *timer);
ktime_t __hrtimer_cb_get_time(int clock_id);
// Earliest expiry (monotonic) of this processor in low-resolution mode.
ktime_t hrtimer_get_next_event();

// Inner steps, under the owning state's lock.
void __hrtimer_setup(hrtimer *timer, hrtimer_restart (*callback)(hrtimer *), int clock_id, unsigned int mode);
bool enqueue_hrtimer(hrtimer *timer, hrtimer_clock *clock);
void __remove_hrtimer(hrtimer *timer, hrtimer_clock *clock, u8 newstate, bool reprogram);
ktime_t __hrtimer_next_event_base(hrtimer_cpu_state *state, const hrtimer *exclude, unsigned int mask,
				  ktime_t limit);
ktime_t hrtimer_update_next_event(hrtimer_cpu_state *state);
void hrtimer_force_reprogram(hrtimer_cpu_state *state, bool skip_equal);
void hrtimer_reprogram(hrtimer *timer);
void __hrtimer_run_queues(hrtimer_cpu_state *state, ktime_t now, unsigned long flags, unsigned int mask);

// The expiry interrupt: the oneshot tick handler in high-resolution mode.
struct clockevent_device;
void hrtimer_interrupt(clockevent_device *dev);
// Runs this processor's due hard timers from the tick (low-resolution mode) and
// switches to high-resolution mode when the tick code permits.
void hrtimer_run_queues();
// The HRTIMER soft interrupt: runs the due soft timers.
void hrtimer_run_softirq();

int hrtimers_prepare_cpu(unsigned int cpu);
int hrtimers_cpu_starting(unsigned int cpu);
void hrtimers_init();
// Refreshes this processor's offsets and next event (interrupts off).
void retrigger_next_event(void *arg);
// Re-programs this processor's next expiry after its tick resumed.
void hrtimers_resume_local();

// False keeps every processor in low-resolution mode ("highres=").
extern bool hrtimer_hres_enabled;
int setup_hrtimer_hres(char *str);

// A clock of the mask was set.
void clock_was_set(unsigned int bases);
struct work_item;
void clock_was_set_work(work_item *work);
// The real-time clock was stepped: refresh the timer bases soon, from a context
// that may sleep.
void clock_was_set_delayed();

// Sleeping on a high-resolution timer. The caller has set the task state;
// 0 when the time ran out, -EINTR when woken otherwise (or with no expiry).
int schedule_hrtimeout_range_clock(ktime_t *expires, u64 delta, unsigned int mode, int clock_id);
int schedule_hrtimeout_range(ktime_t *expires, u64 delta, unsigned int mode);
int schedule_hrtimeout(ktime_t *expires, unsigned int mode);
// Sleeps in state for at least min and about at most max microseconds.
void usleep_range_state(unsigned int min, unsigned int max, unsigned int state);

// The nanosleep body: 0, -ERESTART_RESTARTBLOCK, -ERESTARTNOHAND or -EFAULT.
struct restart_record;
int do_nanosleep(hrtimer_sleeper *t, unsigned int mode);
long hrtimer_nanosleep(ktime_t rqtp, unsigned int mode, int clock_id);
long hrtimer_nanosleep_restart(restart_record *restart);
int nanosleep_copyout(restart_record *restart, timespec64 *ts);
