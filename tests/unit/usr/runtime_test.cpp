// The user-space runtime: system-call stubs (results, errors, stack arguments,
// the two-result pipe call), the generic syscall(), the heap and printf.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr long EBADF = 9, ENOSYS = 89;

// Runs fn with descriptor 1 sent into a pipe; returns what it wrote.
template <typename F>
long capture_stdout(char *out, size_t size, F fn)
{
	int fds[2];
	if (sc_pipe(fds))
		return -1;
	long saved = sc_dup(1);
	sc_dup2(fds[1], 1);
	fn();
	sc_dup2(saved, 1);
	sc_close(saved);
	sc_close(fds[1]);
	long n = 0, r;
	while (n < static_cast<long>(size) - 1 && (r = sc_read(fds[0], out + n, size - 1 - n)) > 0)
		n += r;
	out[n] = '\0';
	sc_close(fds[0]);
	return n;
}

}

TEST(Syscall, ErrorsComeBackNegated)
{
	EXPECT_EQ(sc_write(-1, "x", 1), -EBADF);
	EXPECT_EQ(write(-1, "x", 1), -EBADF);
	EXPECT_EQ(sc_close(4095), -EBADF);
	// Numbers below and above the table.
	EXPECT_EQ(syscall(3999), -ENOSYS);
	EXPECT_EQ(syscall(4470), -ENOSYS);
}

TEST(Syscall, GenericCallMatchesStub)
{
	long pid = sc_getpid();
	EXPECT_GT(pid, 0);
	EXPECT_EQ(syscall(__NR_getpid), pid);
	EXPECT_EQ(syscall(__NR_write, -1, "x", 1), -EBADF);
}

TEST(Syscall, StackArguments)
{
	// pwrite64/pread64 take the 64-bit offset as arguments 5 and 6 (high word
	// first, after a pad word in a3), so they come from the stack.
	long fd = sc_memfd_create("runtime", 0);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(sc_pwrite64(fd, "abcdefgh", 8, 0, 0, 3), 8);
	char buf[8] = {};
	EXPECT_EQ(sc_pread64(fd, buf, 4, 0, 0, 5), 4);
	EXPECT_STREQ(buf, "cdef");
	memset(buf, 0, sizeof(buf));
	EXPECT_EQ(syscall(__NR_pread64, fd, buf, 3, 0, 0, 8), 3);
	EXPECT_STREQ(buf, "fgh");
	// A 64-bit argument lands in the same words.
	EXPECT_EQ(sc_pread64(fd, buf, 2, 4LL), 2);
	EXPECT_EQ(buf[0], 'b');
	EXPECT_EQ(sc_close(fd), 0);
}

TEST(Syscall, PipeReturnsBothDescriptors)
{
	int fds[2] = {-1, -1};
	ASSERT_EQ(sc_pipe(fds), 0);
	EXPECT_GE(fds[0], 0);
	EXPECT_GE(fds[1], 0);
	EXPECT_NE(fds[0], fds[1]);
	EXPECT_EQ(sc_write(fds[1], "ping", 4), 4);
	char buf[5] = {};
	EXPECT_EQ(sc_read(fds[0], buf, 4), 4);
	EXPECT_STREQ(buf, "ping");
	sc_close(fds[0]);
	sc_close(fds[1]);
}

TEST(Malloc, BlocksAreAlignedAndSeparate)
{
	const size_t sizes[] = {0, 1, 7, 8, 9, 100, 4096};
	unsigned char *p[7];

	for (size_t i = 0; i < 7; i++) {
		p[i] = static_cast<unsigned char *>(malloc(sizes[i]));
		ASSERT_TRUE(p[i] != nullptr) << "size " << sizes[i];
		EXPECT_EQ(reinterpret_cast<uintptr_t>(p[i]) % 8, 0u);
		memset(p[i], static_cast<int>(i + 1), sizes[i]);
	}
	for (size_t i = 0; i < 7; i++) {
		for (size_t j = 0; j < sizes[i]; j++)
			ASSERT_EQ(p[i][j], i + 1) << "block " << i << " byte " << j;
		for (size_t j = 0; j < 7; j++)
			if (j != i)
				EXPECT_NE(p[i], p[j]);
		free(p[i]);
	}
}

TEST(Malloc, FreedSpaceIsReusedAndMerged)
{
	void *a = malloc(64), *b = malloc(64), *c = malloc(64);
	ASSERT_TRUE(a && b && c);
	free(b);
	EXPECT_EQ(malloc(64), b);
	free(a);
	free(b);
	// Two freed neighbours make room for one larger block.
	EXPECT_EQ(malloc(128), a);
	free(a);
	free(c);
	free(nullptr);
}

TEST(Malloc, ExhaustionAndRecovery)
{
	EXPECT_TRUE(malloc((1 << 20) + 1) == nullptr);
	EXPECT_TRUE(malloc(static_cast<size_t>(-1)) == nullptr);

	void *blocks[64];
	size_t n = 0;
	while (n < 64 && (blocks[n] = malloc(64 * 1024)))
		n++;
	EXPECT_GT(n, 8u);
	EXPECT_LT(n, 64u) << "the arena never ran out";
	while (n)
		free(blocks[--n]);
	// Everything merges back: nearly the whole arena fits in one block.
	void *big = malloc((1 << 20) - 64);
	EXPECT_TRUE(big != nullptr);
	free(big);
}

TEST(Printf, WritesFormattedTextToStdout)
{
	char out[600];
	int ret = 0;

	EXPECT_EQ(capture_stdout(out, sizeof(out), [&] { ret = printf("n=%d s=%s|", -42, "abc"); }), 12);
	EXPECT_EQ(ret, 12);
	EXPECT_STREQ(out, "n=-42 s=abc|");
}

TEST(Printf, LongerThanItsStackBuffer)
{
	char line[401], out[600];
	int ret = 0;

	memset(line, 'x', 400);
	line[400] = '\0';
	EXPECT_EQ(capture_stdout(out, sizeof(out), [&] { ret = printf("%s%u", line, 7u); }), 401);
	EXPECT_EQ(ret, 401);
	EXPECT_EQ(strlen(out), 401u);
	EXPECT_EQ(out[399], 'x');
	EXPECT_EQ(out[400], '7');
}

TEST(Getenv, MatchesWholeNames)
{
	char a[] = "PATHX=1", b[] = "PATH=/bin", c[] = "EMPTY=", d[] = "X=a=b";
	char *env[] = {a, b, c, d, nullptr};
	char **saved = environ;

	environ = env;
	EXPECT_STREQ(getenv("PATH"), "/bin");
	EXPECT_STREQ(getenv("PATHX"), "1");
	EXPECT_STREQ(getenv("EMPTY"), "");
	EXPECT_STREQ(getenv("X"), "a=b");
	EXPECT_STREQ(getenv("PAT"), nullptr);
	EXPECT_STREQ(getenv(""), nullptr);
	EXPECT_STREQ(getenv("X=a"), nullptr);
	environ = saved;
}
