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

void run(rcu_sync *rs, const transition *t, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		switch (t[i].action) {
		case ENTER: rcu_sync_enter(rs); break;
		case EXIT: rcu_sync_exit(rs); break;
		case GP: test_rcu_grace_period(); break;
		}
		SCOPED_TRACE(testing::Message() << "step " << i);
		EXPECT_EQ(rs->gp_state, t[i].state);
		EXPECT_EQ(rs->gp_count, t[i].count);
		EXPECT_EQ(test_rcu_pending(), t[i].pending);
		EXPECT_EQ(rcu_sync_is_idle(rs), t[i].state == GP_IDLE);
	}
}

class RcuSyncTest : public testing::Test {
protected:
	void SetUp() override
	{
		test_rcu_grace_period();
		rcu_sync_init(&rs);
	}
	void TearDown() override { test_rcu_grace_period(); }
	rcu_sync rs;
};

}

TEST_F(RcuSyncTest, NestedWritersLeaveAfterOneGracePeriod)
{
	const transition t[] = {
		{ENTER, GP_PASSED, 1, 0},
		{ENTER, GP_PASSED, 2, 0},
		{EXIT, GP_PASSED, 1, 0},
		{EXIT, GP_EXIT, 0, 1},
		{GP, GP_IDLE, 0, 0},
	};
	run(&rs, t, std::size(t));
}

// An enter-exit pair while the exit callback is pending: readers wait one more
// grace period after the later exit.
TEST_F(RcuSyncTest, ReplayRequeuesTheCallback)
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
	run(&rs, t, std::size(t));
}

// A writer back before the callback ran is inside when it runs: readers stay slow.
TEST_F(RcuSyncTest, WriterBackBeforeCallbackKeepsPassed)
{
	const transition t[] = {
		{ENTER, GP_PASSED, 1, 0},
		{EXIT, GP_EXIT, 0, 1},
		{ENTER, GP_EXIT, 1, 1},
		{GP, GP_PASSED, 1, 0},
		{EXIT, GP_EXIT, 0, 1},
		{GP, GP_IDLE, 0, 0},
	};
	run(&rs, t, std::size(t));
}

TEST_F(RcuSyncTest, DtorWaitsForPendingCallback)
{
	const transition t[] = {
		{ENTER, GP_PASSED, 1, 0},
		{EXIT, GP_EXIT, 0, 1},
		{ENTER, GP_EXIT, 1, 1},
		{EXIT, GP_REPLAY, 0, 1},
	};
	run(&rs, t, std::size(t));
	// Replay is cut short to exit: one barrier leaves the record idle and free.
	rcu_sync_dtor(&rs);
	EXPECT_EQ(rs.gp_state, GP_IDLE);
	EXPECT_EQ(test_rcu_pending(), 0);
}
