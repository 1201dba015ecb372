// Rate limiting with a tick counter the test moves by hand: bursts and windows,
// the suppressed-count report, degenerate settings, and a contended lock.
#include <arch/irqflags.h>
#include <gtest/gtest.h>
#include <test_support.h>
#include <vorna/jiffies.h>
#include <vorna/printk.h>
#include <vorna/ratelimit.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>
#include <warn_record.h>

// The deferred logger: the test log keeps the text.
int _printk_deferred(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	int n = vprintk(fmt, args);
	va_end(args);
	return n;
}

namespace {

int passes(ratelimit_state *rs, int calls)
{
	int n = 0;

	for (int i = 0; i < calls; i++)
		n += ___ratelimit(rs, "tester");
	return n;
}

}

TEST(Ratelimit, BurstThenWindow)
{
	DEFINE_RATELIMIT_STATE(rs, 500, 10);

	jiffies = 1000;
	test_log_clear();
	EXPECT_EQ(passes(&rs, 10), 10);
	EXPECT_EQ(___ratelimit(&rs, "tester"), 0);
	jiffies = 1500;				// begin + interval is still this window
	EXPECT_EQ(passes(&rs, 5), 0);
	EXPECT_EQ(atomic_read(&rs.missed), 6);
	EXPECT_STREQ(test_log_text(), "");

	jiffies = 1501;
	EXPECT_EQ(___ratelimit(&rs, "tester"), 1);
	EXPECT_STREQ(test_log_text(), "tester: 6 callbacks suppressed\n");
	EXPECT_EQ(atomic_read(&rs.missed), 0);
	EXPECT_EQ(rs.begin, 1501u);
	EXPECT_EQ(passes(&rs, 20), 9);

	// A quiet window that follows reports nothing.
	test_log_clear();
	jiffies = 3000;
	EXPECT_EQ(passes(&rs, 1), 1);
	EXPECT_STREQ(test_log_text(), "tester: 11 callbacks suppressed\n");
	test_log_clear();
	jiffies = 4000;
	EXPECT_EQ(passes(&rs, 1), 1);
	EXPECT_STREQ(test_log_text(), "");
}

TEST(Ratelimit, WindowAcrossTickWrap)
{
	DEFINE_RATELIMIT_STATE(rs, 100, 2);

	jiffies = ~0UL - 50;
	EXPECT_EQ(passes(&rs, 3), 2);
	jiffies = 40;				// 91 ticks later: same window
	EXPECT_EQ(passes(&rs, 1), 0);
	jiffies = 50;				// 101 ticks later
	EXPECT_EQ(passes(&rs, 3), 2);
}

TEST(Ratelimit, ReportOnReleaseLogsNothing)
{
	DEFINE_RATELIMIT_STATE(rs, 10, 1);

	ratelimit_set_flags(&rs, RATELIMIT_MSG_ON_RELEASE);
	jiffies = 0;
	test_log_clear();
	EXPECT_EQ(passes(&rs, 4), 1);
	jiffies = 100;
	EXPECT_EQ(passes(&rs, 1), 1);
	EXPECT_STREQ(test_log_text(), "");
	EXPECT_EQ(atomic_read(&rs.missed), 3);	// kept for the owner
}

TEST(Ratelimit, DegenerateSettings)
{
	unsigned int warnings = warn_count;
	ratelimit_state rs;

	// Interval 0 never limits, with no warning.
	ratelimit_state_init(&rs, 0, 0);
	EXPECT_EQ(passes(&rs, 50), 50);
	ratelimit_state_init(&rs, 0, 3);
	EXPECT_EQ(passes(&rs, 50), 50);
	EXPECT_EQ(warn_count, warnings);

	// Burst 0 with an interval refuses everything, and counts it.
	ratelimit_state_init(&rs, 100, 0);
	EXPECT_EQ(passes(&rs, 7), 0);
	EXPECT_EQ(atomic_read(&rs.missed), 7);
	EXPECT_EQ(warn_count, warnings);

	// Negative values warn once, for the first state only.
	ratelimit_state_init(&rs, 0, -1);
	EXPECT_EQ(passes(&rs, 2), 2);
	EXPECT_EQ(warn_count, warnings + 1);
	EXPECT_STREQ(warn_text, "Negative interval (0) or burst (-1): Uninitialized ratelimit_state structure?\n");
	ratelimit_state rs2;
	ratelimit_state_init(&rs2, -5, 0);
	EXPECT_EQ(passes(&rs2, 2), 0);
	ratelimit_state_init(&rs2, -5, 4);
	EXPECT_EQ(passes(&rs2, 2), 2);
	EXPECT_EQ(warn_count, warnings + 1);
}

TEST(Ratelimit, DegenerateSettingsRestartTheWindow)
{
	DEFINE_RATELIMIT_STATE(rs, 100, 2);

	jiffies = 0;
	EXPECT_EQ(passes(&rs, 3), 2);
	EXPECT_TRUE(rs.flags & RATELIMIT_INITIALIZED);

	// Both zero: the lock is left alone and the window kept.
	rs.interval = 0;
	rs.burst = 0;
	EXPECT_EQ(passes(&rs, 1), 1);
	EXPECT_TRUE(rs.flags & RATELIMIT_INITIALIZED);

	// Burst 0 alone forgets the window; sane values then start a fresh one.
	rs.interval = 100;
	EXPECT_EQ(passes(&rs, 1), 0);
	EXPECT_FALSE(rs.flags & RATELIMIT_INITIALIZED);
	rs.burst = 2;
	jiffies = 10;
	EXPECT_EQ(passes(&rs, 3), 2);
	EXPECT_EQ(rs.begin, 10u);
}

TEST(Ratelimit, ContendedLockUsesTheAllowance)
{
	DEFINE_RATELIMIT_STATE(rs, 100, 3);

	jiffies = 0;
	raw_spin_lock(&rs.lock);
	EXPECT_EQ(passes(&rs, 2), 0);		// no window started yet
	raw_spin_unlock(&rs.lock);
	EXPECT_EQ(passes(&rs, 1), 1);

	raw_spin_lock(&rs.lock);
	jiffies = 1000;				// the rollover waits for the lock
	EXPECT_EQ(passes(&rs, 5), 2);
	raw_spin_unlock(&rs.lock);
	EXPECT_EQ(atomic_read(&rs.missed), 5);
	EXPECT_EQ(test_locks_held(), 0);
}

TEST(Ratelimit, RestoresInterruptState)
{
	DEFINE_RATELIMIT_STATE(rs, 100, 1);

	local_irq_enable();
	passes(&rs, 2);
	EXPECT_FALSE(irqs_disabled());
	local_irq_disable();
	passes(&rs, 2);
	EXPECT_TRUE(irqs_disabled());
	local_irq_enable();
}
