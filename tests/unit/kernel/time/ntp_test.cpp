// The NTP core: tick length, adjtime slews, request clamping and the leap-second
// state machine driven second by second as the timekeeper would.
#include <gtest/gtest.h>
#include <string.h>
#include <test_support.h>
#include <kernel_timex.h>

// The RTC synchronisation is not part of this test.
void ntp_init_cmos_sync() {}

namespace {

constexpr u64 NS_SCALED = 1ull << 32;
s32 tai;

int adjtimex(kernel_timex *txc, time64_t now)
{
	timespec64 ts = {now, 0};
	return ntp_adjtimex(0, txc, &ts, &tai);
}

kernel_timex request(unsigned int modes)
{
	kernel_timex txc;
	memset(&txc, 0, sizeof(txc));
	txc.modes = modes;
	return txc;
}

// Synchronised, microsecond mode, phase updates on.
void synchronise(time64_t now, int extra_status = 0)
{
	kernel_timex txc = request(ADJ_STATUS | ADJ_MAXERROR | ADJ_ESTERROR);
	txc.status = STA_PLL | extra_status;
	adjtimex(&txc, now);
}

void reset()
{
	kernel_timex txc = request(ADJ_STATUS | ADJ_TICK | ADJ_FREQUENCY | ADJ_MICRO);
	txc.status = 0;
	txc.tick = 10000;
	adjtimex(&txc, 0);
	ntp_clear(0);
	tai = 0;
	test_log_clear();
}

}

TEST(Ntp, TickLength)
{
	ntp_init();
	reset();
	EXPECT_EQ(ntp_tick_length(0), 42949672960000000ull);	// 10,000,000 << 32
	kernel_timex txc = request(ADJ_TICK);
	txc.tick = 9000;
	adjtimex(&txc, 0);
	EXPECT_EQ(ntp_tick_length(0), 9000000ull << 32);	// at once
	EXPECT_EQ(txc.tick, 9000);
	// A frequency correction spreads over the 100 ticks of a second.
	reset();
	txc = request(ADJ_FREQUENCY);
	txc.freq = 100 * 65536;		// 100 ppm: 100,000 ns per second
	adjtimex(&txc, 0);
	EXPECT_EQ(ntp_tick_length(0), (10000000ull << 32) + (1000ull << 32));
	EXPECT_EQ(txc.freq, 100 * 65536);
}

TEST(Ntp, RequestClamps)
{
	reset();
	kernel_timex txc = request(ADJ_FREQUENCY);
	txc.freq = 600 * 65536;
	adjtimex(&txc, 0);
	EXPECT_EQ(txc.freq, 500 * 65536);
	txc = request(ADJ_FREQUENCY);
	txc.freq = -(1ll << 50);	// would overflow once scaled
	adjtimex(&txc, 0);
	EXPECT_EQ(txc.freq, -500 * 65536);

	txc = request(ADJ_TIMECONST);
	txc.constant = 12;		// microsecond mode: clamped, plus 4, clamped
	adjtimex(&txc, 0);
	EXPECT_EQ(txc.constant, 10);
	txc = request(ADJ_NANO | ADJ_TIMECONST);
	txc.constant = 3;
	adjtimex(&txc, 0);
	EXPECT_EQ(txc.constant, 3);

	txc = request(ADJ_MAXERROR | ADJ_ESTERROR);
	txc.maxerror = 20000000;
	txc.esterror = -5;
	adjtimex(&txc, 0);
	EXPECT_EQ(txc.maxerror, 16000000);
	EXPECT_EQ(txc.esterror, 0);
	EXPECT_EQ(txc.precision, 1);
	EXPECT_EQ(txc.tolerance, 32768000);

	txc = request(ADJ_TAI);
	txc.constant = 37;
	adjtimex(&txc, 0);
	EXPECT_EQ(tai, 37);
	txc = request(ADJ_TAI);
	txc.constant = 100001;		// out of range: ignored
	adjtimex(&txc, 0);
	EXPECT_EQ(txc.tai, 37);
}

TEST(Ntp, SingleShotSlew)
{
	reset();
	const u64 base = 10000000ull << 32;
	kernel_timex txc = request(ADJ_ADJTIME | ADJ_OFFSET);
	txc.offset = 1000;		// us
	adjtimex(&txc, 0);
	EXPECT_EQ(txc.offset, 0);	// nothing was pending

	EXPECT_EQ(second_overflow(0, 1), 0);
	EXPECT_EQ(ntp_tick_length(0), base + 5000 * NS_SCALED);
	second_overflow(0, 2);
	EXPECT_EQ(ntp_tick_length(0), base + 5000 * NS_SCALED);
	second_overflow(0, 3);
	EXPECT_EQ(ntp_tick_length(0), base);

	// The reply holds the slew pending before the call; a query changes nothing.
	txc = request(ADJ_ADJTIME | ADJ_OFFSET);
	txc.offset = -700;
	adjtimex(&txc, 4);
	txc = request(ADJ_ADJTIME | ADJ_OFFSET | ADJ_OFFSET_READONLY);
	txc.offset = 5;
	adjtimex(&txc, 4);
	EXPECT_EQ(txc.offset, -700);
	second_overflow(0, 5);
	EXPECT_EQ(ntp_tick_length(0), base - 5000 * NS_SCALED);
	second_overflow(0, 6);
	EXPECT_EQ(ntp_tick_length(0), base - 2000 * NS_SCALED);
}

TEST(Ntp, PhaseOffsetIsSlewedOut)
{
	reset();
	synchronise(1000);
	kernel_timex txc = request(ADJ_OFFSET | ADJ_TIMECONST);
	txc.constant = 0;		// microsecond mode: 4
	txc.offset = 100;		// us
	adjtimex(&txc, 1000);
	EXPECT_EQ(txc.offset, 100);	// scaled per tick and back
	// Each second takes 1/64 of what is left (shift 2 + 4).
	u64 before = ntp_tick_length(0);
	second_overflow(0, 1001);
	u64 first = ntp_tick_length(0) - before;
	EXPECT_EQ(first, ((100000ull << 32) / 100) >> 6);
	txc = request(0);
	adjtimex(&txc, 1001);
	EXPECT_LT(txc.offset, 100);
	EXPECT_GT(txc.offset, 90);
}

TEST(Ntp, LeapSecondInsertion)
{
	reset();
	// 2016-12-31 12:00:00 UTC; the leap second ends that day.
	const time64_t noon = 1483185600, midnight = 1483228800;
	time64_t secs = noon;
	synchronise(secs, STA_INS);

	second_overflow(0, secs);
	EXPECT_EQ(ntp_get_next_leap(0), midnight * 1000000000ll);
	kernel_timex txc = request(0);
	EXPECT_EQ(adjtimex(&txc, secs), TIME_INS);
	// Asked at midnight before the tick applied it: reported as in progress.
	txc = request(0);
	EXPECT_EQ(adjtimex(&txc, midnight), TIME_OOP);
	EXPECT_EQ(txc.tai, tai + 1);
	EXPECT_EQ(txc.time.tv_sec, midnight - 1);

	int leaps = 0;
	// The timekeeper's side: every completed second, with the leap applied.
	for (secs = midnight - 2; secs <= midnight; secs++) {
		int leap = second_overflow(0, secs);
		if (leap) {
			leaps++;
			secs += leap;		// 23:59:59 repeats
			tai -= leap;
			txc = request(0);
			EXPECT_EQ(adjtimex(&txc, secs), TIME_OOP);
		}
	}
	EXPECT_EQ(leaps, 1);
	EXPECT_EQ(tai, 1);
	const char *log = test_log_text();
	const char *line = strstr(log, "Clock: inserting leap second 23:59:60 UTC");
	ASSERT_NE(line, nullptr);
	EXPECT_EQ(strstr(line + 1, "Clock: inserting leap second"), nullptr);

	second_overflow(0, midnight + 1);
	txc = request(0);
	EXPECT_EQ(adjtimex(&txc, midnight + 1), TIME_WAIT);
	EXPECT_EQ(ntp_get_next_leap(0), KTIME_MAX);
	second_overflow(0, midnight + 2);
	txc = request(0);
	EXPECT_EQ(adjtimex(&txc, midnight + 2), TIME_WAIT);	// until STA_INS is cleared
	synchronise(midnight + 2);
	second_overflow(0, midnight + 3);
	txc = request(0);
	EXPECT_EQ(adjtimex(&txc, midnight + 3), TIME_OK);
}

TEST(Ntp, LeapSecondDeletionAndDisarm)
{
	reset();
	const time64_t midnight = 1483228800;
	synchronise(midnight - 100, STA_DEL);
	second_overflow(0, midnight - 100);
	// Deleted at 23:59:59: the clock jumps from 23:59:58 to 00:00:00.
	EXPECT_EQ(second_overflow(0, midnight - 2), 0);
	EXPECT_EQ(second_overflow(0, midnight - 1), 1);
	EXPECT_NE(strstr(test_log_text(), "Clock: deleting leap second 23:59:59 UTC"), nullptr);
	kernel_timex txc = request(0);
	EXPECT_EQ(adjtimex(&txc, midnight), TIME_WAIT);

	// An armed insertion whose bit is cleared in time is dropped.
	reset();
	synchronise(midnight - 100, STA_INS);
	second_overflow(0, midnight - 100);
	synchronise(midnight - 50);
	second_overflow(0, midnight - 50);
	EXPECT_EQ(second_overflow(0, midnight), 0);
	EXPECT_EQ(ntp_get_next_leap(0), KTIME_MAX);
}

TEST(Ntp, ErrorGrowthUnsynchronises)
{
	reset();
	synchronise(0);
	kernel_timex txc = request(ADJ_MAXERROR);
	txc.maxerror = 16000000 - 600;
	adjtimex(&txc, 0);
	EXPECT_EQ(adjtimex(&txc, 0), TIME_OK);
	second_overflow(0, 1);
	txc = request(0);
	EXPECT_EQ(adjtimex(&txc, 1), TIME_OK);
	EXPECT_EQ(txc.maxerror, 16000000 - 100);
	second_overflow(0, 2);
	txc = request(0);
	EXPECT_EQ(adjtimex(&txc, 2), TIME_ERROR);
	EXPECT_TRUE(txc.status & STA_UNSYNC);
}
