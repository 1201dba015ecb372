// The clock-source watchdog's neighbours, for tests of the code beside it in
// kernel/time/clocksource.cpp (conversion factors for clock-event devices and
// the scheduler clock) that register no clock source to be checked: the
// watchdog timer is never armed, so nothing here is expected to run.
#include <vorna/atomic.h>
#include <vorna/compiler.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/kernel.h>
#include <vorna/kthread.h>
#include <vorna/moduleparam.h>
#include <vorna/preempt.h>
#include <vorna/smp.h>
#include <vorna/tick.h>
#include <vorna/timer.h>
#include <vorna/workqueue.h>

__weak void add_timer_on(timer_list *, int) {}
__weak int timer_delete(timer_list *) { return 0; }
__weak void timer_init_key(timer_list *timer, void (*callback)(timer_list *), unsigned int flags, const char *,
			   lock_class_key *)
{
	timer->callback = callback;
	timer->flags = flags;
}
__weak bool queue_work_on(int, workqueue *, work_item *) { return false; }
__weak task_struct *kthread_create_on_node(int (*)(void *), void *, int, const char *, ...)
{
	return ERR_PTR<task_struct>(-ENOSYS);
}
__weak void tick_clock_notify() {}
__weak int smp_call_function_single(int, smp_call_func_t, void *, int) { return -ENOSYS; }
__weak void preempt_disable() {}
__weak void preempt_enable() {}
// One processor online; the "clocksource.verify_n_cpus" entry is never parsed.
__weak cpumask __cpu_online_mask = { { 1 } };
__weak atomic_t __num_online_cpus = {1};
__weak extern const param_operations param_ops_int = {};
