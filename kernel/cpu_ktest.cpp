// Processor hot-plug on the running board: dynamic and fixed registrations,
// and, when CPU 1 is present but was left down ("maxcpus=1"), its bring-up:
// a state registered meanwhile runs there, an injected failure above
// "workqueue:online" rolls CPU 1 back (its pools disassociated, their items
// still run), and a second bring-up finishes and binds them again. Where CPU 1
// is not present, or already up, the one-processor answers are checked.
#include <vorna/atomic.h>
#include <vorna/completion.h>
#include <vorna/cpu.h>
#include <vorna/cpuhotplug.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/delay.h>
#include <vorna/kthread.h>
#include <vorna/ktest.h>
#include <vorna/smp.h>
#include <vorna/string.h>
#include <vorna/workqueue.h>

#include "internals.h"
#include "workqueue_internal.h"

namespace {

// Start-up and teardown calls of the test states, per processor, and
// whether every call ran on the processor it was for.
atomic_t startups[NR_CPUS];
atomic_t teardowns[NR_CPUS];
bool foreign_call;

void reset_counts()
{
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		atomic_set(&startups[cpu], 0);
		atomic_set(&teardowns[cpu], 0);
	}
	foreign_call = false;
}

int count_startup(unsigned int cpu)
{
	if (cpu != static_cast<unsigned int>(smp_processor_id()))
		foreign_call = true;
	atomic_inc(&startups[cpu]);
	return 0;
}

int count_teardown(unsigned int cpu)
{
	if (cpu != static_cast<unsigned int>(smp_processor_id()))
		foreign_call = true;
	atomic_inc(&teardowns[cpu]);
	return 0;
}

int nop_startup(unsigned int) { return 0; }

// Two registrations at the dynamic request take consecutive states; each runs
// its start-up on every processor up; a named fixed state refuses another.
void dynamic_and_fixed()
{
	reset_counts();
	int first = cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "ktest/cpuhp:a", count_startup, count_teardown);
	int second = cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "ktest/cpuhp:b", count_startup, count_teardown);

	KTEST_EXPECT(first >= CPUHP_AP_ONLINE_DYN && first < CPUHP_AP_ONLINE_DYN_END);
	KTEST_EXPECT_EQ(second, first + 1);
	KTEST_EXPECT(!strcmp(cpuhp_state_name(first), "ktest/cpuhp:a"));
	unsigned int cpu;
	for_each_online_cpu(cpu)
		KTEST_EXPECT_EQ(atomic_read(&startups[cpu]), 2);
	KTEST_EXPECT(!foreign_call);

	KTEST_EXPECT_EQ(cpuhp_setup_state_nocalls(CPUHP_AP_WORKQUEUE_ONLINE, "ktest/cpuhp:fixed", nop_startup, nullptr),
			-EBUSY);
	KTEST_EXPECT(!strcmp(cpuhp_state_name(CPUHP_AP_WORKQUEUE_ONLINE), "workqueue:online"));
	KTEST_EXPECT_EQ(cpuhp_setup_state_nocalls(CPUHP_ONLINE, "ktest/cpuhp:online", nop_startup, nullptr), -EINVAL);

	if (first > 0)
		cpuhp_remove_state(first);
	if (second > 0)
		cpuhp_remove_state(second);
	for_each_online_cpu(cpu)
		KTEST_EXPECT_EQ(atomic_read(&teardowns[cpu]), 2);
	KTEST_EXPECT(!foreign_call);
	KTEST_EXPECT(!cpuhp_state_name(first));
	// The freed state is the next one given out.
	int again = cpuhp_setup_state_nocalls(CPUHP_AP_ONLINE_DYN, "ktest/cpuhp:c", nop_startup, nullptr);
	KTEST_EXPECT_EQ(again, first);
	if (again > 0)
		cpuhp_remove_state_nocalls(again);
}

// Where a work item ran.
struct where_work {
	work_item work;
	int cpu;
};

void note_cpu(work_item *work)
{
	container_of(work, &where_work::work)->cpu = smp_processor_id();
}

int run_on_cpu1()
{
	where_work w = { {}, -1 };

	INIT_WORK(&w.work, note_cpu);
	queue_work_on(1, system_percpu_wq, &w.work);
	flush_work(&w.work);
	return w.cpu;
}

// CPU 1's pools, normal and high priority, agree; true when disassociated.
bool cpu1_pools_disassociated()
{
	bool normal = wq_cpu_pool(system_percpu_wq, 1)->flags & POOL_DISASSOCIATED;
	bool high = wq_cpu_pool(system_highpri_wq, 1)->flags & POOL_DISASSOCIATED;

	KTEST_EXPECT_EQ(normal, high);
	return normal;
}

// A registration with start-up calls made while CPU 1 comes up: the hot-plug
// lock makes it wait for the bring-up or go first, so that its start-up runs
// exactly once on CPU 1 either way.
atomic_t racing_startups[NR_CPUS];
int racing_state;
DECLARE_COMPLETION(racing_done);

int count_racing(unsigned int cpu)
{
	atomic_inc(&racing_startups[cpu]);
	return 0;
}

int register_racing(void *)
{
	msleep(20);
	racing_state = cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "ktest/cpuhp:racing", count_racing, nullptr);
	complete(&racing_done);
	return ktest_sleep_until_stopped();
}

void bringup()
{
	if (!cpu_possible(1) || !cpu_present(1)) {
		// One processor: nothing more to bring up.
		KTEST_EXPECT_EQ(num_online_cpus(), 1u);
		KTEST_EXPECT_EQ(cpu_up(1, CPUHP_ONLINE), -EINVAL);
		KTEST_EXPECT_EQ(cpuhp_cpu_state_of(0), CPUHP_ONLINE);
		return;
	}
	if (cpu_online(1) && cpuhp_cpu_state_of(1) == CPUHP_ONLINE) {
		// Brought up at start-up: every state ran, and there is nothing left to do.
		KTEST_EXPECT(cpu_active(1));
		KTEST_EXPECT_EQ(cpu_up(1, CPUHP_ONLINE), 0);
		KTEST_EXPECT(!cpu1_pools_disassociated());
		KTEST_EXPECT_EQ(run_on_cpu1(), 1);
		return;
	}

	KTEST_ASSERT(!cpu_online(1));
	KTEST_EXPECT_EQ(cpuhp_cpu_state_of(1), CPUHP_OFFLINE);
	reset_counts();
	int state = cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "ktest/cpuhp:meanwhile", count_startup, count_teardown);
	KTEST_ASSERT(state > CPUHP_AP_WORKQUEUE_ONLINE);
	KTEST_EXPECT_EQ(atomic_read(&startups[0]), 1);
	KTEST_EXPECT_EQ(atomic_read(&startups[1]), 0);

	// First bring-up: the test state fails on CPU 1, which rolls back to its
	// idle loop, below "workqueue:online".
	KTEST_ASSERT(cpuhp_set_fail(1, state) == 0);
	KTEST_EXPECT_EQ(cpu_up(1, CPUHP_ONLINE), -EAGAIN);
	KTEST_EXPECT_EQ(cpuhp_cpu_state_of(1), CPUHP_AP_ONLINE_IDLE);
	KTEST_EXPECT(cpu_online(1));
	KTEST_EXPECT(!cpu_active(1));
	KTEST_EXPECT_EQ(atomic_read(&startups[1]), 0);
	KTEST_EXPECT_EQ(atomic_read(&teardowns[1]), 0);
	KTEST_EXPECT(cpu1_pools_disassociated());
	// Items queued for CPU 1 still run, on workers no longer bound to it.
	KTEST_EXPECT(run_on_cpu1() >= 0);

	// Second bring-up: every state runs, the test state on CPU 1 itself.
	task_struct *racer = kthread_run(register_racing, nullptr, "ktest-cpuhp");
	KTEST_ASSERT(!IS_ERR(racer));
	KTEST_EXPECT_EQ(cpu_up(1, CPUHP_ONLINE), 0);
	wait_for_completion(&racing_done);
	kthread_stop(racer);
	KTEST_EXPECT(racing_state > CPUHP_AP_WORKQUEUE_ONLINE);
	KTEST_EXPECT_EQ(atomic_read(&racing_startups[0]), 1);
	KTEST_EXPECT_EQ(atomic_read(&racing_startups[1]), 1);
	if (racing_state > 0)
		cpuhp_remove_state_nocalls(racing_state);
	KTEST_EXPECT_EQ(cpuhp_cpu_state_of(1), CPUHP_ONLINE);
	KTEST_EXPECT(cpu_active(1));
	KTEST_EXPECT_EQ(num_online_cpus(), 2u);
	KTEST_EXPECT_EQ(atomic_read(&startups[1]), 1);
	KTEST_EXPECT(!foreign_call);
	KTEST_EXPECT(!cpu1_pools_disassociated());
	KTEST_EXPECT_EQ(run_on_cpu1(), 1);
	// Up already: nothing more to do.
	KTEST_EXPECT_EQ(cpu_up(1, CPUHP_ONLINE), 0);

	cpuhp_remove_state(state);
	KTEST_EXPECT_EQ(atomic_read(&teardowns[0]), 1);
	KTEST_EXPECT_EQ(atomic_read(&teardowns[1]), 1);
	KTEST_EXPECT(!foreign_call);
}

}

KTEST_SUITE(cpuhp, "cpuhp",
	{ "cpuhp_dynamic_and_fixed", dynamic_and_fixed },
	{ "cpuhp_bringup", bringup },
);
