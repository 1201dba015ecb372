// Per-CPU counters on two simulated CPUs: deltas fold into the shared count at
// the batch, compare and limited add decide from the shared count while it is
// far enough away and sum the deltas only when it is not, and counters set up
// together share one per-CPU block that is freed once.
#include <gtest/gtest.h>

#include <vorna/atomic.h>
#include <vorna/cpuhotplug.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/percpu.h>
#include <vorna/percpu_counter.h>
#include <vorna/smp.h>
#include <warn_record.h>

// Two CPUs, both online.
cpumask __cpu_possible_mask = { { 3 } };
cpumask __cpu_online_mask = { { 3 } };
cpumask __cpu_dying_mask;
atomic_t __num_online_cpus = ATOMIC_INIT(2);

int __cpuhp_setup_state(int, const char *, bool, int (*)(unsigned int), int (*)(unsigned int), bool)
{
	return 0;
}

namespace {

constexpr s32 BATCH = 32;

void on_cpu(unsigned int cpu) { current_thread_info()->cpu = cpu; }
s32 &delta(percpu_counter *fbc, unsigned int cpu) { return *per_cpu_ptr(fbc->counters, cpu); }

// A counter set up on CPU 0, destroyed at the end of the test.
struct fixture {
	percpu_counter fbc;
	int init_rc;

	fixture()
	{
		on_cpu(0);
		init_rc = percpu_counter_init(&fbc, 0, GFP_KERNEL);
	}
	~fixture()
	{
		percpu_counter_destroy(&fbc);
		on_cpu(0);
	}
	// The shared count and the two deltas, as a test sets them up.
	void state(s64 count, s32 d0, s32 d1)
	{
		percpu_counter_set(&fbc, count);
		delta(&fbc, 0) = d0;
		delta(&fbc, 1) = d1;
	}
};

TEST(PercpuCounter, DeltasFoldAtTheBatch)
{
	fixture f;
	ASSERT_EQ(f.init_rc, 0);
	struct {
		unsigned int cpu;
		s64 amount;
		int times;
		s64 count;
		s32 d0, d1;
	} steps[] = {
		{ 0, 1, 31, 0, 31, 0 },		// below the batch: only the delta moves
		{ 0, 1, 1, 32, 0, 0 },		// the 32nd folds all of it
		{ 1, -40, 1, -8, 0, 0 },	// a large amount folds at once
		{ 1, 5, 1, -8, 0, 5 },
		{ 0, -31, 1, -8, -31, 5 },
		{ 0, -1, 1, -40, 0, 5 },	// the other CPU's delta stays
	};
	for (auto &s : steps) {
		on_cpu(s.cpu);
		for (int i = 0; i < s.times; i++)
			percpu_counter_add_batch(&f.fbc, s.amount, BATCH);
		EXPECT_EQ(percpu_counter_read(&f.fbc), s.count) << s.cpu << " " << s.amount;
		EXPECT_EQ(delta(&f.fbc, 0), s.d0) << s.cpu << " " << s.amount;
		EXPECT_EQ(delta(&f.fbc, 1), s.d1) << s.cpu << " " << s.amount;
		EXPECT_EQ(percpu_counter_sum(&f.fbc), s.count + s.d0 + s.d1) << s.cpu << " " << s.amount;
	}
}

TEST(PercpuCounter, SetClearsEveryDeltaAndSyncFoldsOne)
{
	fixture f;
	ASSERT_EQ(f.init_rc, 0);
	f.state(100, 7, -3);
	on_cpu(1);
	percpu_counter_sync(&f.fbc);
	EXPECT_EQ(percpu_counter_read(&f.fbc), 97);
	EXPECT_EQ(delta(&f.fbc, 0), 7);
	EXPECT_EQ(delta(&f.fbc, 1), 0);

	percpu_counter_set(&f.fbc, -5);
	EXPECT_EQ(percpu_counter_read(&f.fbc), -5);
	EXPECT_EQ(delta(&f.fbc, 0), 0);
	EXPECT_EQ(percpu_counter_read_positive(&f.fbc), 0);
	EXPECT_EQ(percpu_counter_sum_positive(&f.fbc), 0);
}

// The deltas planted here are larger than real ones can be, so that the answer
// shows whether they were summed.
TEST(PercpuCounter, CompareSumsOnlyWhenTooClose)
{
	fixture f;
	ASSERT_EQ(f.init_rc, 0);
	struct {
		s64 count;
		s32 d1;
		s64 rhs;
		int result;
	} rows[] = {
		{ 1000, -2000, 0, 1 },		// 1000 > 2 x 32 away: the shared count decides
		{ -1000, 2000, 0, -1 },
		{ 50, -100, 0, -1 },		// within 64: summed to -50
		{ 64, -100, 0, -1 },		// exactly 64 away still sums
		{ 65, -100, 0, 1 },
		{ 64, -64, 0, 0 },
		{ 10, 5, 15, 0 },
	};
	for (auto &r : rows) {
		f.state(r.count, 0, r.d1);
		EXPECT_EQ(__percpu_counter_compare(&f.fbc, r.rhs, BATCH), r.result) << r.count << " " << r.d1;
	}
}

TEST(PercpuCounter, LimitedAdd)
{
	fixture f;
	ASSERT_EQ(f.init_rc, 0);
	struct {
		s64 count;
		s32 d0, d1;
		s64 limit, amount;
		bool added;
		s64 count_after;
		s32 d0_after;
	} rows[] = {
		{ 5, 3, 4, 0, 0, true, 5, 3 },		// nothing to add
		{ 0, 0, 0, 1000, 10, true, 0, 10 },	// room even at the worst error: delta only
		{ 100, 0, 0, 0, -5, true, 100, -5 },
		{ 0, 30, 0, 1000, 10, true, 40, 0 },	// the delta would pass the batch: folded
		{ 90, 3, 2, 100, 5, true, 98, 0 },	// close: exact total 100 is allowed
		{ 90, 3, 20, 100, 5, false, 90, 3 },	// exact total 118: refused
		{ 100, 0, -20, 90, -5, false, 100, 0 },	// exact total 75 below 90: refused
		{ 2000, 0, -1990, 1000, 10, false, 2000, 0 },	// far above: refused without summing
		{ -2000, 0, 1990, -1000, -10, false, -2000, 0 },
	};
	for (auto &r : rows) {
		f.state(r.count, r.d0, r.d1);
		EXPECT_EQ(__percpu_counter_limited_add(&f.fbc, r.limit, r.amount, BATCH), r.added)
			<< r.count << " " << r.amount;
		EXPECT_EQ(percpu_counter_read(&f.fbc), r.count_after) << r.count << " " << r.amount;
		EXPECT_EQ(delta(&f.fbc, 0), r.d0_after) << r.count << " " << r.amount;
		EXPECT_EQ(delta(&f.fbc, 1), r.d1) << r.count << " " << r.amount;
	}
}

TEST(PercpuCounterLife, ManyShareOneBlockFreedOnce)
{
	percpu_counter c[3];

	ASSERT_EQ(__percpu_counter_init_many(c, 7, GFP_KERNEL, 3, nullptr), 0);
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(c[i].counters, c[0].counters + i);
		EXPECT_EQ(percpu_counter_read(&c[i]), 7);
	}
	s32 __percpu *block = c[0].counters;
	percpu_counter_destroy_many(c, 3);
	for (int i = 0; i < 3; i++)
		EXPECT_TRUE(c[i].counters == nullptr);
	// A second destroy frees nothing: freeing the block again would panic.
	percpu_counter_destroy_many(c, 3);
	// The block was given back: the next allocation of its size takes it.
	void __percpu *again = __alloc_percpu(3 * sizeof(s32), sizeof(s32));
	EXPECT_EQ(again, static_cast<void *>(block));
	free_percpu(again);

	unsigned int warned = warn_count;
	percpu_counter_destroy_many(nullptr, 1);
	percpu_counter_destroy_many(nullptr, 1);
	EXPECT_EQ(warn_count, warned + 1);

	// No per-CPU memory for so many: nothing is set up.
	static percpu_counter many[10000];
	many[0].counters = block;
	EXPECT_EQ(__percpu_counter_init_many(many, 0, GFP_KERNEL, 10000, nullptr), -ENOMEM);
	EXPECT_TRUE(many[0].counters == nullptr);
}

} // namespace
