// The user-string and user-clearing routines where nothing faults: results,
// what lands in the destination, and that nothing past it is touched.
#include <arch/uaccess.h>
#include <gtest/gtest.h>
#include <string.h>

namespace {

const char __user *user(const char *s) { return reinterpret_cast<const char __user *>(s); }

TEST(StrncpyFromUser, CountsBytesBeforeTheNul)
{
	static const struct {
		const char *src;
		long count;
		long result;
		unsigned int stored;	// bytes written to the destination
	} cases[] = {
		{ "hello world", 5, 5, 5 },	// no NUL within count: none stored
		{ "hi", 5, 2, 3 },		// the NUL is copied too
		{ "", 1, 0, 1 },
		{ "abcd", 4, 4, 4 },
		{ "abcd", 5, 4, 5 },
	};
	for (auto &c : cases) {
		char dst[16];

		memset(dst, 0x7f, sizeof(dst));
		EXPECT_EQ(__strncpy_from_user_asm(dst, user(c.src), c.count), c.result) << c.src;
		EXPECT_EQ(memcmp(dst, c.src, c.stored), 0) << c.src;
		EXPECT_EQ(dst[c.stored], 0x7f) << c.src;
	}
}

TEST(StrnlenUser, LengthIncludesTheNul)
{
	static const struct {
		long limit;
		long result;
	} cases[] = { { 10, 4 }, { 4, 4 }, { 3, 4 }, { 2, 3 }, { 1, 2 }, { 0, 1 } };
	for (auto &c : cases)
		EXPECT_EQ(__strnlen_user_asm(user("abc"), c.limit), c.result) << c.limit;
	// A zero limit reads nothing, not even from an address that cannot be read.
	EXPECT_EQ(__strnlen_user_asm(reinterpret_cast<const char __user *>(16), 0), 1);
}

TEST(Bzero, ClearsExactlyTheRange)
{
	alignas(4) unsigned char buf[40];

	// Every alignment of start and end: byte head, words and byte tail.
	for (unsigned int start = 0; start < 4; start++) {
		for (unsigned int n = 0; n < 20; n++) {
			memset(buf, 0xee, sizeof(buf));
			EXPECT_EQ(__bzero(reinterpret_cast<void __user *>(buf + 4 + start), n), 0u);
			for (unsigned int i = 0; i < sizeof(buf); i++) {
				bool inside = i >= 4 + start && i < 4 + start + n;
				EXPECT_EQ(buf[i], inside ? 0 : 0xee) << start << " " << n << " " << i;
			}
		}
	}
}

// Every alignment of both sides and every length through the head, 32- and
// 16-byte blocks, words and tails: exactly the range is written.
TEST(RawCopy, CopiesExactlyTheRange)
{
	alignas(8) static unsigned char src[160], dst[160];

	for (unsigned int i = 0; i < sizeof(src); i++)
		src[i] = static_cast<unsigned char>(i * 7 + 1);
	for (unsigned int s = 0; s < 4; s++) {
		for (unsigned int d = 0; d < 4; d++) {
			for (unsigned long n = 0; n < 110; n++) {
				memset(dst, 0xee, sizeof(dst));
				ASSERT_EQ(__raw_copy_from_user(dst + 8 + d,
					reinterpret_cast<const void __user *>(src + s), n), 0u);
				for (unsigned int i = 0; i < sizeof(dst); i++) {
					bool inside = i >= 8 + d && i < 8 + d + n;
					ASSERT_EQ(dst[i], inside ? src[s + i - 8 - d] : 0xee)
						<< s << " " << d << " " << n << " " << i;
				}
			}
		}
	}
	char out[12];
	memset(out, 0, sizeof(out));
	EXPECT_EQ(__raw_copy_to_user_asm(reinterpret_cast<void __user *>(out), "abcdefghijk", 11), 0u);
	EXPECT_STREQ(out, "abcdefghijk");
}

} // namespace
