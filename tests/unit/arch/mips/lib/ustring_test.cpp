// strnlen_user: the length with its NUL, a value above the limit for a longer
// string, and 0 for what is not user memory.
#include <gtest/gtest.h>
#include <vorna/uaccess.h>

namespace {

const char __user *user(const char *s) { return reinterpret_cast<const char __user *>(s); }

TEST(StrnlenUser, LimitsAndKernelAddresses)
{
	static const struct {
		long n;
		long result;
	} cases[] = { { 10, 4 }, { 4, 4 }, { 3, 4 }, { 1, 2 }, { 0, 0 }, { -1, 0 } };
	for (auto &c : cases)
		EXPECT_EQ(strnlen_user(user("abc"), c.n), c.result) << c.n;
	// The kernel segments are never user memory, whatever lies there.
	EXPECT_EQ(strnlen_user(reinterpret_cast<const char __user *>(0x80001000ul), 16), 0);
	EXPECT_EQ(strnlen_user(reinterpret_cast<const char __user *>(0xc0000000ul), 16), 0);
}

}  // namespace
