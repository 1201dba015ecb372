// The timer wheel: low-resolution timers whose expiry is a jiffies value.
#pragma once

#include <vorna/bitmap.h>
#include <vorna/list.h>
#include <vorna/spinlock.h>
#include <vorna/time64.h>
#include <vorna/types.h>

struct lock_class_key;

struct timer_list {
	hlist_node link;	// pending exactly while link.pprev is set
	unsigned long expires;
	void (*callback)(timer_list *timer);	// null once shut down
	u32 flags;
};

// Layout of timer_list::flags.
constexpr u32 TMR_CPU = 0x0003ffff;
constexpr u32 TMR_MIGRATING = 0x00040000;
constexpr u32 TMR_BASEMASK = TMR_CPU | TMR_MIGRATING;
constexpr u32 TMR_DEFERRABLE = 0x00080000;
constexpr u32 TMR_PINNED = 0x00100000;
constexpr u32 TMR_IRQSAFE = 0x00200000;
constexpr u32 TMR_INIT_FLAGS = TMR_DEFERRABLE | TMR_PINNED | TMR_IRQSAFE;
constexpr u32 TMR_ARRAYSHIFT = 22;
constexpr u32 TMR_INDEX = 0xffc00000;

// Wheel geometry for the 100 Hz tick: 8 levels of 64 buckets, each level 8
// times coarser than the one below.
constexpr unsigned int LVL_CLK_SHIFT = 3;
constexpr unsigned int LVL_BITS = 6;
constexpr unsigned int LVL_SIZE = 1u << LVL_BITS;
constexpr unsigned int LVL_DEPTH = 8;
constexpr unsigned int WHEEL_SIZE = LVL_SIZE * LVL_DEPTH;

constexpr unsigned int LVL_SHIFT(unsigned int n) { return n * LVL_CLK_SHIFT; }
constexpr u32 LVL_GRAN(unsigned int n) { return 1u << LVL_SHIFT(n); }
constexpr u32 LVL_START(unsigned int n) { return (LVL_SIZE - 1) << ((n - 1) * LVL_CLK_SHIFT); }

// Beyond this distance a timer is queued at the wheel's capacity instead.
constexpr u32 WHEEL_TIMEOUT_CUTOFF = LVL_START(LVL_DEPTH);	// 0x7e00000
constexpr u32 WHEEL_TIMEOUT_MAX = WHEEL_TIMEOUT_CUTOFF - LVL_GRAN(LVL_DEPTH - 1);	// 0x7c00000
// first_expiry of a base with no timers, relative to base_clock.
constexpr u32 NEXT_TIMER_MAX_DELTA = (1u << 30) - 1;

enum { BASE_LOCAL = 0, BASE_GLOBAL = 1, BASE_DEF = 2, NR_BASES = 3 };

struct timer_base {
	spinlock_t lock;
	timer_list *running;	// whose callback runs now
	u32 base_clock;		// the next jiffy whose buckets are not yet processed
	u32 first_expiry;
	unsigned int cpu;
	bool needs_recalc;
	bool idle;
	bool has_timers;
	DECLARE_BITMAP(bucket_bitmap, WHEEL_SIZE);
	hash_list_head buckets[WHEEL_SIZE];
};

void timer_init_key(timer_list *timer, void (*callback)(timer_list *), unsigned int flags,
		    const char *name, lock_class_key *key);

static inline bool timer_pending(const timer_list *timer)
{
	return timer->link.pprev != nullptr;
}

int mod_timer(timer_list *timer, unsigned long expires);
int mod_timer_pending(timer_list *timer, unsigned long expires);
int timer_reduce(timer_list *timer, unsigned long expires);
void add_timer(timer_list *timer);
void add_timer_local(timer_list *timer);
void add_timer_global(timer_list *timer);
void add_timer_on(timer_list *timer, int cpu);
int timer_delete(timer_list *timer);
int timer_delete_sync_try(timer_list *timer);
int timer_delete_sync(timer_list *timer);
int timer_shutdown(timer_list *timer);
int timer_shutdown_sync(timer_list *timer);

unsigned long round_jiffies(unsigned long j);
unsigned long round_jiffies_relative(unsigned long j);
unsigned long __round_jiffies_relative(unsigned long j, int cpu);
unsigned long round_jiffies_up(unsigned long j);
unsigned long round_jiffies_up_relative(unsigned long j);
unsigned long __round_jiffies_up_relative(unsigned long j, int cpu);

void timers_init();
// Registers the "timer_migration" setting; 0.
int timer_sysctl_init();
// The TIMER soft interrupt: runs this processor's due buckets at the present jiffies.
void run_timer_softirq();
// Raises the timer soft interrupt when a base of this processor is due.
void run_local_timers();
// Every processor's per-tick work; user_tick says whether the tick hit user mode.
void update_process_times(int user_tick);

// Inner steps, shared by arming and expiry.
timer_base *get_timer_cpu_base(u32 tflags, unsigned int cpu);
unsigned int calc_wheel_index(unsigned long expires, unsigned long clk, unsigned long *bucket_expiry);
void timer_recalc_next_expiry(timer_base *base);

// The next events the next-event search found, as monotonic nanoseconds;
// KTIME_MAX for none. local: what this processor must handle itself; global:
// the first timer of its global base, which another processor may expire.
struct next_events {
	ktime_t local;
	ktime_t global;
};

// Set once tickless operation is first used: enqueueing on an idle base wakes
// its processor, and the soft interrupt does the hierarchy's remote work.
extern bool nohz_timers_on;
// "timer_migration" is set and tickless mode is active: unpinned timers may be
// placed on other processors.
extern bool migration_on;

// The next wheel (or, in low-resolution mode, high-resolution) event in
// nanoseconds, for tickless code on a processor that is not going idle. basej
// is a jiffies value and basem the monotonic time of it.
ktime_t get_next_timer_interrupt(unsigned long basej, ktime_t basem);
// The same on idle entry; *idle says on entry whether the tick is already
// stopped and on return whether the local base went idle.
ktime_t timer_base_try_to_set_idle(unsigned long basej, ktime_t basem, bool *idle);
// Idle exit and tick restart.
void timer_clear_idle();
bool timer_base_is_idle();
// For the migration hierarchy: another processor's local and global bases.
void timer_lock_remote_bases(unsigned int cpu);
void timer_unlock_remote_bases(unsigned int cpu);
unsigned long fetch_next_timer_interrupt_remote(unsigned long basej, ktime_t basem,
					       next_events *tevt, unsigned int cpu);
// Runs another processor's global base here.
void timer_expire_remote(unsigned int cpu);
// The first processor went tickless: switch the wheel's tickless handling on.
void timers_update_nohz();
struct work_item;
void timer_update_keys(work_item *work);
struct ctl_table;
int timer_migration_handler(const ctl_table *table, int write, void *buffer, size_t *lenp,
			    loff_t *ppos);

// Inner steps of the next-event search, with the bases locked.
unsigned long fetch_next_timer_interrupt(unsigned long basej, ktime_t basem, timer_base *base_local,
					 timer_base *base_global, next_events *tevt);
ktime_t __get_next_timer_interrupt(unsigned long basej, ktime_t basem, bool *idle);

// Sleeping on a wheel timer: each sleeps at most timeout jiffies in the state
// named (schedule_timeout: the state the caller set) and returns the jiffies
// left, 0 when the time ran out. MAX_SCHEDULE_TIMEOUT sleeps without a timer.
long schedule_timeout_interruptible(long timeout);
long schedule_timeout_killable(long timeout);
long schedule_timeout_uninterruptible(long timeout);
long schedule_timeout_idle(long timeout);
