// High-resolution timers on one processor in low-resolution mode, with the
// clocks set by hand: queue order, arming windows, forwarding, restarting,
// cancelling, and hard expiry from the tick against soft expiry from the soft
// interrupt.
#include <gtest/gtest.h>
#include <vorna/hrtimer.h>
#include <vorna/sched.h>
#include <vorna/softirq.h>

extern hrtimer_cpu_state hrtimer_states[];

namespace {

ktime_t mono_now;
ktime_t real_offset;
unsigned int clock_set_seq;
unsigned int softirq_raised;

}

ktime_t ktime_get_update_offsets_now(unsigned int *cwsseq, ktime_t *offs_real, ktime_t *offs_boot,
				     ktime_t *offs_tai)
{
	if (*cwsseq != clock_set_seq) {
		*cwsseq = clock_set_seq;
		*offs_real = real_offset;
		*offs_boot = 0;
		*offs_tai = real_offset + 37000000000LL;
	}
	return mono_now;
}

void raise_softirq_irqoff(unsigned int nr)
{
	if (nr == HRTIMER_SOFTIRQ)
		softirq_raised++;
}
void open_softirq(int, void (*)()) {}

static task_struct *woken;
int wake_up_process(task_struct *p)
{
	woken = p;
	return 1;
}

namespace {

constexpr ktime_t MS = 1000000;

struct probe {
	hrtimer timer;
	int id;
};

constexpr int MAX_RUNS = 16;
int order[MAX_RUNS];
int nruns;

hrtimer_restart record(hrtimer *t)
{
	if (nruns < MAX_RUNS)
		order[nruns] = container_of(t, &probe::timer)->id;
	nruns++;
	return HRTIMER_NORESTART;
}

class HrtimerTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		mono_now = 1000 * MS;
		real_offset = 0;
		clock_set_seq++;
		softirq_raised = 0;
		nruns = 0;
		hrtimers_init();
	}

	void tick_to(ktime_t t)
	{
		mono_now = t;
		hrtimer_run_queues();
	}

	hrtimer_cpu_state *state() { return &hrtimer_states[0]; }
};

TEST_F(HrtimerTest, RunsDueTimersInExpiryOrder)
{
	probe p[4];
	const ktime_t due[] = {30, 10, 20, 50};

	for (int i = 0; i < 4; i++) {
		p[i].id = i;
		hrtimer_setup(&p[i].timer, record, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
		hrtimer_start_range_ns(&p[i].timer, mono_now + due[i] * MS, 0, HRTIMER_MODE_ABS);
	}
	EXPECT_EQ(hrtimer_get_next_event(), mono_now + 10 * MS);
	tick_to(mono_now + 30 * MS - 1);
	ASSERT_EQ(nruns, 2);
	EXPECT_EQ(order[0], 1);
	EXPECT_EQ(order[1], 2);
	tick_to(mono_now + 1);	// exactly the expiry of timer 0
	ASSERT_EQ(nruns, 3);
	EXPECT_EQ(order[2], 0);
	EXPECT_FALSE(hrtimer_active(&p[0].timer));
	EXPECT_TRUE(hrtimer_active(&p[3].timer));
	EXPECT_EQ(hrtimer_get_next_event(), 1050 * MS);
	EXPECT_EQ(hrtimer_cancel(&p[3].timer), 1);
	EXPECT_EQ(hrtimer_get_next_event(), KTIME_MAX);
}

TEST_F(HrtimerTest, ArmingWindowAndClocks)
{
	probe p{};

	// A huge slack saturates instead of wrapping.
	hrtimer_setup(&p.timer, record, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	hrtimer_start_range_ns(&p.timer, 5 * MS, ~0ull, HRTIMER_MODE_ABS);
	EXPECT_EQ(hrtimer_get_expires(&p.timer), KTIME_MAX);
	EXPECT_EQ(hrtimer_get_softexpires(&p.timer), 5 * MS);
	hrtimer_cancel(&p.timer);

	// Relative arming adds the clock's time; a relative real-time timer sits on
	// the monotonic slot.
	real_offset = 500000 * MS;
	clock_set_seq++;
	tick_to(mono_now);	// the tick picks up the new offset
	hrtimer_setup(&p.timer, record, CLOCK_REALTIME, HRTIMER_MODE_REL);
	EXPECT_EQ(p.timer.clock->index, 0u);
	hrtimer_start_range_ns(&p.timer, 7 * MS, 3 * MS, HRTIMER_MODE_REL);
	EXPECT_EQ(hrtimer_get_softexpires(&p.timer), mono_now + 7 * MS);
	EXPECT_EQ(hrtimer_get_expires(&p.timer), mono_now + 10 * MS);
	EXPECT_EQ(hrtimer_get_remaining(&p.timer), 10 * MS);
	hrtimer_cancel(&p.timer);

	// An absolute real-time timer expires on the wall-clock scale.
	hrtimer_setup(&p.timer, record, CLOCK_REALTIME, HRTIMER_MODE_ABS);
	EXPECT_EQ(p.timer.clock->index, 1u);
	hrtimer_start_range_ns(&p.timer, real_offset + mono_now + 20 * MS, 0, HRTIMER_MODE_ABS);
	EXPECT_EQ(hrtimer_get_next_event(), mono_now + 20 * MS);
	tick_to(mono_now + 19 * MS);
	EXPECT_EQ(nruns, 0);
	tick_to(mono_now + 1 * MS);
	EXPECT_EQ(nruns, 1);

	// One before the real-time offset counts as due at once, not negative.
	hrtimer_start_range_ns(&p.timer, 10 * MS, 0, HRTIMER_MODE_ABS);
	EXPECT_EQ(hrtimer_get_next_event(), 0);
	hrtimer_cancel(&p.timer);
}

TEST_F(HrtimerTest, Forward)
{
	struct {
		ktime_t expires, now, interval;
		u64 overruns;
		ktime_t new_expires;
	} cases[] = {
		{100 * MS, 50 * MS, 10 * MS, 0, 100 * MS},	// not yet due: unchanged
		{100 * MS, 100 * MS, 10 * MS, 1, 110 * MS},	// due now
		{100 * MS, 125 * MS, 10 * MS, 3, 130 * MS},	// several intervals late
		{100 * MS, 130 * MS, 10 * MS, 4, 140 * MS},	// exact multiple: strictly after now
		{100 * MS, 100 * MS, 1000, 1, 110 * MS},	// below the resolution: one tick
		{KTIME_MAX - 5, KTIME_MAX - 5, 10 * MS, 1, KTIME_MAX},	// saturates
	};

	for (const auto &c : cases) {
		hrtimer t;
		hrtimer_setup(&t, record, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
		t.node.expires = t.soft_expires = c.expires;
		EXPECT_EQ(hrtimer_forward(&t, c.now, c.interval), c.overruns) << c.now;
		EXPECT_EQ(hrtimer_get_expires(&t), c.new_expires) << c.now;
		EXPECT_EQ(hrtimer_get_softexpires(&t), c.new_expires) << c.now;
	}
	EXPECT_EQ(__ktime_divns(-25 * MS, 10 * MS), -2);
}

int queued_in(unsigned int slot)
{
	int n = 0;

	for (timerqueue_node *node = timerqueue_getnext(&hrtimer_states[0].clocks[slot].active); node;
	     node = timerqueue_iterate_next(node))
		n++;
	return n;
}

int restart_runs;
bool rearm_in_callback;

hrtimer_restart periodic(hrtimer *t)
{
	restart_runs++;
	if (rearm_in_callback)
		hrtimer_start_range_ns(t, mono_now + 10 * MS, 0, HRTIMER_MODE_ABS);
	else
		hrtimer_forward(t, mono_now, 10 * MS);
	return restart_runs < 3 ? HRTIMER_RESTART : HRTIMER_NORESTART;
}

TEST_F(HrtimerTest, RestartRequeues)
{
	for (bool rearm : {false, true}) {
		hrtimer t;
		restart_runs = 0;
		rearm_in_callback = rearm;
		hrtimer_setup(&t, periodic, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
		hrtimer_start_range_ns(&t, mono_now + 10 * MS, 0, HRTIMER_MODE_ABS);
		tick_to(mono_now + 10 * MS);
		EXPECT_EQ(restart_runs, 1);
		ASSERT_TRUE(hrtimer_is_queued(&t));
		EXPECT_EQ(queued_in(0), 1);
		EXPECT_EQ(hrtimer_get_expires(&t), mono_now + 10 * MS);
		tick_to(mono_now + 10 * MS);
		tick_to(mono_now + 10 * MS);
		EXPECT_EQ(restart_runs, 3);
		// The last run re-armed (rearm) or returned no-restart (forward).
		EXPECT_EQ(hrtimer_is_queued(&t), rearm);
		EXPECT_EQ(hrtimer_cancel(&t), rearm ? 1 : 0);
		EXPECT_EQ(state()->active_mask, 0u);
	}
}

int cancel_result;
bool active_in_callback;

hrtimer_restart cancel_self(hrtimer *t)
{
	cancel_result = hrtimer_try_to_cancel(t);
	active_in_callback = hrtimer_active(t);
	return HRTIMER_NORESTART;
}

TEST_F(HrtimerTest, Cancel)
{
	hrtimer t;

	hrtimer_setup(&t, cancel_self, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	EXPECT_EQ(hrtimer_try_to_cancel(&t), 0);
	hrtimer_start_range_ns(&t, mono_now + 10 * MS, 0, HRTIMER_MODE_ABS);
	EXPECT_TRUE(hrtimer_active(&t));
	EXPECT_EQ(hrtimer_try_to_cancel(&t), 1);
	EXPECT_FALSE(hrtimer_active(&t));
	EXPECT_EQ(hrtimer_cancel(&t), 0);
	tick_to(mono_now + 20 * MS);
	EXPECT_EQ(cancel_result, 0);	// never ran

	// From its own callback the timer is running: -1, and still active.
	cancel_result = 99;
	hrtimer_start_range_ns(&t, mono_now + 10 * MS, 0, HRTIMER_MODE_ABS);
	tick_to(mono_now + 10 * MS);
	EXPECT_EQ(cancel_result, -1);
	EXPECT_TRUE(active_in_callback);
	EXPECT_FALSE(hrtimer_active(&t));
}

TEST_F(HrtimerTest, SoftTimersRunFromTheSoftInterrupt)
{
	probe hard{}, soft{};
	hard.id = 1;
	soft.id = 2;

	hrtimer_setup(&soft.timer, record, CLOCK_MONOTONIC, HRTIMER_MODE_ABS | HRTIMER_MODE_SOFT);
	hrtimer_setup(&hard.timer, record, CLOCK_MONOTONIC, HRTIMER_MODE_ABS | HRTIMER_MODE_HARD);
	EXPECT_EQ(soft.timer.clock->index, 4u);
	hrtimer_start_range_ns(&soft.timer, mono_now + 10 * MS, 0, HRTIMER_MODE_ABS | HRTIMER_MODE_SOFT);
	hrtimer_start_range_ns(&hard.timer, mono_now + 10 * MS, 0, HRTIMER_MODE_ABS | HRTIMER_MODE_HARD);
	// With equal expiries the hard timer defines the next event.
	EXPECT_EQ(hrtimer_get_next_event(), mono_now + 10 * MS);
	EXPECT_EQ(state()->first_timer, &hard.timer);

	tick_to(mono_now + 5 * MS);
	EXPECT_EQ(softirq_raised, 0u);
	tick_to(mono_now + 5 * MS);
	ASSERT_EQ(nruns, 1);
	EXPECT_EQ(order[0], 1);
	EXPECT_EQ(softirq_raised, 1u);
	// Raised once until it runs.
	tick_to(mono_now + 1);
	EXPECT_EQ(softirq_raised, 1u);
	EXPECT_TRUE(hrtimer_active(&soft.timer));
	hrtimer_run_softirq();
	ASSERT_EQ(nruns, 2);
	EXPECT_EQ(order[1], 2);
	EXPECT_EQ(state()->soft_expires_next, KTIME_MAX);

	// The next soft timer is raised again once due.
	hrtimer_start_range_ns(&soft.timer, mono_now + 10 * MS, 0, HRTIMER_MODE_ABS | HRTIMER_MODE_SOFT);
	tick_to(mono_now + 10 * MS);
	EXPECT_EQ(softirq_raised, 2u);
	hrtimer_run_softirq();
	EXPECT_EQ(nruns, 3);
}

TEST_F(HrtimerTest, ExpiryStopsAtFirstTimerNotYetDue)
{
	probe a{}, b{};
	a.id = 1;
	b.id = 2;

	// a: window [30, 40]; b: window [10, 50]. Ordered by hard expiry a comes
	// first, and it is not due at 20, so b waits although its window opened.
	hrtimer_setup(&a.timer, record, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	hrtimer_setup(&b.timer, record, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	hrtimer_start_range_ns(&a.timer, mono_now + 30 * MS, 10 * MS, HRTIMER_MODE_ABS);
	hrtimer_start_range_ns(&b.timer, mono_now + 10 * MS, 40 * MS, HRTIMER_MODE_ABS);
	tick_to(mono_now + 20 * MS);
	EXPECT_EQ(nruns, 0);
	tick_to(mono_now + 10 * MS);
	ASSERT_EQ(nruns, 2);
	EXPECT_EQ(order[0], 1);
	EXPECT_EQ(order[1], 2);
}

TEST_F(HrtimerTest, SleeperWakesItsTaskOnce)
{
	hrtimer_sleeper sl;

	woken = nullptr;
	hrtimer_setup_sleeper_on_stack(&sl, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	ASSERT_EQ(sl.task, get_current());
	sl.timer.soft_expires = mono_now + 10 * MS;
	sl.timer.node.expires = mono_now + 15 * MS;
	hrtimer_sleeper_start_expires(&sl, HRTIMER_MODE_ABS);
	EXPECT_EQ(hrtimer_get_softexpires(&sl.timer), mono_now + 10 * MS);
	EXPECT_EQ(hrtimer_get_expires(&sl.timer), mono_now + 15 * MS);
	tick_to(mono_now + 10 * MS);
	EXPECT_EQ(woken, get_current());
	EXPECT_EQ(sl.task, nullptr);
	EXPECT_EQ(hrtimer_cancel(&sl.timer), 0);
}

}
