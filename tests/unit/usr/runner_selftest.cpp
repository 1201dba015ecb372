// Cases for the runner's own check (runtime_check.py), which expects exactly
// this outcome: passing and failing cases, messages, ASSERT_ stopping a case and
// GTEST_SKIP leaving one.
#include <gtest/gtest.h>

TEST(Runner, Passes)
{
	EXPECT_EQ(2 + 2, 4);
	EXPECT_NE(1, 2);
	EXPECT_LT(-1, 0);
	EXPECT_LE(3u, 3u);
	EXPECT_GT(5LL, -5LL);
	EXPECT_GE('b', 'a');
	EXPECT_TRUE(true);
	EXPECT_FALSE(false);
	EXPECT_STREQ("abc", "abc");
	EXPECT_STRNE("abc", "abd");
	ASSERT_EQ(nullptr, static_cast<void *>(nullptr));
}

TEST(Runner, ExpectGoesOn)
{
	EXPECT_EQ(0x123456789ULL, 0x123456788ULL) << "message " << -5 << ' ' << true;
	EXPECT_STREQ("abc", "abd");
	EXPECT_TRUE(1 > 2) << "reached after two failures";
}

TEST(Runner, AssertStops)
{
	ASSERT_LT(7, 3) << "stopping";
	EXPECT_TRUE(false) << "never reached";
}

TEST(Runner, Skips)
{
	EXPECT_EQ(1, 1);
	GTEST_SKIP() << "skipped " << 2;
	EXPECT_TRUE(false) << "never reached";
}

TEST(Runner, AlsoPasses)
{
	long long big = -0x100000000LL;
	EXPECT_EQ(big * 2, -0x200000000LL) << big;
}

TEST(Runner, Values)
{
	int x = 1;
	EXPECT_EQ(static_cast<signed char>(-1), 0) << "negative byte";
	EXPECT_EQ('a', 'b');
	EXPECT_EQ(&x, static_cast<int *>(nullptr));
	EXPECT_STRNE(static_cast<const char *>(nullptr), nullptr);
}
