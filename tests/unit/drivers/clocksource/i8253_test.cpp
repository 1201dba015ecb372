// The i8253 channel 0 over a model of its two ports: the clock-source read
// against latched counts (reloads within a tick, counts the latch cannot
// produce), the state operations' port sequences and the registrations.
#include <gtest/gtest.h>

#include <vector>

#include <arch/io.h>
#include <arch/thread_info.h>
#include <vorna/clockchips.h>
#include <vorna/clocksource.h>
#include <vorna/cpumask.h>
#include <vorna/i8253.h>
#include <vorna/jiffies.h>

// One processor, the one registering.
cpumask __cpu_online_mask = { { 1 } };
atomic_t __num_online_cpus = ATOMIC_INIT(1);

namespace {

u8 ports[0x100];
// Port writes in order, and the count the next latch command captures.
std::vector<std::pair<unsigned int, u8>> port_writes;
u16 counter;
u8 latched[2];
unsigned int latched_next = 2;

void on_write(const volatile void *addr, u32 value, unsigned int)
{
	auto port = static_cast<unsigned int>(static_cast<const volatile u8 *>(addr) - ports);
	port_writes.push_back({port, static_cast<u8>(value)});
	if (port == 0x43 && value == 0x00) {
		latched[0] = static_cast<u8>(counter);
		latched[1] = static_cast<u8>(counter >> 8);
		latched_next = 0;
	}
}

u32 on_read(const volatile void *addr, u32 value, unsigned int)
{
	auto port = static_cast<unsigned int>(static_cast<const volatile u8 *>(addr) - ports);
	if (port == 0x40 && latched_next < 2)
		return latched[latched_next++];
	ADD_FAILURE() << "read of port " << port << " without a latch";
	return value;
}

struct ce_call {
	clockevent_device *dev;
	u32 freq;
	unsigned long min, max;
};
std::vector<ce_call> ce_calls;
std::vector<std::pair<clocksource *, u32>> cs_calls;

}

void clockevents_config_and_register(clockevent_device *dev, u32 freq, unsigned long min_delta,
				     unsigned long max_delta)
{
	ce_calls.push_back({dev, freq, min_delta, max_delta});
}

int __clocksource_register_scale(clocksource *cs, u32 scale, u32 freq)
{
	cs_calls.push_back({cs, scale * freq});
	return 0;
}

namespace {

class Pit : public ::testing::Test {
protected:
	void SetUp() override
	{
		mips_io_port_base = reinterpret_cast<unsigned long>(ports);
		host_io_write_hook = on_write;
		host_io_read_hook = on_read;
		port_writes.clear();
		latched_next = 2;
		pit_prev_count = 0;
		pit_prev_jiffies = 0;
		jiffies = 0;
	}

	void TearDown() override
	{
		host_io_write_hook = nullptr;
		host_io_read_hook = nullptr;
	}

	u64 read_at(unsigned long jifs, u16 count)
	{
		jiffies = jifs;
		counter = count;
		return pit_counter_source.read(&pit_counter_source);
	}
};

using writes = std::vector<std::pair<unsigned int, u8>>;

TEST_F(Pit, ReadIsJiffiesInLatchUnitsPlusTheCountedPart)
{
	EXPECT_EQ(read_at(1, 11931), 11932u);
	EXPECT_EQ(read_at(1, 1), 11932u + 11930);
	EXPECT_EQ(read_at(5, 11000), 5u * 11932 + 931);
	EXPECT_EQ(port_writes, (writes{{0x43, 0x00}, {0x43, 0x00}, {0x43, 0x00}}));
	// The start values stand for a count of 0 in jiffy 0.
	pit_prev_count = 0;
	pit_prev_jiffies = 0;
	EXPECT_EQ(read_at(0, 500), 11931u);
	// The product wraps at 32 bits; the sum does not.
	EXPECT_EQ(read_at(0xffffffff, 0), static_cast<u64>(0xffffffffu * 11932u) + 11931);
}

TEST_F(Pit, ACountThatGrewWithinOneTickReadsAsThePreviousOne)
{
	EXPECT_EQ(read_at(7, 5000), 7u * 11932 + 6931);
	// The counter reloaded but jiffies did not move yet: no step back.
	EXPECT_EQ(read_at(7, 11000), 7u * 11932 + 6931);
	EXPECT_EQ(pit_prev_count, 5000);
	// Counting down within the tick is taken as it is.
	EXPECT_EQ(read_at(7, 4000), 7u * 11932 + 7931);
	// In the next tick a larger count is normal.
	EXPECT_EQ(read_at(8, 11000), 8u * 11932 + 931);
	EXPECT_EQ(pit_prev_jiffies, 8u);
}

TEST_F(Pit, ACountTheLatchCannotGiveReprogramsTheChannel)
{
	// 11932 itself is possible (just reloaded); 11933 is not.
	EXPECT_EQ(read_at(3, 11932), 3u * 11932 - 1);
	EXPECT_EQ(port_writes, (writes{{0x43, 0x00}}));
	port_writes.clear();
	EXPECT_EQ(read_at(4, 0xffff), 4u * 11932);
	EXPECT_EQ(port_writes, (writes{{0x43, 0x00}, {0x43, 0x34}, {0x40, 0x9c}, {0x40, 0x2e}}));
	EXPECT_EQ(pit_prev_count, 11931);
}

TEST_F(Pit, StateOperationsWriteTheirSequences)
{
	clockevent_i8253_init(true);
	ASSERT_EQ(ce_calls.size(), 1u);
	EXPECT_EQ(ce_calls[0].dev, &pit_clockevent);
	EXPECT_EQ(ce_calls[0].freq, 1193182u);
	EXPECT_EQ(ce_calls[0].min, 15u);
	EXPECT_EQ(ce_calls[0].max, 0x7fffu);
	EXPECT_STREQ(pit_clockevent.name, "pit");
	EXPECT_EQ(pit_clockevent.features, CLOCK_EVT_FEAT_PERIODIC | CLOCK_EVT_FEAT_ONESHOT);
	EXPECT_EQ(pit_clockevent.rating, 0);
	EXPECT_EQ(pit_clockevent.irq, 0);

	EXPECT_EQ(pit_clockevent.set_state_periodic(&pit_clockevent), 0);
	EXPECT_EQ(pit_clockevent.set_state_oneshot(&pit_clockevent), 0);
	EXPECT_EQ(pit_clockevent.set_next_event(0x1234, &pit_clockevent), 0);
	EXPECT_EQ(port_writes, (writes{{0x43, 0x34}, {0x40, 0x9c}, {0x40, 0x2e}, {0x43, 0x38}, {0x40, 0x34}, {0x40, 0x12}}));

	// Shut-down stops the channel only when it was running.
	port_writes.clear();
	pit_clockevent.state = CLOCK_EVT_STATE_DETACHED;
	EXPECT_EQ(pit_clockevent.set_state_shutdown(&pit_clockevent), 0);
	pit_clockevent.state = CLOCK_EVT_STATE_SHUTDOWN;
	EXPECT_EQ(pit_clockevent.set_state_shutdown(&pit_clockevent), 0);
	EXPECT_TRUE(port_writes.empty());
	for (clock_event_state s : {CLOCK_EVT_STATE_PERIODIC, CLOCK_EVT_STATE_ONESHOT}) {
		port_writes.clear();
		pit_clockevent.state = s;
		EXPECT_EQ(pit_clockevent.set_state_shutdown(&pit_clockevent), 0);
		EXPECT_EQ(port_writes, (writes{{0x43, 0x30}, {0x40, 0}, {0x40, 0}, {0x43, 0x30}}));
	}
	pit_clockevent.state = CLOCK_EVT_STATE_DETACHED;

	EXPECT_EQ(clocksource_i8253_init(), 0);
	ASSERT_EQ(cs_calls.size(), 1u);
	EXPECT_EQ(cs_calls[0].first, &pit_counter_source);
	EXPECT_EQ(cs_calls[0].second, 1193182u);
	EXPECT_STREQ(pit_counter_source.name, "pit");
	EXPECT_EQ(pit_counter_source.rating, 110);
	EXPECT_EQ(pit_counter_source.mask, 0xffffffffull);
	EXPECT_EQ(pit_counter_source.flags, 0u);
}

}
