// Cross-processor function calls: the local path runs at once with interrupts
// off, bad targets are refused, remote records travel on the target's queue
// with one call interrupt per burst and run when the target drains it, waiting
// callers come first, and smp_call_on_cpu sleeps until its worker is done.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <arch/irqflags.h>
#include <arch/thread_info.h>
#include <test_support.h>
#include <vorna/errno.h>
#include <vorna/irq_work.h>
#include <vorna/percpu.h>
#include <vorna/smp.h>
#include <vorna/softirq.h>
#include <vorna/string.h>
#include <warn_record.h>

#include "smp_env.h"

namespace {

struct ran {
	int calls;
	unsigned int cpu;	// where the last call ran
	bool irqs_off;
	char order[16];
};
ran r;

void note(void *info)
{
	r.calls++;
	r.cpu = smp_processor_id();
	r.irqs_off = irqs_disabled();
	size_t n = strlen(r.order);
	r.order[n] = *static_cast<const char *>(info);
}

const char A = 'a', B = 'b', C = 'c', D = 'd';
void *arg(const char &c) { return const_cast<char *>(&c); }

// Processor 1 takes its call interrupt.
void drain_as(unsigned int cpu)
{
	env_set_cpu(cpu);
	local_irq_disable();
	generic_smp_call_function_single_interrupt();
	local_irq_enable();
	env_set_cpu(0);
}

class Smp : public ::testing::Test {
protected:
	void SetUp() override
	{
		env_reset();
		r = {};
		warn_count = 0;
		test_log_clear();
		static bool booted;
		if (!booted) {
			call_function_init();
			smpcfd_prepare_cpu(1);
			booted = true;
		}
	}
	void TearDown() override
	{
		env_set_cpu(0);
		EXPECT_FALSE(irqs_disabled());
	}
};

TEST_F(Smp, SingleCallToThisProcessorRunsAtOnceWithInterruptsOff)
{
	for (int wait = 0; wait < 2; wait++) {
		r = {};
		EXPECT_EQ(smp_call_function_single(0, note, arg(A), wait), 0);
		EXPECT_EQ(r.calls, 1);
		EXPECT_EQ(r.cpu, 0u);
		EXPECT_TRUE(r.irqs_off);
		EXPECT_FALSE(irqs_disabled());
	}
	EXPECT_EQ(env_single_ipis[0] + env_single_ipis[1] + env_mask_ipis, 0);
	EXPECT_EQ(warn_count, 0u);
}

TEST_F(Smp, BadTargetsAreRefusedAndNothingRuns)
{
	env_set_online(1);
	struct {
		int cpu;
		int wait;
	} cases[] = { { 1, 0 }, { 1, 1 }, { 2, 0 }, { 7, 1 } };
	for (auto &c : cases)
		EXPECT_EQ(smp_call_function_single(c.cpu, note, arg(A), c.wait), -ENXIO) << c.cpu;
	// The no-wait record was given back each time, or the next call would spin.
	EXPECT_EQ(smp_call_function_single(0, note, arg(A), 0), 0);
	EXPECT_EQ(r.calls, 1);

	cpumask none = {}, only1 = { { 2 } };
	EXPECT_EQ(smp_call_function_any(&none, note, arg(B), 1), -ENXIO);
	EXPECT_EQ(smp_call_function_any(&only1, note, arg(B), 1), -ENXIO);	// 1 is offline
	cross_cpu_call csd = {};
	csd.func = note;
	csd.info = arg(C);
	EXPECT_EQ(smp_call_function_single_async(1, &csd), -ENXIO);
	EXPECT_EQ(csd.node.flags, 0u);
	EXPECT_EQ(smp_call_on_cpu(1, [](void *) { return 5; }, nullptr, false), -ENXIO);
	EXPECT_EQ(smp_call_on_cpu(2, [](void *) { return 5; }, nullptr, false), -ENXIO);
	EXPECT_EQ(r.calls, 1);
	EXPECT_EQ(env_single_ipis[1], 0);
}

TEST_F(Smp, AnyPrefersThisProcessorThenTheLowestOnline)
{
	cpumask both = { { 3 } }, only1 = { { 2 } };
	EXPECT_EQ(smp_call_function_any(&both, note, arg(A), 1), 0);
	EXPECT_EQ(r.cpu, 0u);
	EXPECT_EQ(smp_call_function_any(&only1, note, arg(B), 0), 0);
	EXPECT_EQ(r.calls, 1);			// queued on processor 1
	EXPECT_EQ(env_single_ipis[1], 1);
	drain_as(1);
	EXPECT_EQ(r.calls, 2);
	EXPECT_EQ(r.cpu, 1u);
	EXPECT_TRUE(r.irqs_off);
}

TEST_F(Smp, AsyncRecordIsBusyUntilItsCallStartsAndOneInterruptServesABurst)
{
	cross_cpu_call x = {}, y = {};
	x.func = note;
	x.info = arg(A);
	y.func = note;
	y.info = arg(B);
	ASSERT_EQ(smp_call_function_single_async(1, &x), 0);
	EXPECT_EQ(smp_call_function_single_async(1, &x), -EBUSY);
	ASSERT_EQ(smp_call_function_single_async(1, &y), 0);
	EXPECT_EQ(env_single_ipis[1], 1);	// the second push found the queue non-empty
	EXPECT_EQ(r.calls, 0);
	drain_as(1);
	EXPECT_STREQ(r.order, "ab");		// arrival order
	EXPECT_EQ(x.node.flags, 0u);
	// Free again: the next use queues and interrupts anew.
	ASSERT_EQ(smp_call_function_single_async(1, &x), 0);
	EXPECT_EQ(env_single_ipis[1], 2);
	drain_as(1);
	EXPECT_EQ(r.calls, 3);

	// No interrupt when the scheduler says the target will look anyway.
	env_prep_ipi = false;
	ASSERT_EQ(smp_call_function_single_async(1, &x), 0);
	EXPECT_EQ(env_single_ipis[1], 2);
	drain_as(1);
	EXPECT_EQ(r.calls, 4);
}

irq_work queued_work;
int work_runs;

TEST_F(Smp, DrainRunsWaitingCallersFirstThenTheRestAndHandsWakeUpsToTheScheduler)
{
	cross_cpu_call async = {}, sync = {}, ttwu = {};
	async.func = note;
	async.info = arg(A);
	ASSERT_EQ(smp_call_function_single_async(1, &async), 0);
	init_irq_work(&queued_work, [](irq_work *) {
		work_runs++;
		note(arg(C));
	});
	work_runs = 0;
	ASSERT_TRUE(irq_work_queue_on(&queued_work, 1));
	ttwu.node.flags = CSD_TYPE_TTWU;
	__smp_call_single_queue(1, &ttwu.node.llist);
	// A caller on another processor waits for this one.
	sync.node.flags = CSD_FLAG_LOCK | CSD_TYPE_SYNC;
	sync.func = note;
	sync.info = arg(B);
	__smp_call_single_queue(1, &sync.node.llist);
	EXPECT_EQ(env_single_ipis[1], 1);

	drain_as(1);
	EXPECT_STREQ(r.order, "bac");
	EXPECT_EQ(sync.node.flags, 0u);		// the waiter is released
	EXPECT_EQ(work_runs, 1);
	EXPECT_FALSE(irq_work_is_busy(&queued_work));
	EXPECT_EQ(env_ttwu_calls, 1);
	EXPECT_EQ(env_ttwu_entry, &ttwu.node.llist);
	EXPECT_EQ(warn_count, 0u);
}

TEST_F(Smp, ManyCallToThisProcessorOnlyRunsLocallyOnlyWhenAsked)
{
	cpumask self = { { 1 } };
	smp_call_function_many(&self, note, arg(A), true);
	EXPECT_EQ(r.calls, 0);
	on_each_cpu_cond_mask(nullptr, note, arg(A), true, &self);
	EXPECT_EQ(r.calls, 1);
	EXPECT_TRUE(r.irqs_off);
	// The condition is asked for this processor too.
	on_each_cpu_cond_mask([](int, void *) { return false; }, note, arg(A), true, &self);
	EXPECT_EQ(r.calls, 1);
	EXPECT_EQ(env_single_ipis[0] + env_single_ipis[1] + env_mask_ipis, 0);
}

TEST_F(Smp, ConditionRejectingEveryTargetQueuesNothingAndDoesNotWait)
{
	static int asked[2];
	asked[0] = asked[1] = 0;
	cpumask all = { { 3 } };
	// With wait set this would spin for ever if anything had been queued.
	on_each_cpu_cond_mask([](int cpu, void *) {
		asked[cpu]++;
		return false;
	}, note, arg(A), true, &all);
	EXPECT_EQ(asked[0], 1);
	EXPECT_EQ(asked[1], 1);
	EXPECT_EQ(r.calls, 0);
	EXPECT_EQ(env_single_ipis[1] + env_mask_ipis, 0);
	drain_as(1);
	EXPECT_EQ(r.calls, 0);
}

TEST_F(Smp, ManyCallWithoutWaitQueuesForOthersAndRunsHere)
{
	cpumask all = { { 3 } };
	on_each_cpu_cond_mask(nullptr, note, arg(A), false, &all);
	EXPECT_EQ(r.calls, 1);
	EXPECT_EQ(r.cpu, 0u);
	EXPECT_EQ(env_single_ipis[1], 1);	// one target: a single-target interrupt
	drain_as(1);
	EXPECT_EQ(r.calls, 2);
	EXPECT_EQ(r.cpu, 1u);

	// Processor 1 offline: nobody else to ask.
	env_set_online(1);
	smp_call_function(note, arg(B), 0);
	EXPECT_EQ(r.calls, 2);
	EXPECT_EQ(env_single_ipis[1], 1);
}

TEST_F(Smp, WaitingManyCallReturnsOnlyAfterTheTargetRanIt)
{
	std::atomic<bool> stop(false), ran_remote(false);
	static std::atomic<bool> *flag;
	flag = &ran_remote;
	// Processor 1: a host thread of its own taking its call interrupts.
	std::thread cpu1([&] {
		thread_info ti = {};
		ti.cpu = 1;
		test_set_current(&ti);
		while (!stop.load()) {
			local_irq_disable();
			generic_smp_call_function_single_interrupt();
			local_irq_enable();
			std::this_thread::yield();
		}
		test_set_current(nullptr);
	});
	smp_call_function([](void *) {
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
		flag->store(true);
	}, nullptr, 1);
	EXPECT_TRUE(ran_remote.load());
	ran_remote = false;
	EXPECT_EQ(smp_call_function_single(1, [](void *) {
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
		flag->store(true);
	}, nullptr, 1), 0);
	EXPECT_TRUE(ran_remote.load());
	stop = true;
	cpu1.join();
}

TEST_F(Smp, EntriesOnAnOfflineProcessorWarnOnceAndStillRun)
{
	cross_cpu_call x = {}, ttwu = {};
	x.func = note;
	x.info = arg(A);
	ttwu.node.flags = CSD_TYPE_TTWU;
	ASSERT_EQ(smp_call_function_single_async(1, &x), 0);
	__smp_call_single_queue(1, &ttwu.node.llist);
	env_set_online(1);
	drain_as(1);
	EXPECT_EQ(warn_count, 1u);
	EXPECT_STREQ(warn_text, "IPI on offline CPU 1\n");
	const char *log = test_log_text();
	EXPECT_NE(strstr(log, "smp: IPI callback "), nullptr) << log;
	EXPECT_NE(strstr(log, " sent to offline CPU\nsmp: IPI task-wakeup sent to offline CPU\n"), nullptr) << log;
	EXPECT_EQ(r.calls, 1);
	EXPECT_EQ(env_ttwu_calls, 1);

	// Once per boot.
	test_log_clear();
	x.node.flags = CSD_FLAG_LOCK;
	__smp_call_single_queue(1, &x.node.llist);
	drain_as(1);
	EXPECT_EQ(warn_count, 1u);
	EXPECT_STREQ(test_log_text(), "");
	EXPECT_EQ(r.calls, 2);
}

TEST_F(Smp, IdleFlushDrainsAndRunsRaisedSoftInterrupts)
{
	flush_smp_call_function_queue();	// empty: nothing at all
	EXPECT_EQ(env_softirq_runs, 0);

	cross_cpu_call x = {};
	x.func = [](void *info) {
		note(info);
		this_cpu_ptr(&irq_stat)->__softirq_pending |= 1u << TIMER_SOFTIRQ;
	};
	x.info = arg(D);
	ASSERT_EQ(smp_call_function_single_async(1, &x), 0);
	env_set_cpu(1);
	flush_smp_call_function_queue();
	env_set_cpu(0);
	EXPECT_EQ(r.calls, 1);
	EXPECT_EQ(env_softirq_runs, 1);
	EXPECT_FALSE(irqs_disabled());
}

TEST_F(Smp, DyingProcessorDrainsItsQueueAndInterruptWorkWithoutWarning)
{
	cross_cpu_call x = {};
	x.func = note;
	x.info = arg(A);
	ASSERT_EQ(smp_call_function_single_async(1, &x), 0);
	env_set_online(1);
	env_set_cpu(1);
	static irq_work local;
	static int local_runs;
	local_runs = 0;
	init_irq_work(&local, [](irq_work *) { local_runs++; });
	ASSERT_TRUE(irq_work_queue(&local));
	local_irq_disable();
	smpcfd_dying_cpu(1);
	local_irq_enable();
	env_set_cpu(0);
	EXPECT_EQ(r.calls, 1);
	EXPECT_EQ(local_runs, 1);
	EXPECT_EQ(warn_count, 0u);
}

TEST_F(Smp, CallOnCpuSleepsUntilTheWorkerReturnsTheResult)
{
	static int seen;
	seen = 0;
	EXPECT_EQ(smp_call_on_cpu(0, [](void *p) { seen = *static_cast<int *>(p); return 7; }, &work_runs, true), 7);
	env_work_on_thread = true;
	int value = 41;
	EXPECT_EQ(smp_call_on_cpu(1, [](void *p) {
		seen = *static_cast<int *>(p) + 1;
		return -5;
	}, &value, false), -5);
	EXPECT_EQ(seen, 42);
}

TEST_F(Smp, WakeUpAllIdleCpusSkipsThisOneAndOfflineOnes)
{
	wake_up_all_idle_cpus();
	EXPECT_EQ(env_idle_wakes[0], 0);
	EXPECT_EQ(env_idle_wakes[1], 1);
	env_set_online(1);
	wake_up_all_idle_cpus();
	EXPECT_EQ(env_idle_wakes[1], 1);
}

}
