// Per-processor kernel threads: one parked thread per processor and registered
// descriptor, unparked when the processor comes online, running its owner's
// callbacks from the thread itself. And each processor's idle task.
#include <vorna/cpu.h>
#include <vorna/cpuhotplug.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/kernel.h>
#include <vorna/kthread.h>
#include <vorna/list.h>
#include <vorna/mutex.h>
#include <vorna/panic.h>
#include <vorna/percpu.h>
#include <vorna/preempt.h>
#include <vorna/printk.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/slab.h>
#include <vorna/smp.h>
#include <vorna/smpboot.h>

#include "internals.h"

// Each processor's idle thread, the boot processor's from start-up on.
DEFINE_PER_CPU(task_struct *, idle_threads);

task_struct *idle_thread_get(unsigned int cpu)
{
	task_struct *tsk = per_cpu(idle_threads, cpu);

	if (!tsk)
		return ERR_PTR<task_struct>(-ENOMEM);
	return tsk;
}

void idle_thread_set_boot_cpu()
{
	per_cpu(idle_threads, smp_processor_id()) = get_current();
}

void idle_threads_init()
{
	unsigned int boot_cpu = static_cast<unsigned int>(smp_processor_id());
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		if (cpu == boot_cpu || per_cpu(idle_threads, cpu))
			continue;
		task_struct *tsk = fork_idle(static_cast<int>(cpu));
		// The processor then cannot be brought up; the others still can.
		if (IS_ERR(tsk))
			pr_err("SMP: fork_idle() failed for CPU %u\n", cpu);
		else
			per_cpu(idle_threads, cpu) = tsk;
	}
}

namespace {

enum : unsigned int {
	HP_THREAD_NONE = 0,
	HP_THREAD_ACTIVE = 1,
	HP_THREAD_PARKED = 2,
};

// One thread's own view of its descriptor; the thread frees it as it stops.
struct smpboot_thread_state {
	unsigned int cpu;
	unsigned int status;		// HP_THREAD_*
	smpboot_thread *ht;
};

LIST_HEAD(hotplug_threads);
// Guards the list and every creation, park and unpark walk.
DEFINE_MUTEX(smpboot_threads_lock);

int smpboot_thread_fn(void *data)
{
	auto *td = static_cast<smpboot_thread_state *>(data);
	smpboot_thread *ht = td->ht;

	for (;;) {
		set_current_state(TS_INTERRUPTIBLE);
		preempt_disable();
		if (kthread_should_stop()) {
			__set_current_state(TS_RUNNING);
			preempt_enable();
			// Only what setup made needs undoing.
			if (ht->cleanup && td->status != HP_THREAD_NONE)
				ht->cleanup(td->cpu, cpu_online(td->cpu));
			kfree(td);
			return 0;
		}

		if (kthread_should_park()) {
			__set_current_state(TS_RUNNING);
			preempt_enable();
			if (ht->park && td->status == HP_THREAD_ACTIVE) {
				BUG_ON(td->cpu != static_cast<unsigned int>(smp_processor_id()));
				ht->park(td->cpu);
				td->status = HP_THREAD_PARKED;
			}
			kthread_parkme();
			// A stop may have followed the park.
			continue;
		}

		BUG_ON(td->cpu != static_cast<unsigned int>(smp_processor_id()));

		switch (td->status) {
		case HP_THREAD_NONE:
			__set_current_state(TS_RUNNING);
			preempt_enable();
			if (ht->setup)
				ht->setup(td->cpu);
			td->status = HP_THREAD_ACTIVE;
			continue;
		case HP_THREAD_PARKED:
			__set_current_state(TS_RUNNING);
			preempt_enable();
			if (ht->unpark)
				ht->unpark(td->cpu);
			td->status = HP_THREAD_ACTIVE;
			continue;
		}

		if (!ht->thread_should_run(td->cpu)) {
			preempt_enable();
			schedule();
		} else {
			__set_current_state(TS_RUNNING);
			preempt_enable();
			ht->thread_fn(td->cpu);
		}
	}
}

int __smpboot_create_thread(smpboot_thread *ht, unsigned int cpu)
{
	task_struct *tsk = *per_cpu_ptr(ht->store, cpu);

	if (tsk)
		return 0;
	auto *td = static_cast<smpboot_thread_state *>(kzalloc(sizeof(smpboot_thread_state), GFP_KERNEL));
	if (!td)
		return -ENOMEM;
	td->cpu = cpu;
	td->ht = ht;

	tsk = kthread_create_on_cpu(smpboot_thread_fn, td, cpu, ht->thread_comm);
	if (IS_ERR(tsk)) {
		kfree(td);
		return PTR_ERR(tsk);
	}
	kthread_set_per_cpu(tsk, static_cast<int>(cpu));
	// Parked until its processor is online; the unpark binds it there.
	kthread_park(tsk);
	get_task_struct(tsk);
	*per_cpu_ptr(ht->store, cpu) = tsk;
	if (ht->create) {
		// The owner may adjust the thread only once it is off the processor.
		if (!wait_task_inactive(tsk, TS_PARKED))
			WARN_ON(1);
		else
			ht->create(cpu);
	}
	return 0;
}

void smpboot_unpark_thread(smpboot_thread *ht, unsigned int cpu)
{
	task_struct *tsk = *per_cpu_ptr(ht->store, cpu);

	if (!ht->selfparking)
		kthread_unpark(tsk);
}

void smpboot_park_thread(smpboot_thread *ht, unsigned int cpu)
{
	task_struct *tsk = *per_cpu_ptr(ht->store, cpu);

	if (tsk && !ht->selfparking)
		kthread_park(tsk);
}

void smpboot_destroy_threads(smpboot_thread *ht)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		task_struct **slot = per_cpu_ptr(ht->store, cpu);

		if (!*slot)
			continue;
		kthread_stop_put(*slot);
		*slot = nullptr;
	}
}

}

int smpboot_create_threads(unsigned int cpu)
{
	int ret = 0;

	mutex_lock(&smpboot_threads_lock);
	for (smpboot_thread *ht : list_entries<&smpboot_thread::list>(&hotplug_threads)) {
		ret = __smpboot_create_thread(ht, cpu);
		if (ret)
			break;
	}
	mutex_unlock(&smpboot_threads_lock);
	return ret;
}

int smpboot_unpark_threads(unsigned int cpu)
{
	mutex_lock(&smpboot_threads_lock);
	for (smpboot_thread *ht : list_entries<&smpboot_thread::list>(&hotplug_threads))
		smpboot_unpark_thread(ht, cpu);
	mutex_unlock(&smpboot_threads_lock);
	return 0;
}

int smpboot_park_threads(unsigned int cpu)
{
	mutex_lock(&smpboot_threads_lock);
	for (smpboot_thread *ht : list_entries_reverse<&smpboot_thread::list>(&hotplug_threads))
		smpboot_park_thread(ht, cpu);
	mutex_unlock(&smpboot_threads_lock);
	return 0;
}

int smpboot_register_percpu_thread(smpboot_thread *plug_thread)
{
	unsigned int cpu;
	int ret = 0;

	// A processor between its prepare and online steps would otherwise get no
	// thread for its online step to unpark.
	cpus_read_lock();
	mutex_lock(&smpboot_threads_lock);
	for_each_online_cpu(cpu) {
		ret = __smpboot_create_thread(plug_thread, cpu);
		if (ret) {
			smpboot_destroy_threads(plug_thread);
			goto out;
		}
		smpboot_unpark_thread(plug_thread, cpu);
	}
	list_add(&plug_thread->list, &hotplug_threads);
out:
	mutex_unlock(&smpboot_threads_lock);
	cpus_read_unlock();
	return ret;
}

void smpboot_unregister_percpu_thread(smpboot_thread *plug_thread)
{
	cpus_read_lock();
	mutex_lock(&smpboot_threads_lock);
	list_del(&plug_thread->list);
	smpboot_destroy_threads(plug_thread);
	mutex_unlock(&smpboot_threads_lock);
	cpus_read_unlock();
}
