// Per-CPU reader-writer semaphores: the slow paths. A writer turns readers onto
// the slow path (one grace period), sets block, then waits for the per-CPU
// counts to sum to zero; blocked readers and writers queue in arrival order.
#include <vorna/errno.h>
#include <vorna/percpu_rwsem.h>
#include <vorna/sched.h>

int __percpu_init_rwsem(percpu_rw_semaphore *sem, const char *name, lock_class_key *key)
{
	(void)name;
	(void)key;
	sem->read_count = alloc_percpu(int);
	if (unlikely(!sem->read_count))
		return -ENOMEM;
	rcu_sync_init(&sem->rss);
	rcuwait_init(&sem->writer);
	init_waitqueue_head(&sem->waiters);
	atomic_set(&sem->block, 0);
	return 0;
}

void percpu_free_rwsem(percpu_rw_semaphore *sem)
{
	// Harmless after a failed initialisation and when called twice.
	if (!sem->read_count)
		return;
	rcu_sync_dtor(&sem->rss);
	free_percpu(sem->read_count);
	sem->read_count = nullptr;
}

bool __percpu_down_read_trylock(percpu_rw_semaphore *sem)
{
	percpu_rwsem_add_read_count(sem, 1);
	// The increment and the test of block against the writer's store of block
	// and its sum: with a full barrier on each side one sees the other.
	smp_mb();
	if (likely(!atomic_read(&sem->block)))
		return true;
	percpu_rwsem_add_read_count(sem, -1);
	rcuwait_wake_up(&sem->writer);
	return false;
}

static bool __percpu_down_write_trylock(percpu_rw_semaphore *sem)
{
	if (atomic_read(&sem->block))
		return false;
	// The exchange is fully ordered: block is set before the counters are summed.
	return atomic_xchg(&sem->block, 1) == 0;
}

static bool __percpu_rwsem_trylock(percpu_rw_semaphore *sem, bool reader)
{
	if (reader)
		return __percpu_down_read_trylock(sem);
	return __percpu_down_write_trylock(sem);
}

// Grants the lock to waiters in queue order: every reader up to and including
// the first writer, which alone counts as the exclusive wake-up.
static int percpu_rwsem_wake_function(wait_entry *entry, unsigned int mode, int flags, void *key)
{
	bool reader = entry->flags & WAIT_ENTRY_CUSTOM;
	auto *sem = static_cast<percpu_rw_semaphore *>(key);
	auto *p = static_cast<task_struct *>(entry->private_);

	(void)mode;
	(void)flags;
	// Taken by someone else meanwhile: stop waking.
	if (!__percpu_rwsem_trylock(sem, reader))
		return 1;

	get_task_struct(p);
	list_del_init(&entry->link);
	// The grant: the sleeper may return (and its entry vanish) once it sees null.
	__atomic_store_n(&entry->private_, nullptr, __ATOMIC_RELEASE);
	wake_up_process(p);
	put_task_struct(p);
	return !reader;
}

static void percpu_rwsem_wait(percpu_rw_semaphore *sem, bool reader, bool freeze)
{
	wait_entry entry;
	bool wait;

	entry.flags = 0;
	entry.private_ = get_current();
	entry.wake_fn = percpu_rwsem_wake_function;
	INIT_LIST_HEAD(&entry.link);

	spin_lock_irq(&sem->waiters.lock);
	wait = !__percpu_rwsem_trylock(sem, reader);
	if (wait) {
		entry.flags |= WAIT_ENTRY_EXCLUSIVE | (reader ? WAIT_ENTRY_CUSTOM : 0);
		list_add_tail(&entry.link, &sem->waiters.entries);
	}
	spin_unlock_irq(&sem->waiters.lock);

	while (wait) {
		set_current_state(TS_UNINTERRUPTIBLE | (freeze ? TS_FREEZABLE : 0));
		if (!__atomic_load_n(&entry.private_, __ATOMIC_ACQUIRE))
			break;
		schedule();
	}
	__set_current_state(TS_RUNNING);
}

bool __percpu_down_read(percpu_rw_semaphore *sem, bool try_only, bool freeze)
{
	if (__percpu_down_read_trylock(sem))
		return true;
	if (try_only)
		return false;
	percpu_rwsem_wait(sem, true, freeze);
	return true;
}

static bool readers_active_check(percpu_rw_semaphore *sem)
{
	int sum = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		sum += READ_ONCE(*per_cpu_ptr(sem->read_count, cpu));
	if (sum != 0)
		return false;
	// The readers' sections, ended by the decrements summed above, come before
	// everything the writer does next.
	smp_mb();
	return true;
}

void percpu_down_write(percpu_rw_semaphore *sem)
{
	// From here on every new reader takes the slow path and tests block.
	rcu_sync_enter(&sem->rss);

	if (!__percpu_down_write_trylock(sem))
		percpu_rwsem_wait(sem, false, false);

	// block is set: wait for the readers that came in before it to leave.
	prepare_to_rcuwait(&sem->writer);
	for (;;) {
		set_current_state(TS_UNINTERRUPTIBLE);
		if (readers_active_check(sem))
			break;
		schedule();
	}
	finish_rcuwait(&sem->writer);
}

void percpu_up_write(percpu_rw_semaphore *sem)
{
	atomic_set_release(&sem->block, 0);
	__wake_up(&sem->waiters, TS_NORMAL, 1, sem);
	rcu_sync_exit(&sem->rss);
}

bool percpu_is_read_locked(percpu_rw_semaphore *sem)
{
	int sum = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		sum += READ_ONCE(*per_cpu_ptr(sem->read_count, cpu));
	return sum && !atomic_read(&sem->block);
}
