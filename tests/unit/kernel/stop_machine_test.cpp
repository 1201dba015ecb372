// Stop-machine on two simulated processors: a host thread per processor plays
// its stopper thread, running the registered thread function whenever the
// should-run test says so. Without a mask fn runs once on the first processor
// while the other spins with interrupts off; with a mask on each; single
// requests run in the chosen stopper; a disabled stopper refuses them.
#include <gtest/gtest.h>

#include <atomic>

#include <arch/irqflags.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/percpu.h>
#include <vorna/preempt.h>
#include <vorna/smpboot.h>
#include <vorna/stop_machine.h>

#include "kernel/internals.h"
#include "locking/lock_threads.h"

namespace {

smpboot_thread *registered;
task_struct stopper_tasks[2];
task_struct *stop_tasks[2];
// Momentary quiescent states reported with interrupts off, per processor.
std::atomic<int> eqs_irqs_off[2];

}

int smpboot_register_percpu_thread(smpboot_thread *ht)
{
	registered = ht;
	for (unsigned int cpu = 0; cpu < 2; cpu++) {
		*per_cpu_ptr(ht->store, cpu) = &stopper_tasks[cpu];
		ht->create(cpu);
	}
	return 0;
}

void sched_set_stop_task(int cpu, task_struct *stop) { stop_tasks[cpu] = stop; }
void kthread_unpark(task_struct *) {}
int kthread_park(task_struct *) { return 0; }
void preempt_disable() {}
void preempt_enable() {}

void rcu_momentary_eqs()
{
	if (irqs_disabled())
		eqs_irqs_off[smp_processor_id()]++;
}

namespace {

// A host thread serving one processor's stopper.
class stopper_thread {
public:
	explicit stopper_thread(unsigned int cpu)
		: cpu_(cpu), t_([this] {
			  me_.enter();
			  while (!stop_.load()) {
				  if (registered->thread_should_run(cpu_))
					  registered->thread_fn(cpu_);
				  else
					  sched_yield();
			  }
			  test_set_current(nullptr);
		  })
	{
	}
	~stopper_thread()
	{
		stop_ = true;
		t_.join();
	}

private:
	unsigned int cpu_;
	test_cpu me_{static_cast<int>(cpu_)};
	std::atomic<bool> stop_{false};
	std::thread t_;
};

struct call_record {
	std::atomic<int> calls{0};
	std::atomic<unsigned int> cpus{0};
	std::atomic<bool> irqs_on{false}, count_wrong{false}, other_held{false};
};
call_record *rec;

void note()
{
	rec->calls++;
	rec->cpus |= 1u << smp_processor_id();
	if (!irqs_disabled())
		rec->irqs_on = true;
	if (preempt_count() != 1)
		rec->count_wrong = true;
}

class StopMachine : public testing::Test {
protected:
	static void SetUpTestSuite()
	{
		cpumask_set_cpu(1, &__cpu_possible_mask);
		cpumask_set_cpu(1, &__cpu_online_mask);
		atomic_set(&__num_online_cpus, 2);
		ASSERT_EQ(cpu_stop_init(), 0);
		stop_machine_unpark(1);
	}
	void SetUp() override
	{
		rec = &r;
		eqs_irqs_off[0] = eqs_irqs_off[1] = 0;
		me.enter();
	}
	void TearDown() override { test_set_current(nullptr); }

	call_record r;
	test_cpu me{0};
	stopper_thread cpu0{0}, cpu1{1};
};

TEST_F(StopMachine, BothStoppersAreTheProcessorsStopTasks)
{
	EXPECT_EQ(stop_tasks[0], &stopper_tasks[0]);
	EXPECT_EQ(stop_tasks[1], &stopper_tasks[1]);
	EXPECT_TRUE(registered->selfparking);
	EXPECT_STREQ(registered->thread_comm, "migration/%u");
}

// fn waits until processor 1 has been seen spinning with interrupts off.
TEST_F(StopMachine, WithoutAMaskFnRunsOnceOnTheFirstWhileTheOtherSpinsWithInterruptsOff)
{
	int ret = stop_machine([](void *) {
		note();
		rec->other_held = eventually([] { return eqs_irqs_off[1] > 0; });
		return 7;
	}, nullptr, nullptr);
	EXPECT_EQ(ret, 7);
	EXPECT_EQ(r.calls, 1);
	EXPECT_EQ(r.cpus, 1u);
	EXPECT_FALSE(r.irqs_on);
	EXPECT_FALSE(r.count_wrong);
	EXPECT_TRUE(r.other_held);
	EXPECT_FALSE(irqs_disabled());
}

TEST_F(StopMachine, WithAMaskFnRunsOnEachAndTheNonZeroResultComesBack)
{
	int ret = stop_machine([](void *) {
		note();
		return smp_processor_id() == 1 ? -EIO : 0;
	}, nullptr, cpu_online_mask);
	EXPECT_EQ(ret, -EIO);
	EXPECT_EQ(r.calls, 2);
	EXPECT_EQ(r.cpus, 3u);
	EXPECT_FALSE(r.irqs_on);
	EXPECT_FALSE(r.count_wrong);
}

// Many runs in a row: every state is acknowledged by both before the next.
TEST_F(StopMachine, RepeatedRunsNeverLoseAParticipant)
{
	for (int i = 0; i < 300; i++)
		ASSERT_EQ(stop_machine([](void *) {
			note();
			return 0;
		}, nullptr, cpu_online_mask), 0);
	EXPECT_EQ(r.calls, 600);
}

TEST_F(StopMachine, SingleRequestsRunInTheChosenStopper)
{
	static int result = -EBUSY;

	EXPECT_EQ(stop_one_cpu(1, [](void *arg) {
		note();
		return *static_cast<int *>(arg);
	}, &result), -EBUSY);
	EXPECT_EQ(r.cpus, 2u);
	EXPECT_FALSE(r.count_wrong);

	cpu_stop_request req;
	ASSERT_TRUE(stop_one_cpu_nowait(0, [](void *) {
		note();
		return 0;
	}, nullptr, &req));
	EXPECT_TRUE(eventually([this] { return r.calls == 2; }));
	EXPECT_EQ(r.cpus, 3u);
}

TEST_F(StopMachine, ADisabledStopperRefusesAndRunsNothing)
{
	cpu_stop_request req;

	stop_machine_park(1);
	EXPECT_EQ(stop_one_cpu(1, [](void *) {
		note();
		return 0;
	}, nullptr), -ENOENT);
	EXPECT_FALSE(stop_one_cpu_nowait(1, [](void *) {
		note();
		return 0;
	}, nullptr, &req));
	settle();
	EXPECT_EQ(r.calls, 0);
	stop_machine_unpark(1);
	EXPECT_EQ(stop_one_cpu(1, [](void *) {
		note();
		return 0;
	}, nullptr), 0);
	EXPECT_EQ(r.calls, 1);
}

}
