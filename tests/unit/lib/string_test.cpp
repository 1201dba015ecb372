// Memory and string primitives: every alignment of both ends and lengths across
// the word-copy thresholds, checked byte for byte against plain loops, with the
// bytes around the target checked for stray writes.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <vorna/string.h>

namespace {

constexpr size_t BUF = 96;

void fill(unsigned char *p, size_t n, unsigned char seed)
{
	for (size_t i = 0; i < n; i++)
		p[i] = static_cast<unsigned char>(seed + i * 7);
}

// Index of the first differing byte, or -1.
int first_difference(const unsigned char *a, const unsigned char *b, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (a[i] != b[i])
			return static_cast<int>(i);
	return -1;
}

// n bytes that end right before an unmapped page, so that reading past them faults.
char *before_hole(size_t n)
{
	constexpr long PROT_RW = 3, MAP_PRIVATE_ANON = 0x802;
	long map = sc_mips_mmap2(0, 8192, PROT_RW, MAP_PRIVATE_ANON, -1, 0);
	if (map < 0 || sc_munmap(map + 4096, 4096))
		return nullptr;
	return reinterpret_cast<char *>(map + 4096 - n);
}

}

TEST(String, MemcpyEveryAlignment)
{
	alignas(8) unsigned char src[BUF], dst[BUF], want[BUF];

	fill(src, BUF, 1);
	for (size_t so = 0; so < 8; so++)
		for (size_t d = 0; d < 8; d++)
			for (size_t n = 0; n <= 40; n++) {
				fill(dst, BUF, 0x80);
				fill(want, BUF, 0x80);
				for (size_t i = 0; i < n; i++)
					want[d + i] = src[so + i];
				EXPECT_EQ(memcpy(dst + d, src + so, n), dst + d);
				ASSERT_EQ(first_difference(dst, want, BUF), -1)
					<< "src+" << so << " dst+" << d << " n=" << n;
			}
}

TEST(String, MemmoveOverlapBothWays)
{
	alignas(8) unsigned char buf[BUF], want[BUF], tmp[BUF];

	for (size_t so = 0; so < 16; so++)
		for (size_t d = 0; d < 16; d++)
			for (size_t n = 0; n <= 40; n++) {
				fill(buf, BUF, 3);
				fill(want, BUF, 3);
				for (size_t i = 0; i < n; i++)
					tmp[i] = want[so + i];
				for (size_t i = 0; i < n; i++)
					want[d + i] = tmp[i];
				EXPECT_EQ(memmove(buf + d, buf + so, n), buf + d);
				ASSERT_EQ(first_difference(buf, want, BUF), -1)
					<< "src+" << so << " dst+" << d << " n=" << n;
			}
}

TEST(String, MemsetEveryAlignment)
{
	alignas(8) unsigned char buf[BUF], want[BUF];

	for (size_t d = 0; d < 8; d++)
		for (size_t n = 0; n <= 40; n++) {
			fill(buf, BUF, 5);
			fill(want, BUF, 5);
			for (size_t i = 0; i < n; i++)
				want[d + i] = 0xa5;
			// Only the low byte of the value counts.
			EXPECT_EQ(memset(buf + d, 0x7a5, n), buf + d);
			ASSERT_EQ(first_difference(buf, want, BUF), -1) << "dst+" << d << " n=" << n;
		}
}

TEST(String, CompareSigns)
{
	// Bytes compare as unsigned characters.
	EXPECT_GT(strcmp("\x80", "a"), 0);
	EXPECT_LT(strcmp("a", "\xff"), 0);
	EXPECT_LT(strcmp("abc", "abd"), 0);
	EXPECT_GT(strcmp("abd", "abc"), 0);
	EXPECT_LT(strcmp("ab", "abc"), 0);
	EXPECT_GT(strcmp("abc", "ab"), 0);
	EXPECT_EQ(strcmp("abc", "abc"), 0);
	EXPECT_EQ(strcmp("", ""), 0);
	EXPECT_GT(memcmp("\x90", "\x10", 1), 0);

	EXPECT_EQ(strncmp("abcx", "abcy", 3), 0);
	EXPECT_LT(strncmp("abcx", "abcy", 4), 0);
	EXPECT_GT(strncmp("b", "a", 0x7fffffff), 0);
	EXPECT_GT(strncmp("\xfe", "\x01", 1), 0);
	EXPECT_EQ(strncmp("x", "y", 0), 0);
	// Nothing past a shared terminator counts.
	EXPECT_EQ(strncmp("ab\0x", "ab\0y", 4), 0);
	EXPECT_LT(strncmp("ab", "ab\x80", 5), 0);
}

TEST(String, Strnlen)
{
	const char s[] = "hello";

	EXPECT_EQ(strnlen(s, 0), 0u);
	EXPECT_EQ(strnlen(s, 3), 3u);
	EXPECT_EQ(strnlen(s, 5), 5u);
	EXPECT_EQ(strnlen(s, 6), 5u);
	EXPECT_EQ(strnlen(s, static_cast<size_t>(-1)), 5u);
	// Stops at max without reading the byte there.
	char *unterminated = before_hole(4);
	ASSERT_TRUE(unterminated != nullptr);
	memset(unterminated, 'a', 4);
	EXPECT_EQ(strnlen(unterminated, 4), 4u);
	EXPECT_EQ(strnlen(unterminated + 1, 3), 3u);
}
