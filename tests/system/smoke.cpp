// The first road into user mode: a program started as init writes to the
// console through descriptors 1 and 2, and bad descriptors and buffers fail
// without harm.
#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

TEST(Write, WholeBufferToStdoutAndStderr)
{
	EXPECT_EQ(write(1, "smoke: stdout\n", 14), 14);
	EXPECT_EQ(write(2, "smoke: stderr\n", 14), 14);
	EXPECT_EQ(write(1, "", 0), 0);
}

TEST(Write, BadDescriptor)
{
	EXPECT_EQ(write(-1, "x", 1), -EBADF);
	EXPECT_EQ(write(1000, "x", 1), -EBADF);
}

TEST(Write, UnmappedBuffer)
{
	EXPECT_EQ(write(1, reinterpret_cast<const void *>(16), 4), -EFAULT);
	// The top of the user range is never mapped.
	EXPECT_EQ(write(1, reinterpret_cast<const void *>(0x7ffffff0), 32), -EFAULT);
}
