// Checksums at every start alignment and short length, held against a plain
// RFC 1071 sum of big-endian halfwords, plus the exact 32-bit layouts the
// routines promise.
#include <arch/checksum.h>
#include <gtest/gtest.h>
#include <string.h>

namespace {

u32 fold16(u32 x)
{
	x = (x & 0xffff) + (x >> 16);
	x = (x & 0xffff) + (x >> 16);
	return x == 0xffff ? 0 : x;	// ones' complement: both zeros are one value
}

u32 reference(const u8 *p, unsigned long len)
{
	u32 s = 0;

	for (unsigned long i = 0; i + 1 < len; i += 2)
		s += (u32(p[i]) << 8) | p[i + 1];
	if (len & 1)
		s += u32(p[len - 1]) << 8;
	return fold16(s);
}

alignas(8) u8 src[200];
alignas(8) u8 dst[200];

void fill()
{
	u32 x = 12345;
	for (auto &b : src) {
		x = x * 1103515245 + 12345;
		b = static_cast<u8>(x >> 16);
	}
	// Runs of 0xff make carries out of every word.
	memset(src + 100, 0xff, 40);
}

TEST(Csum, PartialAgreesWithReference)
{
	fill();
	for (unsigned int start = 0; start < 8; start++)
		for (unsigned long len = 0; len < 160; len++)
			EXPECT_EQ(fold16(csum_partial(src + start, len, 0)), reference(src + start, len))
				<< start << " " << len;
}

TEST(Csum, PartialExactValues)
{
	alignas(4) u8 one[4] = { 0x12 };

	EXPECT_EQ(csum_partial(one, 1, 0), 0x1200u);
	// Short buffers: one word, then the upper halfword and a byte in bits 15..8.
	alignas(4) static const u8 seven[8] = { 1, 2, 3, 4, 5, 6, 7 };
	EXPECT_EQ(csum_partial(seven, 7, 0), 0x01020304u + 0x05060700u);
	// The given sum is added with end-around carry.
	EXPECT_EQ(csum_partial(one, 1, 0xffffff00u), 0x1200u + 0xffffff00u - 0xffffffffu);
	alignas(4) static const u8 ones[8] = { 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff };
	EXPECT_EQ(csum_partial(ones, 8, 0), 0xffffffffu);
}

TEST(Csum, CopyChecksumsWhatItCopies)
{
	fill();
	EXPECT_EQ(__csum_partial_copy_nocheck(src, dst, 0), 0xffffffffu);
	for (unsigned int s = 0; s < 4; s++) {
		for (unsigned int d = 0; d < 4; d++) {
			for (unsigned long len = 1; len < 150; len++) {
				memset(dst, 0, sizeof(dst));
				u32 sum = __csum_partial_copy_nocheck(src + s, dst + d, len);
				ASSERT_EQ(memcmp(dst + d, src + s, len), 0) << s << " " << d << " " << len;
				EXPECT_NE(sum, 0u);
				EXPECT_EQ(fold16(sum), reference(src + s, len)) << s << " " << d << " " << len;
				// An aligned destination of 8 or more bytes: the same layout
				// as csum_partial of the copy, from 0xffffffff (except that
				// csum_partial puts a lone last byte in bits 15..8).
				if (!d && len >= 8 && len % 4 != 1) {
					u32 p = csum_partial(dst, len, 0xffffffffu);
					EXPECT_EQ(sum, p) << s << " " << len;
				}
			}
		}
	}
	// Fewer than 4 bytes: a big-endian word of them from the top.
	EXPECT_EQ(__csum_partial_copy_nocheck("\x01\x02\x03", dst + 1, 3), 0x01020300u);
	EXPECT_EQ(__csum_partial_copy_from_user("\x80", dst, 1), 0x80000000u);
}

} // namespace
