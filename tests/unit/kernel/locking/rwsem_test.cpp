// Reader-writer semaphores with real sleeping threads: the count word, the last
// reader waking a writer, readers granted in one batch, downgrade, the writer's
// hand-off demand after a tick, a killable writer leaving the queue.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <vorna/errno.h>
#include <vorna/jiffies.h>
#include <vorna/rwsem.h>

#include "lock_threads.h"

namespace {

int count(rw_semaphore *s) { return atomic_read(&s->count); }
unsigned long owner(rw_semaphore *s) { return static_cast<unsigned long>(atomic_long_read(&s->owner)); }

class RwsemTest : public testing::Test {
protected:
	void SetUp() override
	{
		me.enter();
		jiffies = 1000;
	}
	void TearDown() override { test_set_current(nullptr); }

	size_t waiters()
	{
		size_t k = 0;
		list_head *pos;
		raw_spin_lock_irq(&sem.wait_lock);
		list_for_each(pos, &sem.wait_list)
			k++;
		raw_spin_unlock_irq(&sem.wait_lock);
		return k;
	}
	bool queued(size_t n)
	{
		return eventually([&] { return waiters() == n; });
	}

	test_cpu me{0};
	DECLARE_RWSEM(sem);
};

}

TEST_F(RwsemTest, UncontendedCountAndOwner)
{
	down_read(&sem);
	EXPECT_EQ(count(&sem), RWSEM_READER_BIAS);
	EXPECT_EQ(owner(&sem), reinterpret_cast<unsigned long>(&me.task) | RWSEM_READER_OWNED);
	EXPECT_EQ(down_read_trylock(&sem), 1);
	EXPECT_EQ(down_write_trylock(&sem), 0);
	up_read(&sem);
	up_read(&sem);
	EXPECT_EQ(count(&sem), 0);

	down_write(&sem);
	EXPECT_EQ(count(&sem), RWSEM_WRITER_LOCKED);
	EXPECT_EQ(owner(&sem), reinterpret_cast<unsigned long>(&me.task));
	EXPECT_EQ(down_read_trylock(&sem), 0);
	EXPECT_EQ(count(&sem), RWSEM_WRITER_LOCKED);
	up_write(&sem);
	EXPECT_EQ(count(&sem), 0);
	EXPECT_EQ(owner(&sem), 0ul);
}

TEST_F(RwsemTest, ReadTrylockFailsOnWaitersHandoffAndOverflow)
{
	for (int c : {RWSEM_FLAG_WAITERS, RWSEM_FLAG_HANDOFF, RWSEM_READER_BIAS | RWSEM_FLAG_WAITERS,
		      RWSEM_FLAG_READFAIL}) {
		atomic_set(&sem.count, c);
		EXPECT_EQ(down_read_trylock(&sem), 0) << std::hex << c;
		EXPECT_EQ(count(&sem), c);
	}
	atomic_set(&sem.count, 0);
}

TEST_F(RwsemTest, LastReaderWakesTheWaitingWriter)
{
	test_cpu w{1};
	std::atomic<bool> in{false};

	down_read(&sem);
	down_read(&sem);
	task_thread tw(w, [&] {
		down_write(&sem);
		in = true;
		up_write(&sem);
	});
	ASSERT_TRUE(queued(1));
	EXPECT_EQ(count(&sem), 2 * RWSEM_READER_BIAS | RWSEM_FLAG_WAITERS);
	up_read(&sem);	// another reader is still inside: nobody woken
	settle();
	EXPECT_FALSE(in);
	EXPECT_EQ(count(&sem), RWSEM_READER_BIAS | RWSEM_FLAG_WAITERS);
	up_read(&sem);
	tw.join();
	EXPECT_TRUE(in);
	EXPECT_EQ(count(&sem), 0);
}

TEST_F(RwsemTest, QueuedReadersAreGrantedTogetherAndWritersStayQueued)
{
	constexpr int readers = 4;
	std::deque<test_cpu> cpus;
	std::atomic<int> inside{0};
	std::atomic<bool> release{false}, writer_in{false};
	test_cpu w{9};

	for (int i = 0; i < readers; i++)
		cpus.emplace_back(i + 1);
	down_write(&sem);
	std::vector<std::unique_ptr<task_thread>> ts;
	auto reader = [&] {
		down_read(&sem);
		inside++;
		while (!release)
			sched_yield();
		up_read(&sem);
	};
	ts.push_back(std::make_unique<task_thread>(cpus[0], reader));
	ts.push_back(std::make_unique<task_thread>(cpus[1], reader));
	ASSERT_TRUE(queued(2));
	task_thread tw(w, [&] {
		down_write(&sem);
		writer_in = true;
		up_write(&sem);
	});
	ASSERT_TRUE(queued(3));
	ts.push_back(std::make_unique<task_thread>(cpus[2], reader));
	ts.push_back(std::make_unique<task_thread>(cpus[3], reader));
	ASSERT_TRUE(queued(5));

	up_write(&sem);
	// Every queued reader, also those behind the writer, holds the lock at once.
	ASSERT_TRUE(eventually([&] { return inside == readers; }));
	EXPECT_EQ(count(&sem) & ~7, readers * RWSEM_READER_BIAS);
	EXPECT_EQ(waiters(), 1u);
	EXPECT_FALSE(writer_in);

	release = true;
	ts.clear();
	tw.join();
	EXPECT_TRUE(writer_in);
	EXPECT_EQ(count(&sem), 0);
}

TEST_F(RwsemTest, DowngradeGrantsTheQueuedReaders)
{
	test_cpu r1{1}, r2{2};
	std::atomic<int> inside{0};

	down_write(&sem);
	task_thread t1(r1, [&] { down_read(&sem); inside++; });
	task_thread t2(r2, [&] { down_read(&sem); inside++; });
	ASSERT_TRUE(queued(2));
	downgrade_write(&sem);
	ASSERT_TRUE(eventually([&] { return inside == 2; }));
	EXPECT_EQ(count(&sem), 3 * RWSEM_READER_BIAS);
	t1.join();
	t2.join();
	for (int i = 0; i < 3; i++)
		up_read(&sem);
	EXPECT_EQ(count(&sem), 0);
}

TEST_F(RwsemTest, WriterWaitingATickDemandsTheLock)
{
	test_cpu w{1}, r{2};
	std::atomic<bool> writer_in{false}, reader_in{false};
	std::vector<char> order;

	down_read(&sem);
	task_thread tw(w, [&] {
		down_write(&sem);
		writer_in = true;
		order.push_back('w');
		up_write(&sem);
	});
	ASSERT_TRUE(queued(1));
	EXPECT_EQ(count(&sem) & RWSEM_FLAG_HANDOFF, 0);

	// Two ticks later a wake-up finds the lock still read-held: hand-off.
	jiffies = jiffies + 2;
	wake_up_process(&w.task);
	ASSERT_TRUE(eventually([&] { return (count(&sem) & RWSEM_FLAG_HANDOFF) != 0; }));
	// Nobody may now take the lock ahead of the writer.
	EXPECT_EQ(down_read_trylock(&sem), 0);
	EXPECT_EQ(down_write_trylock(&sem), 0);
	task_thread tr(r, [&] {
		down_read(&sem);
		reader_in = true;
		order.push_back('r');
		up_read(&sem);
	});
	ASSERT_TRUE(queued(2));
	EXPECT_FALSE(reader_in);

	up_read(&sem);
	tw.join();
	tr.join();
	EXPECT_EQ(order, (std::vector<char>{'w', 'r'}));
	EXPECT_EQ(count(&sem), 0);
}

TEST_F(RwsemTest, KillableWriterLeavingTheHeadWakesTheNext)
{
	test_cpu w{1}, r{2};
	std::atomic<int> ret{1};
	std::atomic<bool> reader_in{false};

	down_read(&sem);
	task_thread tw(w, [&] { ret = down_write_killable(&sem); });
	ASSERT_TRUE(queued(1));
	task_thread tr(r, [&] {
		down_read(&sem);	// queues behind the writer
		reader_in = true;
		up_read(&sem);
	});
	ASSERT_TRUE(queued(2));
	settle();
	EXPECT_FALSE(reader_in);

	test_signal(&w.task, true);
	tw.join();
	EXPECT_EQ(ret, -EINTR);
	// The reader now at the head is granted beside the reader inside.
	tr.join();
	EXPECT_TRUE(reader_in);
	EXPECT_EQ(waiters(), 0u);
	EXPECT_EQ(count(&sem), RWSEM_READER_BIAS);
	up_read(&sem);
	EXPECT_EQ(count(&sem), 0);
	test_signal_clear(&w.task);
}
