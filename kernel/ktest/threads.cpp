// Helper threads of the in-kernel test cases.
#include <vorna/kthread.h>
#include <vorna/ktest.h>
#include <vorna/sched.h>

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
