// The timer wheel: level and bucket choice at the level boundaries, arming,
// re-arming and deletion, and expiry as jiffies are stepped by hand.
#include <gtest/gtest.h>
#include <vorna/jiffies.h>
#include <vorna/softirq.h>
#include <vorna/timer.h>

extern unsigned int warn_count;

// The tick's share of the wheel: the soft interrupt it raises, and the
// interrupt-work hook it calls.
unsigned int raised_timer_softirq;
void raise_softirq(unsigned int nr)
{
	if (nr == TIMER_SOFTIRQ)
		raised_timer_softirq++;
}
void open_softirq(int, void (*)()) {}
void irq_work_tick() {}
void hrtimer_run_queues() {}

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
