// Bucket spin-lock arrays sized from the possible CPUs and the caller's bounds.
#include <gtest/gtest.h>
#include <test_support.h>
#include <vorna/bucket_locks.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/slab.h>

cpumask __cpu_possible_mask;

namespace {

struct size_case {
	unsigned long possible;	// mask bits
	size_t max_size;
	unsigned int cpu_mult;
	unsigned int locks;
};

const size_case cases[] = {
	{3, 64, 8, 16},		// two CPUs
	{1, 64, 8, 8},		// one CPU
	{3, 256, 0, 256},	// cpu_mult 0: max_size whatever the CPUs
	{1, 256, 0, 256},
	{3, 8, 16, 8},		// max_size is the cap
	{3, 1, 4, 1},
};

}

TEST(BucketLocks, Sizes)
{
	long live = test_alloc_live();

	for (const auto &c : cases) {
		__cpu_possible_mask.bits[0] = c.possible;
		spinlock_t *locks = nullptr;
		unsigned int mask = 12345;
		ASSERT_EQ(alloc_bucket_spinlocks(&locks, &mask, c.max_size, c.cpu_mult, GFP_KERNEL), 0);
		EXPECT_EQ(mask, c.locks - 1) << c.possible << " " << c.max_size << " " << c.cpu_mult;
		EXPECT_EQ(ksize(locks), c.locks * sizeof(spinlock_t));
		// Every lock starts out free and works.
		for (unsigned int i = 0; i < c.locks; i++) {
			EXPECT_EQ(spin_trylock(&locks[i]), 1) << i;
			spin_unlock(&locks[i]);
		}
		free_bucket_spinlocks(locks);
	}
	free_bucket_spinlocks(nullptr);
	EXPECT_EQ(test_alloc_live(), live);
}

TEST(BucketLocks, Failures)
{
	spinlock_t *locks = nullptr;
	unsigned int mask = 7;

	__cpu_possible_mask.bits[0] = 3;
	test_alloc_fail_nth(1);
	EXPECT_EQ(alloc_bucket_spinlocks(&locks, &mask, 64, 8, GFP_KERNEL), -ENOMEM);
	test_alloc_reset();
	EXPECT_TRUE(locks == nullptr);
	EXPECT_EQ(mask, 7u);

	// A byte count beyond 32 bits is refused without trying.
	long failures = test_alloc_failures();
	EXPECT_EQ(alloc_bucket_spinlocks(&locks, &mask, size_t(1) << 30, 0, GFP_KERNEL), -ENOMEM);
	EXPECT_EQ(test_alloc_failures(), failures);
}
