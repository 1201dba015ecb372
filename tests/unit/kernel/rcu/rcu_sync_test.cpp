// RCU sync transitions, one writer action at a time, with grace periods that
// end only when the test says so.
#include <gtest/gtest.h>

#include <test_support.h>
#include <vorna/rcu_sync.h>

namespace {

enum step { ENTER, EXIT, GP };

struct transition {
	step action;
	int state;	// after the action
	int count;
	long pending;	// callbacks waiting for a grace period
};

// Runs the steps on a fresh record, with no callback of an earlier test pending.
template <size_t N> void run(rcu_sync *rs, const transition (&t)[N])
{
	test_rcu_grace_period();
	rcu_sync_init(rs);
	for (size_t i = 0; i < N; i++) {
		switch (t[i].action) {
		case ENTER: rcu_sync_enter(rs); break;
		case EXIT: rcu_sync_exit(rs); break;
		case GP: test_rcu_grace_period(); break;
		}
		EXPECT_EQ(rs->gp_state, t[i].state) << "step " << i;
		EXPECT_EQ(rs->gp_count, t[i].count) << "step " << i;
		EXPECT_EQ(test_rcu_pending(), t[i].pending) << "step " << i;
		EXPECT_EQ(rcu_sync_is_idle(rs), t[i].state == GP_IDLE) << "step " << i;
	}
}

}

TEST(RcuSync, NestedWritersLeaveAfterOneGracePeriod)
{
	const transition t[] = {
		{ENTER, GP_PASSED, 1, 0},
		{ENTER, GP_PASSED, 2, 0},
		{EXIT, GP_PASSED, 1, 0},
		{EXIT, GP_EXIT, 0, 1},
		{GP, GP_IDLE, 0, 0},
	};
	rcu_sync rs;
	run(&rs, t);
}

// An enter-exit pair while the exit callback is pending: readers wait one more
// grace period after the later exit.
TEST(RcuSync, ReplayRequeuesTheCallback)
{
	const transition t[] = {
		{ENTER, GP_PASSED, 1, 0},
		{EXIT, GP_EXIT, 0, 1},
		{ENTER, GP_EXIT, 1, 1},
		{EXIT, GP_REPLAY, 0, 1},
		{ENTER, GP_REPLAY, 1, 1},
		{EXIT, GP_REPLAY, 0, 1},
		{GP, GP_EXIT, 0, 1},
		{GP, GP_IDLE, 0, 0},
	};
	rcu_sync rs;
	run(&rs, t);
}

// A writer back before the callback ran is inside when it runs: readers stay slow.
TEST(RcuSync, WriterBackBeforeCallbackKeepsPassed)
{
	const transition t[] = {
		{ENTER, GP_PASSED, 1, 0},
		{EXIT, GP_EXIT, 0, 1},
		{ENTER, GP_EXIT, 1, 1},
		{GP, GP_PASSED, 1, 0},
		{EXIT, GP_EXIT, 0, 1},
		{GP, GP_IDLE, 0, 0},
	};
	rcu_sync rs;
	run(&rs, t);
}

TEST(RcuSync, DtorWaitsForPendingCallback)
{
	const transition t[] = {
		{ENTER, GP_PASSED, 1, 0},
		{EXIT, GP_EXIT, 0, 1},
		{ENTER, GP_EXIT, 1, 1},
		{EXIT, GP_REPLAY, 0, 1},
	};
	rcu_sync rs;
	run(&rs, t);
	// Replay is cut short to exit: one barrier leaves the record idle and free.
	rcu_sync_dtor(&rs);
	EXPECT_EQ(rs.gp_state, GP_IDLE);
	EXPECT_EQ(test_rcu_pending(), 0);
}
