// Helper threads of the in-kernel test cases.
#include <vorna/kthread.h>
#include <vorna/ktest.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>

int ktest_sleep_until_stopped()
{
	for (;;) {
		set_current_state(TS_INTERRUPTIBLE);
		if (kthread_should_stop())
			break;
		schedule();
	}
	__set_current_state(TS_RUNNING);
	return 0;
}

ktest_pin_cpu::ktest_pin_cpu(unsigned int cpu)
{
	cpumask_copy(&saved, get_current()->allowed_ptr);
	KTEST_EXPECT_EQ(set_cpus_allowed_ptr(get_current(), cpumask_of(cpu)), 0);
}

ktest_pin_cpu::~ktest_pin_cpu()
{
	KTEST_EXPECT_EQ(set_cpus_allowed_ptr(get_current(), &saved), 0);
}
