// The queued reader-writer lock with real threads: the count word's states, a
// writer waiting for readers, readers queuing behind a waiting writer, and
// interrupt-context readers that do not.
#include <gtest/gtest.h>

#include <vector>

#include <vorna/qrwlock.h>

#include "lock_threads.h"

namespace {

u32 cnts(qrwlock *l) { return __atomic_load_n(&l->cnts, __ATOMIC_ACQUIRE); }

class QrwlockTest : public testing::Test {
protected:
	void SetUp() override { me.enter(); }
	void TearDown() override { test_set_current(nullptr); }

	test_cpu me{0};
	qrwlock lock{};
};

}

TEST_F(QrwlockTest, WriterByteIsTheWordsLowByte)
{
	lock.cnts = 0x4ff;
	EXPECT_EQ(lock.wlocked, 0xff);
	queued_write_unlock(&lock);
	EXPECT_EQ(cnts(&lock), 0x400u);
}

TEST_F(QrwlockTest, UncontendedCounts)
{
	queued_read_lock(&lock);
	queued_read_lock(&lock);
	EXPECT_EQ(cnts(&lock), 2 * QR_BIAS);
	queued_read_unlock(&lock);
	queued_read_unlock(&lock);
	EXPECT_EQ(cnts(&lock), 0u);
	queued_write_lock(&lock);
	EXPECT_EQ(cnts(&lock), QW_LOCKED);
	queued_write_unlock(&lock);
	EXPECT_EQ(cnts(&lock), 0u);
}

TEST_F(QrwlockTest, TrylocksFailWithoutChangingTheCounts)
{
	struct { u32 counts; bool read_ok, write_ok; } cases[] = {
		{0, true, true},
		{QW_WAITING, false, false},		// only a writer waiting
		{QW_LOCKED, false, false},
		{QR_BIAS, true, false},			// readers only
		{3 * QR_BIAS | QW_WAITING, false, false},
	};
	for (auto &c : cases) {
		lock.cnts = c.counts;
		EXPECT_EQ(queued_read_trylock(&lock), c.read_ok) << std::hex << c.counts;
		EXPECT_EQ(cnts(&lock), c.counts + (c.read_ok ? QR_BIAS : 0)) << std::hex << c.counts;
		lock.cnts = c.counts;
		EXPECT_EQ(queued_write_trylock(&lock), c.write_ok) << std::hex << c.counts;
		EXPECT_EQ(cnts(&lock), c.write_ok ? QW_LOCKED : c.counts) << std::hex << c.counts;
	}
}

TEST_F(QrwlockTest, WriterWaitsForReadersAndReadersQueueBehindIt)
{
	test_cpu w{1}, r{2};
	std::vector<char> order;
	std::atomic<bool> writer_in{false}, reader_in{false};

	queued_read_lock(&lock);
	task_thread tw(w, [&] {
		queued_write_lock(&lock);
		writer_in = true;
		order.push_back('w');
		settle();
		queued_write_unlock(&lock);
	});
	// The writer announces itself and waits for the reader to leave.
	ASSERT_TRUE(eventually([&] { return cnts(&lock) == (QR_BIAS | QW_WAITING); }));

	task_thread tr(r, [&] {
		queued_read_lock(&lock);
		reader_in = true;
		order.push_back('r');
		queued_read_unlock(&lock);
	});
	// The new reader's fast path fails: it takes its bias back and queues.
	settle();
	EXPECT_FALSE(reader_in);
	EXPECT_FALSE(writer_in);
	EXPECT_EQ(cnts(&lock), QR_BIAS | QW_WAITING);
	EXPECT_TRUE(queued_spin_is_locked(&lock.wait_lock));

	queued_read_unlock(&lock);
	ASSERT_TRUE(eventually([&] { return writer_in.load(); }));
	tw.join();
	tr.join();
	EXPECT_EQ(order, (std::vector<char>{'w', 'r'}));
	EXPECT_EQ(cnts(&lock), 0u);
}

TEST_F(QrwlockTest, WriterHoldsWithExactlyTheWriterByte)
{
	test_cpu w{1};
	std::atomic<u32> seen{0};

	queued_read_lock(&lock);
	task_thread tw(w, [&] {
		queued_write_lock(&lock);
		seen = cnts(&lock);
		queued_write_unlock(&lock);
	});
	ASSERT_TRUE(eventually([&] { return cnts(&lock) == (QR_BIAS | QW_WAITING); }));
	queued_read_unlock(&lock);
	tw.join();
	EXPECT_EQ(seen, QW_LOCKED);	// the waiting bit went with the same exchange
}

TEST_F(QrwlockTest, InterruptContextReaderPassesAWaitingWriter)
{
	test_cpu w{1}, irq{2};
	std::atomic<bool> irq_in{false};

	queued_read_lock(&lock);
	task_thread tw(w, [&] {
		queued_write_lock(&lock);
		queued_write_unlock(&lock);
	});
	ASSERT_TRUE(eventually([&] { return cnts(&lock) == (QR_BIAS | QW_WAITING); }));

	irq.ti.preempt_count = 0x200;	// bottom halves disabled
	task_thread ti(irq, [&] {
		queued_read_lock(&lock);
		irq_in = true;
		queued_read_unlock(&lock);
	});
	ASSERT_TRUE(eventually([&] { return irq_in.load(); }));
	ti.join();
	EXPECT_EQ(cnts(&lock), QR_BIAS | QW_WAITING);	// the writer still waits for us
	queued_read_unlock(&lock);
	tw.join();
	EXPECT_EQ(cnts(&lock), 0u);
}

TEST_F(QrwlockTest, ReadersAndWritersKeepTheirExclusion)
{
	constexpr int rounds = 1500;
	std::deque<test_cpu> cpus;
	std::atomic<int> readers{0}, writers{0};
	std::atomic<bool> bad{false};
	long writes = 0;

	for (int i = 0; i < 4; i++)
		cpus.emplace_back(i + 1);
	{
		std::vector<std::unique_ptr<task_thread>> ts;
		for (int i = 0; i < 4; i++)
			ts.push_back(std::make_unique<task_thread>(cpus[i], [&, i] {
				for (int n = 0; n < rounds; n++) {
					if (i % 2) {
						queued_write_lock(&lock);
						if (writers.fetch_add(1) || readers.load())
							bad = true;
						writes++;
						writers.fetch_sub(1);
						queued_write_unlock(&lock);
					} else {
						queued_read_lock(&lock);
						readers.fetch_add(1);
						if (writers.load())
							bad = true;
						readers.fetch_sub(1);
						queued_read_unlock(&lock);
					}
				}
			}));
	}
	EXPECT_FALSE(bad);
	EXPECT_EQ(writes, 2L * rounds);
	EXPECT_EQ(cnts(&lock), 0u);
}
