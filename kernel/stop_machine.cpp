// CPU stoppers: one "migration/%u" thread per processor, ahead of every other
// task there, running queued requests one at a time; and stop_machine, which
// walks every online stopper through a lock-step state machine so that one
// function runs while all processors spin with interrupts off.
#include <arch/barrier.h>
#include <arch/irqflags.h>
#include <vorna/atomic.h>
#include <vorna/completion.h>
#include <vorna/cpu.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/kthread.h>
#include <vorna/list.h>
#include <vorna/mutex.h>
#include <vorna/panic.h>
#include <vorna/percpu.h>
#include <vorna/preempt.h>
#include <vorna/printk.h>
#include <vorna/rcupdate.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/smp.h>
#include <vorna/smpboot.h>
#include <vorna/spinlock.h>
#include <vorna/stop_machine.h>

#include "internals.h"

#define RET_IP reinterpret_cast<unsigned long>(__builtin_return_address(0))

// Completion record of one or more requests.
struct cpu_stop_done {
	atomic_t nr_todo;		// requests still to finish
	int ret;			// last non-zero result
	completion completion;
};

namespace {

struct cpu_stopper {
	task_struct *thread;
	raw_spinlock_t lock;		// enabled and requests; taken with interrupts off
	bool enabled;
	list_head requests;		// first in, first out
	cpu_stop_request stop_request;	// this processor's part of a multi-processor stop
	// What runs now, for diagnostics.
	unsigned long caller;
	cpu_stop_fn_t fn;
};

DEFINE_PER_CPU(cpu_stopper, stoppers);
bool stop_machine_initialized;
// One multi-processor stop at a time: they share each stopper's request slot.
DEFINE_MUTEX(stop_cpus_mutex);

void cpu_stop_init_done(cpu_stop_done *done, unsigned int nr_todo)
{
	atomic_set(&done->nr_todo, static_cast<int>(nr_todo));
	done->ret = 0;
	init_completion(&done->completion);
}

void cpu_stop_signal_done(cpu_stop_done *done)
{
	if (atomic_dec_and_test(&done->nr_todo))
		complete(&done->completion);
}

bool cpu_stop_queue_work(unsigned int cpu, cpu_stop_request *work)
{
	cpu_stopper *stopper = per_cpu_ptr(&stoppers, cpu);
	unsigned long flags;
	bool enabled;

	preempt_disable();
	raw_spin_lock_irqsave(&stopper->lock, flags);
	enabled = stopper->enabled;
	if (enabled)
		list_add_tail(&work->link, &stopper->requests);
	else if (work->done)
		// Nobody is left waiting for a request that will never run.
		cpu_stop_signal_done(work->done);
	raw_spin_unlock_irqrestore(&stopper->lock, flags);
	if (enabled)
		wake_up_process(stopper->thread);
	preempt_enable();
	return enabled;
}

enum multi_stop_state : int {
	MULTI_STOP_NONE,
	MULTI_STOP_PREPARE,
	MULTI_STOP_DISABLE_IRQ,
	MULTI_STOP_RUN,
	MULTI_STOP_EXIT,
};

struct multi_stop_data {
	cpu_stop_fn_t fn;
	void *data;
	unsigned int num_threads;	// participants: the processors online at the start
	const cpumask *active_cpus;	// those that call fn; null: the first online one
	multi_stop_state state;
	atomic_t thread_ack;		// participants yet to acknowledge state
};

multi_stop_state read_state(multi_stop_data *msdata)
{
	// Pairs with the barrier in set_state: whoever sees the new state also
	// sees the reset acknowledgement count, and decrements that one.
	return __atomic_load_n(&msdata->state, __ATOMIC_ACQUIRE);
}

void set_state(multi_stop_data *msdata, multi_stop_state newstate)
{
	atomic_set(&msdata->thread_ack, static_cast<int>(msdata->num_threads));
	// A participant that decremented the old count would wait for the next
	// state for ever, with interrupts off, and so would everyone else.
	smp_wmb();
	WRITE_ONCE(msdata->state, newstate);
}

// The participant whose acknowledgement completes a state opens the next one.
void ack_state(multi_stop_data *msdata)
{
	if (atomic_dec_and_test(&msdata->thread_ack))
		set_state(msdata, static_cast<multi_stop_state>(msdata->state + 1));
}

// A hook for processors that need to yield to a sibling while spinning; none here.
void stop_machine_yield(const cpumask *)
{
}

// Each participant's stopper runs this; the states advance only when every
// participant has acted on the current one.
int multi_cpu_stop(void *data)
{
	auto *msdata = static_cast<multi_stop_data *>(data);
	multi_stop_state newstate, curstate = MULTI_STOP_NONE;
	unsigned int cpu = smp_processor_id();
	bool irqs_were_off = irqs_disabled();
	bool is_active;
	int err = 0;

	if (!msdata->active_cpus)
		is_active = cpu == cpumask_first(cpu_online_mask);
	else
		is_active = cpumask_test_cpu(cpu, msdata->active_cpus);

	do {
		stop_machine_yield(msdata->active_cpus);
		newstate = read_state(msdata);
		if (newstate != curstate) {
			curstate = newstate;
			switch (curstate) {
			case MULTI_STOP_DISABLE_IRQ:
				local_irq_disable();
				break;
			case MULTI_STOP_RUN:
				if (is_active)
					err = msdata->fn(msdata->data);
				break;
			default:
				break;
			}
			ack_state(msdata);
		} else if (curstate > MULTI_STOP_PREPARE) {
			// A long spin with interrupts off must not look like a stall.
			rcu_momentary_eqs();
		}
	} while (curstate != MULTI_STOP_EXIT);

	if (irqs_were_off)
		local_irq_disable();
	else
		local_irq_enable();
	return err;
}

bool queue_stop_cpus_work(const cpumask *cpus, cpu_stop_fn_t fn, void *arg, cpu_stop_done *done,
			  unsigned long caller)
{
	unsigned int cpu;
	bool queued = false;

	// A stopper woken here must not run before all of them are queued: it
	// would spin waiting for participants that are not yet on their way.
	preempt_disable();
	for_each_cpu(cpu, cpus) {
		cpu_stop_request *work = &per_cpu_ptr(&stoppers, cpu)->stop_request;

		work->fn = fn;
		work->arg = arg;
		work->done = done;
		work->caller = caller;
		if (cpu_stop_queue_work(cpu, work))
			queued = true;
	}
	preempt_enable();
	return queued;
}

int cpu_stop_should_run(unsigned int cpu)
{
	cpu_stopper *stopper = per_cpu_ptr(&stoppers, cpu);
	unsigned long flags;
	int run;

	raw_spin_lock_irqsave(&stopper->lock, flags);
	run = !list_empty(&stopper->requests);
	raw_spin_unlock_irqrestore(&stopper->lock, flags);
	return run;
}

void cpu_stopper_thread(unsigned int cpu)
{
	cpu_stopper *stopper = per_cpu_ptr(&stoppers, cpu);

	for (;;) {
		cpu_stop_request *work;

		raw_spin_lock_irq(&stopper->lock);
		work = list_first_entry_or_null<&cpu_stop_request::link>(&stopper->requests);
		if (work)
			list_del_init(&work->link);
		raw_spin_unlock_irq(&stopper->lock);
		if (!work)
			return;

		// The request may be gone once fn returned or done was signalled.
		cpu_stop_fn_t fn = work->fn;
		void *arg = work->arg;
		cpu_stop_done *done = work->done;

		WRITE_ONCE(stopper->caller, work->caller);
		WRITE_ONCE(stopper->fn, fn);
		// The function must not sleep.
		__preempt_count_add(PREEMPT_OFFSET);
		int ret = fn(arg);
		if (done) {
			if (ret)
				WRITE_ONCE(done->ret, ret);
			cpu_stop_signal_done(done);
		}
		__preempt_count_sub(PREEMPT_OFFSET);
		WRITE_ONCE(stopper->fn, nullptr);
		WRITE_ONCE(stopper->caller, 0ul);
		WARN_ONCE(preempt_count(), "cpu_stop: %ps(%p) leaked preempt count\n",
			  reinterpret_cast<void *>(fn), arg);
	}
}

void cpu_stop_create(unsigned int cpu)
{
	sched_set_stop_task(static_cast<int>(cpu), per_cpu_ptr(&stoppers, cpu)->thread);
}

void cpu_stop_park(unsigned int cpu)
{
	WARN_ON(!list_empty(&per_cpu_ptr(&stoppers, cpu)->requests));
}

smpboot_thread cpu_stop_threads = {
	.store = &stoppers.thread,
	.thread_should_run = cpu_stop_should_run,
	.thread_fn = cpu_stopper_thread,
	.create = cpu_stop_create,
	.park = cpu_stop_park,
	.selfparking = true,
	.thread_comm = "migration/%u",
};

}

int stop_one_cpu(unsigned int cpu, cpu_stop_fn_t fn, void *arg)
{
	cpu_stop_done done;
	cpu_stop_request work = {.fn = fn, .caller = RET_IP, .arg = arg, .done = &done};

	cpu_stop_init_done(&done, 1);
	if (!cpu_stop_queue_work(cpu, &work))
		return -ENOENT;
	// The stopper is woken ahead of us: for this processor it runs here.
	cond_resched();
	wait_for_completion(&done.completion);
	return done.ret;
}

bool stop_one_cpu_nowait(unsigned int cpu, cpu_stop_fn_t fn, void *arg, cpu_stop_request *work_buf)
{
	*work_buf = {.fn = fn, .caller = RET_IP, .arg = arg, .done = nullptr};
	return cpu_stop_queue_work(cpu, work_buf);
}

int stop_machine_cpuslocked(cpu_stop_fn_t fn, void *data, const cpumask *cpus)
{
	multi_stop_data msdata = {
		.fn = fn,
		.data = data,
		.num_threads = num_online_cpus(),
		.active_cpus = cpus,
	};

	if (!READ_ONCE(stop_machine_initialized)) {
		// Early boot: only this processor runs, so holding it is enough.
		unsigned long flags;
		int ret;

		WARN_ON_ONCE(msdata.num_threads != 1);
		local_irq_save(flags);
		ret = fn(data);
		local_irq_restore(flags);
		return ret;
	}

	set_state(&msdata, MULTI_STOP_PREPARE);
	cpu_stop_done done;
	int ret;

	mutex_lock(&stop_cpus_mutex);
	cpu_stop_init_done(&done, cpumask_weight(cpu_online_mask));
	if (!queue_stop_cpus_work(cpu_online_mask, multi_cpu_stop, &msdata, &done, RET_IP)) {
		ret = -ENOENT;
	} else {
		wait_for_completion(&done.completion);
		ret = done.ret;
	}
	mutex_unlock(&stop_cpus_mutex);
	return ret;
}

int stop_machine(cpu_stop_fn_t fn, void *data, const cpumask *cpus)
{
	// Held so that every online processor's stopper is taking requests: one
	// online but not yet unparked would leave the others waiting for it.
	cpus_read_lock();
	int ret = stop_machine_cpuslocked(fn, data, cpus);
	cpus_read_unlock();
	return ret;
}

void stop_machine_unpark(unsigned int cpu)
{
	cpu_stopper *stopper = per_cpu_ptr(&stoppers, cpu);
	unsigned long flags;

	raw_spin_lock_irqsave(&stopper->lock, flags);
	stopper->enabled = true;
	raw_spin_unlock_irqrestore(&stopper->lock, flags);
	kthread_unpark(stopper->thread);
}

void stop_machine_park(unsigned int cpu)
{
	cpu_stopper *stopper = per_cpu_ptr(&stoppers, cpu);
	unsigned long flags;

	raw_spin_lock_irqsave(&stopper->lock, flags);
	stopper->enabled = false;
	raw_spin_unlock_irqrestore(&stopper->lock, flags);
	kthread_park(stopper->thread);
}

void print_stop_info(const char *log_lvl, task_struct *task)
{
	cpu_stopper *stopper = per_cpu_ptr(&stoppers, task_thread_info(task)->cpu);

	if (task != stopper->thread)
		return;
	printk("%sStopper: %pS <- %pS\n", log_lvl, reinterpret_cast<void *>(READ_ONCE(stopper->fn)),
	       reinterpret_cast<void *>(READ_ONCE(stopper->caller)));
}

int cpu_stop_init()
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		cpu_stopper *stopper = per_cpu_ptr(&stoppers, cpu);

		raw_spin_lock_init(&stopper->lock);
		INIT_LIST_HEAD(&stopper->requests);
	}
	BUG_ON(smpboot_register_percpu_thread(&cpu_stop_threads));
	stop_machine_unpark(smp_processor_id());
	WRITE_ONCE(stop_machine_initialized, true);
	return 0;
}
early_initcall(cpu_stop_init);
