// Interrupt work: an item is claimed once however often it is queued before it
// runs, local items wait for the tick (newest first), lazy ones do not ask for
// an interrupt unless the tick is stopped, an item may queue itself again from
// its function, remote items travel on the target's call queue, and
// irq_work_sync waits for the last run.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include <arch/irqflags.h>
#include <test_support.h>
#include <vorna/irq_work.h>
#include <vorna/smp.h>
#include <warn_record.h>

#include "smp_env.h"

namespace {

std::string order;
std::atomic<int> runs;

struct item {
	irq_work work;
	char name;
	int requeue;		// queue itself again this many times
};

void record(irq_work *w)
{
	item *it = container_of(w, &item::work);
	order += it->name;
	runs++;
	EXPECT_TRUE(irqs_disabled());
	EXPECT_FALSE(irq_work_is_pending(w));	// already free to be queued again
	EXPECT_TRUE(irq_work_is_busy(w));
	if (it->requeue > 0) {
		it->requeue--;
		EXPECT_TRUE(irq_work_queue(w));
	}
}

item make(char name, u32 flags = 0)
{
	item it = {};
	it.work = IRQ_WORK_INIT_FLAGS(record, flags);
	it.name = name;
	return it;
}

void tick()
{
	local_irq_disable();
	irq_work_tick();
	local_irq_enable();
}

class IrqWork : public ::testing::Test {
protected:
	void SetUp() override
	{
		env_reset();
		order.clear();
		runs = 0;
		warn_count = 0;
		static bool booted;
		if (!booted) {
			call_function_init();
			booted = true;
		}
	}
	void TearDown() override
	{
		EXPECT_FALSE(irq_work_needs_cpu());
		EXPECT_FALSE(irqs_disabled());
	}
};

TEST_F(IrqWork, QueuedTwiceBeforeItRunsRunsOnceAtTheNextTick)
{
	item a = make('a');
	EXPECT_FALSE(irq_work_needs_cpu());
	EXPECT_TRUE(irq_work_queue(&a.work));
	EXPECT_FALSE(irq_work_queue(&a.work));
	EXPECT_TRUE(irq_work_is_pending(&a.work));
	EXPECT_EQ(a.work.node.flags & CSD_FLAG_TYPE_MASK, CSD_TYPE_IRQ_WORK);
	EXPECT_TRUE(irq_work_needs_cpu());
	EXPECT_EQ(env_work_raises, 1);
	EXPECT_EQ(runs, 0);		// nothing runs at the queueing itself
	tick();
	EXPECT_EQ(runs, 1);
	EXPECT_FALSE(irq_work_is_busy(&a.work));
	tick();
	EXPECT_EQ(runs, 1);
}

TEST_F(IrqWork, LocalItemsRunNewestFirstAndOnlyTheFirstPushAsksForProcessing)
{
	item a = make('a'), b = make('b'), c = make('c');
	irq_work_queue(&a.work);
	irq_work_queue(&b.work);
	irq_work_queue(&c.work);
	EXPECT_EQ(env_work_raises, 1);
	tick();
	EXPECT_EQ(order, "cba");
}

TEST_F(IrqWork, LazyItemsWaitForTheTickAndRaiseOnlyWhenItIsStopped)
{
	item lazy = make('l', IRQ_WORK_LAZY), lazy2 = make('m', IRQ_WORK_LAZY), now = make('n');
	EXPECT_TRUE(irq_work_queue(&lazy.work));
	EXPECT_EQ(env_work_raises, 0);
	EXPECT_TRUE(irq_work_needs_cpu());
	EXPECT_TRUE(irq_work_queue(&now.work));
	EXPECT_EQ(env_work_raises, 1);
	tick();
	EXPECT_EQ(order, "nl");		// the raised list first, then the lazy one
	EXPECT_TRUE(lazy.work.node.flags & IRQ_WORK_LAZY);	// the kind stays

	env_tick_stopped = true;
	EXPECT_TRUE(irq_work_queue(&lazy2.work));
	EXPECT_EQ(env_work_raises, 2);
	local_irq_disable();
	irq_work_run();
	local_irq_enable();
	EXPECT_EQ(order, "nlm");
}

TEST_F(IrqWork, AnItemQueueingItselfRunsAgainAtTheNextTick)
{
	item a = make('a');
	a.requeue = 2;
	irq_work_queue(&a.work);
	tick();
	EXPECT_EQ(runs, 1);
	EXPECT_TRUE(irq_work_is_pending(&a.work));
	EXPECT_TRUE(irq_work_is_busy(&a.work));	// claimed again while running
	tick();
	tick();
	EXPECT_EQ(runs, 3);
	EXPECT_FALSE(irq_work_is_busy(&a.work));
}

TEST_F(IrqWork, SyncWaitsUntilARunEndsWithoutRequeueing)
{
	static item a;
	a = make('a');
	a.requeue = 3;
	irq_work_sync(&a.work);		// free: returns at once
	irq_work_queue(&a.work);
	std::atomic<bool> synced(false);
	std::thread waiter([&] {
		thread_info ti = {};
		task_struct task = {};
		task.stack = &ti;
		ti.task = &task;
		test_set_current(&ti);
		irq_work_sync(&a.work);
		synced = true;
		test_set_current(nullptr);
	});
	for (int i = 0; i < 3; i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
		EXPECT_FALSE(synced.load()) << i;
		tick();
	}
	// The fourth run does not queue again: the waiter is woken by it.
	tick();
	waiter.join();
	EXPECT_TRUE(synced.load());
	EXPECT_EQ(runs, 4);
}

TEST_F(IrqWork, ItemsForAnotherProcessorRunThereFromItsCallInterrupt)
{
	item a = make('a'), b = make('b');
	EXPECT_TRUE(irq_work_queue_on(&a.work, 1));
	EXPECT_FALSE(irq_work_queue_on(&a.work, 1));
	EXPECT_TRUE(irq_work_queue_on(&b.work, 1));
	EXPECT_EQ(env_single_ipis[1], 1);
	EXPECT_FALSE(irq_work_needs_cpu());	// not on this processor's lists
	tick();
	EXPECT_EQ(runs, 0);			// not at this processor's tick

	env_set_cpu(1);
	local_irq_disable();
	generic_smp_call_function_single_interrupt();
	local_irq_enable();
	env_set_cpu(0);
	EXPECT_EQ(order, "ab");
	EXPECT_FALSE(irq_work_is_busy(&a.work));

	// Queued "on" this processor it is simply local.
	EXPECT_TRUE(irq_work_queue_on(&a.work, 0));
	EXPECT_EQ(env_single_ipis[1], 1);
	tick();
	EXPECT_EQ(order, "aba");
}

TEST_F(IrqWork, OfflineTargetWarnsAndNoTargetIsRefused)
{
	item a = make('a'), b = make('b');
	env_set_online(1);
	EXPECT_TRUE(irq_work_queue_on(&a.work, 1));	// warned, still queued
	EXPECT_EQ(warn_count, 1u);
	// 2 stands for no processor: nothing to queue it on.
	EXPECT_FALSE(irq_work_queue_on(&b.work, 2));
	EXPECT_EQ(warn_count, 2u);
	EXPECT_FALSE(irq_work_is_busy(&b.work));
	env_set_cpu(1);
	local_irq_disable();
	smpcfd_dying_cpu(1);
	local_irq_enable();
	env_set_cpu(0);
	EXPECT_EQ(order, "a");
}

}
