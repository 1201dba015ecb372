// The constant-time comparison's results and the buffer XOR at every relative
// alignment, against a byte-at-a-time reference.
#include <gtest/gtest.h>
#include <vorna/crypto_utils.h>
#include <vorna/string.h>

TEST(crypto_utils, memneq)
{
	static const size_t lens[] = {0, 15, 16, 17};
	u8 a[17], b[17];

	for (size_t len : lens) {
		for (size_t i = 0; i < len; i++)
			a[i] = b[i] = static_cast<u8>(i * 11 + 1);
		EXPECT_EQ(__crypto_memneq(a, b, len), 0ul) << len;
		EXPECT_EQ(crypto_memneq(a, b, len), 0) << len;
		if (!len)
			continue;
		b[len - 1] ^= 0x81;
		EXPECT_EQ(__crypto_memneq(a, b, len), 0x81ul) << len;
		b[0] ^= 0x06;
		EXPECT_EQ(__crypto_memneq(a, b, len), 0x87ul) << len;
		EXPECT_EQ(crypto_memneq(a, b, len), 1) << len;
	}
}

TEST(crypto_utils, xor_every_alignment)
{
	u8 base1[16], base2[16], dst[16], want[16];

	for (size_t i = 0; i < 16; i++) {
		base1[i] = static_cast<u8>(0x5a + i * 29);
		base2[i] = static_cast<u8>(0xc3 ^ (i * 7));
	}
	for (int da = 0; da < 4; da++)
		for (int s1 = 0; s1 < 4; s1++)
			for (int s2 = 0; s2 < 4; s2++)
				for (unsigned int len = 0; len <= 9; len++) {
					memset(dst, 0xee, sizeof(dst));
					memcpy(want, dst, sizeof(want));
					for (unsigned int i = 0; i < len; i++)
						want[da + i] = base1[s1 + i] ^ base2[s2 + i];
					__crypto_xor(dst + da, base1 + s1, base2 + s2, len);
					EXPECT_EQ(memcmp(dst, want, sizeof(dst)), 0)
						<< da << " " << s1 << " " << s2 << " " << len;
				}
}

// The destination may be one of the sources.
TEST(crypto_utils, xor_in_place)
{
	u8 buf[16], other[16], want[16];

	for (int a = 0; a < 4; a++)
		for (int b = 0; b < 4; b++)
			for (unsigned int len = 0; len <= 9; len++) {
				for (size_t i = 0; i < 16; i++) {
					buf[i] = static_cast<u8>(i * 17 + 5);
					other[i] = static_cast<u8>(0x99 - i * 3);
				}
				memcpy(want, buf, sizeof(want));
				for (unsigned int i = 0; i < len; i++)
					want[a + i] = buf[a + i] ^ other[b + i];
				crypto_xor(buf + a, other + b, len);
				EXPECT_EQ(memcmp(buf, want, sizeof(buf)), 0) << a << " " << b << " " << len;
			}
}
