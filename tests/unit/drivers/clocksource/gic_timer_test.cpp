// The GIC timer over a GIC register file that records every write and counts
// on its own: start-up from hand-built trees (rates, counter widths, the clock
// and "clock-frequency" paths, failures), the per-processor start-up, compare
// programming on this VP and on another one, the split counter read across a
// carry, the interrupt's acknowledge, the rate-change notifier, and
// timer_probe's reports. The time core, the interrupt core and the clocks are
// recorded by the test.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <arch/mips-gic-timer.h>
#include <arch/mips-gic.h>
#include <arch/thread_info.h>
#include <test_support.h>
#include <vorna/clk.h>
#include <vorna/clockchips.h>
#include <vorna/clocksource.h>
#include <vorna/cpuhotplug.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/interrupt.h>
#include <vorna/kernel.h>
#include <vorna/mm.h>
#include <vorna/notifier.h>
#include <vorna/of.h>
#include <vorna/smp.h>
#include <vorna/timer_probe.h>

// The neighbours' state and a record of what the driver asked of them.
alignas(8) u8 env_gic[0x10000];
volatile void *mips_gic_base;
cpumask __cpu_online_mask = { { 3 } };
atomic_t __num_online_cpus = ATOMIC_INIT(2);

namespace {

struct reg_write {
	unsigned int off;
	u32 value;
	bool operator==(const reg_write &o) const = default;
};
std::vector<reg_write> writes;

// The shared counter: each read of its low word moves it on by count_step.
u64 count;
u64 count_step;

u32 load(unsigned int off)
{
	const u8 *p = env_gic + off;
	return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3];
}

void store(unsigned int off, u32 v)
{
	u8 *p = env_gic + off;
	p[0] = u8(v >> 24), p[1] = u8(v >> 16), p[2] = u8(v >> 8), p[3] = u8(v);
}

void on_write(const volatile void *addr, u32 value, unsigned int)
{
	auto *p = static_cast<const volatile u8 *>(addr);
	if (p >= env_gic && p < env_gic + sizeof(env_gic))
		writes.push_back({static_cast<unsigned int>(p - env_gic), value});
}

u32 on_read(const volatile void *addr, u32 value, unsigned int)
{
	auto *p = static_cast<const volatile u8 *>(addr);
	if (p == env_gic + GIC_SH_COUNTER_HI)
		return static_cast<u32>(count >> 32);
	if (p == env_gic + GIC_SH_COUNTER_LO) {
		u32 lo = static_cast<u32>(count);
		count += count_step;
		return lo;
	}
	return value;
}

// Clock-event, clock-source, scheduler-clock, interrupt and hot-plug calls.
struct ce_reg {
	clockevent_device *dev;
	std::string name;
	u32 features;
	int rating;
	int irq;
	unsigned int cpu;
	u32 freq;
	unsigned long min_delta, max_delta;
};
std::vector<ce_reg> ce_regs;
std::vector<std::pair<clockevent_device *, u32>> freq_updates;
int cs_register_result;
std::vector<u32> cs_registered_hz;
unsigned int unstable_marks;
struct sc_reg {
	u64 (*read)();
	int bits;
	unsigned long rate;
};
std::vector<sc_reg> sched_clocks;
unsigned int virq_to_give;
int percpu_setup_result;
std::vector<irq_action *> percpu_actions;
std::vector<std::pair<unsigned int, unsigned int>> percpu_enables;
std::vector<unsigned int> percpu_disables;
std::vector<std::pair<int, std::string>> cpuhp_states;
unsigned int handler_calls;

// One clock with a rate, when the node is to have one; clk_prepare's result.
struct fake_clock {
	int dummy;
} the_clock;
bool node_has_clock;
unsigned long clock_rate;
int clock_prepare_result;
unsigned int clock_puts, clock_unprepares;
std::vector<notifier_entry *> clock_notifiers;
int clock_notifier_result;

}

void clockevents_config_and_register(clockevent_device *dev, u32 freq, unsigned long min_delta,
				     unsigned long max_delta)
{
	ce_regs.push_back({dev, dev->name, dev->features, dev->rating, dev->irq, cpumask_first(dev->cpumask), freq,
			   min_delta, max_delta});
}

int clockevents_update_freq(clockevent_device *dev, u32 freq)
{
	freq_updates.push_back({dev, freq});
	return 0;
}

int __clocksource_register_scale(clocksource *cs, u32 scale, u32 freq)
{
	cs_registered_hz.push_back(freq * scale);
	return cs_register_result;
}

void clocksource_mark_unstable(clocksource *cs)
{
	EXPECT_EQ(cs, &gic_counter_source);
	unstable_marks++;
}

void sched_clock_register(u64 (*read)(), int bits, unsigned long rate)
{
	sched_clocks.push_back({read, bits, rate});
}

unsigned int irq_of_parse_and_map(device_node *dev, int index)
{
	EXPECT_EQ(index, 0);
	return virq_to_give;
}

int setup_percpu_irq(unsigned int irq, irq_action *act)
{
	percpu_actions.push_back(act);
	return percpu_setup_result;
}

void enable_percpu_irq(unsigned int irq, unsigned int type)
{
	percpu_enables.push_back({irq, type});
}

void disable_percpu_irq(unsigned int irq)
{
	percpu_disables.push_back(irq);
}

int __cpuhp_setup_state(int state, const char *name, bool invoke, int (*startup)(unsigned int cpu),
			int (*teardown)(unsigned int cpu), bool multi_instance)
{
	cpuhp_states.push_back({state, name});
	EXPECT_TRUE(invoke);
	EXPECT_EQ(teardown, gic_dying_cpu);
	// The processors up: the boot one, which runs this.
	return startup(0);
}

void on_each_cpu_cond_mask(smp_cond_func_t cond_func, smp_call_func_t func, void *info, bool wait,
			   const cpumask *mask)
{
	EXPECT_TRUE(wait);
	// Every online processor in turn.
	unsigned int self = current_thread_info()->cpu;
	for (unsigned int cpu = 0; cpu < 2; cpu++) {
		current_thread_info()->cpu = cpu;
		func(info);
	}
	current_thread_info()->cpu = self;
}

// List corruption reports name no objects here.
void mem_dump_obj(void *object) {}

// VP numbers apart from processor numbers, so that a mix-up shows.
unsigned int mips_gic_vp_id(unsigned int cpu)
{
	return 0x10 + cpu;
}

clk *of_clk_get(device_node *np, int index)
{
	EXPECT_EQ(index, 0);
	return node_has_clock ? reinterpret_cast<clk *>(&the_clock) : ERR_PTR<clk>(-ENOENT);
}

void clk_put(clk *c) { clock_puts++; }
int clk_prepare(clk *c) { return clock_prepare_result; }
void clk_unprepare(clk *c) { clock_unprepares++; }
int clk_enable(clk *c) { return 0; }
void clk_disable(clk *c) {}
unsigned long clk_get_rate(clk *c) { return clock_rate; }

int clk_notifier_register(clk *c, notifier_entry *nb)
{
	clock_notifiers.push_back(nb);
	return clock_notifier_result;
}

namespace {

// A node with properties of cells or strings; nodes stay alive for the run.
struct test_node {
	device_node np = {};
	std::deque<property> props;
	std::deque<std::vector<u8>> values;

	void add_bytes(const char *name, std::vector<u8> v)
	{
		std::vector<u8> &val = values.emplace_back(std::move(v));
		property &p = props.emplace_back();
		p.name = name;
		p.length = static_cast<int>(val.size());
		p.value = val.data();
		// Blob order: appended at the end.
		property **next = &np.properties;
		while (*next)
			next = &(*next)->next;
		*next = &p;
	}

	void add(const char *name, std::vector<u32> cells)
	{
		std::vector<u8> v;
		for (u32 c : cells)
			for (int s = 24; s >= 0; s -= 8)
				v.push_back(u8(c >> s));
		add_bytes(name, v);
	}

	void add_str(const char *name, const char *s)
	{
		add_bytes(name, std::vector<u8>(s, s + strlen(s) + 1));
	}
};

std::deque<test_node> nodes;

test_node *new_node(test_node *parent, const char *full_name)
{
	test_node *n = &nodes.emplace_back();
	n->np.full_name = full_name;
	n->np.name = full_name;
	n->np.fwnode.ops = &of_fwnode_ops;
	if (parent) {
		n->np.parent = &parent->np;
		device_node **next = &parent->np.child;
		while (*next)
			next = &(*next)->sibling;
		*next = &n->np;
	}
	return n;
}

// root - interrupt-controller@1bdc0000 ("mti,gic") - timer ("mti,gic-timer").
struct board {
	test_node *root, *gic, *timer;
};

board make_board(const char *gic_compat = "mti,gic")
{
	board b;
	b.root = new_node(nullptr, "");
	b.gic = new_node(b.root, "interrupt-controller@1bdc0000");
	b.gic->add_str("compatible", gic_compat);
	b.timer = new_node(b.gic, "timer");
	b.timer->add_str("compatible", "mti,gic-timer");
	b.timer->add("interrupts", {1, 1, 0});
	of_root = &b.root->np;
	return b;
}

class GicTimer : public ::testing::Test {
protected:
	void SetUp() override
	{
		memset(env_gic, 0, sizeof(env_gic));
		mips_gic_base = env_gic;
		host_io_write_hook = on_write;
		host_io_read_hook = on_read;
		writes.clear();
		count = 0;
		count_step = 1;
		ce_regs.clear();
		freq_updates.clear();
		cs_register_result = 0;
		cs_registered_hz.clear();
		unstable_marks = 0;
		sched_clocks.clear();
		virq_to_give = 42;
		percpu_setup_result = 0;
		percpu_actions.clear();
		percpu_enables.clear();
		percpu_disables.clear();
		cpuhp_states.clear();
		node_has_clock = false;
		clock_rate = 0;
		clock_prepare_result = 0;
		clock_puts = clock_unprepares = 0;
		clock_notifiers.clear();
		clock_notifier_result = 0;
		gic_unstable_seen = false;
		gic_timer_rate_hz = 0;
		gic_timer_virq = 0;
		gic_counter_bits = 0;
		current_thread_info()->cpu = 0;
		test_log_clear();
	}

	void TearDown() override
	{
		host_io_write_hook = nullptr;
		host_io_read_hook = nullptr;
		of_root = nullptr;
	}

	std::vector<reg_write> writes_from(size_t first)
	{
		return std::vector<reg_write>(writes.begin() + static_cast<long>(first), writes.end());
	}
};

TEST_F(GicTimer, RatingFollowsRateInTensOfMegahertzCappedAt399)
{
	const struct {
		u32 hz;
		int rating;
	} table[] = {
		{50000000, 305}, {100000000, 310}, {9999999, 300}, {989999999, 398},
		{990000000, 399}, {2000000000, 399}, {4000000000u, 399},
	};
	for (const auto &row : table) {
		SCOPED_TRACE(row.hz);
		board b = make_board();
		b.timer->add("clock-frequency", {row.hz});
		cs_registered_hz.clear();
		ASSERT_EQ(gic_clocksource_of_init(&b.timer->np), 0);
		EXPECT_EQ(gic_timer_rate_hz, row.hz);
		EXPECT_EQ(gic_counter_source.rating, row.rating);
		EXPECT_EQ(cs_registered_hz, std::vector<u32>{row.hz});
	}
}

TEST_F(GicTimer, CounterWidthFromTheConfigurationRegister)
{
	const struct {
		u32 field;
		u32 bits;
		u64 mask;
	} table[] = {
		{0, 32, 0xffffffffull}, {4, 48, 0xffffffffffffull}, {7, 60, 0x0fffffffffffffffull}, {8, 64, ~0ull},
	};
	for (const auto &row : table) {
		SCOPED_TRACE(row.field);
		board b = make_board();
		b.timer->add("clock-frequency", {100000000});
		// Other fields of the register must not leak into the width.
		store(GIC_SH_CONFIG, GIC_SH_CONFIG_COUNTSTOP | row.field << GIC_SH_CONFIG_COUNTBITS_SHIFT | 0x00ff0000);
		sched_clocks.clear();
		ASSERT_EQ(gic_clocksource_of_init(&b.timer->np), 0);
		EXPECT_EQ(gic_counter_bits, row.bits);
		EXPECT_EQ(gic_counter_source.mask, row.mask);
		ASSERT_EQ(sched_clocks.size(), 1u);
		EXPECT_EQ(sched_clocks[0].bits, static_cast<int>(row.bits));
		EXPECT_EQ(sched_clocks[0].rate, 100000000ul);
		EXPECT_EQ(sched_clocks[0].read, gic_read_count_2x32);
	}
}

TEST_F(GicTimer, StartUpRegistersTheBootProcessorsDeviceAndStartsTheCounter)
{
	board b = make_board();
	b.timer->add("clock-frequency", {100000000});
	store(GIC_SH_CONFIG, GIC_SH_CONFIG_COUNTSTOP | 0x00170000);
	ASSERT_EQ(gic_clocksource_of_init(&b.timer->np), 0);

	EXPECT_EQ(gic_timer_virq, 42u);
	ASSERT_EQ(percpu_actions.size(), 1u);
	irq_action *act = percpu_actions[0];
	EXPECT_EQ(act->handler, gic_compare_interrupt);
	EXPECT_STREQ(act->name, "timer");
	EXPECT_TRUE(act->flags & IRQR_PERCPU);
	EXPECT_TRUE(act->flags & IRQR_TIMER);

	ASSERT_EQ(cpuhp_states.size(), 1u);
	EXPECT_EQ(cpuhp_states[0].first, 124);
	EXPECT_EQ(cpuhp_states[0].second, "clockevents/mips/gic/timer:starting");

	// The counter runs; nothing else in the register changed.
	EXPECT_EQ(load(GIC_SH_CONFIG), 0x00170000u);
	ASSERT_EQ(ce_regs.size(), 1u);
	const ce_reg &r = ce_regs[0];
	EXPECT_EQ(r.name, "MIPS GIC");
	EXPECT_EQ(r.features, CLOCK_EVT_FEAT_ONESHOT | CLOCK_EVT_FEAT_C3STOP);
	EXPECT_EQ(r.rating, 350);
	EXPECT_EQ(r.irq, 42);
	EXPECT_EQ(r.cpu, 0u);
	EXPECT_EQ(r.freq, 100000000u);
	EXPECT_EQ(r.min_delta, 0x300ul);
	EXPECT_EQ(r.max_delta, 0x7ffffffful);
	EXPECT_EQ(r.dev->set_next_event, gic_next_event);
	// The action's cookie is the per-CPU device: the boot processor's copy is it.
	EXPECT_EQ(r.dev, act->cpu_cookie);
	EXPECT_EQ(percpu_enables, (std::vector<std::pair<unsigned int, unsigned int>>{{42, 0}}));
	// No clock: no notifier.
	EXPECT_TRUE(clock_notifiers.empty());

	EXPECT_EQ(gic_dying_cpu(0), 0);
	EXPECT_EQ(percpu_disables, std::vector<unsigned int>{42});
	EXPECT_EQ(std::string(test_log_text()), "");
}

TEST_F(GicTimer, TheNodesClockGivesTheRateAndGetsTheNotifier)
{
	board b = make_board();
	// The clock wins over the property.
	b.timer->add("clock-frequency", {100000000});
	node_has_clock = true;
	clock_rate = 250000000;
	ASSERT_EQ(gic_clocksource_of_init(&b.timer->np), 0);
	EXPECT_EQ(gic_timer_rate_hz, 250000000u);
	EXPECT_EQ(gic_counter_source.rating, 325);
	EXPECT_EQ(clock_notifiers, std::vector<notifier_entry *>{&gic_rate_notifier});
	EXPECT_EQ(clock_puts, 0u);

	// A refused notifier is reported and otherwise ignored.
	test_log_clear();
	clock_notifier_result = -ENOMEM;
	sched_clocks.clear();
	EXPECT_EQ(gic_clocksource_of_init(&b.timer->np), 0);
	EXPECT_EQ(std::string(test_log_text()), "mips-gic-timer: Unable to register clock notifier\n");
	EXPECT_EQ(sched_clocks.size(), 1u);
}

TEST_F(GicTimer, FailuresReportAndReturnTheirErrors)
{
	// A clock that cannot be enabled is released.
	{
		board b = make_board();
		node_has_clock = true;
		clock_prepare_result = -EIO;
		EXPECT_EQ(gic_clocksource_of_init(&b.timer->np), -EIO);
		EXPECT_EQ(std::string(test_log_text()), "mips-gic-timer: Failed to enable clock\n");
		EXPECT_EQ(clock_puts, 1u);
		node_has_clock = false;
	}
	const struct {
		const char *what;
		bool gic;
		const char *parent_compat;
		bool freq;
		unsigned int virq;
		int result;
		const char *log;
	} table[] = {
		{"no GIC", false, "mti,gic", true, 42, -ENXIO, "mips-gic-timer: No DT definition\n"},
		{"wrong parent", true, "simple-bus", true, 42, -ENXIO, "mips-gic-timer: No DT definition\n"},
		{"no frequency", true, "mti,gic", false, 42, -EINVAL, "mips-gic-timer: Frequency not specified\n"},
		{"no interrupt", true, "mti,gic", true, 0, -EINVAL, "mips-gic-timer: IRQ not specified\n"},
	};
	for (const auto &row : table) {
		SCOPED_TRACE(row.what);
		test_log_clear();
		cs_registered_hz.clear();
		board b = make_board(row.parent_compat);
		if (row.freq)
			b.timer->add("clock-frequency", {100000000});
		mips_gic_base = row.gic ? env_gic : nullptr;
		virq_to_give = row.virq;
		EXPECT_EQ(gic_clocksource_of_init(&b.timer->np), row.result);
		EXPECT_EQ(std::string(test_log_text()), row.log);
		EXPECT_TRUE(cs_registered_hz.empty());
	}
}

TEST_F(GicTimer, ClockSourceAndInterruptFailures)
{
	board b = make_board();
	b.timer->add("clock-frequency", {100000000});

	// The clock source refused: its error, and nothing more is set up.
	cs_register_result = -EBUSY;
	EXPECT_EQ(gic_clocksource_of_init(&b.timer->np), -EBUSY);
	EXPECT_EQ(std::string(test_log_text()), "mips-gic-timer: Unable to register clocksource\n");
	EXPECT_TRUE(percpu_actions.empty());
	EXPECT_TRUE(sched_clocks.empty());

	// No interrupt action: no clock events, but the scheduler clock still comes.
	test_log_clear();
	cs_register_result = 0;
	percpu_setup_result = -EINVAL;
	EXPECT_EQ(gic_clocksource_of_init(&b.timer->np), 0);
	EXPECT_EQ(std::string(test_log_text()), "mips-gic-timer: IRQ 42 setup failed (-22)\n");
	EXPECT_TRUE(cpuhp_states.empty());
	EXPECT_TRUE(ce_regs.empty());
	EXPECT_EQ(sched_clocks.size(), 1u);
}

TEST_F(GicTimer, SplitCounterReadSurvivesACarry)
{
	// The low word wraps between the first high read and the second.
	count = 0x1fffffff0ull;
	count_step = 0x20;
	EXPECT_EQ(gic_read_count(), 0x200000010ull);
	count = 0x123456789ull;
	count_step = 1;
	EXPECT_EQ(gic_read_count_2x32(), 0x123456789ull);
	EXPECT_EQ(gic_hpt_read(&gic_counter_source), 0x12345678aull);
}

TEST_F(GicTimer, NextEventProgramsThisVpHighWordFirst)
{
	clockevent_device dev = {};
	dev.cpumask = cpumask_of(1);
	current_thread_info()->cpu = 1;
	count = 0xfffffff0ull;
	count_step = 4;
	EXPECT_EQ(gic_next_event(0x1000, &dev), 0);
	// The target is the first read plus the delta.
	EXPECT_EQ(writes, (std::vector<reg_write>{{GIC_VL_COMPARE_HI, 1}, {GIC_VL_COMPARE_LO, 0xff0}}));
}

TEST_F(GicTimer, NextEventForAnotherVpGoesThroughTheOtherSection)
{
	clockevent_device dev = {};
	dev.cpumask = cpumask_of(1);
	current_thread_info()->cpu = 0;
	count = 0x500000000ull;
	EXPECT_EQ(gic_next_event(0x2000, &dev), 0);
	EXPECT_EQ(writes, (std::vector<reg_write>{
				  {GIC_VL_OTHER_ADDR, 0x11}, {0xc0a4, 5}, {0xc0a0, 0x2000}}));
}

TEST_F(GicTimer, NextEventInThePastIsRefused)
{
	clockevent_device dev = {};
	dev.cpumask = cpumask_of(0);
	// The counter moves past the target before the check: -ETIME.
	count = 1000;
	count_step = 0x400;
	EXPECT_EQ(gic_next_event(0x300, &dev), -ETIME);
	// Exactly at the target counts as passed too.
	count = 1000;
	count_step = 0x300;
	EXPECT_EQ(gic_next_event(0x300, &dev), -ETIME);
	// One count short of it is still ahead, also across the low word's wrap.
	count = 0xffffff00ull;
	count_step = 0x2ff;
	EXPECT_EQ(gic_next_event(0x300, &dev), 0);
}

void note_event(clockevent_device *)
{
	handler_calls++;
}

TEST_F(GicTimer, InterruptWritesTheCompareBackAndRunsTheHandler)
{
	clockevent_device dev = {};
	dev.event_handler = note_event;
	store(GIC_VL_COMPARE_HI, 7);
	store(GIC_VL_COMPARE_LO, 0x1234);
	handler_calls = 0;
	EXPECT_EQ(gic_compare_interrupt(42, &dev), static_cast<unsigned int>(IRQ_CLAIMED));
	EXPECT_EQ(writes, (std::vector<reg_write>{{GIC_VL_COMPARE_HI, 7}, {GIC_VL_COMPARE_LO, 0x1234}}));
	EXPECT_EQ(handler_calls, 1u);
}

TEST_F(GicTimer, RateChangeReportsUnstableOnceAndRetunesEveryProcessor)
{
	clk_notifier_data data = {reinterpret_cast<clk *>(&the_clock), 100000000, 200000000};

	// Announcements before the change are acknowledged and nothing else.
	for (unsigned long action : {PRE_RATE_CHANGE, ABORT_RATE_CHANGE}) {
		EXPECT_EQ(gic_clk_notifier(&gic_rate_notifier, action, &data), NOTIFY_OK);
	}
	EXPECT_TRUE(freq_updates.empty());
	EXPECT_EQ(unstable_marks, 0u);
	EXPECT_EQ(std::string(test_log_text()), "");

	EXPECT_EQ(gic_clk_notifier(&gic_rate_notifier, POST_RATE_CHANGE, &data), NOTIFY_OK);
	data.new_rate = 300000000;
	EXPECT_EQ(gic_clk_notifier(&gic_rate_notifier, POST_RATE_CHANGE, &data), NOTIFY_OK);
	EXPECT_EQ(std::string(test_log_text()), "mips-gic-timer: GIC timer is unstable due to ref clock rate change\n");
	EXPECT_EQ(unstable_marks, 1u);
	EXPECT_TRUE(gic_unstable_seen);
	// Each processor's own device, at each new rate.
	ASSERT_EQ(freq_updates.size(), 4u);
	EXPECT_EQ(freq_updates[0].second, 200000000u);
	EXPECT_EQ(freq_updates[1].second, 200000000u);
	EXPECT_NE(freq_updates[0].first, freq_updates[1].first);
	EXPECT_EQ(freq_updates[2].first, freq_updates[0].first);
	EXPECT_EQ(freq_updates[3].second, 300000000u);
}

// timer_probe over the real match table.

TEST_F(GicTimer, ProbeStartsTheGicTimer)
{
	board b = make_board();
	b.timer->add("clock-frequency", {100000000});
	timer_probe();
	EXPECT_EQ(std::string(test_log_text()), "");
	EXPECT_EQ(ce_regs.size(), 1u);
}

TEST_F(GicTimer, ProbeReportsAFailedTimerAndThatNoneStarted)
{
	board b = make_board("simple-bus");
	b.timer->add("clock-frequency", {100000000});
	timer_probe();
	EXPECT_EQ(std::string(test_log_text()),
		  "mips-gic-timer: No DT definition\n"
		  "Failed to initialize '/interrupt-controller@1bdc0000/timer': -6\n"
		  "timer_probe: no matching timers found\n");
}

TEST_F(GicTimer, ProbeSkipsUnavailableNodesAndKeepsQuietOnDeferral)
{
	{
		board b = make_board();
		b.timer->add("clock-frequency", {100000000});
		b.timer->add_str("status", "disabled");
		timer_probe();
		EXPECT_EQ(std::string(test_log_text()), "timer_probe: no matching timers found\n");
		EXPECT_TRUE(cs_registered_hz.empty());
	}
	test_log_clear();
	{
		board b = make_board();
		node_has_clock = true;
		clock_prepare_result = -EPROBE_DEFER;
		timer_probe();
		EXPECT_EQ(std::string(test_log_text()),
			  "mips-gic-timer: Failed to enable clock\n"
			  "timer_probe: no matching timers found\n");
	}
}

}
