// Per-CPU reader-writer semaphores: readers count themselves on their own
// processor while no writer is about; writers pay with a grace period.
#pragma once

#include <arch/barrier.h>
#include <arch/irqflags.h>
#include <vorna/atomic.h>
#include <vorna/percpu.h>
#include <vorna/rcu_sync.h>
#include <vorna/rcuwait.h>
#include <vorna/smp.h>
#include <vorna/wait.h>

struct lock_class_key;

struct percpu_rw_semaphore {
	rcu_sync rss;
	int __percpu *read_count;	// only the sum over all processors means anything
	rcuwait writer;			// the writer waiting for readers to drain
	wait_queue_head waiters;	// blocked readers and writers, in arrival order
	atomic_t block;			// 1 while a writer holds or is taking the lock
};

[[nodiscard]] int __percpu_init_rwsem(percpu_rw_semaphore *sem, const char *name, lock_class_key *key);
static inline int percpu_init_rwsem(percpu_rw_semaphore *sem) { return __percpu_init_rwsem(sem, nullptr, nullptr); }
void percpu_free_rwsem(percpu_rw_semaphore *sem);

bool __percpu_down_read(percpu_rw_semaphore *sem, bool try_only, bool freeze);
bool __percpu_down_read_trylock(percpu_rw_semaphore *sem);
void percpu_down_write(percpu_rw_semaphore *sem);
void percpu_up_write(percpu_rw_semaphore *sem);
bool percpu_is_read_locked(percpu_rw_semaphore *sem);

static inline void percpu_rwsem_add_read_count(percpu_rw_semaphore *sem, int v)
{
	unsigned long flags;

	local_irq_save(flags);
	*this_cpu_ptr(sem->read_count) += v;
	local_irq_restore(flags);
}

static inline void percpu_rwsem_read_lock(percpu_rw_semaphore *sem, bool freeze)
{
	unsigned long flags;

	// Interrupts off make the test and the increment one reader section of
	// tree RCU, which the writer's grace period waits for.
	local_irq_save(flags);
	if (likely(rcu_sync_is_idle(&sem->rss))) {
		*this_cpu_ptr(sem->read_count) += 1;
		local_irq_restore(flags);
		return;
	}
	local_irq_restore(flags);
	__percpu_down_read(sem, false, freeze);
}

static inline void percpu_down_read(percpu_rw_semaphore *sem) { percpu_rwsem_read_lock(sem, false); }
static inline void percpu_down_read_freezable(percpu_rw_semaphore *sem, bool freeze)
{
	percpu_rwsem_read_lock(sem, freeze);
}

static inline bool percpu_down_read_trylock(percpu_rw_semaphore *sem)
{
	unsigned long flags;

	local_irq_save(flags);
	if (likely(rcu_sync_is_idle(&sem->rss))) {
		*this_cpu_ptr(sem->read_count) += 1;
		local_irq_restore(flags);
		return true;
	}
	local_irq_restore(flags);
	return __percpu_down_read(sem, true, false);
}

static inline void percpu_rwsem_read_unlock(percpu_rw_semaphore *sem)
{
	unsigned long flags;

	local_irq_save(flags);
	if (likely(rcu_sync_is_idle(&sem->rss))) {
		*this_cpu_ptr(sem->read_count) -= 1;
		local_irq_restore(flags);
		return;
	}
	local_irq_restore(flags);
	// The section's accesses stay before the decrement the writer sums.
	smp_mb();
	percpu_rwsem_add_read_count(sem, -1);
	rcuwait_wake_up(&sem->writer);
}

static inline void percpu_up_read(percpu_rw_semaphore *sem) { percpu_rwsem_read_unlock(sem); }
