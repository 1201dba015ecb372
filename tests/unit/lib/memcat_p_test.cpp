// Pointer-array concatenation: contents, a fresh array every time, and
// allocation failure. Runs natively and under qemu-mips.
#include <gtest/gtest.h>

#include <test_support.h>
#include <vorna/memcat_p.h>
#include <vorna/slab.h>

TEST(MemcatP, JoinsInOrderAndLeavesInputs)
{
	int x, y, z;
	void *a[] = { &x, &y, nullptr };
	void *b[] = { &z, nullptr };
	long live = test_alloc_live();

	void **p = __memcat_p(a, b);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p[0], &x);
	EXPECT_EQ(p[1], &y);
	EXPECT_EQ(p[2], &z);
	EXPECT_EQ(p[3], nullptr);
	EXPECT_EQ(a[0], &x);
	EXPECT_EQ(a[2], nullptr);
	EXPECT_EQ(b[0], &z);
	EXPECT_EQ(test_alloc_live(), live + 1);
	kfree(p);

	// One side empty.
	void *none[] = { nullptr };
	p = __memcat_p(none, a);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p[0], &x);
	EXPECT_EQ(p[1], &y);
	EXPECT_EQ(p[2], nullptr);
	kfree(p);
	EXPECT_EQ(test_alloc_live(), live);
}

TEST(MemcatP, TwoEmptyArraysGiveANewTerminator)
{
	void *a[] = { nullptr }, *b[] = { nullptr };

	void **p = __memcat_p(a, b);
	ASSERT_NE(p, nullptr);
	EXPECT_NE(p, a);
	EXPECT_NE(p, b);
	EXPECT_EQ(p[0], nullptr);
	kfree(p);
}

TEST(MemcatP, AllocationFailureGivesNull)
{
	int x;
	void *a[] = { &x, nullptr }, *b[] = { nullptr };
	long live = test_alloc_live();

	test_alloc_fail_nth(1);
	EXPECT_EQ(__memcat_p(a, b), nullptr);
	test_alloc_reset();
	EXPECT_EQ(test_alloc_live(), live);
}
