// Cross-processor function calls. Each processor has one lock-free queue of
// call records; a sender pushes a record and interrupts the target only when
// its push made the queue non-empty. The target drains the queue from the call
// interrupt (and from the idle loop). The same queue carries interrupt work
// sent to another processor and remote task wake-ups, told apart by type.
#include <arch/irqflags.h>
#include <arch/processor.h>
#include <vorna/cpu.h>
#include <vorna/cmdline.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/irq_work.h>
#include <vorna/panic.h>
#include <vorna/percpu.h>
#include <vorna/preempt.h>
#include <vorna/printk.h>
#include <vorna/sched.h>
#include <vorna/slab.h>
#include <vorna/smp.h>
#include <vorna/softirq.h>
#include <vorna/workqueue.h>

#include "internals.h"

unsigned int nr_cpu_ids = NR_CPUS;

namespace {

// The records this processor's many-calls use, one for each possible target,
// and the targets of the current call.
struct call_function_data {
	cross_cpu_call *csd;
	cpumask_t cpumask;
	cpumask_t cpumask_ipi;	// targets whose queue this call made non-empty
};

DEFINE_PER_CPU(lockless_list, call_single_queue);
// The record of smp_call_function_single callers that do not wait.
DEFINE_PER_CPU(cross_cpu_call, csd_data);
DEFINE_PER_CPU(call_function_data, cfd_data);

cross_cpu_call *csd_of(lockless_list_node *node)
{
	return container_of(container_of(node, &call_single_node::llist), &cross_cpu_call::node);
}

u32 csd_type(const cross_cpu_call *csd) { return csd->node.flags & CSD_FLAG_TYPE_MASK; }

void csd_lock_wait(cross_cpu_call *csd)
{
	while (__atomic_load_n(&csd->node.flags, __ATOMIC_ACQUIRE) & CSD_FLAG_LOCK)
		cpu_relax();
}

void csd_lock(cross_cpu_call *csd)
{
	csd_lock_wait(csd);
	__atomic_fetch_or(&csd->node.flags, CSD_FLAG_LOCK, __ATOMIC_RELAXED);
	// The lock is seen before the fields filled next.
	__atomic_thread_fence(__ATOMIC_RELEASE);
}

void csd_unlock(cross_cpu_call *csd)
{
	WARN_ON_ONCE(!(csd->node.flags & CSD_FLAG_LOCK));
	__atomic_store_n(&csd->node.flags, 0u, __ATOMIC_RELEASE);
}

void call_with_irqs_off(smp_call_func_t func, void *info)
{
	unsigned long flags;

	local_irq_save(flags);
	func(info);
	local_irq_restore(flags);
}

int generic_exec_single(int cpu, cross_cpu_call *csd)
{
	if (cpu == smp_processor_id()) {
		smp_call_func_t func = csd->func;
		void *info = csd->info;

		// The record may live on the caller's stack, and the caller is us.
		csd_unlock(csd);
		call_with_irqs_off(func, info);
		return 0;
	}
	if (static_cast<unsigned int>(cpu) >= nr_cpu_ids || !cpu_online(cpu)) {
		csd_unlock(csd);
		return -ENXIO;
	}
	__smp_call_single_queue(cpu, &csd->node.llist);
	return 0;
}

bool ipi_offline_warned;

void warn_offline_entries(lockless_list_node *entry)
{
	WARN(1, "IPI on offline CPU %d\n", smp_processor_id());
	for (lockless_list_node *node = entry; node; node = node->next) {
		cross_cpu_call *csd = csd_of(node);
		u32 type = csd_type(csd);

		if (type == CSD_TYPE_TTWU)
			printk(KERN_WARNING "smp: IPI task-wakeup sent to offline CPU\n");
		else if (type == CSD_TYPE_ASYNC || type == CSD_TYPE_SYNC || type == CSD_TYPE_IRQ_WORK)
			printk(KERN_WARNING "smp: IPI callback %pS sent to offline CPU\n",
			       type == CSD_TYPE_IRQ_WORK
				       ? reinterpret_cast<void *>(container_of(container_of(node, &call_single_node::llist), &irq_work::node)->func)
				       : reinterpret_cast<void *>(csd->func));
		else
			printk(KERN_WARNING "smp: IPI callback, unknown type %d, sent to offline CPU\n", type);
	}
}

// Drains this processor's queue; interrupts are disabled.
void __flush_smp_call_function_queue(bool warn_cpu_offline)
{
	lockless_list_node *entry = llist_reverse_order(llist_del_all(this_cpu_ptr(&call_single_queue)));

	if (unlikely(warn_cpu_offline && entry && !cpu_online(smp_processor_id()) && !ipi_offline_warned)) {
		ipi_offline_warned = true;
		warn_offline_entries(entry);
	}

	// Waiting senders first: they spin until their record is unlocked.
	lockless_list_node **link = &entry;
	while (lockless_list_node *node = *link) {
		cross_cpu_call *csd = csd_of(node);

		if (csd_type(csd) != CSD_TYPE_SYNC) {
			link = &node->next;
			continue;
		}
		*link = node->next;
		csd->func(csd->info);
		csd_unlock(csd);
	}
	if (!entry)
		return;

	link = &entry;
	while (lockless_list_node *node = *link) {
		cross_cpu_call *csd = csd_of(node);
		u32 type = csd_type(csd);

		if (type == CSD_TYPE_TTWU) {
			link = &node->next;
			continue;
		}
		*link = node->next;
		if (type == CSD_TYPE_ASYNC) {
			smp_call_func_t func = csd->func;
			void *info = csd->info;

			// The owner may reuse the record while the function runs.
			csd_unlock(csd);
			func(info);
		} else if (type == CSD_TYPE_IRQ_WORK) {
			irq_work_single(csd);
		}
	}
	if (entry)
		sched_ttwu_pending(entry);
}

void do_nothing(void *) {}

}

void __smp_call_single_queue(int cpu, lockless_list_node *node)
{
	// Only the push onto an empty queue interrupts the target: otherwise it has
	// not drained yet and will see this entry too.
	if (llist_add(node, &per_cpu(call_single_queue, cpu)) && call_function_single_prep_ipi(cpu))
		arch_send_call_function_single_ipi(cpu);
}

int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int wait)
{
	cross_cpu_call csd_stack = { { { nullptr }, CSD_FLAG_LOCK | CSD_TYPE_SYNC }, nullptr, nullptr };
	cross_cpu_call *csd = &csd_stack;

	preempt_disable();
	// Waiting with interrupts off can deadlock against a caller doing the same.
	WARN_ON_ONCE(cpu_online(smp_processor_id()) && irqs_disabled() && !oops_in_progress);
	WARN_ON_ONCE(!in_task());
	if (!wait) {
		csd = this_cpu_ptr(&csd_data);
		csd_lock(csd);
	}
	csd->func = func;
	csd->info = info;
	int err = generic_exec_single(cpu, csd);

	if (wait)
		csd_lock_wait(csd);
	preempt_enable();
	return err;
}

int smp_call_function_single_async(int cpu, cross_cpu_call *csd)
{
	int err;

	preempt_disable();
	if (__atomic_load_n(&csd->node.flags, __ATOMIC_ACQUIRE) & CSD_FLAG_LOCK) {
		err = -EBUSY;
	} else {
		__atomic_store_n(&csd->node.flags, CSD_FLAG_LOCK, __ATOMIC_RELAXED);
		__atomic_thread_fence(__ATOMIC_RELEASE);
		err = generic_exec_single(cpu, csd);
	}
	preempt_enable();
	return err;
}

int smp_call_function_any(const cpumask *mask, smp_call_func_t func, void *info, int wait)
{
	int ret;

	preempt_disable();
	unsigned int cpu = smp_processor_id();

	if (!cpumask_test_cpu(cpu, mask))
		cpu = cpumask_first_and(mask, cpu_online_mask);
	if (cpu >= nr_cpu_ids)
		ret = -ENXIO;
	else
		ret = smp_call_function_single(cpu, func, info, wait);
	preempt_enable();
	return ret;
}

void smp_call_function_many_cond(const cpumask *mask, smp_call_func_t func, void *info, unsigned int scf_flags,
				 smp_cond_func_t cond_func)
{
	unsigned int this_cpu = smp_processor_id();
	bool wait = scf_flags & SCF_WAIT;
	bool run_remote = false;
	call_function_data *cfd = this_cpu_ptr(&cfd_data);

	WARN_ON_ONCE(!in_task());

	unsigned int cpu = cpumask_first_and(mask, cpu_online_mask);
	if (cpu == this_cpu)
		cpu = cpumask_next_and(cpu, mask, cpu_online_mask);
	if (cpu < nr_cpu_ids) {
		unsigned int nr_cpus = 0, last_cpu = 0;

		cpumask_and(&cfd->cpumask, mask, cpu_online_mask);
		__cpumask_clear_cpu(this_cpu, &cfd->cpumask);
		cpumask_clear(&cfd->cpumask_ipi);
		for_each_cpu(cpu, &cfd->cpumask) {
			cross_cpu_call *csd = &cfd->csd[cpu];

			if (cond_func && !cond_func(cpu, info)) {
				__cpumask_clear_cpu(cpu, &cfd->cpumask);
				continue;
			}
			run_remote = true;
			// A previous call through this record may still be queued there.
			csd_lock(csd);
			if (wait)
				csd->node.flags |= CSD_TYPE_SYNC;
			csd->func = func;
			csd->info = info;
			if (llist_add(&csd->node.llist, &per_cpu(call_single_queue, cpu))) {
				__cpumask_set_cpu(cpu, &cfd->cpumask_ipi);
				nr_cpus++;
				last_cpu = cpu;
			}
		}
		if (nr_cpus == 1) {
			if (call_function_single_prep_ipi(last_cpu))
				arch_send_call_function_single_ipi(last_cpu);
		} else if (nr_cpus > 1) {
			arch_send_call_function_ipi_mask(&cfd->cpumask_ipi);
		}
	}

	if ((scf_flags & SCF_RUN_LOCAL) && cpumask_test_cpu(this_cpu, mask) && (!cond_func || cond_func(this_cpu, info)))
		call_with_irqs_off(func, info);

	if (run_remote && wait)
		for_each_cpu(cpu, &cfd->cpumask)
			csd_lock_wait(&cfd->csd[cpu]);
}

void smp_call_function_many(const cpumask *mask, smp_call_func_t func, void *info, bool wait)
{
	smp_call_function_many_cond(mask, func, info, wait ? SCF_WAIT : 0, nullptr);
}

void smp_call_function(smp_call_func_t func, void *info, int wait)
{
	preempt_disable();
	smp_call_function_many(cpu_online_mask, func, info, wait);
	preempt_enable();
}

void on_each_cpu_cond_mask(smp_cond_func_t cond_func, smp_call_func_t func, void *info, bool wait,
			   const cpumask *mask)
{
	preempt_disable();
	smp_call_function_many_cond(mask, func, info, SCF_RUN_LOCAL | (wait ? SCF_WAIT : 0), cond_func);
	preempt_enable();
}

void kick_all_cpus_sync()
{
	// Whatever the caller changed is visible before the others are interrupted.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	smp_call_function(do_nothing, nullptr, 1);
}

void wake_up_all_idle_cpus()
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		preempt_disable();
		if (cpu != static_cast<unsigned int>(smp_processor_id()) && cpu_online(cpu))
			wake_up_if_idle(cpu);
		preempt_enable();
	}
}

namespace {

// A call made through the system work queue on one processor; the caller
// sleeps on the record until the worker has stored the result.
struct smp_call_on_cpu_struct {
	work_item work;
	task_struct *waiter;
	bool done;
	int (*func)(void *);
	void *data;
	int ret;
	int cpu;	// the processor asked for with physical pinning, else -1
};

void smp_call_on_cpu_callback(work_item *work)
{
	smp_call_on_cpu_struct *sscs = container_of(work, &smp_call_on_cpu_struct::work);
	task_struct *waiter = sscs->waiter;

	sscs->ret = sscs->func(sscs->data);
	// The record lives on the caller's stack: once done is seen it may be
	// gone, so the waiter was read before.
	__atomic_store_n(&sscs->done, true, __ATOMIC_SEQ_CST);
	wake_up_process(waiter);
}

}

int smp_call_on_cpu(unsigned int cpu, int (*func)(void *), void *par, bool phys)
{
	if (cpu >= nr_cpu_ids || !cpu_online(cpu))
		return -ENXIO;

	smp_call_on_cpu_struct sscs = {};
	INIT_WORK(&sscs.work, smp_call_on_cpu_callback);
	sscs.waiter = get_current();
	sscs.func = func;
	sscs.data = par;
	sscs.cpu = phys ? static_cast<int>(cpu) : -1;

	queue_work_on(static_cast<int>(cpu), system_percpu_wq, &sscs.work);
	for (;;) {
		set_current_state(TS_UNINTERRUPTIBLE);
		if (__atomic_load_n(&sscs.done, __ATOMIC_ACQUIRE))
			break;
		schedule();
	}
	__set_current_state(TS_RUNNING);
	return sscs.ret;
}

void generic_smp_call_function_single_interrupt()
{
	__flush_smp_call_function_queue(true);
}

void flush_smp_call_function_queue()
{
	unsigned long flags;

	if (llist_empty(this_cpu_ptr(&call_single_queue)))
		return;
	local_irq_save(flags);
	__flush_smp_call_function_queue(true);
	if (local_softirq_pending())
		do_softirq();
	local_irq_restore(flags);
}

int smpcfd_prepare_cpu(unsigned int cpu)
{
	call_function_data *cfd = &per_cpu(cfd_data, cpu);

	cpumask_clear(&cfd->cpumask);
	cpumask_clear(&cfd->cpumask_ipi);
	cfd->csd = static_cast<cross_cpu_call *>(kcalloc(NR_CPUS, sizeof(cross_cpu_call), GFP_KERNEL));
	if (!cfd->csd)
		return -ENOMEM;
	return 0;
}

int smpcfd_dead_cpu(unsigned int cpu)
{
	call_function_data *cfd = &per_cpu(cfd_data, cpu);

	kfree(cfd->csd);
	cfd->csd = nullptr;
	return 0;
}

int smpcfd_dying_cpu(unsigned int cpu)
{
	(void)cpu;
	// Nothing queued for a processor going down is lost: run it here.
	__flush_smp_call_function_queue(false);
	irq_work_run();
	return 0;
}

unsigned int setup_max_cpus = NR_CPUS;

// Nothing to switch off on this board when no secondary processor is to start.
static void arch_disable_smp_support() {}

static int __init nosmp(char *)
{
	setup_max_cpus = 0;
	arch_disable_smp_support();
	return 0;
}
early_param("nosmp", nosmp);

static int __init nrcpus(char *str)
{
	int nr_cpus;

	// Only ever lowered: the per-processor arrays are laid out for the count.
	if (get_option(&str, &nr_cpus) && nr_cpus > 0 && static_cast<unsigned int>(nr_cpus) < nr_cpu_ids)
		nr_cpu_ids = static_cast<unsigned int>(nr_cpus);
	return 0;
}
early_param("nr_cpus", nrcpus);

static int __init maxcpus(char *str)
{
	int max = static_cast<int>(setup_max_cpus);

	get_option(&str, &max);
	setup_max_cpus = static_cast<unsigned int>(max);
	if (setup_max_cpus == 0)
		arch_disable_smp_support();
	return 0;
}
early_param("maxcpus", maxcpus);

void smp_init()
{
	idle_threads_init();
	cpuhp_threads_init();

	pr_info("smp: Bringing up secondary CPUs ...\n");
	bringup_nonboot_cpus(setup_max_cpus);

	unsigned int num_cpus = cpumask_weight(cpu_online_mask);
	pr_info("smp: Brought up %d node%s, %d CPU%s\n", 1, "", num_cpus, num_cpus == 1 ? "" : "s");
	smp_cpus_done(setup_max_cpus);
}

void setup_nr_cpu_ids()
{
	nr_cpu_ids = find_last_bit(cpumask_bits(cpu_possible_mask), NR_CPUS) + 1;
}

void call_function_init()
{
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		init_llist_head(&per_cpu(call_single_queue, cpu));
	smpcfd_prepare_cpu(smp_processor_id());
}
