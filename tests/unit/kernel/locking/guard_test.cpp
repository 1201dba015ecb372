// Scoped guards on the test support's spin locks and RCU and on the kernel's
// mutex: the hold lasts exactly the guard's scope, whichever way the scope is
// left, and the interrupt forms leave the interrupt state as they promise.
#include <gtest/gtest.h>

#include <arch/irqflags.h>
#include <test_support.h>
#include <vorna/mutex.h>
#include <vorna/rcupdate.h>
#include <vorna/spinlock.h>

#include "lock_threads.h"

namespace {

enum class exit_path { end_of_scope, early_return, loop_break, loop_continue, goto_out };
constexpr exit_path all_exits[] = { exit_path::end_of_scope, exit_path::early_return, exit_path::loop_break,
				    exit_path::loop_continue, exit_path::goto_out };

const char *name(exit_path how)
{
	switch (how) {
	case exit_path::end_of_scope: return "end of scope";
	case exit_path::early_return: return "early return";
	case exit_path::loop_break: return "loop break";
	case exit_path::loop_continue: return "loop continue";
	case exit_path::goto_out: return "goto out";
	}
	return "?";
}

// Takes a guard from make() and leaves its scope by the path given, calling
// inside() while it is held. Returns how many times the guard was taken.
template <typename Make, typename Inside>
int hold_and_leave(exit_path how, Make make, Inside inside)
{
	int taken = 0;

	switch (how) {
	case exit_path::end_of_scope: {
		auto guard = make();
		taken++;
		inside();
	} break;
	case exit_path::early_return: {
		auto guard = make();
		taken++;
		inside();
		if (taken)
			return taken;
		ADD_FAILURE() << "not reached";
	} break;
	case exit_path::loop_break:
		for (;;) {
			auto guard = make();
			taken++;
			inside();
			break;
		}
		break;
	case exit_path::loop_continue:
		// The second pass can only take the lock if the first released it.
		for (int pass = 0; pass < 2; pass++) {
			auto guard = make();
			taken++;
			inside();
			continue;
		}
		break;
	case exit_path::goto_out: {
		auto guard = make();
		taken++;
		inside();
		goto out;
	}
	}
out:
	return taken;
}

// What a spin guard does to the interrupt state.
enum class irq_effect { none, disable_then_enable, disable_then_restore };

template <typename Guard, typename Lock>
void check_spin_guard(irq_effect effect)
{
	Lock lock{};
	raw_spinlock_t *raw;
	if constexpr (__is_same(Lock, spinlock_t))
		raw = &lock.rlock;
	else
		raw = &lock;

	for (bool start_disabled : { false, true }) {
		for (exit_path how : all_exits) {
			SCOPED_TRACE(testing::Message() << name(how) << ", interrupts "
							<< (start_disabled ? "disabled" : "enabled") << " at the start");
			if (start_disabled)
				local_irq_disable();
			else
				local_irq_enable();
			int taken = hold_and_leave(how, [&] { return Guard(&lock); }, [&] {
				EXPECT_TRUE(raw_spin_is_locked(raw));
				EXPECT_EQ(test_locks_held(), 1);
				EXPECT_EQ(irqs_disabled(), effect == irq_effect::none ? start_disabled : true);
			});
			EXPECT_EQ(taken, how == exit_path::loop_continue ? 2 : 1);
			EXPECT_FALSE(raw_spin_is_locked(raw));
			EXPECT_EQ(test_locks_held(), 0);
			bool end_disabled = effect == irq_effect::disable_then_enable ? false : start_disabled;
			EXPECT_EQ(irqs_disabled(), end_disabled);
		}
	}
	local_irq_enable();
}

TEST(SpinGuard, HoldsForTheScopeOnEveryExit)
{
	check_spin_guard<spin_lock_guard, spinlock_t>(irq_effect::none);
	check_spin_guard<spin_lock_guard, raw_spinlock_t>(irq_effect::none);
}

TEST(SpinGuard, IrqFormEnablesInterruptsAtTheEnd)
{
	check_spin_guard<spin_lock_irq_guard, spinlock_t>(irq_effect::disable_then_enable);
	check_spin_guard<spin_lock_irq_guard, raw_spinlock_t>(irq_effect::disable_then_enable);
}

TEST(SpinGuard, IrqsaveFormRestoresTheStateItFound)
{
	check_spin_guard<spin_lock_irqsave_guard, spinlock_t>(irq_effect::disable_then_restore);
	check_spin_guard<spin_lock_irqsave_guard, raw_spinlock_t>(irq_effect::disable_then_restore);
}

TEST(SpinGuard, WaitModeIsThePlainLock)
{
	spinlock_t lock{};
	{
		spin_lock_guard g(&lock, spin_wait);
		EXPECT_TRUE(g);
		EXPECT_TRUE(spin_is_locked(&lock));
	}
	{
		spin_lock_irqsave_guard g(&lock, spin_wait);
		EXPECT_TRUE(g);
		EXPECT_TRUE(spin_is_locked(&lock));
		EXPECT_TRUE(irqs_disabled());
	}
	EXPECT_FALSE(spin_is_locked(&lock));
	EXPECT_FALSE(irqs_disabled());
}

// A try guard on a free lock holds it for its scope; on a taken one it holds
// nothing, releases nothing and leaves the interrupt state alone.
TEST(SpinGuard, TryFormsTakeAFreeLockAndLeaveATakenOneAlone)
{
	spinlock_t lock{};

	for (bool start_disabled : { false, true }) {
		SCOPED_TRACE(start_disabled ? "interrupts disabled" : "interrupts enabled");
		if (start_disabled)
			local_irq_disable();
		else
			local_irq_enable();
		{
			spin_lock_guard g(&lock, spin_try);
			EXPECT_TRUE(g);
			EXPECT_TRUE(spin_is_locked(&lock));
		}
		EXPECT_FALSE(spin_is_locked(&lock));
		{
			spin_lock_irqsave_guard g(&lock, spin_try);
			EXPECT_TRUE(g);
			EXPECT_TRUE(spin_is_locked(&lock));
			EXPECT_TRUE(irqs_disabled());
		}
		EXPECT_FALSE(spin_is_locked(&lock));
		EXPECT_EQ(irqs_disabled(), start_disabled);

		// Taken by someone else (here: this thread, outside the guards).
		spin_lock(&lock);
		{
			spin_lock_guard g(&lock, spin_try);
			EXPECT_FALSE(g);
		}
		{
			spin_lock_irqsave_guard g(&lock, spin_try);
			EXPECT_FALSE(g);
			EXPECT_EQ(irqs_disabled(), start_disabled);
		}
		EXPECT_TRUE(spin_is_locked(&lock));
		EXPECT_EQ(test_locks_held(), 1);
		EXPECT_EQ(irqs_disabled(), start_disabled);
		spin_unlock(&lock);
	}
	local_irq_enable();
}

TEST(MutexGuard, HoldsForTheScopeOnEveryExit)
{
	test_cpu me{0};
	me.enter();
	mutex m;
	__mutex_init(&m);

	for (exit_path how : all_exits) {
		SCOPED_TRACE(name(how));
		hold_and_leave(how, [&] { return mutex_guard(&m); }, [&] {
			EXPECT_EQ(static_cast<unsigned long>(atomic_long_read(&m.owner)) & ~MUTEX_FLAGS,
				  reinterpret_cast<unsigned long>(&me.task));
		});
		EXPECT_FALSE(mutex_is_locked(&m));
	}
	test_set_current(nullptr);
}

TEST(RcuReadGuard, OpensASectionForTheScopeOnEveryExit)
{
	for (exit_path how : all_exits) {
		SCOPED_TRACE(name(how));
		hold_and_leave(how, [] { return rcu_read_guard(); }, [] {
			EXPECT_EQ(test_rcu_readers(), 1);
			rcu_read_guard nested;
			EXPECT_EQ(test_rcu_readers(), 2);
		});
		EXPECT_EQ(test_rcu_readers(), 0);
	}
}

}
