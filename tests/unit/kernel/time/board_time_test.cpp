// The board clock: the RTC read around its update cycle, the measurement of the
// counter against the RTC's seconds, and the CP0 timer's minimum delta, on a
// fake CMOS register file.
#include <gtest/gtest.h>
#include <arch/mips-boards/malta-time.h>
#include <arch/time.h>
#include <vorna/errno.h>
#include <vorna/mc146818rtc.h>
#include <vorna/rtc.h>

namespace {

u8 cmos[128];
// Reads of register A that report an update in progress before it ends.
int uip_reads;
// When set, the seconds register ticks after this many reads of it.
int seconds_tick_after = -1;
int delays;

}

u8 CMOS_READ(unsigned int reg)
{
	if (reg == RTC_REG_A) {
		if (uip_reads) {
			uip_reads--;
			return cmos[reg] | RTC_UIP;
		}
		return cmos[reg] & ~RTC_UIP;
	}
	if (reg == RTC_SECONDS && seconds_tick_after >= 0 && seconds_tick_after-- == 0)
		cmos[RTC_SECONDS]++;
	return cmos[reg];
}

void CMOS_WRITE(u8 value, unsigned int reg) { cmos[reg] = value; }
void __udelay(unsigned long) { delays++; }

namespace {

void set_date(u8 sec, u8 min, u8 hour, u8 mday, u8 mon, u8 year, u8 reg_b)
{
	cmos[RTC_SECONDS] = sec;
	cmos[RTC_MINUTES] = min;
	cmos[RTC_HOURS] = hour;
	cmos[RTC_DAY_OF_MONTH] = mday;
	cmos[RTC_MONTH] = mon;
	cmos[RTC_YEAR] = year;
	cmos[RTC_REG_B] = reg_b;
	uip_reads = 0;
	seconds_tick_after = -1;
	delays = 0;
}

}

TEST(Mc146818, BcdAndBinaryDates)
{
	struct {
		u8 regs[6];
		u8 reg_b;
		int sec, min, hour, mday, mon, year;
	} cases[] = {
		{{0x59, 0x30, 0x23, 0x31, 0x12, 0x26}, RTC_24H, 59, 30, 23, 31, 11, 126},	// BCD 2026
		{{59, 30, 23, 31, 12, 99}, RTC_24H | RTC_DM_BINARY, 59, 30, 23, 31, 11, 99},	// 1999
		{{0x00, 0x00, 0x00, 0x01, 0x01, 0x70}, RTC_24H, 0, 0, 0, 1, 0, 70},		// 1970
		{{0x00, 0x00, 0x00, 0x01, 0x01, 0x69}, RTC_24H, 0, 0, 0, 1, 0, 169},		// 2069
	};
	for (const auto &c : cases) {
		rtc_time tm = {};
		set_date(c.regs[0], c.regs[1], c.regs[2], c.regs[3], c.regs[4], c.regs[5], c.reg_b);
		ASSERT_EQ(mc146818_get_time(&tm, 1000), 0);
		EXPECT_EQ(tm.tm_sec, c.sec);
		EXPECT_EQ(tm.tm_min, c.min);
		EXPECT_EQ(tm.tm_hour, c.hour);
		EXPECT_EQ(tm.tm_mday, c.mday);
		EXPECT_EQ(tm.tm_mon, c.mon);
		EXPECT_EQ(tm.tm_year, c.year);
	}
}

// An update in progress is waited out; a second that changes during the read
// makes it start over, so the fields always belong to one second.
TEST(Mc146818, ReadAvoidsTheUpdateCycle)
{
	rtc_time tm = {};

	set_date(0x10, 0x20, 0x03, 0x04, 0x05, 0x26, RTC_24H);
	uip_reads = 3;
	ASSERT_EQ(mc146818_get_time(&tm, 1000), 0);
	EXPECT_EQ(delays, 3);
	EXPECT_EQ(tm.tm_sec, 10);

	set_date(0x10, 0x20, 0x03, 0x04, 0x05, 0x26, RTC_24H);
	seconds_tick_after = 1;		// the second read of the seconds sees 0x11
	ASSERT_EQ(mc146818_get_time(&tm, 1000), 0);
	EXPECT_EQ(tm.tm_sec, 11);

	// An update that never ends: the time is zeroed and the read fails.
	set_date(0x10, 0x20, 0x03, 0x04, 0x05, 0x26, RTC_24H);
	uip_reads = 1 << 30;
	tm.tm_year = 77;
	EXPECT_EQ(mc146818_get_time(&tm, 5), -ETIMEDOUT);
	EXPECT_EQ(tm.tm_year, 0);
	EXPECT_EQ(delays, 50);
	uip_reads = 0;
}

// The counter is measured over the seconds between two RTC readings; one
// minute boundary between them is allowed.
TEST(MaltaTime, ElapsedSecondsAndRounding)
{
	struct { u8 first, second, reg_b; int elapsed; } cases[] = {
		{0x05, 0x06, 0, 1},			// BCD
		{0x09, 0x10, 0, 1},			// BCD across a decade: 9 -> 10
		{0x59, 0x00, 0, 1},			// minute wrap
		{59, 0, RTC_DM_BINARY, 1},
		{0x58, 0x00, 0, 2},
		{0x30, 0x30, 0, 60},			// a whole minute
	};
	for (const auto &c : cases)
		EXPECT_EQ(malta_rtc_elapsed(c.first, c.second, c.reg_b), c.elapsed) << int(c.first);

	EXPECT_EQ(malta_round_freq(199994999), 199990000u);
	EXPECT_EQ(malta_round_freq(199995000), 200000000u);
	EXPECT_EQ(malta_round_freq(333248730), 333250000u);
}

// Twice the 75th percentile of the pass values, and never below 0x300.
TEST(CevtR4k, MinimumDelta)
{
	u32 flat[5][5];
	for (auto &pass : flat)
		for (u32 &s : pass)
			s = 40;
	EXPECT_EQ(r4k_min_delta(flat), 0x300u);

	u32 high[5][5] = {
		{0x100, 0x200, 0x50, 0x1ff, 0x300},	// fourth of five: 0x200
		{0x200, 0x200, 0x200, 0x200, 0x200},
		{0x10, 0x200, 0x20, 0x200, 0x200},
		{0x200, 0x900, 0x100, 0x150, 0x200},
		{0x200, 0x200, 0x200, 0x200, 0x1000},
	};
	EXPECT_EQ(r4k_min_delta(high), 0x400u);

	// The third smallest pass value counts, not the largest.
	u32 spread[5][5] = {
		{1, 1, 1, 0x100, 0x900},
		{1, 1, 1, 0x200, 0x900},
		{1, 1, 1, 0x300, 0x900},
		{1, 1, 1, 0x400, 0x900},
		{1, 1, 1, 0x500, 0x900},
	};
	EXPECT_EQ(r4k_min_delta(spread), 0x600u);
}
