// The failure-report switches: lock debugging goes off once, and only the end of
// the outermost report wakes the log reader.
#include <gtest/gtest.h>
#include <vorna/debug_locks.h>
#include <vorna/panic.h>
#include <vorna/printk.h>

// What the switches reach in the log and console code.
bool console_no_auto_verbose;
static int unblanks, wakeups;
void console_unblank() { unblanks++; }
void wake_up_klogd() { wakeups++; }

TEST(DebugLocks, OffOnceMakesConsoleVerbose)
{
	debug_locks = 1;
	debug_locks_silent = 0;
	console_loglevel = 7;
	EXPECT_EQ(debug_locks_off(), 1);
	EXPECT_EQ(debug_locks, 0);
	EXPECT_EQ(console_loglevel, CONSOLE_LOGLEVEL_MOTORMOUTH);

	console_loglevel = 7;
	EXPECT_EQ(debug_locks_off(), 0);
	EXPECT_EQ(console_loglevel, 7);
}

TEST(DebugLocks, SilentLeavesConsoleAlone)
{
	debug_locks = 1;
	debug_locks_silent = 1;
	console_loglevel = 5;
	EXPECT_EQ(debug_locks_off(), 1);
	EXPECT_EQ(console_loglevel, 5);
	debug_locks_silent = 0;
}

TEST(BustSpinlocks, NestedReportsWakeOnceAtTheEnd)
{
	unblanks = wakeups = 0;
	bust_spinlocks(1);
	EXPECT_EQ(oops_in_progress, 1);
	bust_spinlocks(1);
	EXPECT_EQ(oops_in_progress, 2);
	bust_spinlocks(0);
	EXPECT_EQ(oops_in_progress, 1);
	EXPECT_EQ(unblanks, 1);
	EXPECT_EQ(wakeups, 0);
	bust_spinlocks(0);
	EXPECT_EQ(oops_in_progress, 0);
	EXPECT_EQ(unblanks, 2);
	EXPECT_EQ(wakeups, 1);
}
