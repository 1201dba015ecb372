// The processor hot-plug state machine on two simulated processors. The test
// thread plays CPU 0; __cpu_up plays CPU 1's start (its starting states, online,
// its idle loop) and a wake-up of a "cpuhp/%u" thread runs that thread's steps
// at once as its processor. Every callback of the state table is a recorder
// that notes the processor it ran for and on, and can be told to fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <arch/irqflags.h>
#include <arch/thread_info.h>
#include <test_support.h>
#include <vorna/completion.h>
#include <vorna/cpu.h>
#include <vorna/cpuhotplug.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/hrtimer.h>
#include <vorna/kthread.h>
#include <vorna/percpu.h>
#include <vorna/percpu_rwsem.h>
#include <vorna/random.h>
#include <vorna/rcupdate.h>
#include <vorna/sched.h>
#include <vorna/smp.h>
#include <vorna/smpboot.h>
#include <vorna/workqueue.h>
#include <warn_record.h>

#include "kernel/internals.h"

namespace {

struct sim_cpu {
	thread_info ti{};
	task_struct task{};

	explicit sim_cpu(int cpu)
	{
		ti.task = &task;
		ti.cpu = cpu;
		task.stack = &ti;
	}
};

sim_cpu cpus[2] = { sim_cpu(0), sim_cpu(1) };
task_struct hp_threads[2];
task_struct idle_tasks[2];
smpboot_thread *cpuhp_desc;
int running_on = 0;

// Runs fn as processor cpu, then returns to the one that was running.
template <typename F> void as_cpu(int cpu, F fn)
{
	int prev = running_on;

	running_on = cpu;
	test_set_current(&cpus[cpu].ti);
	fn();
	running_on = prev;
	test_set_current(&cpus[prev].ti);
}

// One callback call: "name/cpu" with '@' and the processor it ran on when
// that differs, and '!' when interrupts were off.
std::vector<std::string> calls;
std::string failing;	// a recorder of this name fails with -EIO
int fail_on_cpu = -1;
bool write_locked;
bool lock_held_in_callbacks = true;
long blocked_waits;

int record(const char *name, unsigned int cpu)
{
	std::string s = std::string(name) + "/" + std::to_string(cpu);

	if (static_cast<int>(cpu) != running_on)
		s += "@" + std::to_string(running_on);
	if (arch_irqs_disabled())
		s += "!";
	calls.push_back(s);
	if (failing == name && (fail_on_cpu < 0 || fail_on_cpu == static_cast<int>(cpu)))
		return -EIO;
	return 0;
}

void reset_calls()
{
	calls.clear();
	failing.clear();
	fail_on_cpu = -1;
	warn_count = 0;
	test_log_clear();
}

bool called(const std::string &s)
{
	for (const auto &c : calls)
		if (c == s)
			return true;
	return false;
}

// The position of a call, or -1.
int pos(const std::string &s)
{
	for (size_t i = 0; i < calls.size(); i++)
		if (calls[i] == s)
			return static_cast<int>(i);
	return -1;
}

}

// The state table's callbacks.
int smpboot_create_threads(unsigned int cpu)
{
	if (cpuhp_desc)
		*per_cpu_ptr(cpuhp_desc->store, cpu) = &hp_threads[cpu];
	return record("threads", cpu);
}
int smpboot_unpark_threads(unsigned int cpu) { return record("unpark", cpu); }
int smpboot_park_threads(unsigned int cpu) { return record("park", cpu); }
int random_prepare_cpu(unsigned int cpu) { return record("random_prep", cpu); }
int random_online_cpu(unsigned int cpu) { return record("random_online", cpu); }
int workqueue_prepare_cpu(unsigned int cpu) { return record("wq_prep", cpu); }
int relay_prepare_cpu(unsigned int) { return 0; }
int workqueue_online_cpu(unsigned int cpu) { return record("wq_online", cpu); }
int workqueue_offline_cpu(unsigned int cpu) { return record("wq_offline", cpu); }
int hrtimers_prepare_cpu(unsigned int cpu) { return record("hrt_prep", cpu); }
int hrtimers_cpu_starting(unsigned int cpu) { return record("hrt_starting", cpu); }
int smpcfd_prepare_cpu(unsigned int cpu) { return record("cfd_prep", cpu); }
int smpcfd_dead_cpu(unsigned int cpu) { return record("cfd_dead", cpu); }
int smpcfd_dying_cpu(unsigned int cpu) { return record("cfd_dying", cpu); }
int rcutree_prepare_cpu(unsigned int cpu) { return record("rcu_prep", cpu); }
int rcutree_online_cpu(unsigned int cpu) { return record("rcu_online", cpu); }
int sched_cpu_starting(unsigned int cpu) { return record("sched_starting", cpu); }
int sched_cpu_activate(unsigned int cpu) { return record("sched_active", cpu); }
int sched_cpu_deactivate(unsigned int cpu) { return record("sched_inactive", cpu); }

void rcutree_report_cpu_starting(unsigned int cpu) { (void)record("rcu_starting", cpu); }
void stop_machine_unpark(unsigned int cpu) { (void)record("stopper", cpu); }
task_struct *idle_thread_get(unsigned int cpu) { return &idle_tasks[cpu]; }
void kthread_unpark(task_struct *) {}

// The board: CPU 1 starts, runs its starting states with interrupts off, goes
// online and reports from its idle loop; or it never starts.
int cpu_up_result;
int __cpu_up(unsigned int cpu, task_struct *idle)
{
	EXPECT_EQ(idle, &idle_tasks[cpu]);
	if (cpu_up_result)
		return cpu_up_result;
	as_cpu(static_cast<int>(cpu), [cpu] {
		arch_local_irq_disable();
		notify_cpu_starting(cpu);
		set_cpu_online(cpu, true);
		arch_local_irq_enable();
		cpuhp_online_idle(CPUHP_AP_ONLINE_IDLE);
	});
	return 0;
}

int smpboot_register_percpu_thread(smpboot_thread *ht)
{
	unsigned int cpu;

	cpuhp_desc = ht;
	for_each_online_cpu(cpu)
		*per_cpu_ptr(ht->store, cpu) = &hp_threads[cpu];
	return 0;
}

// A hot-plug thread woken runs its steps at once, on its processor.
int wake_up_process(task_struct *p)
{
	for (int cpu = 0; cpu < 2; cpu++) {
		if (p != &hp_threads[cpu])
			continue;
		as_cpu(cpu, [cpu] {
			while (cpuhp_desc->thread_should_run(cpu))
				cpuhp_desc->thread_fn(cpu);
		});
		return 1;
	}
	return 0;
}

// Completions: everything runs at once here, so a wait finds its completion
// done, or would wait for ever.
void complete(completion *x) { x->done++; }
void wait_for_completion(completion *x)
{
	if (!x->done) {
		blocked_waits++;
		return;
	}
	x->done--;
}

// The hot-plug lock: the writer is noted; readers count on the fast path.
void percpu_down_write(percpu_rw_semaphore *) { write_locked = true; }
void percpu_up_write(percpu_rw_semaphore *) { write_locked = false; }
bool __percpu_down_read(percpu_rw_semaphore *, bool, bool) { return true; }
bool percpu_is_read_locked(percpu_rw_semaphore *sem)
{
	int sum = 0;

	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		sum += *per_cpu_ptr(sem->read_count, cpu);
	return sum != 0;
}

namespace {

// Test states' callbacks: record, and check that the hot-plug lock is held.
int test_up(unsigned int cpu)
{
	lockdep_assert_cpus_held();
	return record("test_up", cpu);
}
int test_down(unsigned int cpu) { return record("test_down", cpu); }
int test2_up(unsigned int cpu) { return record("test2_up", cpu); }
int test2_down(unsigned int cpu) { return record("test2_down", cpu); }
int prep_up(unsigned int cpu) { return record("prep_up", cpu); }
int prep_down(unsigned int cpu) { return record("prep_down", cpu); }
int locked_up(unsigned int cpu)
{
	if (!write_locked)
		lock_held_in_callbacks = false;
	return record("locked_up", cpu);
}

struct instance {
	hlist_node node;
	int id;
};

int inst_up(unsigned int cpu, hlist_node *node)
{
	auto *in = container_of(node, &instance::node);
	return record(("inst_up" + std::to_string(in->id)).c_str(), cpu);
}
int inst_down(unsigned int cpu, hlist_node *node)
{
	auto *in = container_of(node, &instance::node);
	return record(("inst_down" + std::to_string(in->id)).c_str(), cpu);
}

class Cpuhp : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		test_set_current(&cpus[0].ti);
		boot_cpu_init();
		boot_cpu_hotplug_init();
		set_cpu_possible(1, true);
		set_cpu_present(1, true);
		cpuhp_threads_init();
	}
	void SetUp() override
	{
		test_set_current(&cpus[0].ti);
		reset_calls();
		blocked_waits = 0;
		cpu_up_result = 0;
	}
};

// CPU 1 from offline: a board that cannot start it, an injected failure in an
// online state, then the full bring-up. One test, since processors only go up.
TEST_F(Cpuhp, BringUpRollsBackAndFinishes)
{
	int prep = cpuhp_setup_state(CPUHP_BP_PREPARE_DYN, "test:prep", prep_up, prep_down);
	int online = cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "test:online", test_up, test_down);
	ASSERT_GE(prep, CPUHP_BP_PREPARE_DYN);
	ASSERT_GE(online, CPUHP_AP_ONLINE_DYN);
	// Registered with invoke: the start-ups ran on CPU 0, up already, only.
	EXPECT_EQ(calls, (std::vector<std::string>{ "prep_up/0", "test_up/0" }));
	int locked = cpuhp_setup_state_nocalls(CPUHP_BP_PREPARE_DYN, "test:locked", locked_up, nullptr);
	ASSERT_GT(locked, prep);

	// Start-up with at most one processor, or none: the boot processor counts.
	reset_calls();
	bringup_nonboot_cpus(1);
	bringup_nonboot_cpus(0);
	EXPECT_TRUE(calls.empty());
	EXPECT_EQ(cpuhp_cpu_state_of(1), CPUHP_OFFLINE);

	// The board fails to start CPU 1: the error comes back at once, and the
	// preparation states are undone newest first.
	reset_calls();
	cpu_up_result = -EIO;
	EXPECT_EQ(cpu_up(1, CPUHP_ONLINE), -EIO);
	EXPECT_EQ(blocked_waits, 0);
	EXPECT_EQ(cpuhp_cpu_state_of(1), CPUHP_OFFLINE);
	EXPECT_FALSE(cpu_online(1));
	EXPECT_EQ(calls, (std::vector<std::string>{ "threads/1@0", "random_prep/1@0", "wq_prep/1@0", "hrt_prep/1@0",
						    "cfd_prep/1@0", "rcu_prep/1@0", "prep_up/1@0", "locked_up/1@0",
						    "prep_down/1@0", "cfd_dead/1@0" }));
	EXPECT_TRUE(lock_held_in_callbacks);
	EXPECT_FALSE(write_locked);

	// An online state above "workqueue:online" fails: CPU 1's own thread
	// undoes the online states down to its idle loop, newest first.
	// A starting state's failure is only reported.
	reset_calls();
	cpu_up_result = 0;
	failing = "hrt_starting";
	ASSERT_EQ(cpuhp_set_fail(1, online), 0);
	EXPECT_EQ(cpu_up(1, CPUHP_ONLINE), -EAGAIN);
	EXPECT_NE(std::string(test_log_text()).find("CPU 1 UP state hrtimers:dying (139) failed (-5)\n"),
		  std::string::npos);
	EXPECT_TRUE(called("hrt_starting/1!"));
	EXPECT_EQ(blocked_waits, 0);
	EXPECT_EQ(cpuhp_cpu_state_of(1), CPUHP_AP_ONLINE_IDLE);
	EXPECT_TRUE(cpu_online(1));
	EXPECT_FALSE(called("test_up/1"));
	EXPECT_FALSE(called("test_down/1"));
	EXPECT_TRUE(called("stopper/1"));
	EXPECT_TRUE(called("sched_starting/1!"));
	EXPECT_LT(pos("wq_online/1"), pos("wq_offline/1"));
	EXPECT_LT(pos("wq_offline/1"), pos("park/1"));
	EXPECT_FALSE(called("prep_down/1"));
	EXPECT_FALSE(called("sched_active/1"));

	// Again: the thread walks the rest, the test state among them, on CPU 1.
	reset_calls();
	EXPECT_EQ(cpu_up(1, CPUHP_ONLINE), 0);
	EXPECT_EQ(calls, (std::vector<std::string>{ "unpark/1", "wq_online/1", "random_online/1", "rcu_online/1",
						    "test_up/1", "sched_active/1" }));
	EXPECT_EQ(cpuhp_cpu_state_of(1), CPUHP_ONLINE);
	EXPECT_EQ(num_online_cpus(), 2u);
	// Up: nothing more to do.
	reset_calls();
	EXPECT_EQ(cpu_up(1, CPUHP_ONLINE), 0);
	EXPECT_TRUE(calls.empty());

	cpuhp_remove_state(online);
	EXPECT_EQ(calls, (std::vector<std::string>{ "test_down/0", "test_down/1" }));
	cpuhp_remove_state_nocalls(prep);
	cpuhp_remove_state_nocalls(locked);
}

// Both processors are up from here on (the test above ran first).
TEST_F(Cpuhp, DynamicStatesAreConsecutiveAndFixedOnesBusy)
{
	int a = cpuhp_setup_state_nocalls(CPUHP_AP_ONLINE_DYN, "test:a", test_up, nullptr);
	int b = cpuhp_setup_state_nocalls(CPUHP_AP_ONLINE_DYN, "test:b", test_up, nullptr);

	EXPECT_GE(a, CPUHP_AP_ONLINE_DYN);
	EXPECT_EQ(b, a + 1);
	EXPECT_EQ(cpuhp_setup_state_nocalls(CPUHP_AP_WORKQUEUE_ONLINE, "test:fixed", test_up, nullptr), -EBUSY);
	EXPECT_STREQ(cpuhp_state_name(CPUHP_AP_WORKQUEUE_ONLINE), "workqueue:online");
	EXPECT_EQ(cpuhp_setup_state_nocalls(CPUHP_ONLINE, "test:bad", test_up, nullptr), -EINVAL);
	EXPECT_EQ(cpuhp_setup_state_nocalls(CPUHP_OFFLINE, "test:bad", test_up, nullptr), -EINVAL);
	EXPECT_EQ(cpuhp_setup_state_nocalls(CPUHP_AP_ONLINE_DYN, nullptr, test_up, nullptr), -EINVAL);
	EXPECT_TRUE(calls.empty());
	cpuhp_remove_state_nocalls(a);
	cpuhp_remove_state_nocalls(b);
}

TEST_F(Cpuhp, DynamicRangeRunsOut)
{
	std::vector<int> taken;
	int ret;

	while ((ret = cpuhp_setup_state_nocalls(CPUHP_BP_PREPARE_DYN, "test:fill", prep_up, nullptr)) > 0)
		taken.push_back(ret);
	EXPECT_EQ(ret, -ENOSPC);
	EXPECT_EQ(taken.back(), CPUHP_BP_PREPARE_DYN_END);
	EXPECT_EQ(warn_count, 1u);
	EXPECT_STREQ(warn_text, "No more dynamic states available for CPU hotplug\n");
	for (int s : taken)
		cpuhp_remove_state_nocalls(s);
}

// A start-up failing on CPU 1 during registration: CPU 0's is undone, and the
// state is free again.
TEST_F(Cpuhp, FailedRegistrationUndoesAndFrees)
{
	failing = "test2_up";
	fail_on_cpu = 1;
	int ret = cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "test:fails", test2_up, test2_down);
	EXPECT_EQ(ret, -EIO);
	// The online state runs in each processor's own thread.
	EXPECT_EQ(calls, (std::vector<std::string>{ "test2_up/0", "test2_up/1", "test2_down/0" }));
	int again = cpuhp_setup_state_nocalls(CPUHP_AP_ONLINE_DYN, "test:again", test_up, nullptr);
	reset_calls();
	// A preparation state runs on the calling processor.
	failing = "prep_up";
	fail_on_cpu = 1;
	EXPECT_EQ(cpuhp_setup_state(CPUHP_BP_PREPARE_DYN, "test:prepfails", prep_up, prep_down), -EIO);
	EXPECT_EQ(calls, (std::vector<std::string>{ "prep_up/0", "prep_up/1@0", "prep_down/0" }));
	EXPECT_GE(again, CPUHP_AP_ONLINE_DYN);
	EXPECT_EQ(cpuhp_state_name(again + 1), nullptr);
	cpuhp_remove_state_nocalls(again);
}

TEST_F(Cpuhp, StartingStatesRunWithInterruptsOff)
{
	int s = cpuhp_setup_state(CPUHP_AP_IRQ_MIPS_GIC_STARTING, "test:starting", test2_up, test2_down);

	EXPECT_EQ(s, 0);
	EXPECT_EQ(calls, (std::vector<std::string>{ "test2_up/0!", "test2_up/1!" }));
	reset_calls();
	cpuhp_remove_state(CPUHP_AP_IRQ_MIPS_GIC_STARTING);
	EXPECT_EQ(calls, (std::vector<std::string>{ "test2_down/0!", "test2_down/1!" }));
}

TEST_F(Cpuhp, MultiInstanceStates)
{
	instance one = { {}, 1 };
	instance two = { {}, 2 };
	int single = cpuhp_setup_state_nocalls(CPUHP_AP_ONLINE_DYN, "test:single", test_up, nullptr);

	EXPECT_EQ(__cpuhp_state_add_instance(single, &one.node, true), -EINVAL);
	cpuhp_remove_state_nocalls(single);

	int s = cpuhp_setup_state_multi(CPUHP_AP_ONLINE_DYN, "test:multi", inst_up, inst_down);
	ASSERT_GE(s, CPUHP_AP_ONLINE_DYN);
	EXPECT_EQ(__cpuhp_state_add_instance(s, &one.node, true), 0);
	EXPECT_EQ(calls, (std::vector<std::string>{ "inst_up1/0", "inst_up1/1" }));

	// Failing on CPU 1: CPU 0's call is undone and the instance not added.
	reset_calls();
	failing = "inst_up2";
	fail_on_cpu = 1;
	EXPECT_EQ(__cpuhp_state_add_instance(s, &two.node, true), -EIO);
	EXPECT_EQ(calls, (std::vector<std::string>{ "inst_up2/0", "inst_up2/1", "inst_down2/0" }));

	reset_calls();
	cpuhp_remove_state_nocalls(s);
	EXPECT_EQ(warn_count, 1u);
	EXPECT_EQ(std::string(warn_text), "Error: Removing state " + std::to_string(s) + " which has instances left.\n");
	EXPECT_EQ(__cpuhp_state_remove_instance(s, &one.node, true), -EINVAL);
}

TEST_F(Cpuhp, FailInjectionOnlyAtStatesThatCanFail)
{
	EXPECT_EQ(cpuhp_set_fail(0, 87), -EINVAL);
	EXPECT_EQ(cpuhp_set_fail(0, 100), -EINVAL);
	EXPECT_EQ(cpuhp_set_fail(0, CPUHP_AP_WORKQUEUE_ONLINE), 0);
	EXPECT_EQ(cpuhp_set_fail(0, -1), 0);
}

struct mitigation_case {
	const char *arg;
	int mode;
	int smt;
	bool vectors_on;
	bool unsupported;
};

TEST(Mitigations, Parse)
{
	const mitigation_case cases[] = {
		{ "auto,nosmt", CPU_MITIGATIONS_AUTO_NOSMT, SMT_MITIGATIONS_ON, true, false },
		{ "auto", CPU_MITIGATIONS_AUTO, SMT_MITIGATIONS_AUTO, true, false },
		{ "off", CPU_MITIGATIONS_OFF, SMT_MITIGATIONS_OFF, false, false },
		{ "autox", CPU_MITIGATIONS_AUTO, SMT_MITIGATIONS_AUTO, true, true },
		{ "auto,nosmtx", CPU_MITIGATIONS_AUTO_NOSMT, SMT_MITIGATIONS_ON, true, true },
		{ "bogus", CPU_MITIGATIONS_AUTO, SMT_MITIGATIONS_AUTO, true, true },
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.arg);
		cpu_mitigations = CPU_MITIGATIONS_AUTO;
		smt_mitigations = SMT_MITIGATIONS_AUTO;
		bool defaults[] = { true, true, false, false };
		for (int i = 0; i < NR_CPU_ATTACK_VECTORS; i++)
			attack_vectors[i] = defaults[i];
		test_log_clear();
		char buf[32];
		snprintf(buf, sizeof(buf), "%s", c.arg);

		EXPECT_EQ(mitigations_parse_cmdline(buf), 0);
		EXPECT_EQ(cpu_mitigations, c.mode);
		EXPECT_EQ(smt_mitigations, c.smt);
		EXPECT_EQ(cpu_mitigations_off(), c.mode == CPU_MITIGATIONS_OFF);
		EXPECT_EQ(cpu_mitigations_auto_nosmt(), c.mode == CPU_MITIGATIONS_AUTO_NOSMT);
		for (int i = 0; i < NR_CPU_ATTACK_VECTORS; i++)
			EXPECT_EQ(attack_vectors[i], c.vectors_on && defaults[i]) << i;
		std::string msg = std::string("Unsupported mitigations=") + c.arg + ", system may still be vulnerable\n";
		EXPECT_EQ(std::string(test_log_text()), c.unsupported ? msg : "");
	}
	cpu_mitigations = CPU_MITIGATIONS_AUTO;
}

}
