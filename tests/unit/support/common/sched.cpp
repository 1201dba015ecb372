// The scheduler for kernel code in unit tests. In host programs every test thread
// that runs kernel code as a task of its own (test_set_current) sleeps for real:
// schedule() waits until a wake-up makes its task runnable again. Target programs
// have one thread, so there a sleep returns at once. Signals are flags that a test
// raises with test_signal. Tests that count the calls define their own versions.
#include <arch/thread_info.h>
#include <test_support.h>
#include <vorna/compiler.h>
#include <vorna/sched.h>
#include <vorna/wait.h>

#ifdef VORNA_HOSTED
#include <arch/processor.h>
#include <time.h>
#endif

namespace {

// Tasks with a fatal signal pending (a test raises few).
task_struct *killed[16];

thread_info *info_of(task_struct *p) { return static_cast<thread_info *>(p->stack); }

#ifdef VORNA_HOSTED
long now_ms()
{
	timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

bool runnable(task_struct *p)
{
	return __atomic_load_n(&p->state, __ATOMIC_ACQUIRE) == TS_RUNNING;
}
#endif

}

__weak int __cond_resched()
{
	return 0;
}

extern "C" __weak void schedule()
{
#ifdef VORNA_HOSTED
	while (!runnable(get_current()))
		sched_yield();
#endif
}

__weak void schedule_preempt_disabled()
{
	schedule();
}

__weak long schedule_timeout(long timeout)
{
#ifdef VORNA_HOSTED
	// A jiffy is 10 ms of the host's clock; running out makes the task runnable,
	// as the kernel's timer would.
	task_struct *p = get_current();
	long end = now_ms() + (timeout >= MAX_SCHEDULE_TIMEOUT ? 0 : timeout * 10);

	while (!runnable(p)) {
		if (timeout < MAX_SCHEDULE_TIMEOUT && now_ms() >= end) {
			wake_up_process(p);
			break;
		}
		sched_yield();
	}
	if (timeout >= MAX_SCHEDULE_TIMEOUT)
		return timeout;
	long left = (end - now_ms() + 9) / 10;
	return left > 0 ? left : 0;
#else
	schedule();
	return timeout;
#endif
}

__weak int try_to_wake_up(task_struct *p, unsigned int state, int wake_flags)
{
	unsigned int cur = __atomic_load_n(&p->state, __ATOMIC_RELAXED);

	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	while (cur & state)
		if (__atomic_compare_exchange_n(&p->state, &cur, TS_RUNNING, false,
						__ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
			return 1;
	return 0;
}

__weak int wake_up_process(task_struct *p) { return try_to_wake_up(p, ~0u, 0); }
__weak int wake_up_state(task_struct *p, unsigned int state) { return try_to_wake_up(p, state, 0); }
__weak void get_task_struct(task_struct *p) {}
__weak void put_task_struct(task_struct *p) {}
__weak int io_schedule_prepare() { return 0; }
__weak void io_schedule_finish(int token) {}
__weak void io_schedule() { schedule(); }
__weak long io_schedule_timeout(long timeout) { return schedule_timeout(timeout); }

__weak int default_wake_function(wait_entry *entry, unsigned int mode, int flags, void *key)
{
	return try_to_wake_up(static_cast<task_struct *>(entry->private_), mode, flags);
}

__weak bool signal_pending(task_struct *p)
{
	thread_info *ti = info_of(p);

	return ti && (__atomic_load_n(&ti->flags, __ATOMIC_ACQUIRE) & (WORK_SIGPENDING | WORK_NOTIFY_SIGNAL));
}

__weak bool fatal_signal_pending(task_struct *p)
{
	if (!signal_pending(p))
		return false;
	for (task_struct *&k : killed)
		if (__atomic_load_n(&k, __ATOMIC_ACQUIRE) == p)
			return true;
	return false;
}

void test_signal(task_struct *p, bool fatal)
{
	if (fatal) {
		for (task_struct *&k : killed) {
			task_struct *none = nullptr;
			if (__atomic_compare_exchange_n(&k, &none, p, false, __ATOMIC_SEQ_CST,
							__ATOMIC_RELAXED))
				break;
		}
	}
	__atomic_fetch_or(&info_of(p)->flags, WORK_SIGPENDING, __ATOMIC_SEQ_CST);
	wake_up_state(p, TS_INTERRUPTIBLE | (fatal ? TS_WAKEKILL : 0));
}

void test_signal_clear(task_struct *p)
{
	__atomic_fetch_and(&info_of(p)->flags, ~WORK_SIGPENDING, __ATOMIC_SEQ_CST);
	for (task_struct *&k : killed)
		if (__atomic_load_n(&k, __ATOMIC_RELAXED) == p)
			__atomic_store_n(&k, nullptr, __ATOMIC_SEQ_CST);
}

// Processor masks mean nothing to a test program: every change is granted.
__weak int set_cpus_allowed_ptr(task_struct *, const cpumask *)
{
	return 0;
}
