// The fair class on the running board: two threads that spin on one processor
// share it by their weights. Part of the "sched" selection.
#include "ktest_runtime.h"
#include "sched.h"

#include <vorna/delay.h>
#include <vorna/ktest.h>
#include <vorna/kernel.h>
#include <vorna/kthread.h>
#include <vorna/printk.h>
#include <vorna/smp.h>

namespace {

int spin(void *)
{
	while (!kthread_should_stop())
		cond_resched();
	return 0;
}

// The nice value of a thread that has not run its function yet (it sleeps
// where creation left it), as the priority call would set it.
void set_nice_before_start(task_struct *p, int nice)
{
	rq_lock_state rf;
	rq *rq = task_rq_lock(p, &rf);

	update_rq_clock(rq);
	p->nice_prio = 120 + nice;
	p->base_prio = p->prio = p->nice_prio;
	set_load_weight(p, true);
	task_rq_unlock(rq, p, &rf);
}

// Nice 0 weighs 1024 and nice 5 weighs 335: over a second and a half the two
// spinners' run times keep that ratio, 3.06, to within a tenth. Nice 4 (423,
// ratio 2.42) or nice 6 (272, ratio 3.76) falls outside.
void nice_0_and_5_share_by_weight()
{
	static const int nices[2] = { 0, 5 };
	task_struct *t[2];
	u64 start[2], ran[2];
	int cpu = smp_processor_id();

	for (int i = 0; i < 2; i++) {
		t[i] = kthread_create_on_node(spin, nullptr, -1, "fair_spin/%d", nices[i]);
		KTEST_ASSERT(!IS_ERR(t[i]));
		kthread_bind(t[i], cpu);
		set_nice_before_start(t[i], nices[i]);
	}
	for (task_struct *p : t)
		wake_up_process(p);

	// Let both settle in, then measure a window.
	msleep(50);
	for (int i = 0; i < 2; i++)
		start[i] = ktest_runtime_of(t[i]);
	msleep(1500);
	for (int i = 0; i < 2; i++)
		ran[i] = ktest_runtime_of(t[i]) - start[i];
	for (task_struct *p : t)
		kthread_stop(p);

	pr_info("sched: nice 0 ran %llu ns, nice 5 ran %llu ns\n", ran[0], ran[1]);
	KTEST_ASSERT(ran[1] > 0);
	// ran[0] / ran[1] within 10% of 1024 / 335, in integers.
	u64 scaled = ran[0] * 335 / 1024;
	KTEST_EXPECT(scaled * 10 >= ran[1] * 9);
	KTEST_EXPECT(scaled * 10 <= ran[1] * 11);
}

}

KTEST_SUITE(fair, "sched",
	    { "nice_0_and_5_share_by_weight", nice_0_and_5_share_by_weight });
