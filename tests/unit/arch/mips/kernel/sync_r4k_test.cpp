// Count synchronisation on two host threads, the first online processor
// (entered through the cross-CPU call) and the newcomer, each with a Count of
// its own over one shared clock that moves one count per read: a newcomer
// behind or ahead is moved onto the source's Count; one whose Count cannot be
// moved fails after three runs; a Count wrapping during the test is neither
// a warp nor the test's end.
#include <gtest/gtest.h>

#include <arch/mipsregs.h>
#include <arch/smp.h>
#include <arch/thread_info.h>
#include <arch/time.h>
#include <test_support.h>
#include <warn_record.h>
#include <vorna/cpumask.h>
#include <vorna/smp.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

cpumask __cpu_online_mask = { { 1 } };
unsigned int mips_hpt_frequency;

namespace {

std::atomic<u32> clock_now;
u32 offset[2];
bool count_fixed;	// the newcomer's Count ignores writes
unsigned int count_writes;
u32 compare[2];
std::mutex log_lock;
std::string log;
std::thread source;

thread_local thread_info ti;

unsigned int this_cpu() { return static_cast<unsigned int>(ti.cpu); }

} // namespace

thread_info *current_thread_info()
{
	return &ti;
}

u32 host_read_c0(unsigned int reg, unsigned int sel)
{
	EXPECT_EQ(reg, 9u);
	return clock_now.fetch_add(1) + 1 + offset[this_cpu()];
}

void host_write_c0(unsigned int reg, unsigned int sel, u32 val)
{
	if (reg == 11) {
		compare[this_cpu()] = val;
		return;
	}
	ASSERT_EQ(reg, 9u);
	ASSERT_EQ(this_cpu(), 1u) << "only the newcomer's Count moves";
	count_writes++;
	if (!count_fixed)
		offset[1] = val - clock_now.load();
}

int _printk(const char *fmt, ...)
{
	char buf[256];
	va_list args;

	va_start(args, fmt);
	vsnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	std::lock_guard<std::mutex> g(log_lock);
	log += buf[0] == '\001' ? buf + 2 : buf;
	return 0;
}

// The source runs the call on processor 0 while the newcomer goes on.
int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int wait)
{
	EXPECT_EQ(cpu, 0);
	EXPECT_EQ(wait, 0);
	source = std::thread([func, info] {
		ti.cpu = 0;
		func(info);
	});
	return 0;
}

namespace {

// Runs one synchronisation: the clock starts at start, the newcomer's Count
// lies d counts from the source's.
void sync_once(u32 start, s32 d)
{
	clock_now = start;
	offset[0] = 0;
	offset[1] = static_cast<u32>(d);
	count_writes = 0;
	compare[1] = 0;
	log.clear();
	ti.cpu = 1;
	synchronise_count_slave(1);
	source.join();
}

s32 newcomer_offset() { return static_cast<s32>(offset[1]); }

class CountSync : public ::testing::Test {
protected:
	void SetUp() override
	{
		// 20 ms: 200,000 counts, reads enough for both threads to take
		// turns at the lock whatever the host schedules.
		mips_hpt_frequency = 10000000;
		count_fixed = false;
		warn_count = 0;
	}
};

TEST_F(CountSync, InStepPassesAtOnce)
{
	for (int run = 0; run < 2; run++) {
		sync_once(1000, 0);
		EXPECT_EQ(log, "Counter synchronization [CPU#0 -> CPU#1]: passed\n") << run;
		EXPECT_EQ(count_writes, 0u);
		EXPECT_EQ(newcomer_offset(), 0);
		// The newcomer's first tick is armed 100 counts ahead.
		EXPECT_GT(static_cast<s32>(compare[1] - (clock_now.load() + offset[1])), 0);
		EXPECT_LE(static_cast<s32>(compare[1] - (clock_now.load() + offset[1])), 100);
	}
	EXPECT_EQ(warn_count, 0u);
}

// Behind: moved forward by its own warp; ahead: back by the source's. Either
// way it ends within one count of the source, and the second run passes.
TEST_F(CountSync, BehindOrAheadIsCorrected)
{
	for (s32 d : { -5000, 5000, -300000 }) {
		sync_once(1000, d);
		EXPECT_EQ(log, "Counter synchronization [CPU#0 -> CPU#1]: passed\n") << d;
		EXPECT_EQ(count_writes, 1u) << d;
		EXPECT_LE(newcomer_offset() < 0 ? -newcomer_offset() : newcomer_offset(), 1) << d;
	}
}

// A Count that will not move: three measuring runs, two corrections, then the
// report; nothing says "passed".
TEST_F(CountSync, StubbornCountFailsAfterThreeRuns)
{
	count_fixed = true;
	sync_once(1000, -5000);
	EXPECT_EQ(count_writes, 2u);
	EXPECT_EQ(log.find("passed"), std::string::npos) << log;
	EXPECT_EQ(log.rfind("Counter synchronization [CPU#0 -> CPU#1]:\nMeasured ", 0), 0u) << log;
	EXPECT_NE(log.find(" cycles counter warp between CPUs"), std::string::npos) << log;
	EXPECT_EQ(log.find("randomly"), std::string::npos) << log;
}

// Counts wrapping through zero during the test: in step they pass untouched
// (a wrap is no warp of 2^32); a newcomer behind is still found and corrected
// (a wrapped end does not end the test at once).
TEST_F(CountSync, WrapDuringTheTest)
{
	sync_once(0xffff0000u, 0);
	EXPECT_EQ(log, "Counter synchronization [CPU#0 -> CPU#1]: passed\n");
	EXPECT_EQ(count_writes, 0u);

	sync_once(0xffff0000u, -5000);
	EXPECT_EQ(log, "Counter synchronization [CPU#0 -> CPU#1]: passed\n");
	EXPECT_EQ(count_writes, 1u);
	EXPECT_LE(newcomer_offset() < 0 ? -newcomer_offset() : newcomer_offset(), 1);
}

TEST_F(CountSync, NoCounterNoTest)
{
	mips_hpt_frequency = 0;
	ti.cpu = 1;
	synchronise_count_slave(1);
	EXPECT_FALSE(source.joinable());
}

} // namespace
