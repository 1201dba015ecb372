// Run-time reading for the scheduler's in-kernel suites (test images only).
#include "ktest_runtime.h"
#include "sched.h"

u64 ktest_runtime_of(task_struct *p)
{
	rq_lock_state rf;
	rq *rq = task_rq_lock(p, &rf);

	if (task_current(rq, p)) {
		update_rq_clock(rq);
		p->class_ops->update_curr(rq);
	}
	u64 sum = p->se.sum_exec_runtime;

	task_rq_unlock(rq, p, &rf);
	return sum;
}
