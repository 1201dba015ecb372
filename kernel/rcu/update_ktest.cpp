// The update-side services: waiting for several flavours at once, and the
// switches that make grace periods normal.
#include <vorna/ktest.h>
#include <vorna/sched.h>

#include "internals.h"

namespace {

int flavour_calls;

// A flavour whose grace periods end at once.
void instant_call(rcu_head *head, rcu_callback_t func)
{
	flavour_calls++;
	func(head);
}

void wait_rcu_gp_once_per_flavour()
{
	rcu_synchronize rs[3];
	call_rcu_func_t twice[3] = {instant_call, instant_call, call_rcu};

	flavour_calls = 0;
	__wait_rcu_gp(false, TS_UNINTERRUPTIBLE, 3, twice, rs);
	KTEST_EXPECT_EQ(flavour_calls, 1);

	// Skipped entries are neither queued nor waited for: their records stay untouched.
	call_rcu_func_t skip[2] = {call_rcu, instant_call};
	flavour_calls = 0;
	rs[0].completion.done = 77;
	__wait_rcu_gp(true, TS_UNINTERRUPTIBLE, 2, skip, rs);
	KTEST_EXPECT_EQ(flavour_calls, 1);
	KTEST_EXPECT_EQ(rs[0].completion.done, 77u);

	flavour_calls = 0;
	__wait_rcu_gp(false, TS_UNINTERRUPTIBLE, 0, twice, rs);
	KTEST_EXPECT_EQ(flavour_calls, 0);
}

void gp_normal_switches()
{
	const struct {
		int normal;
		int active;
		bool is_normal;
	} cases[] = {
		{0, RCU_SCHEDULER_RUNNING, false},
		{1, RCU_SCHEDULER_RUNNING, true},
		{1, RCU_SCHEDULER_INIT, false},
		{1, RCU_SCHEDULER_INACTIVE, true},
	};
	int saved_normal = rcu_normal, saved_active = rcu_scheduler_active;

	for (const auto &c : cases) {
		WRITE_ONCE(rcu_normal, c.normal);
		WRITE_ONCE(rcu_scheduler_active, c.active);
		KTEST_EXPECT_EQ(rcu_gp_is_normal(), c.is_normal);
	}
	WRITE_ONCE(rcu_normal, saved_normal);
	WRITE_ONCE(rcu_scheduler_active, saved_active);

	// The suites run before in-kernel boot ends: the boot nesting still holds.
	KTEST_EXPECT(!rcu_inkernel_boot_has_ended());
	KTEST_EXPECT(rcu_gp_is_expedited());
	KTEST_EXPECT_EQ(rcu_scheduler_active, RCU_SCHEDULER_RUNNING);
}

}

KTEST_SUITE(rcu_update, "rcu",
	{ "wait_rcu_gp_once_per_flavour", wait_rcu_gp_once_per_flavour },
	{ "gp_normal_switches", gp_normal_switches });
