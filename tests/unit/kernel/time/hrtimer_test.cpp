// High-resolution timers with the clocks, the tick device and the other
// processor set by hand: queue order, arming windows, forwarding, restarting,
// cancelling, hard expiry from the tick against soft expiry from the soft
// interrupt, the switch to high-resolution mode, the expiry interrupt and its
// hang brake, clock setting across processors, and the sleeps.
#include <gtest/gtest.h>
#include <test_support.h>
#include <vorna/clockchips.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/hrtimer.h>
#include <vorna/restart_record.h>
#include <vorna/sched.h>
#include <vorna/smp.h>
#include <vorna/softirq.h>
#include <vorna/syscalls.h>
#include <vorna/tick.h>
#include <vorna/timer.h>
#include <vorna/timerfd.h>
#include <vorna/workqueue.h>
#include <warn_record.h>

extern hrtimer_cpu_state hrtimer_states[];

namespace {

ktime_t mono_now;
ktime_t real_offset;
unsigned int clock_set_seq;
unsigned int softirq_raised;

// The tick device: what was programmed; a time already past is refused
// unless forced, as a real device does.
int program_calls;
ktime_t programmed;
bool programmed_forced;
ktime_t cost_per_program;	// how far the clock moves while programming
bool oneshot_possible;		// tick_check_oneshot_change may say yes
int init_highres_result;

// Cross-processor calls.
int ipi_calls;
cpumask ipi_mask;
int timerfd_calls;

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
ktime_t ktime_get() { return mono_now; }

void raise_softirq_irqoff(unsigned int nr)
{
	if (nr == HRTIMER_SOFTIRQ)
		softirq_raised++;
}
void raise_ktimers_thread(unsigned int nr) { raise_softirq_irqoff(nr); }
void open_softirq(int, void (*)()) {}
static task_struct *woken;
int wake_up_process(task_struct *p)
{
	woken = p;
	return try_to_wake_up(p, ~0u, 0);
}

int tick_program_event(ktime_t expires, int force)
{
	program_calls++;
	programmed = expires;
	programmed_forced = force;
	mono_now += cost_per_program;
	if (!force && expires != KTIME_MAX && expires <= mono_now)
		return -ETIME;
	return 0;
}
int tick_init_highres() { return init_highres_result; }
int tick_check_oneshot_change(int allow_nohz) { return oneshot_possible && !allow_nohz; }
void tick_setup_sched_timer(bool) {}
unsigned int nohz_active;
bool migration_on;
int get_nohz_timer_target() { return smp_processor_id(); }

cpumask __cpu_online_mask = { { 3 } };
void preempt_disable() {}
void preempt_enable() {}

void smp_call_function_many(const cpumask *mask, smp_call_func_t func, void *info, bool wait)
{
	unsigned int self = smp_processor_id();
	unsigned int cpu;

	ipi_calls++;
	ipi_mask = *mask;
	// The call never runs on the caller's own processor.
	for_each_cpu(cpu, mask) {
		if (cpu == self)
			continue;
		current_thread_info()->cpu = cpu;
		func(info);
	}
	current_thread_info()->cpu = self;
}

void timerfd_clock_was_set() { timerfd_calls++; }
bool queue_work_on(int, workqueue *, work_item *work)
{
	work->func(work);
	return true;
}
long do_no_restart_syscall(restart_record *) { return -EINTR; }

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
		program_calls = 0;
		cost_per_program = 0;
		oneshot_possible = false;
		init_highres_result = 0;
		ipi_calls = 0;
		timerfd_calls = 0;
		hrtimer_resolution = 10000000;
		hrtimer_hres_enabled = true;
		current_thread_info()->cpu = 0;
		hrtimers_init();
		test_log_clear();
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

// Switches processor 0 to high-resolution mode through the tick, as the
// oneshot tick code would allow it.
void enter_hres(HrtimerTest *)
{
	oneshot_possible = true;
	hrtimer_run_queues();
}

TEST_F(HrtimerTest, HighresOptionAndSwitch)
{
	// "highres=0": the tick code is asked for tickless low resolution instead,
	// and the processor stays in low-resolution mode.
	char off[] = "0", on[] = "on", bad[] = "maybe";
	EXPECT_EQ(setup_hrtimer_hres(off), 1);
	EXPECT_FALSE(hrtimer_hres_enabled);
	oneshot_possible = true;
	for (int i = 0; i < 3; i++)
		tick_to(mono_now + 10 * MS);
	EXPECT_EQ(hrtimer_resolution, 10000000u);
	EXPECT_FALSE(state()->flags & HRTIMER_HRES_ACTIVE);
	EXPECT_EQ(setup_hrtimer_hres(bad), 0);
	EXPECT_FALSE(hrtimer_hres_enabled);

	// A failed switch is reported and leaves low-resolution mode on.
	EXPECT_EQ(setup_hrtimer_hres(on), 1);
	init_highres_result = -EINVAL;
	tick_to(mono_now + 10 * MS);
	EXPECT_NE(strstr(test_log_text(), "Could not switch to high resolution mode on CPU 0\n"), nullptr);
	EXPECT_FALSE(state()->flags & HRTIMER_HRES_ACTIVE);
	EXPECT_EQ(hrtimer_resolution, 10000000u);

	// The switch programs the first queued event; the tick no longer runs the
	// queues and the low-resolution next-event query has nothing to say.
	probe p{};
	hrtimer_setup(&p.timer, record, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	hrtimer_start_range_ns(&p.timer, mono_now + 3 * MS, 0, HRTIMER_MODE_ABS);
	EXPECT_EQ(program_calls, 0);
	init_highres_result = 0;
	tick_to(mono_now);
	EXPECT_TRUE(state()->flags & HRTIMER_HRES_ACTIVE);
	EXPECT_EQ(hrtimer_resolution, 1u);
	EXPECT_EQ(programmed, mono_now + 3 * MS);
	EXPECT_EQ(hrtimer_get_next_event(), KTIME_MAX);

	// Arming an earlier timer reprograms the device at once.
	probe q{};
	hrtimer_setup(&q.timer, record, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	hrtimer_start_range_ns(&q.timer, mono_now + 1 * MS, 0, HRTIMER_MODE_ABS);
	EXPECT_EQ(programmed, mono_now + 1 * MS);
	EXPECT_EQ(state()->first_timer, &q.timer);

	// The tick no longer runs the queues; the expiry interrupt runs both and
	// stops the device.
	tick_to(mono_now + 5 * MS);
	EXPECT_EQ(nruns, 0);
	clockevent_device dev{};
	hrtimer_interrupt(&dev);
	EXPECT_EQ(nruns, 2);
	EXPECT_EQ(dev.next_event, KTIME_MAX);
	EXPECT_EQ(programmed, KTIME_MAX);
	EXPECT_EQ(state()->nr_events, 1u);
}

// Expired timers that re-arm themselves as fast as they are run.
hrtimer_restart flood(hrtimer *t)
{
	hrtimer_forward(t, mono_now, 1);
	return HRTIMER_RESTART;
}

TEST_F(HrtimerTest, HangBrake)
{
	struct {
		ktime_t cost;		// clock advance per programming attempt
		ktime_t delay;		// expected brake delay
	} cases[] = {
		{1 * MS, 3 * MS},	// the time the three passes took
		{60 * MS, 100 * MS},	// capped at 100 ms
	};
	clockevent_device dev{};
	int hangs = 0;

	enter_hres(this);
	ASSERT_TRUE(state()->flags & HRTIMER_HRES_ACTIVE);
	for (const auto &c : cases) {
		probe p{};
		hrtimer_setup(&p.timer, flood, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
		hrtimer_start_range_ns(&p.timer, mono_now, 0, HRTIMER_MODE_ABS);
		cost_per_program = c.cost;
		u16 retries = state()->nr_retries;
		hrtimer_interrupt(&dev);
		cost_per_program = 0;
		hangs++;
		EXPECT_TRUE(state()->flags & HRTIMER_HANG_SEEN);
		EXPECT_EQ(state()->nr_hangs, hangs);
		EXPECT_EQ(state()->nr_retries, retries + 3);
		EXPECT_TRUE(programmed_forced);
		// Three failed attempts moved the clock; the fourth (forced) one
		// is counted after the delay was chosen.
		EXPECT_EQ(programmed, mono_now - c.cost + c.delay) << c.cost;
		EXPECT_LE(programmed - (mono_now - c.cost), 100 * MS);
		hrtimer_cancel(&p.timer);
	}
	EXPECT_EQ(state()->max_hang_time, 180 * MS);
	// Logged once per boot.
	const char *log = test_log_text();
	const char *first = strstr(log, "hrtimer: interrupt took 3000000 ns\n");
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(strstr(first + 1, "hrtimer: interrupt took"), nullptr);

	// While the brake holds, arming does not touch the device.
	probe p{};
	int calls = program_calls;
	hrtimer_setup(&p.timer, record, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	hrtimer_start_range_ns(&p.timer, mono_now + 1 * MS, 0, HRTIMER_MODE_ABS);
	EXPECT_EQ(program_calls, calls);
	// The next interrupt that programs successfully lifts it.
	hrtimer_interrupt(&dev);
	EXPECT_FALSE(state()->flags & HRTIMER_HANG_SEEN);
	EXPECT_EQ(programmed, mono_now + 1 * MS);
	hrtimer_cancel(&p.timer);
}

// Arms a timer on processor cpu, as code running there would.
void arm_on(unsigned int cpu, probe *p, int clock_id, ktime_t expires)
{
	unsigned int self = smp_processor_id();

	current_thread_info()->cpu = cpu;
	hrtimer_setup(&p->timer, record, clock_id, HRTIMER_MODE_ABS);
	hrtimer_start_range_ns(&p->timer, expires, 0, HRTIMER_MODE_ABS);
	current_thread_info()->cpu = self;
}

TEST_F(HrtimerTest, ClockWasSetCallsOnlyProcessorsItMoved)
{
	probe mono{}, wall{};

	// Low-resolution mode: the ticks refresh the offsets; nobody is called.
	real_offset = 1000000 * MS;
	clock_set_seq++;
	clock_was_set(HRTIMER_WALL_MASK);
	EXPECT_EQ(ipi_calls, 0);
	EXPECT_EQ(timerfd_calls, 1);

	enter_hres(this);
	hrtimers_cpu_starting(1);
	hrtimer_states[1].flags |= HRTIMER_HRES_ACTIVE;
	arm_on(1, &mono, CLOCK_MONOTONIC, mono_now + 50 * MS);
	EXPECT_EQ(mono.timer.clock->cpu_state, &hrtimer_states[1]);
	EXPECT_EQ(hrtimer_states[1].expires_next, mono_now + 50 * MS);

	// Only monotonic timers queued there: the wall clock does not move them.
	real_offset += 30 * MS;
	clock_set_seq++;
	clock_was_set(HRTIMER_WALL_MASK);
	EXPECT_EQ(ipi_calls, 0);
	EXPECT_EQ(hrtimer_states[1].clocks[1].offset, real_offset);
	EXPECT_EQ(timerfd_calls, 2);

	// A real-time timer queued there at +50 ms: setting the clock 30 ms ahead
	// makes it due 30 ms earlier than its processor's next event.
	arm_on(1, &wall, CLOCK_REALTIME, real_offset + mono_now + 50 * MS);
	real_offset += 30 * MS;
	clock_set_seq++;
	clock_was_set(HRTIMER_WALL_MASK);
	ASSERT_EQ(ipi_calls, 1);
	EXPECT_TRUE(cpumask_test_cpu(1, &ipi_mask));
	EXPECT_FALSE(cpumask_test_cpu(0, &ipi_mask));
	EXPECT_EQ(hrtimer_states[1].expires_next, mono_now + 20 * MS);
	EXPECT_EQ(hrtimer_states[1].first_timer, &wall.timer);

	// Unchanged clock: nobody is called again.
	clock_was_set(HRTIMER_WALL_MASK);
	EXPECT_EQ(ipi_calls, 1);

	current_thread_info()->cpu = 1;
	hrtimer_cancel(&mono.timer);
	hrtimer_cancel(&wall.timer);
	current_thread_info()->cpu = 0;
	hrtimer_states[1].flags = 0;
}

// The scheduler for the sleeps: every call is one tick later, and a signal
// may be raised at a chosen call.
int sched_calls;
int signal_at;

}

extern "C" void schedule()
{
	sched_calls++;
	// A sleep that never ends is ended by a signal, so that its test fails
	// instead of hanging.
	if (sched_calls == signal_at || sched_calls > 1000)
		test_signal(get_current(), false);
	mono_now += 10 * MS;
	hrtimer_run_queues();
}

namespace {

class SleepTest : public HrtimerTest {
protected:
	void SetUp() override
	{
		HrtimerTest::SetUp();
		sched_calls = 0;
		signal_at = 0;
		test_signal_clear(get_current());
		test_user_fault_from(nullptr);
		restart = &get_current()->restart_record;
		memset(restart, 0, sizeof(*restart));
		get_current()->timer_slack = 0;
	}
	void TearDown() override
	{
		test_signal_clear(get_current());
		test_user_fault_from(nullptr);
	}

	restart_record *restart;
};

TEST_F(SleepTest, NanosleepRunsOut)
{
	ktime_t start = mono_now;

	get_current()->timer_slack = 5 * MS;
	EXPECT_EQ(hrtimer_nanosleep(25 * MS, HRTIMER_MODE_REL, CLOCK_MONOTONIC), 0);
	EXPECT_GE(mono_now, start + 25 * MS);
	EXPECT_EQ(sched_calls, 3);
	EXPECT_EQ(get_current()->state, TS_RUNNING);
	EXPECT_EQ(state()->active_mask, 0u);

	start = mono_now;
	old_timespec32 req = {0, 15000000}, rem = {7, 7};
	EXPECT_EQ(sys_nanosleep_time32(&req, &rem), 0);
	EXPECT_GE(mono_now, start + 15 * MS);
	EXPECT_EQ(rem.tv_sec, 7);	// untouched when the time ran out
}

TEST_F(SleepTest, InterruptedRelativeSleepLeavesRemainingAndRestart)
{
	ktime_t start = mono_now;
	old_timespec32 req = {1, 50000000}, rem = {};

	signal_at = 2;
	EXPECT_EQ(sys_nanosleep_time32(&req, &rem), -ERESTART_RESTARTBLOCK);
	EXPECT_EQ(mono_now, start + 20 * MS);
	EXPECT_EQ(rem.tv_sec, 1);
	EXPECT_EQ(rem.tv_nsec, 30000000);
	EXPECT_EQ(restart->fn, hrtimer_nanosleep_restart);
	EXPECT_EQ(restart->nanosleep.clock_id, CLOCK_MONOTONIC);
	EXPECT_EQ(restart->nanosleep.expires, start + 1050 * MS);

	// The restart sleeps to the same absolute time, not the full time again.
	test_signal_clear(get_current());
	sched_calls = 0;
	signal_at = 0;
	EXPECT_EQ(restart->fn(restart), 0);
	EXPECT_GE(mono_now, start + 1050 * MS);
	EXPECT_LT(mono_now, start + 1070 * MS);
}

TEST_F(SleepTest, InterruptedSleepResults)
{
	struct {
		const char *what;
		unsigned int mode;
		int copyout_kind;
		bool fault;
		long result;
	} cases[] = {
		{"relative, no copy", HRTIMER_MODE_REL, COPYOUT_NONE, false, -ERESTART_RESTARTBLOCK},
		{"absolute", HRTIMER_MODE_ABS, COPYOUT_NONE, false, -ERESTARTNOHAND},
		{"64-bit copy", HRTIMER_MODE_REL, COPYOUT_TIME64, false, -ERESTART_RESTARTBLOCK},
		{"copy faults", HRTIMER_MODE_REL, COPYOUT_TIME64, true, -EFAULT},
	};

	for (const auto &c : cases) {
		user_timespec64 rem = {-1, -1};
		memset(restart, 0, sizeof(*restart));
		restart->nanosleep.copyout_kind = c.copyout_kind;
		restart->nanosleep.user_remaining = &rem;
		test_user_fault_from(c.fault ? &rem : nullptr);
		test_signal_clear(get_current());
		sched_calls = 0;
		signal_at = 1;
		ktime_t t = c.mode == HRTIMER_MODE_REL ? 40 * MS : mono_now + 40 * MS;
		EXPECT_EQ(hrtimer_nanosleep(t, c.mode, CLOCK_MONOTONIC), c.result) << c.what;
		EXPECT_EQ(sched_calls, 1) << c.what;
		if (c.copyout_kind == COPYOUT_TIME64 && !c.fault) {
			EXPECT_EQ(rem.tv_sec, 0) << c.what;
			EXPECT_EQ(rem.tv_nsec, 30000000) << c.what;
		} else {
			EXPECT_EQ(rem.tv_sec, -1) << c.what;
		}
		EXPECT_EQ(state()->active_mask, 0u) << c.what;
		test_user_fault_from(nullptr);
	}
}

TEST_F(SleepTest, NanosleepArguments)
{
	struct {
		old_timespec32 req;
		long result;
	} cases[] = {
		{{0, 1000000000}, -EINVAL},
		{{0, -1}, -EINVAL},
		{{-1, 0}, -EINVAL},
		{{0, 0}, 0},
	};

	for (const auto &c : cases)
		EXPECT_EQ(sys_nanosleep_time32(const_cast<old_timespec32 *>(&c.req), nullptr), c.result)
			<< c.req.tv_sec << " " << c.req.tv_nsec;
	old_timespec32 req = {0, 1};
	test_user_fault_from(&req.tv_nsec);
	EXPECT_EQ(sys_nanosleep_time32(&req, nullptr), -EFAULT);
}

TEST_F(SleepTest, ScheduleHrtimeout)
{
	ktime_t zero = 0, later = 25 * MS;

	set_current_state(TS_INTERRUPTIBLE);
	EXPECT_EQ(schedule_hrtimeout(&zero, HRTIMER_MODE_REL), 0);
	EXPECT_EQ(sched_calls, 0);
	EXPECT_EQ(get_current()->state, TS_RUNNING);

	set_current_state(TS_INTERRUPTIBLE);
	EXPECT_EQ(schedule_hrtimeout(nullptr, HRTIMER_MODE_REL), -EINTR);
	EXPECT_EQ(sched_calls, 1);

	// One scheduler pass is one tick: woken early by a plain return, then by
	// the timer once the window has opened.
	ktime_t start = mono_now;
	ktime_t until = start + later;
	int r;
	sched_calls = 0;
	do {
		set_current_state(TS_INTERRUPTIBLE);
		r = schedule_hrtimeout_range(&until, 5 * MS, HRTIMER_MODE_ABS);
	} while (r == -EINTR);
	EXPECT_EQ(r, 0);
	EXPECT_GE(mono_now, until);
	EXPECT_EQ(get_current()->state, TS_RUNNING);
	EXPECT_EQ(state()->active_mask, 0u);
}

TEST_F(SleepTest, UsleepRange)
{
	// Every scheduler pass is a wake-up: the sleep goes on to the same end.
	ktime_t start = mono_now;
	usleep_range_state(20000, 25000, TS_UNINTERRUPTIBLE);
	EXPECT_GE(mono_now, start + 20 * MS);
	EXPECT_LE(mono_now, start + 25 * MS);
	EXPECT_EQ(get_current()->state, TS_RUNNING);

	// max below min: a warning, and exactly min with no slack.
	unsigned int warned = warn_count;
	start = mono_now;
	usleep_range_state(15000, 1000, TS_UNINTERRUPTIBLE);
	EXPECT_EQ(warn_count, warned + 1);
	EXPECT_GE(mono_now, start + 15 * MS);
	EXPECT_EQ(state()->active_mask, 0u);
}

}
