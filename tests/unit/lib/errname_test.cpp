// Error names: every named number, both signs, against the list generated from the
// error-number data file; every other number up to past the last one has no name.
#include <gtest/gtest.h>
#include <vorna/errname.h>
#include <vorna/errno.h>
#include <vorna/string.h>

namespace {

struct named {
	int number;
	const char *name;
};

#define ERRNO_ENTRY(n, name) {n, #name},
const named all[] = { ERRNO_NAMES(ERRNO_ENTRY) };
#undef ERRNO_ENTRY

const char *listed(int n)
{
	for (const auto &e : all)
		if (e.number == n)
			return e.name;
	return nullptr;
}

}

TEST(Errname, EveryNamedNumber)
{
	EXPECT_EQ(sizeof(all) / sizeof(all[0]), 152u);
	for (const auto &e : all) {
		const char *pos = errname(e.number);
		const char *neg = errname(-e.number);
		ASSERT_TRUE(pos != nullptr) << e.number;
		ASSERT_TRUE(neg != nullptr) << e.number;
		EXPECT_STREQ(pos, e.name) << e.number;
		EXPECT_EQ(neg[0], '-') << e.number;
		EXPECT_STREQ(neg + 1, e.name) << e.number;
		// The positive name is the negative one, one character on.
		EXPECT_EQ(pos, neg + 1) << e.number;
	}
}

TEST(Errname, UnnamedNumbersHaveNoName)
{
	for (int n = 0; n <= 4200; n++) {
		if (listed(n))
			continue;
		EXPECT_TRUE(errname(n) == nullptr) << n;
		EXPECT_TRUE(errname(-n) == nullptr) << n;
	}
	EXPECT_TRUE(errname(-2147483647 - 1) == nullptr);
	EXPECT_TRUE(errname(2147483647) == nullptr);
}

TEST(Errname, KnownNames)
{
	EXPECT_STREQ(errname(-EINVAL), "-EINVAL");
	EXPECT_STREQ(errname(22), "EINVAL");
	EXPECT_STREQ(errname(89), "ENOSYS");
	EXPECT_STREQ(errname(1133), "EDQUOT");
	EXPECT_STREQ(errname(-1133), "-EDQUOT");
	EXPECT_STREQ(errname(-517), "-EPROBE_DEFER");
	EXPECT_TRUE(errname(0) == nullptr);
	EXPECT_TRUE(errname(47) == nullptr);
	EXPECT_TRUE(errname(520) == nullptr);
	EXPECT_TRUE(errname(2000) == nullptr);
	// A second name for a number prints as the first; the two deadlock codes differ here.
	EXPECT_EQ(EWOULDBLOCK, EAGAIN);
	EXPECT_STREQ(errname(-EWOULDBLOCK), "-EAGAIN");
	EXPECT_EQ(EDEADLK, 45);
	EXPECT_EQ(EDEADLOCK, 56);
	EXPECT_STREQ(errname(EDEADLOCK), "EDEADLOCK");
	EXPECT_STREQ(errname(EDEADLK), "EDEADLK");
}
