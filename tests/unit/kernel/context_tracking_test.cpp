// Context tracking on one processor's record: the state word's sequence through
// idle sleeps and the interrupts taken in them, the nesting counts, and the
// one-time warning of an unbalanced exit. The record of the other processor is
// never touched and shows the initial state.
#include <gtest/gtest.h>

#include <arch/irqflags.h>
#include <vorna/context_tracking.h>
#include <vorna/sched_task.h>
#include <warn_record.h>

namespace {

int deferred_qs;
task_struct *deferred_qs_task;

struct context_tracking &ct() { return per_cpu(context_tracking, 0); }
int state() { return atomic_read(&ct().state); }
bool watching() { return state() & CT_WATCHING; }

// CPU 0 back to a running processor, as it starts.
void reset()
{
	atomic_set(&ct().state, CT_WATCHING);
	ct().nesting = 1;
	ct().irq_nesting = CT_IRQ_NONIDLE;
	deferred_qs = 0;
	deferred_qs_task = nullptr;
}

} // namespace

void rcu_preempt_deferred_qs(task_struct *t)
{
	deferred_qs++;
	deferred_qs_task = t;
}

namespace {

TEST(ContextTracking, FreshProcessorIsWatchedInKernelContext)
{
	struct context_tracking &fresh = per_cpu(context_tracking, 1);

	EXPECT_EQ(atomic_read(&fresh.state), 4);
	EXPECT_EQ(atomic_read(&fresh.state) & CT_STATE_MASK, CT_KERNEL);
	EXPECT_EQ(fresh.nesting, 1);
	EXPECT_EQ(fresh.irq_nesting, 0x40000000);
}

// 4 -> 9 -> 12: idle clears the watching bit, the exit sets it again, and every
// transition moves the sequence on.
TEST(ContextTracking, IdleSleepWithoutInterrupts)
{
	unsigned int warnings = warn_count;

	reset();
	local_irq_disable();
	ct_idle_enter();
	EXPECT_EQ(state(), 9);
	EXPECT_FALSE(watching());
	EXPECT_EQ(state() & CT_STATE_MASK, CT_IDLE);
	EXPECT_EQ(ct().nesting, 0);
	EXPECT_EQ(ct().irq_nesting, 0);
	EXPECT_EQ(deferred_qs, 1);
	EXPECT_EQ(deferred_qs_task, get_current());

	ct_idle_exit();
	EXPECT_EQ(state(), 12);
	EXPECT_TRUE(watching());
	EXPECT_EQ(state() & CT_STATE_MASK, CT_KERNEL);
	EXPECT_EQ(ct().nesting, 1);
	EXPECT_EQ(ct().irq_nesting, CT_IRQ_NONIDLE);
	// The exit leaves the interrupt state as it found it.
	EXPECT_TRUE(irqs_disabled());
	ct_idle_enter();
	local_irq_enable();
	ct_idle_exit();
	EXPECT_FALSE(irqs_disabled());
	EXPECT_EQ(state(), 20);
	EXPECT_EQ(warn_count, warnings);
}

// 9 -> 13 -> 17, then 20 at the idle exit; a nested handler counts 2 and leaves
// the state word alone.
TEST(ContextTracking, InterruptsDuringTheSleep)
{
	unsigned int warnings = warn_count;

	reset();
	local_irq_disable();
	ct_idle_enter();
	ASSERT_EQ(state(), 9);

	ct_irq_enter();
	EXPECT_EQ(state(), 13);
	EXPECT_TRUE(watching());
	EXPECT_EQ(ct().irq_nesting, 1);
	ct_nmi_enter();
	EXPECT_EQ(state(), 13);
	EXPECT_EQ(ct().irq_nesting, 3);
	ct_nmi_exit();
	EXPECT_EQ(state(), 13);
	EXPECT_EQ(ct().irq_nesting, 1);
	ct_irq_exit();
	EXPECT_EQ(state(), 17);
	EXPECT_FALSE(watching());
	EXPECT_EQ(ct().irq_nesting, 0);

	// A non-maskable interrupt from idle goes the same way.
	ct_nmi_enter();
	EXPECT_EQ(state(), 21);
	ct_nmi_exit();
	EXPECT_EQ(state(), 25);

	ct_idle_exit();
	EXPECT_EQ(state(), 28);
	EXPECT_EQ(ct().irq_nesting, CT_IRQ_NONIDLE);
	EXPECT_EQ(warn_count, warnings);
	local_irq_enable();
}

TEST(ContextTracking, InterruptWhileRunningKeepsTheState)
{
	reset();
	local_irq_disable();
	ct_irq_enter();
	EXPECT_EQ(ct().irq_nesting, 0x40000002);
	ct_irq_enter();
	EXPECT_EQ(ct().irq_nesting, 0x40000004);
	ct_irq_exit();
	ct_irq_exit();
	EXPECT_EQ(ct().irq_nesting, CT_IRQ_NONIDLE);
	EXPECT_EQ(state(), 4);
	local_irq_enable();
}

// An outer process-level entry keeps RCU watching through an idle enter.
TEST(ContextTracking, NestedEntryKeepsWatching)
{
	reset();
	ct().nesting = 2;
	local_irq_disable();
	ct_idle_enter();
	EXPECT_EQ(ct().nesting, 1);
	EXPECT_EQ(state(), 4);
	EXPECT_EQ(deferred_qs, 0);
	ct_idle_exit();
	EXPECT_EQ(ct().nesting, 2);
	EXPECT_EQ(state(), 4);
	local_irq_enable();
}

TEST(ContextTracking, UnbalancedExitWarnsOnce)
{
	unsigned int warnings = warn_count;

	reset();
	ct().irq_nesting = 0;
	ct_nmi_exit();
	EXPECT_EQ(warn_count, warnings + 1);
	ct_nmi_exit();
	EXPECT_EQ(warn_count, warnings + 1);
	// The step still writes what it says: nothing is corrected.
	EXPECT_EQ(ct().irq_nesting, -4);
	EXPECT_EQ(state(), 4);
	reset();
}

} // namespace
