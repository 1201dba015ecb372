// Services of the interrupt core's neighbours for its host tests. A handler
// thread is a host thread running the kernel thread function as a task of its
// own: it starts when woken, sleeps for real in schedule() and ends when asked
// to stop.
#include "irqcore_env.h"

#include <atomic>
#include <cstring>
#include <thread>

#include <arch/thread_info.h>
#include <test_support.h>
#include <vorna/bottom_half.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/fs.h>
#include <vorna/irq_work.h>
#include <vorna/irqdomain.h>
#include <vorna/kernel.h>
#include <vorna/kernel_stat.h>
#include <vorna/kthread.h>
#include <vorna/module.h>
#include <vorna/printk.h>
#include <vorna/sched.h>
#include <vorna/sprintf.h>
#include <vorna/task_work.h>
#include <vorna/timer.h>
#include <vorna/workqueue.h>

cpumask __cpu_possible_mask = { { 3 } };
cpumask __cpu_online_mask = { { 3 } };

u64 env_clock_ns;
unsigned int env_timer_arms;
unsigned long env_timer_expires;
timer_list *env_timer;
work_item *env_queued_work;
int env_threads_alive;
char env_last_thread_name[32];
unsigned int env_cpus_allowed_calls;

u64 local_clock() { return env_clock_ns; }
void add_interrupt_randomness(int irq) {}

int mod_timer(timer_list *timer, unsigned long expires)
{
	env_timer_arms++;
	env_timer_expires = expires;
	env_timer = timer;
	return 0;
}

bool try_module_get(module *mod) { return true; }
void module_put(module *mod) {}

bool queue_work_on(int cpu, workqueue *wq, work_item *work)
{
	if (__atomic_fetch_or(&work->data, WORK_PENDING, __ATOMIC_ACQUIRE) & WORK_PENDING)
		return false;
	env_queued_work = work;
	return true;
}

void env_run_work()
{
	work_item *work = env_queued_work;

	env_queued_work = nullptr;
	__atomic_fetch_and(&work->data, ~WORK_PENDING, __ATOMIC_RELEASE);
	work->func(work);
}

bool cancel_work_sync(work_item *work)
{
	if (env_queued_work != work)
		return false;
	env_queued_work = nullptr;
	__atomic_fetch_and(&work->data, ~WORK_PENDING, __ATOMIC_RELEASE);
	return true;
}

// Redirected interrupts are not exercised; a queued item runs at once.
bool irq_work_queue_on(irq_work *work, int cpu)
{
	work->func(work);
	return true;
}
void irq_work_sync(irq_work *work) {}

void sched_set_fifo(task_struct *p) {}

// Forced threading turns bottom halves off around a handler; nothing is pending.
void __local_bh_enable_ip(unsigned long ip, unsigned int cnt)
{
	__preempt_count_sub(static_cast<int>(cnt));
}

int set_cpus_allowed_ptr(task_struct *p, const cpumask *mask)
{
	env_cpus_allowed_calls++;
	return 0;
}

int task_pid_nr(task_struct *tsk) { return 42; }

namespace {

struct fake_kthread {
	task_struct task;
	thread_info ti;
	int (*fn)(void *);
	void *data;
	std::atomic<bool> stop;
	callback_head *works;
	std::thread th;
};

fake_kthread *of(task_struct *t) { return container_of(t, &fake_kthread::task); }

void run(fake_kthread *k)
{
	test_set_current(&k->ti);
	schedule();	// created stopped: wait for the first wake-up
	k->fn(k->data);
	__atomic_fetch_sub(&env_threads_alive, 1, __ATOMIC_SEQ_CST);
	test_set_current(nullptr);
}

}

task_struct *kthread_create_on_node(int (*fn)(void *data), void *data, int node, const char *namefmt, ...)
{
	fake_kthread *k = new fake_kthread();

	k->task.stack = &k->ti;
	k->task.state = TS_UNINTERRUPTIBLE;
	k->ti.task = &k->task;
	k->fn = fn;
	k->data = data;
	va_list args;
	va_start(args, namefmt);
	vsnprintf(k->task.comm, sizeof(k->task.comm), namefmt, args);
	va_end(args);
	strncpy(env_last_thread_name, k->task.comm, sizeof(env_last_thread_name) - 1);
	__atomic_fetch_add(&env_threads_alive, 1, __ATOMIC_SEQ_CST);
	k->th = std::thread(run, k);
	return &k->task;
}

bool kthread_should_stop()
{
	return of(get_current())->stop.load();
}

int kthread_stop_put(task_struct *t)
{
	fake_kthread *k = of(t);

	k->stop = true;
	wake_up_process(t);
	k->th.join();
	delete k;
	return 0;
}

int task_work_add(task_struct *task, callback_head *work, task_work_notify_mode notify)
{
	of(task)->works = work;
	return 0;
}

callback_head *task_work_cancel_func(task_struct *task, void (*func)(callback_head *))
{
	callback_head *w = of(task)->works;

	of(task)->works = nullptr;
	return w && w->func == func ? w : nullptr;
}

// The formatter's deferred log and the buffer reader the bitmap text helpers link.
int _printk_deferred(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	int n = vprintk(fmt, args);
	va_end(args);
	return n;
}

ssize_t memory_read_from_buffer(void *to, size_t count, loff_t *ppos, const void *from, size_t available)
{
	loff_t pos = *ppos;

	if (pos < 0)
		return -EINVAL;
	if (static_cast<size_t>(pos) >= available || !count)
		return 0;
	if (count > available - pos)
		count = available - pos;
	memcpy(to, static_cast<const char *>(from) + pos, count);
	*ppos = pos + count;
	return count;
}

// A line outside any domain is activated by marking it.
int irq_domain_activate_irq(irq_data *d, bool reserve)
{
	d->common->state |= IRQST_ACTIVATED;
	return 0;
}

void irq_domain_deactivate_irq(irq_data *d)
{
	d->common->state &= ~IRQST_ACTIVATED;
}

irq_desc *__irq_resolve_mapping(irq_domain *domain, u32 hwirq, unsigned int *irq)
{
	return nullptr;
}
