// Panics, warnings and the taint mask: the exact reports, the order of the panic's
// steps, its timeout and blinking, and what turns a warning into a panic.
#include <gtest/gtest.h>

#include <arch/irqflags.h>
#include <test_support.h>
#include <vorna/debug_locks.h>
#include <vorna/notifier.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/string.h>

#include "panic_env.h"
#include "panic_host.h"

namespace {

char out[32768];

class Panic : public ::testing::Test {
protected:
	void SetUp() override
	{
		panic_reset();
		tainted_mask = 0;
		panic_on_taint = 0;
		panic_timeout = 1;
		panic_on_warn = 0;
		panic_print = 0;
		sysctl_warn_limit = 0;
		atomic_set(&warn_counter, 0);
		debug_locks = 1;
		panic_blink = nullptr;
		panic_trace[0] = '\0';
		panic_waited_us = 0;
		test_log_clear();
	}
};

bool has(const char *text, const char *part) { return strstr(text, part) != nullptr; }

int count(const char *text, const char *part)
{
	int n = 0;
	for (const char *p = strstr(text, part); p; p = strstr(p + 1, part))
		n++;
	return n;
}

int record_panic(notifier_entry *nb, unsigned long event, void *data)
{
	trace("notify(%lu,%s) ", event, static_cast<const char *>(data));
	return NOTIFY_DONE;
}

notifier_entry panic_nb = { record_panic, nullptr, 0 };

void panic_boom() { panic("boom %d\n", 7); }

TEST_F(Panic, DefaultTimeoutPrintsNotifiesAndRestartsAfterOneSecond)
{
	ASSERT_EQ(atomic_notifier_chain_register(&panic_notifier_list, &panic_nb), 0);
	ASSERT_EQ(run_in_child(panic_boom, out, sizeof(out)), CHILD_RESTARTED) << out;
	atomic_notifier_chain_unregister(&panic_notifier_list, &panic_nb);

	// The message's own newline is dropped; the line carries exactly one.
	EXPECT_TRUE(has(out, "Kernel panic - not syncing: boom 7\nRebooting in 1 seconds..\n")) << out;
	EXPECT_FALSE(has(out, "---[ end Kernel panic")) << out;
	EXPECT_TRUE(has(out, "|trace:stop legacy notify(0,boom 7) info(0) dump(1,boom 7) flush(0) |"))
		<< out;
	EXPECT_TRUE(has(out, "|waited:1000 ms|")) << out;
}

void panic_with_timeout_3() { panic_timeout = 3; panic("late"); }
void panic_at_once() { panic_timeout = -1; panic("now"); }

TEST_F(Panic, TimeoutDecidesHowLongToWaitBeforeTheRestart)
{
	ASSERT_EQ(run_in_child(panic_with_timeout_3, out, sizeof(out)), CHILD_RESTARTED) << out;
	EXPECT_TRUE(has(out, "Rebooting in 3 seconds..\n")) << out;
	EXPECT_TRUE(has(out, "|waited:3000 ms|")) << out;

	ASSERT_EQ(run_in_child(panic_at_once, out, sizeof(out)), CHILD_RESTARTED) << out;
	EXPECT_FALSE(has(out, "Rebooting")) << out;
	EXPECT_FALSE(has(out, "---[ end Kernel panic")) << out;
	EXPECT_TRUE(has(out, "|waited:0 ms|")) << out;
}

unsigned long blink_at_ms[8];
int blink_state[8];
int blinks;
long blink_cost;

long test_blink(int state)
{
	blink_at_ms[blinks] = panic_waited_us / 1000;
	blink_state[blinks] = state;
	if (++blinks == 5) {
		char text[128];
		snprintf(text, sizeof(text), "|blinks:%lu/%d %lu/%d %lu/%d %lu/%d %lu/%d|irqs:%s|suppress:%d",
			 blink_at_ms[0], blink_state[0], blink_at_ms[1], blink_state[1],
			 blink_at_ms[2], blink_state[2], blink_at_ms[3], blink_state[3],
			 blink_at_ms[4], blink_state[4], irqs_disabled() ? "off" : "on",
			 suppress_printk);
		trace("%s", text);
		child_finish(CHILD_SPINNING, "spinning");
	}
	return blink_cost;
}

void panic_forever()
{
	panic_timeout = 0;
	panic_blink = test_blink;
	panic("stuck");
}

TEST_F(Panic, ZeroTimeoutEndsWithTheMarkerAndBlinksForever)
{
	ASSERT_EQ(run_in_child(panic_forever, out, sizeof(out)), CHILD_SPINNING) << out;
	EXPECT_TRUE(has(out, "Kernel panic - not syncing: stuck\n"
			     "---[ end Kernel panic - not syncing: stuck ]---\n")) << out;
	EXPECT_FALSE(has(out, "Rebooting")) << out;
	// Blinking every 200 ms with an alternating state, interrupts back on and the
	// log closed.
	EXPECT_TRUE(has(out, "|blinks:0/1 200/0 400/1 600/0 800/1|irqs:on|suppress:1")) << out;
	EXPECT_TRUE(has(out, "flush(0) unsafe |blinks")) << out;
}

void panic_blink_costs()
{
	panic_blink = test_blink;
	blink_cost = 50;
	panic("slow blink");
}

TEST_F(Panic, TimeTheBlinkReportsCountsTowardsTheTimeout)
{
	// The blink's 50 ms count as waited: 4 calls in one second, 800 ms of busy-waiting.
	ASSERT_EQ(run_in_child(panic_blink_costs, out, sizeof(out)), CHILD_RESTARTED) << out;
	EXPECT_TRUE(has(out, "|waited:800 ms|")) << out;
}

void panic_on_other_cpu_held() { atomic_set(&panic_cpu, 1); panic("second"); }
void panic_nested() { atomic_set(&panic_cpu, 0); panic("nested"); }

TEST_F(Panic, OnlyTheCpuThatClaimedThePanicGoesOn)
{
	ASSERT_EQ(run_in_child(panic_on_other_cpu_held, out, sizeof(out)), CHILD_SELF_STOPPED) << out;
	EXPECT_FALSE(has(out, "Kernel panic")) << out;

	ASSERT_EQ(run_in_child(panic_nested, out, sizeof(out)), CHILD_RESTARTED) << out;
	EXPECT_TRUE(has(out, "Kernel panic - not syncing: nested\n")) << out;
}

void nmi_panic_other() { atomic_set(&panic_cpu, 1); nmi_panic(nullptr, "nmi"); }
void nmi_panic_free() { nmi_panic(nullptr, "nmi %s"); }

TEST_F(Panic, NmiPanic)
{
	ASSERT_EQ(run_in_child(nmi_panic_other, out, sizeof(out)), CHILD_SELF_STOPPED) << out;
	// The message is not a format.
	ASSERT_EQ(run_in_child(nmi_panic_free, out, sizeof(out)), CHILD_RESTARTED) << out;
	EXPECT_TRUE(has(out, "Kernel panic - not syncing: nmi %s\n")) << out;

	// Already panicking on this CPU: nothing more happens.
	ASSERT_TRUE(panic_try_start());
	EXPECT_TRUE(panic_on_this_cpu());
	EXPECT_FALSE(panic_on_other_cpu());
	nmi_panic(nullptr, "again");
	EXPECT_STREQ(test_log_text(), "");
	EXPECT_FALSE(panic_try_start());
}

void panic_print_replay() { panic_print = 0x20; panic("replay"); }
void panic_print_bt() { panic_print = 0x40; panic("bt"); }
void panic_print_bt_after_oops() { panic_print = 0x40; add_taint(TAINT_DIE, LOCKDEP_NOW_UNRELIABLE); panic("bt"); }
void panic_post_notifiers()
{
	crash_kexec_post_notifiers = true;
	crash_smp_send_stop();	// as a notifier would
	panic("post");
}

TEST_F(Panic, InformationMaskAndStopVariants)
{
	ASSERT_EQ(run_in_child(panic_print_replay, out, sizeof(out)), CHILD_RESTARTED) << out;
	EXPECT_TRUE(has(out, "info(20) dump(1,replay) flush(0) flush(1) |")) << out;
	ASSERT_EQ(run_in_child(panic_print_bt, out, sizeof(out)), CHILD_RESTARTED) << out;
	EXPECT_TRUE(has(out, "|trace:bt(-1) stop ")) << out;
	// An oops already printed this CPU's backtrace.
	ASSERT_EQ(run_in_child(panic_print_bt_after_oops, out, sizeof(out)), CHILD_RESTARTED) << out;
	EXPECT_TRUE(has(out, "|trace:bt(0) stop ")) << out;
	// The other CPUs are stopped once only.
	ASSERT_EQ(run_in_child(panic_post_notifiers, out, sizeof(out)), CHILD_RESTARTED) << out;
	EXPECT_EQ(count(out, "stop "), 1) << out;
}

int warn_line;

TEST_F(Panic, WarningReport)
{
	warn_line = __LINE__ + 1;
	bool r = WARN(3 > 2, "bad value %d\n", 3);
	EXPECT_TRUE(r);
	char expect[256];
	snprintf(expect, sizeof(expect), CUT_HERE "WARNING: CPU: 0 PID: 1 at %s:%d 0x", __FILE__,
		 warn_line);
	EXPECT_EQ(strncmp(test_log_text(), expect, strlen(expect)), 0) << test_log_text();
	EXPECT_TRUE(has(test_log_text(), "\nbad value 3\n---[ end trace 0000000000000000 ]---\n"))
		<< test_log_text();
	EXPECT_STREQ(panic_trace, "<stack >");
	EXPECT_TRUE(test_taint(TAINT_WARN));
	EXPECT_EQ(atomic_read(&warn_counter), 1);

	// No message: no empty line between the location and the end marker.
	test_log_clear();
	EXPECT_FALSE(WARN_ON(false));
	EXPECT_STREQ(test_log_text(), "");
	EXPECT_TRUE(WARN_ON(true));
	EXPECT_TRUE(has(test_log_text(), "\n---[ end trace")) << test_log_text();
	EXPECT_EQ(count(test_log_text(), "\n"), 3) << test_log_text();
}

TEST_F(Panic, WarningWithoutFileAndWithRegisters)
{
	pt_regs *regs = reinterpret_cast<pt_regs *>(&out);
	__warn(nullptr, 0, reinterpret_cast<void *>(0x80001234), TAINT_USER, regs, nullptr);
	EXPECT_STREQ(test_log_text(),
		     "WARNING: CPU: 0 PID: 1 at 0x80001234\n---[ end trace 0000000000000000 ]---\n");
	// The registers come with their own stack dump.
	EXPECT_STREQ(panic_trace, "<regs >");
	EXPECT_EQ(get_taint(), 1UL << TAINT_USER);
}

void warn_with_panic_on_warn() { panic_on_warn = 1; WARN_ON(1); }

int warn_during_panic(notifier_entry *, unsigned long, void *)
{
	WARN(1, "inside\n");
	return NOTIFY_DONE;
}
notifier_entry warn_nb = { warn_during_panic, nullptr, 0 };

TEST_F(Panic, PanicOnWarnPanicsOnceOnly)
{
	// A warning during the panic does not start a second one.
	ASSERT_EQ(atomic_notifier_chain_register(&panic_notifier_list, &warn_nb), 0);
	ASSERT_EQ(run_in_child(warn_with_panic_on_warn, out, sizeof(out)), CHILD_RESTARTED) << out;
	atomic_notifier_chain_unregister(&panic_notifier_list, &warn_nb);
	EXPECT_TRUE(has(out, "Kernel panic - not syncing: kernel: panic_on_warn set ...\n")) << out;
	EXPECT_EQ(count(out, "Kernel panic"), 1) << out;
	EXPECT_TRUE(has(out, "inside\n")) << out;
}

void warn_three_times()
{
	sysctl_warn_limit = 3;
	for (int i = 0; i < 3; i++) {
		WARN(1, "w%d\n", i);
		trace("after%d ", i);
	}
}

TEST_F(Panic, WarnLimitPanicsOnTheLimitReached)
{
	ASSERT_EQ(run_in_child(warn_three_times, out, sizeof(out)), CHILD_RESTARTED) << out;
	EXPECT_TRUE(has(out, "Kernel panic - not syncing: kernel: system warned too often "
			     "(kernel.warn_limit is 3)\n")) << out;
	EXPECT_TRUE(has(out, "after1 ")) << out;
	EXPECT_FALSE(has(out, "after2 ")) << out;
}

void warn_with_panic_on_taint() { panic_on_taint = 0x200; WARN_ON(1); }

TEST_F(Panic, PanicOnTaint)
{
	ASSERT_EQ(run_in_child(warn_with_panic_on_taint, out, sizeof(out)), CHILD_RESTARTED) << out;
	EXPECT_TRUE(has(out, "Kernel panic - not syncing: panic_on_taint set ...\n")) << out;
	EXPECT_EQ(count(out, "Kernel panic"), 1) << out;

	// A taint outside the mask does not panic.
	panic_on_taint = 0x200;
	add_taint(TAINT_USER, LOCKDEP_STILL_OK);
	EXPECT_EQ(panic_on_taint, 0x200UL);
	panic_on_taint = 0;
}

TEST_F(Panic, TaintText)
{
	static const struct {
		unsigned long mask;
		const char *brief;
		const char *verbose;
	} cases[] = {
		{ 0, "Not tainted", "Not tainted" },
		{ 1UL << TAINT_WARN, "Tainted: G        W          ", "Tainted: [W]=WARN" },
		{ 1UL | 1UL << TAINT_DIE | 1UL << TAINT_FWCTL, "Tainted: P      D           J",
		  "Tainted: [P]=PROPRIETARY_MODULE, [D]=DIE, [J]=FWCTL" },
		{ TAINT_FLAGS_MAX, "Tainted: PFSRMBUDAWCIOELKXTNJ", nullptr },
	};

	for (const auto &c : cases) {
		tainted_mask = 0;
		for (unsigned int i = 0; i < TAINT_FLAGS_COUNT; i++)
			if (c.mask & (1UL << i))
				add_taint(i, LOCKDEP_STILL_OK);
		EXPECT_EQ(get_taint(), c.mask);
		EXPECT_STREQ(print_tainted(), c.brief);
		if (c.verbose) {
			EXPECT_STREQ(print_tainted_verbose(), c.verbose);
		}
	}
	// Every flag in the verbose form: cut at the buffer, still terminated.
	const char *v = print_tainted_verbose();
	EXPECT_EQ(strlen(v), 159u);
	EXPECT_EQ(strncmp(v, "Tainted: [P]=PROPRIETARY_MODULE, [F]=FORCED_MODULE, ", 52), 0) << v;
}

TEST_F(Panic, TaintThatBreaksLockDebuggingSaysSoOnce)
{
	add_taint(TAINT_USER, LOCKDEP_STILL_OK);
	EXPECT_EQ(debug_locks, 1);
	EXPECT_STREQ(test_log_text(), "");
	add_taint(TAINT_DIE, LOCKDEP_NOW_UNRELIABLE);
	add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);
	EXPECT_EQ(debug_locks, 0);
	EXPECT_STREQ(test_log_text(), "Disabling lock debugging due to kernel taint\n");
}

TEST_F(Panic, OopsBracket)
{
	oops_enter();
	EXPECT_EQ(debug_locks, 0);
	oops_exit();
	EXPECT_STREQ(test_log_text(), "---[ end trace 0000000000000000 ]---\n");
	EXPECT_STREQ(panic_trace, "<>dump(2,-) ");
}

}
