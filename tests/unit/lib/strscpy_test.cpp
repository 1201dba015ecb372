// Bounded string copy and append, wide fills, the search for a differing byte and the bounded
// character search: every alignment of both ends, sizes across the word steps,
// and guard bytes around the destination that must stay untouched.
#include <gtest/gtest.h>
#include <vorna/errno.h>
#include <vorna/string.h>
#include <warn_record.h>

#ifndef VORNA_HOSTED
#include <sys/syscall.h>
#endif

namespace {

constexpr char GUARD = '#';

struct copy_case {
	const char *src;
	size_t size;
	ssize_t ret;
	const char *dest;	// the text stored (its NUL included)
};

const copy_case copies[] = {
	{"abc", 4, 3, "abc"},
	{"abcd", 4, -E2BIG, "abc"},
	{"", 4, 0, ""},
	{"", 1, 0, ""},
	{"a", 1, -E2BIG, ""},
	{"abcdefgh", 8, -E2BIG, "abcdefg"},
	{"abcdefg", 8, 7, "abcdefg"},
	{"abcdefg", 9, 7, "abcdefg"},
	{"abcdefghijklmnopqrstuvwxyz", 13, -E2BIG, "abcdefghijkl"},
	{"abcdefghijklmnopqrstuvwxyz", 27, 26, "abcdefghijklmnopqrstuvwxyz"},
	{"abcdefghijklmnopqrstuvwxyz", 26, -E2BIG, "abcdefghijklmnopqrstuvwxy"},
	{"abcde", 2, -E2BIG, "a"},
	{"\x01\x80\xff", 10, 3, "\x01\x80\xff"},	// bytes that fool the word test's neighbours
	{"\x01", 10, 1, "\x01"},
	{"\x80\x01", 5, 2, "\x80\x01"},
};

// Runs one copy with dest and src at the given offsets from 8-byte boundaries.
void check_copy(const copy_case &c, size_t dst_off, size_t src_off)
{
	alignas(8) char src_buf[64];
	alignas(8) char dst_buf[64];
	size_t len = strlen(c.src);

	memset(src_buf, 'x', sizeof(src_buf));
	memcpy(src_buf + src_off, c.src, len + 1);
	memset(dst_buf, GUARD, sizeof(dst_buf));
	char *dest = dst_buf + dst_off;

	ssize_t ret = sized_strscpy(dest, src_buf + src_off, c.size);
	EXPECT_EQ(ret, c.ret) << c.src << " size " << c.size << " at " << dst_off << "/" << src_off;
	size_t stored = strlen(c.dest);
	EXPECT_EQ(memcmp(dest, c.dest, stored + 1), 0) << c.src << " at " << dst_off << "/" << src_off;

	// After the NUL: zero up to the end of its word when the word path ran,
	// untouched after that and beyond the size in any case.
	bool words = ((dst_off | src_off) & 3) == 0;
	size_t word_end = words ? ((stored + 4) & ~size_t(3)) : stored + 1;
	for (size_t i = stored + 1; i < sizeof(dst_buf) - dst_off; i++) {
		char want = (i < word_end && i < c.size) ? '\0' : GUARD;
		EXPECT_EQ(dest[i], want) << c.src << " byte " << i << " at " << dst_off << "/" << src_off;
	}
	for (size_t i = 0; i < dst_off; i++)
		EXPECT_EQ(dst_buf[i], GUARD);
}

}

TEST(Strscpy, EveryAlignment)
{
	for (const auto &c : copies)
		for (size_t d = 0; d < 8; d++)
			for (size_t s = 0; s < 8; s++)
				check_copy(c, d, s);
}

TEST(Strscpy, ZeroAndHugeSizesWriteNothing)
{
	char dest[4] = {GUARD, GUARD, GUARD, GUARD};
	unsigned int warnings = warn_count;

	EXPECT_EQ(sized_strscpy(dest, "abc", 0), -E2BIG);
	EXPECT_EQ(warn_count, warnings);
	EXPECT_EQ(sized_strscpy(dest, "abc", size_t(2147483647) + 1), -E2BIG);
	EXPECT_EQ(warn_count, warnings + 1);
	EXPECT_EQ(sized_strscpy(dest, "abc", ~size_t(0)), -E2BIG);
	EXPECT_EQ(warn_count, warnings + 1);		// once only
	for (char c : dest)
		EXPECT_EQ(c, GUARD);
}

TEST(Strscpy, ArrayForm)
{
	char small[5];
	EXPECT_EQ(strscpy(small, "hello"), -E2BIG);
	EXPECT_STREQ(small, "hell");
	EXPECT_EQ(strscpy(small, "hi"), 2);
	EXPECT_STREQ(small, "hi");
}

// Appends cut at the size and keep the buffer terminated; the result is the
// length the whole text would have had, and nothing lands at or past the size.
TEST(Strlcat, AppendsWhatFits)
{
	static const struct {
		const char *dest;	// initial text, or 4 bytes without a terminator when null
		size_t size;
		const char *src;
		size_t ret;
		const char *want;
	} cases[] = {
		{"ab", 8, "cde", 5, "abcde"},
		{"ab", 6, "cde", 5, "abcde"},		// exactly fills the buffer
		{"ab", 5, "cde", 5, "abcd"},		// one byte cut
		{"ab", 3, "xyz", 5, "ab"},		// no room left
		{"", 1, "a", 1, ""},
		{"", 4, "", 0, ""},
		{"abc", 8, "", 3, "abc"},
		{nullptr, 4, "xy", 6, nullptr},		// no terminator within the size
	};

	for (const auto &c : cases) {
		char buf[16];
		memset(buf, GUARD, sizeof(buf));
		if (c.dest)
			memcpy(buf, c.dest, strlen(c.dest) + 1);
		else
			memcpy(buf, "abcd", 4);

		EXPECT_EQ(strlcat(buf, c.src, c.size), c.ret) << c.src << " size " << c.size;
		if (c.want)
			EXPECT_STREQ(buf, c.want) << c.src << " size " << c.size;
		else
			EXPECT_EQ(memcmp(buf, "abcd", 4), 0);
		for (size_t i = c.size; i < sizeof(buf); i++)
			EXPECT_EQ(buf[i], GUARD) << c.src << " size " << c.size << " byte " << i;
	}
}

#ifndef VORNA_HOSTED
// A source whose NUL is the last byte before an unmapped page: word reads must
// stop at the word that holds the NUL.
TEST(Strscpy, StopsBeforeUnmappedPage)
{
	constexpr long PROT_RW = 3, MAP_PRIVATE_ANON = 0x802;
	long map = sc_mips_mmap2(0, 8192, PROT_RW, MAP_PRIVATE_ANON, -1, 0);
	ASSERT_TRUE(map >= 0 && sc_munmap(map + 4096, 4096) == 0);
	for (size_t n = 1; n <= 9; n++) {
		char *src = reinterpret_cast<char *>(map + 4096 - n);
		memset(src, 'q', n - 1);
		src[n - 1] = '\0';
		alignas(8) char dest[32];
		EXPECT_EQ(sized_strscpy(dest + (n & 3), src, 20), static_cast<ssize_t>(n - 1));
		EXPECT_EQ(sized_strscpy(dest + ((4 - n) & 3), src, 20), static_cast<ssize_t>(n - 1));
	}
}
#endif

TEST(Fill, WideFills)
{
	u16 h[10];
	u32 w[10];
	u64 d[10];

	memset(h, 0, sizeof(h));
	memset(w, 0, sizeof(w));
	memset(d, 0, sizeof(d));
	EXPECT_EQ(memset16(h + 1, 0xbeef, 0), h + 1);
	EXPECT_EQ(memset32(w + 1, 0xdeadbeef, 0), w + 1);
	EXPECT_EQ(memset64(d + 1, 0x0123456789abcdefULL, 0), d + 1);
	EXPECT_EQ(h[1] | w[1] | d[1], 0u);

	EXPECT_EQ(memset16(h + 1, 0xbeef, 7), h + 1);
	EXPECT_EQ(memset32(w + 1, 0xdeadbeef, 7), w + 1);
	EXPECT_EQ(memset64(d + 1, 0x0123456789abcdefULL, 7), d + 1);
	for (int i = 0; i < 10; i++) {
		bool in = i >= 1 && i <= 7;
		EXPECT_EQ(h[i], in ? 0xbeef : 0) << i;
		EXPECT_EQ(w[i], in ? 0xdeadbeefu : 0u) << i;
		EXPECT_EQ(d[i], in ? 0x0123456789abcdefULL : 0u) << i;
	}
}

TEST(Fill, MemchrInv)
{
	alignas(8) u8 buf[64];

	memset(buf, 0, sizeof(buf));
	EXPECT_TRUE(memchr_inv(buf, 0, 20) == nullptr);
	buf[17] = 1;
	EXPECT_EQ(memchr_inv(buf, 0, 20), buf + 17);
	EXPECT_TRUE(memchr_inv(buf, 1, 0) == nullptr);

	// Every start offset, length and position of the one differing byte.
	for (size_t off = 0; off < 8; off++) {
		for (size_t len = 0; len + off <= 48; len++) {
			memset(buf, 0xa5, sizeof(buf));
			EXPECT_TRUE(memchr_inv(buf + off, 0xa5, len) == nullptr) << off << " " << len;
			EXPECT_TRUE(memchr_inv(buf + off, 0x1a5, len) == nullptr) << off << " " << len;
			for (size_t at = 0; at < len; at++) {
				buf[off + at] = 0xa4;
				EXPECT_EQ(memchr_inv(buf + off, 0xa5, len), buf + off + at) << off << " " << len << " " << at;
				buf[off + at] = 0xa5;
			}
			// A differing byte just past the end is not seen.
			buf[off + len] = 0;
			EXPECT_TRUE(memchr_inv(buf + off, 0xa5, len) == nullptr) << off << " " << len;
		}
	}
}

TEST(Fill, Strnchrnul)
{
	const char *t = "abc";

	EXPECT_EQ(strnchrnul(t, 2, 'c'), t + 2);
	EXPECT_EQ(strnchrnul(t, 5, 'c'), t + 2);
	EXPECT_EQ(strnchrnul(t, 5, 'z'), t + 3);
	EXPECT_EQ(strnchrnul(t, 0, 'a'), t);
	EXPECT_EQ(strnchrnul(t, 1, 'a'), t);
	EXPECT_EQ(strnchrnul(t, 1, 'b'), t + 1);
	EXPECT_EQ(strnchrnul(t, 5, 0), t + 3);
}
