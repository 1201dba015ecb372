// The membarrier call: a full memory barrier on every processor that runs a
// thread of interest, so that a program can order its threads' accesses
// without barriers of their own. Each run queue mirrors the registration state
// of the address space it runs, so the expedited commands pick their targets
// from the run queues alone.
#include "sched.h"

#include <vorna/errno.h>
#include <arch/irqflags.h>
#include <vorna/mm.h>
#include <vorna/mutex.h>
#include <vorna/panic.h>
#include <vorna/rcupdate.h>
#include <vorna/sched_task.h>
#include <vorna/smp.h>
#include <vorna/syscalls.h>

namespace {

// Serialises the target scans and cross-processor calls, so that concurrent
// callers cannot flood the machine with interrupts.
DEFINE_MUTEX(membarrier_ipi_mutex);

// Targets of one call, built under membarrier_ipi_mutex.
cpumask membarrier_targets;

// The other processor's accesses are ordered by this very instruction: the
// emulator runs each processor on a host thread of its own.
void ipi_mb(void *)
{
	smp_mb();
}

void ipi_sync_rq_state(void *info)
{
	mm_struct *mm = static_cast<mm_struct *>(info);
	unsigned long flags;

	if (get_current()->mm != mm)
		return;
	local_irq_save(flags);
	WRITE_ONCE(this_rq()->barrier_state, atomic_read(&mm->barrier_state));
	local_irq_restore(flags);
	smp_mb();
}

bool one_cpu_online()
{
	return num_online_cpus() == 1;
}

int membarrier_global_expedited()
{
	unsigned int cpu, self;

	if (one_cpu_online())
		return 0;
	// Accesses before the call are ordered before the other processors' barriers.
	smp_mb();
	mutex_lock(&membarrier_ipi_mutex);
	cpumask_clear(&membarrier_targets);
	self = raw_smp_processor_id();
	rcu_read_lock();
	for_each_online_cpu(cpu) {
		rq *rq = cpu_rq(static_cast<int>(cpu));

		if (cpu == self)
			continue;
		if (!(READ_ONCE(rq->barrier_state) & MB_GLOBAL_EXPEDITED))
			continue;
		task_struct *p = rcu_dereference(rq->curr);
		if (!p->mm)
			continue;
		cpumask_set_cpu(cpu, &membarrier_targets);
	}
	rcu_read_unlock();
	smp_call_function_many_cond(&membarrier_targets, ipi_mb, nullptr, SCF_WAIT, nullptr);
	mutex_unlock(&membarrier_ipi_mutex);
	// Their barriers are ordered before the accesses after the call.
	smp_mb();
	return 0;
}

int membarrier_private_expedited()
{
	mm_struct *mm = get_current()->mm;
	unsigned int cpu;

	if (!(atomic_read(&mm->barrier_state) & MB_PRIVATE_EXPEDITED_READY))
		return -EPERM;
	if (atomic_read(&mm->mm_users) == 1 || one_cpu_online())
		return 0;
	smp_mb();
	mutex_lock(&membarrier_ipi_mutex);
	cpumask_clear(&membarrier_targets);
	rcu_read_lock();
	for_each_online_cpu(cpu) {
		task_struct *p = rcu_dereference(cpu_rq(static_cast<int>(cpu))->curr);

		if (p && p->mm == mm)
			cpumask_set_cpu(cpu, &membarrier_targets);
	}
	rcu_read_unlock();
	// The call itself leaves out this processor.
	smp_call_function_many_cond(&membarrier_targets, ipi_mb, nullptr, SCF_WAIT, nullptr);
	mutex_unlock(&membarrier_ipi_mutex);
	smp_mb();
	return 0;
}

// Brings every run queue that runs mm up to its new registration state.
void sync_runqueues_membarrier_state(mm_struct *mm)
{
	int state = atomic_read(&mm->barrier_state);
	unsigned int cpu;
	unsigned long flags;

	if (atomic_read(&mm->mm_users) == 1 || one_cpu_online()) {
		local_irq_save(flags);
		WRITE_ONCE(this_rq()->barrier_state, state);
		local_irq_restore(flags);
		smp_mb();
		return;
	}

	// Every switch after the grace period sees the new state; the calls
	// update the processors that run mm now.
	synchronize_rcu();
	mutex_lock(&membarrier_ipi_mutex);
	cpumask_clear(&membarrier_targets);
	rcu_read_lock();
	for_each_online_cpu(cpu) {
		task_struct *p = rcu_dereference(cpu_rq(static_cast<int>(cpu))->curr);

		if (p && p->mm == mm)
			cpumask_set_cpu(cpu, &membarrier_targets);
	}
	rcu_read_unlock();
	// This processor's run queue too, when it runs mm.
	smp_call_function_many_cond(&membarrier_targets, ipi_sync_rq_state, mm, SCF_WAIT | SCF_RUN_LOCAL, nullptr);
	mutex_unlock(&membarrier_ipi_mutex);
}

int membarrier_register(int ready, int set)
{
	mm_struct *mm = get_current()->mm;

	if (atomic_read(&mm->barrier_state) & ready)
		return 0;
	atomic_or(set, &mm->barrier_state);
	sync_runqueues_membarrier_state(mm);
	atomic_or(ready, &mm->barrier_state);
	return 0;
}

int membarrier_get_registrations()
{
	static const struct {
		int bits;
		int command;
	} pairs[] = {
		{MB_GLOBAL_EXPEDITED_READY | MB_GLOBAL_EXPEDITED, MEMBARRIER_REGISTER_GLOBAL_EXPEDITED},
		{MB_PRIVATE_EXPEDITED_READY | MB_PRIVATE_EXPEDITED, MEMBARRIER_REGISTER_PRIVATE_EXPEDITED},
		{MB_SYNC_CORE_READY | MB_SYNC_CORE, MEMBARRIER_REGISTER_PRIVATE_EXPEDITED_SYNC_CORE},
		{MB_RSEQ_READY | MB_RSEQ, MEMBARRIER_REGISTER_PRIVATE_EXPEDITED_RSEQ},
	};
	int state = atomic_read(&get_current()->mm->barrier_state);
	int result = 0;

	for (const auto &pair : pairs) {
		if (state & pair.bits) {
			result |= pair.command;
			state &= ~pair.bits;
		}
	}
	WARN_ON_ONCE(state);
	return result;
}

} // namespace

void membarrier_exec_mmap(mm_struct *mm)
{
	unsigned long flags;

	// Accesses of the old program are ordered before the state is cleared.
	smp_mb();
	atomic_set(&mm->barrier_state, 0);
	local_irq_save(flags);
	WRITE_ONCE(this_rq()->barrier_state, 0);
	local_irq_restore(flags);
}

void membarrier_update_current_mm(mm_struct *next_mm)
{
	rq *rq = this_rq();
	int state = next_mm ? atomic_read(&next_mm->barrier_state) : 0;

	if (READ_ONCE(rq->barrier_state) == state)
		return;
	WRITE_ONCE(rq->barrier_state, state);
}

void membarrier_switch_mm(rq *rq, mm_struct *prev_mm, mm_struct *next_mm)
{
	if (prev_mm == next_mm)
		return;
	int state = atomic_read(&next_mm->barrier_state);
	if (READ_ONCE(rq->barrier_state) == state)
		return;
	WRITE_ONCE(rq->barrier_state, state);
}

long sys_membarrier(int cmd, unsigned int flags, int cpu_id)
{
	(void)cpu_id;
	// Restartable sequences are not built: refused whatever the flags say.
	if (cmd == MEMBARRIER_PRIVATE_EXPEDITED_RSEQ)
		return -EINVAL;
	if (flags)
		return -EINVAL;

	switch (cmd) {
	case MEMBARRIER_QUERY:
		return MEMBARRIER_SUPPORTED;
	case MEMBARRIER_GLOBAL:
		if (!one_cpu_online())
			synchronize_rcu();
		return 0;
	case MEMBARRIER_GLOBAL_EXPEDITED:
		return membarrier_global_expedited();
	case MEMBARRIER_REGISTER_GLOBAL_EXPEDITED:
		return membarrier_register(MB_GLOBAL_EXPEDITED_READY, MB_GLOBAL_EXPEDITED);
	case MEMBARRIER_PRIVATE_EXPEDITED:
		return membarrier_private_expedited();
	case MEMBARRIER_REGISTER_PRIVATE_EXPEDITED:
		return membarrier_register(MB_PRIVATE_EXPEDITED_READY, MB_PRIVATE_EXPEDITED);
	case MEMBARRIER_GET_REGISTRATIONS:
		return membarrier_get_registrations();
	default:
		return -EINVAL;
	}
}
