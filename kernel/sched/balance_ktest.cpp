// Periodic and kicked load balancing on the running board: fair threads
// crowded onto one processor spread over both. Part of the "sched_smp"
// selection; with one processor nothing may move.
#include <vorna/cpumask.h>
#include <vorna/delay.h>
#include <vorna/kernel.h>
#include <vorna/ktest.h>
#include <vorna/kthread.h>
#include <vorna/printk.h>
#include <vorna/smp.h>

#include "sched.h"

namespace {

constexpr int SPINNERS = 4;

int spin(void *)
{
	while (!kthread_should_stop())
		cond_resched();
	return 0;
}

// How many of the threads are on each processor now.
void count_per_cpu(task_struct *const t[], int n, int count[2])
{
	count[0] = count[1] = 0;
	for (int i = 0; i < n; i++)
		count[task_cpu(t[i]) & 1]++;
}

// Four spinning threads start on processor 0 and are then allowed on both:
// balancing (processor 0's periodic passes, processor 1 kicked out of its
// tickless idle or pulling when it goes idle) leaves two on each. A balance
// interval is a few jiffies here; a thread that no pass moved would stay put
// for the whole two seconds.
void crowded_threads_spread_two_per_cpu()
{
	task_struct *t[SPINNERS];
	int count[2];

	for (int i = 0; i < SPINNERS; i++) {
		t[i] = kthread_create_on_node(spin, nullptr, -1, "lb_spin/%d", i);
		KTEST_ASSERT(!IS_ERR(t[i]));
		KTEST_EXPECT_EQ(set_cpus_allowed_ptr(t[i], cpumask_of(0)), 0);
	}
	for (task_struct *p : t)
		wake_up_process(p);
	msleep(50);
	count_per_cpu(t, SPINNERS, count);
	KTEST_EXPECT_EQ(count[0], SPINNERS);
	for (task_struct *p : t)
		KTEST_EXPECT_EQ(set_cpus_allowed_ptr(p, cpu_possible_mask), 0);

	bool two_cpus = num_online_cpus() > 1;
	int waited = 0;

	// Two seconds at most, looking every 20 ms (a tenth with one processor).
	for (; waited < (two_cpus ? 2000 : 200); waited += 20) {
		count_per_cpu(t, SPINNERS, count);
		if (two_cpus && count[0] == 2 && count[1] == 2)
			break;
		msleep(20);
	}
	pr_info("sched: spinners %d on CPU0, %d on CPU1 after %d ms\n", count[0], count[1], waited);
	if (two_cpus) {
		KTEST_EXPECT_EQ(count[0], 2);
		KTEST_EXPECT_EQ(count[1], 2);
		// Balanced, it stays so: neither side is busier by the domain's margin.
		msleep(300);
		count_per_cpu(t, SPINNERS, count);
		KTEST_EXPECT_EQ(count[0], 2);
		KTEST_EXPECT_EQ(count[1], 2);
	} else {
		// One processor: no domain, so nothing to balance with.
		KTEST_EXPECT_EQ(this_rq()->sd, nullptr);
		KTEST_EXPECT_EQ(count[0], SPINNERS);
	}
	for (task_struct *p : t)
		kthread_stop(p);
}

}

KTEST_SUITE(balance, "sched_smp",
	    { "crowded_threads_spread_two_per_cpu", crowded_threads_spread_two_per_cpu });
