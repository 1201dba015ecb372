// The timer wheel: level and bucket choice at the level boundaries, arming,
// re-arming and deletion, expiry as jiffies are stepped by hand, the next-event
// search for tickless idle, and sleeping on a wheel timer.
#include <gtest/gtest.h>
#include <string.h>
#include <test_support.h>
#include <vorna/delay.h>
#include <vorna/errno.h>
#include <vorna/hrtimer.h>
#include <vorna/jiffies.h>
#include <vorna/jump_label.h>
#include <vorna/preempt.h>
#include <vorna/sched.h>
#include <vorna/smp.h>
#include <vorna/softirq.h>
#include <vorna/sysctl.h>
#include <vorna/timer.h>
#include <vorna/timer_migration.h>
#include <vorna/workqueue.h>
#include <warn_record.h>

// Calls made beyond the wheel, in order, as words.
struct call_log {
	char text[256];
	void operator+=(const char *word)
	{
		size_t n = strlen(text), m = strlen(word);
		if (n + m < sizeof(text))
			memcpy(text + n, word, m + 1);
	}
	void clear() { text[0] = 0; }
};

// What the tick reaches beyond the wheel.
call_log tick_calls;
unsigned int raised_timer_softirq;
void raise_softirq(unsigned int nr)
{
	if (nr == TIMER_SOFTIRQ) {
		raised_timer_softirq++;
		tick_calls += "raise ";
	}
}
void raise_ktimers_thread(unsigned int nr)
{
	if (nr == TIMER_SOFTIRQ)
		tick_calls += "ktimers ";
}
void open_softirq(int, void (*)()) {}
void irq_work_tick() { tick_calls += "irq_work "; }
void hrtimer_run_queues() { tick_calls += "hrtimer "; }
void account_process_tick(task_struct *, int user) { tick_calls += user ? "account(user) " : "account "; }
void rcu_sched_clock_irq(int) { tick_calls += "rcu "; }
void sched_tick() { tick_calls += "sched "; }
void run_posix_cpu_timers() { tick_calls += "posix "; }

// The first high-resolution timer, set by the tests.
ktime_t hr_next = KTIME_MAX;
ktime_t hrtimer_get_next_event() { return hr_next; }

unsigned int nohz_active;
bool this_cpu_online = true;
bool cpu_online(unsigned int) { return this_cpu_online; }
int nohz_woken = -1;
void wake_up_nohz_cpu(int cpu) { nohz_woken = cpu; }

// The migration hierarchy: records what it was asked, and answers either
// the global event it was given (this processor wakes for it) or a set time.
call_log tmigr_calls;
u64 tmigr_given;
bool tmigr_overrides;
u64 tmigr_answer;
bool tmigr_remote_due;
u64 tmigr_reply(const char *what, u64 nextevt)
{
	tmigr_calls += what;
	tmigr_given = nextevt;
	return tmigr_overrides ? tmigr_answer : nextevt;
}
u64 tmigr_cpu_deactivate(u64 nextevt) { return tmigr_reply("deactivate ", nextevt); }
u64 tmigr_cpu_new_timer(u64 nextevt) { return tmigr_reply("new_timer ", nextevt); }
u64 tmigr_quick_check(u64 nextevt) { return tmigr_reply("quick_check ", nextevt); }
void tmigr_cpu_activate() { tmigr_calls += "activate "; }
bool tmigr_requires_handle_remote() { return tmigr_remote_due; }
void tmigr_handle_remote() { tmigr_calls += "handle_remote "; }

// The work queue and the sysctl registry.
work_item *queued_work;
bool queue_work_on(int, workqueue *, work_item *work)
{
	queued_work = work;
	return true;
}
const ctl_table *registered_table;
const char *registered_path;
void __register_sysctl_init(const char *path, const ctl_table *table, const char *, size_t count)
{
	registered_path = path;
	registered_table = count == 1 ? table : nullptr;
}
// One small non-negative integer as text, within the entry's bounds.
int proc_dointvec_minmax(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *)
{
	int *val = static_cast<int *>(table->data);
	char *text = static_cast<char *>(buffer);
	if (!write) {
		text[0] = static_cast<char>('0' + *val);
		text[1] = '\n';
		*lenp = 2;
		return 0;
	}
	int v = 0;
	for (size_t i = 0; i < *lenp && text[i] >= '0' && text[i] <= '9'; i++)
		v = v * 10 + (text[i] - '0');
	if (v < *static_cast<int *>(table->bound_min) || v > *static_cast<int *>(table->bound_max))
		return -EINVAL;
	*val = v;
	return 0;
}

// The scheduler: a sleeping task lets ticks pass, the wheel running on each,
// until it is woken: by its timer, or by another waker after wake_after ticks.
int sched_calls;
int wake_after = -1;
extern "C" void schedule()
{
	task_struct *p = get_current();

	sched_calls++;
	for (int tick = 0; __atomic_load_n(&p->state, __ATOMIC_RELAXED) != TS_RUNNING && tick < 100000; tick++) {
		if (tick == wake_after) {
			wake_up_process(p);
			break;
		}
		jiffies = jiffies + 1;
		run_timer_softirq();
	}
}

namespace {

constexpr int MAX_FIRED = 16;
timer_list *fired[MAX_FIRED];
unsigned long fired_at[MAX_FIRED];
int nfired;

void record(timer_list *t)
{
	if (nfired < MAX_FIRED) {
		fired[nfired] = t;
		fired_at[nfired] = jiffies;
	}
	nfired++;
}

void start_at(unsigned long j)
{
	jiffies = j;
	timers_init();
	nfired = 0;
}

// Steps jiffies one at a time up to and including last, running the wheel.
void step_to(unsigned long last)
{
	while (jiffies != last) {
		jiffies = jiffies + 1;
		run_timer_softirq();
	}
}

void setup(timer_list *t, void (*fn)(timer_list *) = record, unsigned int flags = 0)
{
	timer_init_key(t, fn, flags, "test", nullptr);
}

timer_base *base_of(const timer_list *t) { return get_timer_cpu_base(t->flags, t->flags & TMR_CPU); }
unsigned int bucket_of(const timer_list *t) { return (t->flags & TMR_INDEX) >> TMR_ARRAYSHIFT; }

}

TEST(TimerWheel, LevelAtBoundaries)
{
	const unsigned long clk = 1000000;
	struct { unsigned long delta; unsigned int level; } cases[] = {
		{0, 0}, {1, 0}, {62, 0},
		{63, 1}, {503, 1},
		{504, 2}, {4031, 2},
		{4032, 3}, {32255, 3},
		{32256, 4}, {258047, 4},
		{258048, 5}, {2064383, 5},
		{2064384, 6}, {16515071, 6},
		{16515072, 7}, {0x7dfffff, 7},
	};
	for (const auto &c : cases) {
		unsigned long expires = clk + c.delta, bucket_expiry;
		unsigned int idx = calc_wheel_index(expires, clk, &bucket_expiry);
		unsigned long gran = 1ul << (3 * c.level);

		EXPECT_EQ(idx / 64, c.level) << c.delta;
		// Rounded up to the level's granule: never before the expiry.
		EXPECT_EQ(bucket_expiry % gran, 0u) << c.delta;
		EXPECT_GT(bucket_expiry, expires) << c.delta;
		EXPECT_LE(bucket_expiry, expires + gran) << c.delta;
		EXPECT_EQ(idx % 64, (bucket_expiry >> (3 * c.level)) & 63) << c.delta;
	}
}

TEST(TimerWheel, BucketEdgeCases)
{
	unsigned long be;

	// Level 0 fires one jiffy after the expiry; 63 ahead rounds up to a multiple of 8.
	EXPECT_EQ(calc_wheel_index(1000 + 62, 1000, &be), (1063u & 63));
	EXPECT_EQ(be, 1063u);
	EXPECT_EQ(calc_wheel_index(1000 + 63, 1000, &be), 64 + ((1063u >> 3) + 1) % 64);
	EXPECT_EQ(be, 1064u);
	EXPECT_EQ(calc_wheel_index(1000, 1000, &be), 1001u & 63);
	EXPECT_EQ(be, 1001u);
	// In the past: the current bucket, due at once.
	EXPECT_EQ(calc_wheel_index(995, 1000, &be), 1000u & 63);
	EXPECT_EQ(be, 1000u);
	// Across the 32-bit wrap of jiffies.
	EXPECT_EQ(calc_wheel_index(0x10, 0xfffffff0ul, &be), 0x11u);
	EXPECT_EQ(be, 0x11u);
	// Beyond the wheel's capacity: queued 0x7c00000 ahead, rounded up to 2^21.
	unsigned long capped = ((1000 + 0x7c00000ul) >> 21) + 1;
	EXPECT_EQ(calc_wheel_index(1000 + 0x7e00000ul, 1000, &be), 448 + (capped & 63));
	EXPECT_EQ(be, capped << 21);
	EXPECT_EQ(calc_wheel_index(1000 + 0x7ffffffful, 1000, &be), 448 + (capped & 63));
}

TEST(TimerWheel, FiresAfterExpiryNeverBefore)
{
	start_at(5000);
	const unsigned long deltas[] = {0, 1, 5, 62, 63, 100, 600};
	timer_list t[7];

	for (int i = 0; i < 7; i++) {
		setup(&t[i]);
		t[i].expires = 5000 + deltas[i];
		add_timer(&t[i]);
		EXPECT_TRUE(timer_pending(&t[i]));
	}
	step_to(5000 + 700);
	ASSERT_EQ(nfired, 7);
	for (int f = 0; f < 7; f++) {
		timer_list *tm = fired[f];
		unsigned long gran = tm->expires - 5000 < 63 ? 1 : tm->expires - 5000 < 504 ? 8 : 64;
		EXPECT_GT(fired_at[f], tm->expires);
		EXPECT_LE(fired_at[f], tm->expires + gran);
		EXPECT_FALSE(timer_pending(tm));
		EXPECT_EQ(tm->link.next, reinterpret_cast<hlist_node *>(0x122));
	}
	// An expiry equal to the wheel's clock fires exactly one jiffy later.
	EXPECT_EQ(fired[0], &t[0]);
	EXPECT_EQ(fired_at[0], 5001u);
}

TEST(TimerWheel, PastExpiryFiresAtNextProcessing)
{
	start_at(200);
	timer_list t;
	setup(&t);
	t.expires = 150;
	add_timer(&t);
	step_to(200);
	EXPECT_EQ(nfired, 0);
	run_timer_softirq();
	EXPECT_EQ(nfired, 1);
	EXPECT_EQ(fired_at[0], 200u);
}

namespace {

timer_list rearmed;
int rearm_runs;

void rearm_now(timer_list *t)
{
	record(t);
	if (++rearm_runs == 1)
		mod_timer(t, jiffies);
}

}

TEST(TimerWheel, RearmFromCallbackForTheCurrentJiffyRunsNextJiffy)
{
	start_at(300);
	rearm_runs = 0;
	setup(&rearmed, rearm_now);
	mod_timer(&rearmed, 310);
	step_to(311);
	ASSERT_EQ(nfired, 1);
	EXPECT_EQ(fired_at[0], 311u);
	step_to(312);
	ASSERT_EQ(nfired, 2);
	EXPECT_EQ(fired_at[1], 312u);
}

TEST(TimerWheel, HigherLevelRunsFirstOnSharedJiffy)
{
	start_at(0);
	timer_list lvl1, lvl0;
	setup(&lvl1);
	setup(&lvl0);
	mod_timer(&lvl1, 70);		// level 1, bucket expiry 72
	EXPECT_EQ(bucket_of(&lvl1) / 64, 1u);
	step_to(20);
	mod_timer(&lvl0, 71);		// level 0 from clock 20, bucket expiry 72
	EXPECT_EQ(bucket_of(&lvl0) / 64, 0u);
	step_to(72);
	ASSERT_EQ(nfired, 2);
	EXPECT_EQ(fired[0], &lvl1);
	EXPECT_EQ(fired[1], &lvl0);
	EXPECT_EQ(fired_at[0], 72u);
	EXPECT_EQ(fired_at[1], 72u);
}

TEST(TimerWheel, ModTimerReturnsAndShortcuts)
{
	start_at(1000);
	timer_list t;
	setup(&t);

	EXPECT_EQ(mod_timer_pending(&t, 1100), 0);	// inactive: not armed
	EXPECT_FALSE(timer_pending(&t));
	EXPECT_EQ(mod_timer(&t, 1100), 0);
	EXPECT_TRUE(timer_pending(&t));
	unsigned int idx = bucket_of(&t);
	EXPECT_EQ(mod_timer(&t, 1100), 1);		// same expiry: nothing touched
	EXPECT_EQ(mod_timer(&t, 1101), 1);		// same level-1 bucket: only expires
	EXPECT_EQ(bucket_of(&t), idx);
	EXPECT_EQ(t.expires, 1101u);
	EXPECT_EQ(timer_reduce(&t, 1200), 1);		// later: unchanged
	EXPECT_EQ(t.expires, 1101u);
	EXPECT_EQ(timer_reduce(&t, 1010), 1);		// earlier: moved
	EXPECT_EQ(t.expires, 1010u);
	EXPECT_NE(bucket_of(&t), idx);
	EXPECT_EQ(mod_timer_pending(&t, 1020), 1);
	EXPECT_EQ(t.expires, 1020u);

	unsigned int before = warn_count;
	add_timer(&t);					// already pending: warned, ignored
	EXPECT_EQ(warn_count, before + 1);
	EXPECT_EQ(t.expires, 1020u);

	step_to(1021);
	EXPECT_EQ(nfired, 1);
	EXPECT_EQ(fired_at[0], 1021u);
}

TEST(TimerWheel, DeleteAndLazyFirstExpiry)
{
	start_at(0);
	timer_list early, late;
	setup(&early);
	setup(&late);
	mod_timer(&early, 10);
	mod_timer(&late, 40);
	timer_base *base = base_of(&early);
	EXPECT_EQ(base->first_expiry, 11u);

	EXPECT_EQ(timer_delete(&early), 1);
	EXPECT_EQ(timer_delete(&early), 0);
	EXPECT_FALSE(timer_pending(&early));
	// The bucket that held the first expiry emptied: recomputed only on demand.
	EXPECT_TRUE(base->needs_recalc);
	EXPECT_EQ(base->first_expiry, 11u);
	timer_recalc_next_expiry(base);
	EXPECT_EQ(base->first_expiry, 41u);
	EXPECT_TRUE(base->has_timers);

	step_to(50);
	ASSERT_EQ(nfired, 1);
	EXPECT_EQ(fired[0], &late);
	EXPECT_EQ(timer_delete_sync(&late), 0);
}

TEST(TimerWheel, ShutdownIgnoresLaterArming)
{
	start_at(0);
	timer_list t;
	setup(&t);
	mod_timer(&t, 5);
	EXPECT_EQ(timer_shutdown_sync(&t), 1);
	EXPECT_TRUE(t.callback == nullptr);
	EXPECT_EQ(mod_timer(&t, 6), 0);
	EXPECT_FALSE(timer_pending(&t));
	t.expires = 7;
	add_timer(&t);
	EXPECT_FALSE(timer_pending(&t));
	add_timer_on(&t, 0);
	EXPECT_FALSE(timer_pending(&t));
	step_to(20);
	EXPECT_EQ(nfired, 0);
}

namespace {

int try_result;
int sync_result;

void delete_self(timer_list *t)
{
	record(t);
	mod_timer(t, jiffies + 5);
	try_result = timer_delete_sync_try(t);
}

}

TEST(TimerWheel, DeleteSyncTryRefusesARunningCallback)
{
	start_at(0);
	timer_list t;
	setup(&t, delete_self);
	mod_timer(&t, 3);
	step_to(4);
	ASSERT_EQ(nfired, 1);
	EXPECT_EQ(try_result, -1);
	EXPECT_TRUE(timer_pending(&t));		// left alone
	sync_result = timer_delete_sync(&t);	// not running now
	EXPECT_EQ(sync_result, 1);
	EXPECT_FALSE(timer_pending(&t));
}

TEST(TimerWheel, ForwardedBaseGivesRealDistance)
{
	start_at(0);
	jiffies = 100000;	// slept through many ticks without timers
	timer_list t;
	setup(&t);
	mod_timer(&t, 100000 + 100);
	EXPECT_EQ(bucket_of(&t) / 64, 1u);	// 100 jiffies, not 100100
	EXPECT_EQ(base_of(&t)->base_clock, 100000u);
}

TEST(TimerWheel, FarTimerKeepsItsExpiry)
{
	start_at(0);
	timer_list t;
	setup(&t);
	mod_timer(&t, 0x9000000);
	EXPECT_EQ(t.expires, 0x9000000u);
	EXPECT_EQ(bucket_of(&t) / 64, 7u);
	EXPECT_EQ(base_of(&t)->first_expiry, ((0x7c00000u >> 21) + 1) << 21);
}

TEST(TimerWheel, CreationFlagsAndBases)
{
	start_at(0);
	timer_list pinned, deferrable, plain;
	unsigned int before = warn_count;
	setup(&pinned, record, TMR_PINNED | 0x1);	// a stray bit: warned and dropped
	EXPECT_EQ(warn_count, before + 1);
	EXPECT_EQ(pinned.flags & ~TMR_CPU, TMR_PINNED);
	setup(&deferrable, record, TMR_DEFERRABLE | TMR_PINNED);
	setup(&plain);
	EXPECT_EQ(base_of(&pinned), get_timer_cpu_base(0, 0) - 1);	// local base precedes global
	EXPECT_EQ(base_of(&deferrable), get_timer_cpu_base(0, 0) + 1);
	EXPECT_EQ(base_of(&plain), get_timer_cpu_base(0, 0));
	// add_timer_on moves the timer to the named processor's local base.
	plain.expires = 10;
	add_timer_on(&plain, 1);
	EXPECT_EQ(plain.flags & TMR_CPU, 1u);
	EXPECT_TRUE(plain.flags & TMR_PINNED);
	EXPECT_EQ(base_of(&plain), get_timer_cpu_base(TMR_PINNED, 1));
	EXPECT_EQ(timer_delete(&plain), 1);
}

TEST(TimerWheel, RoundJiffies)
{
	start_at(0);
	EXPECT_EQ(round_jiffies(124), 100u);		// rem 24: down
	EXPECT_EQ(round_jiffies(125), 200u);		// rem 25: up
	EXPECT_EQ(round_jiffies_up(101), 200u);
	EXPECT_EQ(__round_jiffies_up_relative(100, 0), 200u);	// a whole second still adds one
	EXPECT_EQ(__round_jiffies_relative(122, 1), 197u);	// processor 1 is skewed by 3
	EXPECT_EQ(__round_jiffies_relative(120, 1), 97u);
	jiffies = 150;
	EXPECT_EQ(round_jiffies(124), 124u);		// rounded into the past: unchanged
	EXPECT_EQ(round_jiffies_relative(60), 50u);	// 210 rounds to 200
}

// The tick raises the timer soft interrupt on the jiffy a timer is due, not
// before, and not at all for an empty wheel.
TEST(TimerWheel, TickRaisesSoftirqOnlyWhenDue)
{
	timer_list t;

	start_at(1000);
	raised_timer_softirq = 0;
	update_process_times(0);
	EXPECT_EQ(raised_timer_softirq, 0u);

	// The wheel runs a timer on the first tick after its expiry.
	setup(&t);
	mod_timer(&t, 1003);
	for (unsigned long j = 1001; j <= 1004; j++) {
		jiffies = j;
		update_process_times(0);
		EXPECT_EQ(raised_timer_softirq, j == 1004 ? 1u : 0u) << j;
	}
	run_timer_softirq();
	EXPECT_EQ(nfired, 1);
	jiffies = 1005;
	update_process_times(0);
	EXPECT_EQ(raised_timer_softirq, 1u);
}

// The tick's work in its order; interrupt work only from a hard interrupt,
// and the soft interrupt goes to the timer thread when threading is forced.
TEST(TimerWheel, TickOrder)
{
	start_at(1000);
	tick_calls.clear();
	update_process_times(1);
	EXPECT_STREQ(tick_calls.text, "account(user) hrtimer rcu sched posix ");

	tmigr_remote_due = true;	// remote work alone raises TIMER
	tick_calls.clear();
	preempt_count_set(HARDIRQ_OFFSET);
	update_process_times(0);
	preempt_count_set(0);
	tmigr_remote_due = false;
	EXPECT_STREQ(tick_calls.text, "account hrtimer raise rcu irq_work sched posix ");

	timer_list t;
	setup(&t);
	mod_timer(&t, 1000);
	jiffies = 1001;
	atomic_set(&force_irqthreads_key.enabled, 1);
	tick_calls.clear();
	update_process_times(0);
	atomic_set(&force_irqthreads_key.enabled, 0);
	EXPECT_STREQ(tick_calls.text, "account hrtimer ktimers rcu sched posix ");
	timer_delete(&t);
}

namespace {

constexpr ktime_t TICK = TICK_NSEC;

// The next-event search starts from clean hierarchy and high-resolution state.
void reset_next_event(unsigned long j)
{
	start_at(j);
	hr_next = KTIME_MAX;
	tmigr_calls.clear();
	tmigr_overrides = false;
	tmigr_given = 0;
	this_cpu_online = true;
}

ktime_t at(unsigned long j) { return static_cast<ktime_t>(j) * TICK; }

timer_base *local_base() { return get_timer_cpu_base(TMR_PINNED, 0); }

}

// Nothing queued: no wheel event; a high-resolution timer in low-resolution
// mode counts, rounded up to its tick, or as now when already due.
TEST(TimerNextEvent, EmptyWheelAndHighResolutionTimers)
{
	reset_next_event(1000);
	EXPECT_EQ(get_next_timer_interrupt(1000, at(1000)), KTIME_MAX);
	EXPECT_STREQ(tmigr_calls.text, "quick_check ");
	EXPECT_EQ(tmigr_given, static_cast<u64>(KTIME_MAX));

	hr_next = at(1005) + 1;
	EXPECT_EQ(get_next_timer_interrupt(1000, at(1000)), at(1006));
	hr_next = at(1005);
	EXPECT_EQ(get_next_timer_interrupt(1000, at(1000)), at(1005));
	hr_next = at(1000) - 3;
	EXPECT_EQ(get_next_timer_interrupt(1000, at(1000)), at(1000));
}

// The event is the bucket's expiry, so at the level edges it is the
// requested expiry plus one jiffy, or rounded up to the level's granule.
TEST(TimerNextEvent, TimerAtLevelBoundaries)
{
	struct { unsigned long delta, fires; } cases[] = {
		{62, 63},		// level 0: one jiffy after the expiry
		{63, 64},		// level 1 from 1000: 1063 rounds up to 1064
		{503, 504},		// 1503 rounds up to 1504
		{504, 536},		// level 2: 1504 rounds up to 1536
	};
	for (const auto &c : cases) {
		reset_next_event(1000);
		timer_list t;
		setup(&t, record, TMR_PINNED);
		mod_timer(&t, 1000 + c.delta);
		EXPECT_EQ(get_next_timer_interrupt(1000, at(1000)), at(1000 + c.fires)) << c.delta;
		timer_delete(&t);
	}
}

// Deferrable timers never wake an idle processor; a global timer is handed
// to the hierarchy, which may let another processor expire it.
TEST(TimerNextEvent, DeferrableAndGlobalBases)
{
	reset_next_event(2000);
	timer_list def, glob, pinned;
	setup(&def, record, TMR_DEFERRABLE);
	setup(&glob);
	setup(&pinned, record, TMR_PINNED);

	mod_timer(&def, 2010);
	EXPECT_EQ(get_next_timer_interrupt(2000, at(2000)), KTIME_MAX);

	mod_timer(&glob, 2020);
	EXPECT_EQ(get_next_timer_interrupt(2000, at(2000)), at(2021));
	EXPECT_EQ(tmigr_given, static_cast<u64>(at(2021)));

	// Another processor is awake and takes the global timers.
	tmigr_overrides = true;
	tmigr_answer = KTIME_MAX;
	EXPECT_EQ(get_next_timer_interrupt(2000, at(2000)), KTIME_MAX);
	mod_timer(&pinned, 2040);
	EXPECT_EQ(get_next_timer_interrupt(2000, at(2000)), at(2041));
	// A local timer after the global one: the hierarchy hears of the global one.
	EXPECT_EQ(tmigr_given, static_cast<u64>(at(2021)));

	// The hierarchy needs this processor earlier than its own timers.
	tmigr_answer = static_cast<u64>(at(2030));
	EXPECT_EQ(get_next_timer_interrupt(2000, at(2000)), at(2030));

	// Due within a tick: no idle, so the hierarchy is not asked.
	timer_list soon;
	setup(&soon);
	mod_timer(&soon, 2000);
	tmigr_calls.clear();
	EXPECT_EQ(get_next_timer_interrupt(2000, at(2000)), at(2001));
	EXPECT_STREQ(tmigr_calls.text, "");

	timer_delete(&def);
	timer_delete(&glob);
	timer_delete(&pinned);
	timer_delete(&soon);
}

// A first expiry the wheel has already passed (missed ticks) is due now.
TEST(TimerNextEvent, MissedTickIsDueNow)
{
	reset_next_event(100);
	timer_list t;
	setup(&t, record, TMR_PINNED);
	mod_timer(&t, 105);
	EXPECT_EQ(get_next_timer_interrupt(110, at(110)), at(110));
	next_events ev;
	EXPECT_EQ(fetch_next_timer_interrupt_remote(110, at(110), &ev, 0), 110u);
	EXPECT_EQ(ev.local, at(110));
	EXPECT_EQ(ev.global, KTIME_MAX);
	timer_delete(&t);
}

// Going idle needs the next event more than one tick away; the base clock is
// brought to the idle entry's jiffy, and leaving idle wakes the hierarchy.
TEST(TimerNextEvent, IdleEntryAndExit)
{
	reset_next_event(500);
	timer_list t;
	setup(&t, record, TMR_PINNED);
	timer_base *base = local_base();

	mod_timer(&t, 500);			// due at 501: one tick away
	bool idle = false;
	EXPECT_EQ(timer_base_try_to_set_idle(500, at(500), &idle), at(501));
	EXPECT_FALSE(idle);
	EXPECT_FALSE(base->idle);
	EXPECT_STREQ(tmigr_calls.text, "");

	mod_timer(&t, 501);			// due at 502: two ticks away
	EXPECT_EQ(timer_base_try_to_set_idle(500, at(500), &idle), at(502));
	EXPECT_TRUE(idle);
	EXPECT_TRUE(base->idle);
	EXPECT_TRUE(timer_base_is_idle());
	EXPECT_STREQ(tmigr_calls.text, "deactivate ");

	// Tick already stopped: nothing to do.
	tmigr_calls.clear();
	EXPECT_EQ(timer_base_try_to_set_idle(500, at(500), &idle), KTIME_MAX);
	EXPECT_STREQ(tmigr_calls.text, "");
	// The search on an idle base refreshes the hierarchy's event.
	EXPECT_EQ(get_next_timer_interrupt(500, at(500)), at(502));
	EXPECT_STREQ(tmigr_calls.text, "new_timer ");

	tmigr_calls.clear();
	timer_clear_idle();
	EXPECT_FALSE(base->idle);
	EXPECT_STREQ(tmigr_calls.text, "activate ");
	timer_delete(&t);

	// Idle through many ticks, then a timer armed on exit gets the level of
	// its real distance: the base clock was forwarded.
	jiffies = 900;
	idle = false;
	EXPECT_EQ(timer_base_try_to_set_idle(900, at(900), &idle), KTIME_MAX);
	EXPECT_TRUE(idle);
	EXPECT_EQ(base->base_clock, 900u);
	timer_clear_idle();
	jiffies = 5000;
	mod_timer(&t, 5010);
	EXPECT_EQ(base->base_clock, 5000u);
	EXPECT_EQ(bucket_of(&t) / 64, 0u);
	timer_delete(&t);
}

// When the hierarchy wants this processor within a tick, it does not go idle
// and the deactivation is undone.
TEST(TimerNextEvent, HierarchyKeepsProcessorAwake)
{
	reset_next_event(700);
	timer_list t;
	setup(&t, record, TMR_PINNED);
	mod_timer(&t, 800);
	tmigr_overrides = true;
	tmigr_answer = static_cast<u64>(at(700) - 5);	// earlier than now: raised to now
	bool idle = false;
	EXPECT_EQ(timer_base_try_to_set_idle(700, at(700), &idle), at(700));
	EXPECT_FALSE(idle);
	EXPECT_FALSE(local_base()->idle);
	EXPECT_STREQ(tmigr_calls.text, "deactivate activate ");
	timer_delete(&t);
}

TEST(TimerNextEvent, OfflineProcessorAnswersIdle)
{
	reset_next_event(10);
	this_cpu_online = false;
	unsigned int before = warn_count;
	bool idle = false;
	EXPECT_EQ(timer_base_try_to_set_idle(10, at(10), &idle), KTIME_MAX);
	EXPECT_TRUE(idle);
	EXPECT_EQ(warn_count, before + 1);
	this_cpu_online = true;
}

// Once tickless handling is on, a pinned timer that becomes the first of an
// idle base wakes its processor; deferrable ones and later ones do not.
TEST(TimerNextEvent, EnqueueWakesIdleProcessor)
{
	reset_next_event(0);
	timer_list first, later, def;
	setup(&first);
	setup(&later);
	setup(&def, record, TMR_DEFERRABLE);
	timer_base *base = local_base();
	base->idle = true;
	nohz_woken = -1;

	first.expires = 50;
	add_timer_on(&first, 0);		// before tickless handling: no wake
	EXPECT_EQ(nohz_woken, -1);
	timer_delete(&first);
	timer_recalc_next_expiry(base);
	timer_base *def_base = get_timer_cpu_base(TMR_DEFERRABLE, 0);
	def_base->idle = true;

	nohz_timers_on = true;
	add_timer_on(&first, 0);
	EXPECT_EQ(nohz_woken, 0);
	nohz_woken = -1;
	later.expires = 60;
	add_timer_on(&later, 0);
	EXPECT_EQ(nohz_woken, -1);
	def.expires = 5;
	add_timer_on(&def, 0);
	EXPECT_EQ(nohz_woken, -1);
	base->idle = false;
	def_base->idle = false;
	nohz_timers_on = false;
	timer_delete(&first);
	timer_delete(&later);
	timer_delete(&def);
}

// Another processor runs this one's global base; the soft interrupt does the
// hierarchy's remote work only once tickless handling is on.
TEST(TimerNextEvent, RemoteExpiry)
{
	reset_next_event(300);
	timer_list glob, pinned;
	setup(&glob);
	setup(&pinned, record, TMR_PINNED);
	mod_timer(&glob, 305);
	mod_timer(&pinned, 305);
	timer_lock_remote_bases(0);
	next_events ev;
	EXPECT_EQ(fetch_next_timer_interrupt_remote(300, at(300), &ev, 0), 306u);
	timer_unlock_remote_bases(0);
	EXPECT_EQ(ev.local, at(306));
	EXPECT_EQ(ev.global, KTIME_MAX);	// the local one comes first

	jiffies = 306;
	timer_expire_remote(0);
	ASSERT_EQ(nfired, 1);
	EXPECT_EQ(fired[0], &glob);
	EXPECT_TRUE(timer_pending(&pinned));

	tmigr_calls.clear();
	run_timer_softirq();
	EXPECT_STREQ(tmigr_calls.text, "");
	nohz_timers_on = true;
	run_timer_softirq();
	nohz_timers_on = false;
	EXPECT_STREQ(tmigr_calls.text, "handle_remote ");
	EXPECT_EQ(nfired, 2);
}

// "timer_migration" drives migration_on only while tickless mode is active;
// the key update switches tickless handling on.
TEST(TimerNextEvent, MigrationSwitches)
{
	timer_sysctl_init();
	ASSERT_NE(registered_table, nullptr);
	EXPECT_STREQ(registered_path, "kernel");
	EXPECT_STREQ(registered_table->procname, "timer_migration");
	EXPECT_EQ(registered_table->mode, 0644);

	char buf[4] = "1";
	size_t len = 1;
	loff_t pos = 0;
	nohz_active = 0;
	EXPECT_EQ(registered_table->handler(registered_table, 1, buf, &len, &pos), 0);
	EXPECT_FALSE(migration_on);

	queued_work = nullptr;
	timers_update_nohz();
	ASSERT_NE(queued_work, nullptr);
	nohz_active = 1;
	queued_work->func(queued_work);
	EXPECT_TRUE(nohz_timers_on);
	EXPECT_TRUE(migration_on);

	memcpy(buf, "2", 2);
	EXPECT_EQ(registered_table->handler(registered_table, 1, buf, &len, &pos), -EINVAL);
	EXPECT_TRUE(migration_on);
	memcpy(buf, "0", 2);
	EXPECT_EQ(registered_table->handler(registered_table, 1, buf, &len, &pos), 0);
	EXPECT_FALSE(migration_on);
	len = sizeof(buf);
	EXPECT_EQ(registered_table->handler(registered_table, 0, buf, &len, &pos), 0);
	EXPECT_EQ(buf[0], '0');

	memcpy(buf, "1", 2);
	len = 1;
	registered_table->handler(registered_table, 1, buf, &len, &pos);
	nohz_timers_on = false;
	migration_on = false;
	nohz_active = 0;
}

namespace {

int leak_runs;

void leak_preempt(timer_list *t)
{
	record(t);
	leak_runs++;
	preempt_count_set(preempt_count() + 1);
}

}

// A callback that leaves the preemption count changed is reported once and
// the count is repaired.
TEST(TimerWheel, PreemptLeakRepaired)
{
	start_at(0);
	timer_list a, b;
	setup(&a, leak_preempt);
	setup(&b, leak_preempt);
	mod_timer(&a, 3);
	mod_timer(&b, 4);
	unsigned int before = warn_count;
	step_to(10);
	EXPECT_EQ(leak_runs, 2);
	EXPECT_EQ(preempt_count(), 0);
	EXPECT_EQ(warn_count, before + 1);
}

TEST(TimerWheel, DeleteSyncFromHardIrqWarnsUnlessIrqSafe)
{
	start_at(0);
	timer_list plain, safe;
	setup(&plain);
	setup(&safe, record, TMR_IRQSAFE);
	mod_timer(&plain, 9);
	mod_timer(&safe, 9);
	unsigned int before = warn_count;
	preempt_count_set(HARDIRQ_OFFSET);
	EXPECT_EQ(timer_delete_sync(&safe), 1);
	EXPECT_EQ(warn_count, before);
	EXPECT_EQ(timer_delete_sync(&plain), 1);	// goes on after the warning
	EXPECT_EQ(warn_count, before + 1);
	preempt_count_set(0);
}

namespace {

void sleep_setup(unsigned long j)
{
	start_at(j);
	sched_calls = 0;
	wake_after = -1;
	__set_current_state(TS_RUNNING);
}

}

// The timer wakes the sleeper once its time ran out: 0 left, and the wheel
// fires no earlier than the requested number of ticks.
TEST(ScheduleTimeout, RunsOutAndReturnsZero)
{
	sleep_setup(1000);
	EXPECT_EQ(schedule_timeout_uninterruptible(5), 0);
	EXPECT_EQ(sched_calls, 1);
	EXPECT_GE(jiffies, 1005u);
	EXPECT_EQ(get_current()->state, TS_RUNNING);

	// A timeout of 0 still sleeps until the next tick.
	sleep_setup(50);
	EXPECT_EQ(schedule_timeout_interruptible(0), 0);
	EXPECT_EQ(sched_calls, 1);
	EXPECT_EQ(jiffies, 51u);
}

// Woken early: the jiffies left, and the on-stack timer is gone.
TEST(ScheduleTimeout, EarlyWakeLeavesRemainder)
{
	sleep_setup(2000);
	wake_after = 3;
	EXPECT_EQ(schedule_timeout_killable(10), 7);
	EXPECT_EQ(get_current()->state, TS_RUNNING);
	// Nothing of the sleep is left in the wheel.
	timer_base *base = get_timer_cpu_base(0, 0);
	timer_recalc_next_expiry(base);
	EXPECT_FALSE(base->has_timers);
}

TEST(ScheduleTimeout, InfiniteAndNegative)
{
	sleep_setup(0);
	wake_after = 4;
	__set_current_state(TS_INTERRUPTIBLE);
	EXPECT_EQ(schedule_timeout(MAX_SCHEDULE_TIMEOUT), MAX_SCHEDULE_TIMEOUT);
	EXPECT_EQ(sched_calls, 1);
	timer_base *base = get_timer_cpu_base(0, 0);
	EXPECT_FALSE(base->has_timers);		// no timer armed

	sleep_setup(0);
	test_log_clear();
	unsigned int dumps = dump_stack_count;
	__set_current_state(TS_UNINTERRUPTIBLE);
	EXPECT_EQ(schedule_timeout(-1), 0);
	EXPECT_EQ(sched_calls, 0);
	EXPECT_EQ(get_current()->state, TS_RUNNING);
	EXPECT_EQ(dump_stack_count, dumps + 1);
	EXPECT_TRUE(strstr(test_log_text(), "schedule_timeout: wrong timeout value ffffffff") != nullptr)
		<< test_log_text();
	EXPECT_EQ(schedule_timeout_idle(-5), 0);
}

TEST(ScheduleTimeout, Msleep)
{
	sleep_setup(100);
	msleep(0);
	EXPECT_EQ(sched_calls, 0);
	msleep(1);
	EXPECT_GE(jiffies, 101u);
	// Sleeps at least the rounded-up time, even when woken early.
	sleep_setup(100);
	wake_after = 1;
	msleep(25);
	EXPECT_GE(jiffies, 103u);
	EXPECT_GE(sched_calls, 2);
}

TEST(ScheduleTimeout, MsleepInterruptible)
{
	sleep_setup(100);
	test_signal(get_current(), false);
	EXPECT_EQ(msleep_interruptible(25), 30u);	// whole jiffies
	EXPECT_EQ(sched_calls, 0);
	test_signal_clear(get_current());
	EXPECT_EQ(msleep_interruptible(25), 0u);
	EXPECT_GE(jiffies, 103u);
}
