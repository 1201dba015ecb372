// The membarrier call on the core's two test run queues: command checks,
// registration and its run-queue state, and which processors the expedited
// commands interrupt, with address spaces of the test's own.
#include <gtest/gtest.h>

#include <test_support.h>
#include <vorna/errno.h>
#include <vorna/mm.h>
#include <vorna/sched_task.h>
#include <vorna/smp.h>
#include <vorna/string.h>
#include <vorna/syscalls.h>

#include "core_env.h"
#include "kernel/sched/sched.h"

// The cross-processor calls the commands make: targets and flags recorded,
// nothing run.
namespace {
int nr_calls;
cpumask call_targets;
unsigned int call_flags;
}

void smp_call_function_many_cond(const cpumask *mask, smp_call_func_t func, void *info, unsigned int scf_flags,
				 smp_cond_func_t cond_func)
{
	nr_calls++;
	call_targets = *mask;
	call_flags = scf_flags;
}

namespace {

// The calling task runs address space mm (one user) on processor 0 of two.
struct spaces {
	mm_struct mm{};
	mm_struct other_mm{};

	spaces()
	{
		env_reset();
		atomic_set(&__num_online_cpus, 2);
		nr_calls = 0;
		cpumask_clear(&call_targets);
		call_flags = 0;
		atomic_set(&mm.mm_users, 1);
		atomic_set(&other_mm.mm_users, 1);
		env_current()->mm = &mm;
		env_current()->active_mm = &mm;
	}
	~spaces()
	{
		env_current()->mm = nullptr;
		env_current()->active_mm = nullptr;
		cpu_rq(1)->curr = cpu_rq(1)->idle;
		atomic_set(&__num_online_cpus, 2);
	}
	spaces(const spaces &) = delete;
};

TEST(Membarrier, CommandAndFlagChecks)
{
	spaces env;
	const struct {
		int cmd;
		unsigned int flags;
		long result;
	} cases[] = {
		{0, 0, 0x21f},
		{0, 1, -EINVAL},
		{1, 1, -EINVAL},
		{16, 1, -EINVAL},
		{32, 0, -EINVAL},
		{64, 0, -EINVAL},
		{128, 0, -EINVAL},
		{128, 1, -EINVAL},
		{256, 0, -EINVAL},
		{3, 0, -EINVAL},
		{1024, 0, -EINVAL},
		{-1, 0, -EINVAL},
		{512, 0, 0},
	};

	for (const auto &c : cases) {
		EXPECT_EQ(sys_membarrier(c.cmd, c.flags, 0), c.result) << c.cmd << " " << c.flags;
	}
	EXPECT_EQ(nr_calls, 0);
}

TEST(Membarrier, PrivateNeedsRegistration)
{
	spaces env;
	mm_struct &mm = env.mm;

	EXPECT_EQ(sys_membarrier(MEMBARRIER_PRIVATE_EXPEDITED, 0, 0), -EPERM);
	EXPECT_EQ(sys_membarrier(MEMBARRIER_REGISTER_PRIVATE_EXPEDITED, 0, 0), 0);
	EXPECT_EQ(atomic_read(&mm.barrier_state), MB_PRIVATE_EXPEDITED | MB_PRIVATE_EXPEDITED_READY);
	// A single user: this run queue takes the state at once (before the
	// registration is marked complete).
	EXPECT_EQ(cpu_rq(0)->barrier_state, MB_PRIVATE_EXPEDITED);
	EXPECT_EQ(cpu_rq(1)->barrier_state, 0);
	EXPECT_EQ(sys_membarrier(MEMBARRIER_PRIVATE_EXPEDITED, 0, 0), 0);
	EXPECT_EQ(nr_calls, 0);
	EXPECT_EQ(sys_membarrier(MEMBARRIER_GET_REGISTRATIONS, 0, 0), MEMBARRIER_REGISTER_PRIVATE_EXPEDITED);
}

TEST(Membarrier, RegistrationWithOtherUsersReachesTheirProcessors)
{
	spaces env;
	mm_struct &mm = env.mm;

	env_task peer(1);

	atomic_set(&mm.mm_users, 2);
	peer.task->mm = &mm;
	cpu_rq(1)->curr = peer.task;

	EXPECT_EQ(sys_membarrier(MEMBARRIER_REGISTER_GLOBAL_EXPEDITED, 0, 0), 0);
	// Both processors run the space; this one is included in the call.
	EXPECT_EQ(nr_calls, 1);
	EXPECT_EQ(call_targets.bits[0], 3ul);
	EXPECT_EQ(call_flags, SCF_WAIT | SCF_RUN_LOCAL);
	EXPECT_EQ(atomic_read(&mm.barrier_state), MB_GLOBAL_EXPEDITED | MB_GLOBAL_EXPEDITED_READY);

	// Registered already: nothing more to do.
	EXPECT_EQ(sys_membarrier(MEMBARRIER_REGISTER_GLOBAL_EXPEDITED, 0, 0), 0);
	EXPECT_EQ(nr_calls, 1);
	EXPECT_EQ(sys_membarrier(MEMBARRIER_GET_REGISTRATIONS, 0, 0), MEMBARRIER_REGISTER_GLOBAL_EXPEDITED);
}

TEST(Membarrier, PrivateTargetsTheProcessorsRunningTheSpace)
{
	spaces env;
	mm_struct &mm = env.mm, &other_mm = env.other_mm;

	env_task peer(1);

	atomic_set(&mm.mm_users, 2);
	ASSERT_EQ(sys_membarrier(MEMBARRIER_REGISTER_PRIVATE_EXPEDITED, 0, 0), 0);
	nr_calls = 0;

	// Processor 1 runs another space: only this one is named, and the call
	// leaves this one out itself.
	peer.task->mm = &other_mm;
	cpu_rq(1)->curr = peer.task;
	EXPECT_EQ(sys_membarrier(MEMBARRIER_PRIVATE_EXPEDITED, 0, 0), 0);
	EXPECT_EQ(nr_calls, 1);
	EXPECT_EQ(call_targets.bits[0], 1ul);
	EXPECT_EQ(call_flags, SCF_WAIT);

	peer.task->mm = &mm;
	EXPECT_EQ(sys_membarrier(MEMBARRIER_PRIVATE_EXPEDITED, 0, 0), 0);
	EXPECT_EQ(call_targets.bits[0], 3ul);

	// One processor online: no call at all.
	atomic_set(&__num_online_cpus, 1);
	nr_calls = 0;
	EXPECT_EQ(sys_membarrier(MEMBARRIER_PRIVATE_EXPEDITED, 0, 0), 0);
	EXPECT_EQ(nr_calls, 0);
}

TEST(Membarrier, GlobalTargetsOtherRegisteredUserProcessors)
{
	spaces env;
	mm_struct &other_mm = env.other_mm;

	env_task peer(1);

	cpu_rq(1)->curr = peer.task;
	cpu_rq(0)->barrier_state = MB_GLOBAL_EXPEDITED;

	// A kernel thread (no space of its own) is never interrupted.
	cpu_rq(1)->barrier_state = MB_GLOBAL_EXPEDITED;
	peer.task->mm = nullptr;
	EXPECT_EQ(sys_membarrier(MEMBARRIER_GLOBAL_EXPEDITED, 0, 0), 0);
	EXPECT_EQ(call_targets.bits[0], 0ul);

	// Unregistered: not either.
	peer.task->mm = &other_mm;
	cpu_rq(1)->barrier_state = 0;
	EXPECT_EQ(sys_membarrier(MEMBARRIER_GLOBAL_EXPEDITED, 0, 0), 0);
	EXPECT_EQ(call_targets.bits[0], 0ul);

	// Registered and running user code: interrupted; this processor never.
	cpu_rq(1)->barrier_state = MB_GLOBAL_EXPEDITED | MB_GLOBAL_EXPEDITED_READY;
	EXPECT_EQ(sys_membarrier(MEMBARRIER_GLOBAL_EXPEDITED, 0, 0), 0);
	EXPECT_EQ(call_targets.bits[0], 2ul);
	EXPECT_EQ(call_flags, SCF_WAIT);

	atomic_set(&__num_online_cpus, 1);
	nr_calls = 0;
	EXPECT_EQ(sys_membarrier(MEMBARRIER_GLOBAL_EXPEDITED, 0, 0), 0);
	EXPECT_EQ(nr_calls, 0);
}

TEST(Membarrier, ExecAndSwitchesCarryTheState)
{
	spaces env;
	mm_struct &mm = env.mm, &other_mm = env.other_mm;

	ASSERT_EQ(sys_membarrier(MEMBARRIER_REGISTER_PRIVATE_EXPEDITED, 0, 0), 0);
	atomic_set(&other_mm.barrier_state, MB_GLOBAL_EXPEDITED | MB_GLOBAL_EXPEDITED_READY);

	// A switch to another space mirrors its state; within one space nothing changes.
	membarrier_switch_mm(cpu_rq(1), &mm, &other_mm);
	EXPECT_EQ(cpu_rq(1)->barrier_state, MB_GLOBAL_EXPEDITED | MB_GLOBAL_EXPEDITED_READY);
	cpu_rq(1)->barrier_state = 0;
	membarrier_switch_mm(cpu_rq(1), &other_mm, &other_mm);
	EXPECT_EQ(cpu_rq(1)->barrier_state, 0);

	// Adopting and dropping a space outside a switch.
	membarrier_update_current_mm(&other_mm);
	EXPECT_EQ(cpu_rq(0)->barrier_state, MB_GLOBAL_EXPEDITED | MB_GLOBAL_EXPEDITED_READY);
	membarrier_update_current_mm(nullptr);
	EXPECT_EQ(cpu_rq(0)->barrier_state, 0);

	// A new program starts unregistered.
	cpu_rq(0)->barrier_state = MB_PRIVATE_EXPEDITED | MB_PRIVATE_EXPEDITED_READY;
	membarrier_exec_mmap(&mm);
	EXPECT_EQ(atomic_read(&mm.barrier_state), 0);
	EXPECT_EQ(cpu_rq(0)->barrier_state, 0);
	EXPECT_EQ(sys_membarrier(MEMBARRIER_GET_REGISTRATIONS, 0, 0), 0);
	EXPECT_EQ(sys_membarrier(MEMBARRIER_PRIVATE_EXPEDITED, 0, 0), -EPERM);
}

} // namespace
