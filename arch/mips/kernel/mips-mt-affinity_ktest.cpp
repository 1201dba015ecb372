// The MT affinity calls on a parked thread, through a user page: the mask a
// caller asks for is applied and remembered, the read-back is limited to the
// active CPUs, and bad lengths, pids and pointers are refused. Part of the
// "smp" selection.
#include "user_page_ktest.h"

#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/ktest.h>
#include <vorna/kthread.h>
#include <vorna/pid.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/smp.h>
#include <vorna/string.h>
#include <vorna/syscalls.h>

namespace {

auto *user_word(u8 *u) { return reinterpret_cast<unsigned long __user *>(u); }

u32 read_word(const u8 *u)
{
	u32 w;

	memcpy(&w, u, sizeof(w));
	return w;
}

void set_and_get_affinity()
{
	// The user page is mapped on this processor only: stay here.
	ktest_pin_cpu pin(smp_processor_id());

	task_struct *k = kthread_create([](void *) { return ktest_sleep_until_stopped(); }, nullptr, "mt_aff");
	KTEST_ASSERT(!IS_ERR(k));
	int pid = task_pid_nr(k);
	u8 *u = map_user_page();
	u32 both = num_online_cpus() > 1 ? 3u : 1u;

	// CPU 0 only: applied and read back.
	u32 cpu0 = 1;
	memcpy(u, &cpu0, 4);
	KTEST_EXPECT_EQ(mipsmt_sys_sched_setaffinity(pid, 4, user_word(u)), 0);
	KTEST_EXPECT(cpumask_equal(k->allowed_ptr, cpumask_of(0)));
	KTEST_EXPECT(cpumask_equal(&k->thread.user_cpu_mask, cpumask_of(0)));
	memset(u, 0xff, 8);
	KTEST_EXPECT_EQ(mipsmt_sys_sched_getaffinity(pid, 8, user_word(u)), 4);
	KTEST_EXPECT_EQ(read_word(u), 1u);
	KTEST_EXPECT_EQ(read_word(u + 4), 0xffffffffu);

	// Every bit asked for: the read-back shows only the active CPUs.
	memset(u, 0xff, 4);
	KTEST_EXPECT_EQ(mipsmt_sys_sched_setaffinity(pid, 4, user_word(u)), 0);
	KTEST_EXPECT_EQ(mipsmt_sys_sched_getaffinity(pid, 4, user_word(u)), 4);
	KTEST_EXPECT_EQ(read_word(u), both);
	// Pid 0 is the caller, held to this processor.
	KTEST_EXPECT_EQ(mipsmt_sys_sched_getaffinity(0, 4, user_word(u)), 4);
	KTEST_EXPECT(read_word(u) & (1u << smp_processor_id()));

	cpumask applied;
	cpumask_copy(&applied, k->allowed_ptr);

	// One byte fills the word's high end: CPU 24, which does not exist.
	u[0] = 1;
	KTEST_EXPECT_EQ(mipsmt_sys_sched_setaffinity(pid, 1, user_word(u)), -EINVAL);

	static const struct {
		unsigned long addr;
		long set, get;
	} refused[] = {
		{ 0x1000, -EFAULT, -EFAULT },		// nothing mapped there
		{ 0x7ffffffd, -EFAULT, -EFAULT },	// runs past the end of user space
		{ 0x80000000, -EFAULT, -EFAULT },	// kernel memory
	};
	for (const auto &r : refused) {
		auto *p = reinterpret_cast<unsigned long __user *>(r.addr);

		KTEST_EXPECT_EQ(mipsmt_sys_sched_setaffinity(pid, 4, p), r.set);
		KTEST_EXPECT_EQ(mipsmt_sys_sched_getaffinity(pid, 4, p), r.get);
	}
	KTEST_EXPECT_EQ(mipsmt_sys_sched_getaffinity(pid, 3, user_word(u)), -EINVAL);
	KTEST_EXPECT_EQ(mipsmt_sys_sched_getaffinity(0x3fffffff, 4, user_word(u)), -ESRCH);
	KTEST_EXPECT_EQ(mipsmt_sys_sched_setaffinity(0x3fffffff, 4, user_word(u)), -ESRCH);
	// Nothing refused changed the applied mask.
	KTEST_EXPECT(cpumask_equal(k->allowed_ptr, &applied));

	unmap_user_page();
	kthread_stop(k);
}

}

KTEST_SUITE(mt_affinity, "smp", { "set_and_get_affinity", set_and_get_affinity });
