// Per-CPU reader-writer semaphores with real sleeping threads: a writer waits
// for a sleeping reader, blocked waiters are granted in queue order up to the
// next writer, and a writer coming back within a grace period of its release
// finds the readers still on the slow path.
#include <vorna/completion.h>
#include <vorna/delay.h>
#include <vorna/kernel.h>
#include <vorna/ktest.h>
#include <vorna/kthread.h>
#include <vorna/percpu_rwsem.h>
#include <vorna/sched.h>

namespace {

int read_sum(percpu_rw_semaphore *sem)
{
	int sum = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		sum += READ_ONCE(*per_cpu_ptr(sem->read_count, cpu));
	return sum;
}

// A thread that takes the semaphore (as reader or writer), says so, holds it
// until released, and then waits to be stopped.
struct holder {
	percpu_rw_semaphore *sem;
	bool writer;
	unsigned int hold_ms;		// sleep while holding, then release by itself
	completion got;
	completion release;
	bool done;
	task_struct *task;
};

int holder_fn(void *arg)
{
	auto *h = static_cast<holder *>(arg);

	if (h->writer)
		percpu_down_write(h->sem);
	else
		percpu_down_read(h->sem);
	complete(&h->got);
	if (h->hold_ms)
		msleep(h->hold_ms);
	else
		wait_for_completion(&h->release);
	WRITE_ONCE(h->done, true);
	if (h->writer)
		percpu_up_write(h->sem);
	else
		percpu_up_read(h->sem);
	return ktest_sleep_until_stopped();
}

bool start_holder(holder *h, percpu_rw_semaphore *sem, bool writer, unsigned int hold_ms)
{
	h->sem = sem;
	h->writer = writer;
	h->hold_ms = hold_ms;
	h->done = false;
	init_completion(&h->got);
	init_completion(&h->release);
	h->task = kthread_create_on_node(holder_fn, h, -1, "ktest-pcpu-rw");
	if (IS_ERR(h->task))
		return false;
	wake_up_process(h->task);
	return true;
}

unsigned int queued(percpu_rw_semaphore *sem)
{
	unsigned int n = 0;
	list_head *pos;

	spin_lock_irq(&sem->waiters.lock);
	list_for_each(pos, &sem->waiters.entries)
		n++;
	spin_unlock_irq(&sem->waiters.lock);
	return n;
}

void wait_queued(percpu_rw_semaphore *sem, unsigned int n)
{
	for (int i = 0; i < 500 && queued(sem) != n; i++)
		msleep(2);
}

void writer_waits_for_sleeping_reader()
{
	percpu_rw_semaphore sem;
	holder r;

	KTEST_ASSERT(percpu_init_rwsem(&sem) == 0);
	KTEST_ASSERT(start_holder(&r, &sem, false, 200));
	wait_for_completion(&r.got);
	KTEST_EXPECT(percpu_is_read_locked(&sem));
	percpu_down_write(&sem);
	// The reader released before the writer got past the counters.
	KTEST_EXPECT(READ_ONCE(r.done));
	KTEST_EXPECT_EQ(read_sum(&sem), 0);
	KTEST_EXPECT(!percpu_is_read_locked(&sem));
	KTEST_EXPECT(!percpu_down_read_trylock(&sem));
	percpu_up_write(&sem);
	kthread_stop(r.task);
	percpu_free_rwsem(&sem);
	KTEST_EXPECT(sem.read_count == nullptr);
	percpu_free_rwsem(&sem);
	KTEST_EXPECT(rcu_sync_is_idle(&sem.rss));
}

// Queue R1 R2 W R3 behind a held write lock; the release grants R1, R2 and W,
// and R3 stays queued until W is done.
void waiters_granted_in_order_up_to_writer()
{
	percpu_rw_semaphore sem;
	holder h[4];
	const bool writer[4] = {false, false, true, false};

	KTEST_ASSERT(percpu_init_rwsem(&sem) == 0);
	percpu_down_write(&sem);
	for (int i = 0; i < 4; i++) {
		KTEST_ASSERT(start_holder(&h[i], &sem, writer[i], 0));
		wait_queued(&sem, i + 1);
	}
	KTEST_EXPECT_EQ(queued(&sem), 4u);
	percpu_up_write(&sem);

	wait_for_completion(&h[0].got);
	wait_for_completion(&h[1].got);
	// W holds block and waits for the two readers; R3 is still queued.
	KTEST_EXPECT_EQ(queued(&sem), 1u);
	KTEST_EXPECT_EQ(atomic_read(&sem.block), 1);
	KTEST_EXPECT_EQ(read_sum(&sem), 2);
	KTEST_EXPECT(!completion_done(&h[2].got));
	KTEST_EXPECT(!completion_done(&h[3].got));

	complete(&h[0].release);
	complete(&h[1].release);
	wait_for_completion(&h[2].got);
	KTEST_EXPECT(!completion_done(&h[3].got));
	complete(&h[2].release);
	wait_for_completion(&h[3].got);
	KTEST_EXPECT(READ_ONCE(h[2].done));
	complete(&h[3].release);
	for (holder &x : h)
		kthread_stop(x.task);
	KTEST_EXPECT_EQ(read_sum(&sem), 0);
	percpu_free_rwsem(&sem);
}

// Inside a tree-RCU reader no grace period can end, so a writer that needed
// one here would never return: coming back within a grace period of the
// release, it passes the rcu-sync state at once.
void rewrite_within_grace_period()
{
	percpu_rw_semaphore sem;

	KTEST_ASSERT(percpu_init_rwsem(&sem) == 0);
	percpu_down_write(&sem);
	KTEST_EXPECT_EQ(READ_ONCE(sem.rss.gp_state), GP_PASSED);

	rcu_read_lock();
	percpu_up_write(&sem);
	KTEST_EXPECT_EQ(READ_ONCE(sem.rss.gp_state), GP_EXIT);
	percpu_down_write(&sem);
	KTEST_EXPECT_EQ(READ_ONCE(sem.rss.gp_count), 1);
	KTEST_EXPECT_EQ(READ_ONCE(sem.rss.gp_state), GP_EXIT);
	rcu_read_unlock();

	// The pending callback finds a writer inside and keeps readers slow.
	rcu_barrier();
	KTEST_EXPECT_EQ(READ_ONCE(sem.rss.gp_state), GP_PASSED);
	percpu_up_write(&sem);
	rcu_barrier();
	KTEST_EXPECT(rcu_sync_is_idle(&sem.rss));
	percpu_free_rwsem(&sem);
}

}

KTEST_SUITE(percpu_rwsem, "rcu",
	{ "writer_waits_for_sleeping_reader", writer_waits_for_sleeping_reader },
	{ "waiters_granted_in_order_up_to_writer", waiters_granted_in_order_up_to_writer },
	{ "rewrite_within_grace_period", rewrite_within_grace_period });
