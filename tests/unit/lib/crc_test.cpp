// CRC entry points against the published check values, the iSCSI CRC-32C vectors,
// and a bit-at-a-time model of each register over varied buffers.
#include <gtest/gtest.h>
#include <vorna/crc16.h>
#include <vorna/crc32.h>

namespace {

const char check[] = "123456789";

// The polynomial division one bit at a time, as the definition states it.
u32 model_le(u32 poly, u32 crc, const u8 *p, size_t len)
{
	while (len--) {
		crc ^= *p++;
		for (int i = 0; i < 8; i++)
			crc = (crc >> 1) ^ ((crc & 1) ? poly : 0);
	}
	return crc;
}

u32 model_be(u32 crc, const u8 *p, size_t len)
{
	while (len--) {
		crc ^= static_cast<u32>(*p++) << 24;
		for (int i = 0; i < 8; i++)
			crc = (crc << 1) ^ ((crc & 0x80000000u) ? 0x04c11db7u : 0);
	}
	return crc;
}

void pattern(u8 *buf, size_t n, u32 seed)
{
	for (size_t i = 0; i < n; i++) {
		seed = seed * 1103515245u + 12345u;
		buf[i] = static_cast<u8>(seed >> 16);
	}
}

}

TEST(Crc, CheckValues)
{
	EXPECT_EQ(~crc32_le(0xffffffff, check, 9), 0xcbf43926u);
	EXPECT_EQ(~crc32c(0xffffffff, check, 9), 0xe3069283u);
	EXPECT_EQ(~crc32_be(0xffffffff, check, 9), 0xfc891918u);
	EXPECT_EQ(crc16(0, check, 9), 0xbb3d);
	EXPECT_EQ(crc32(0xffffffff, check, 9), crc32_le(0xffffffff, check, 9));
}

TEST(Crc, IscsiVectors)
{
	u8 buf[32];

	for (u8 &b : buf)
		b = 0;
	EXPECT_EQ(~crc32c(~0u, buf, 32), 0x8a9136aau);
	for (u8 &b : buf)
		b = 0xff;
	EXPECT_EQ(~crc32c(~0u, buf, 32), 0x62a8ab43u);
	for (int i = 0; i < 32; i++)
		buf[i] = static_cast<u8>(i);
	EXPECT_EQ(~crc32c(~0u, buf, 32), 0x46dd794eu);
	for (int i = 0; i < 32; i++)
		buf[i] = static_cast<u8>(31 - i);
	EXPECT_EQ(~crc32c(~0u, buf, 32), 0x113fdb5cu);
}

TEST(Crc, EmptyBufferReturnsSeed)
{
	EXPECT_EQ(crc32_le(0x12345678, check, 0), 0x12345678u);
	EXPECT_EQ(crc32_be(0x12345678, check, 0), 0x12345678u);
	EXPECT_EQ(crc32c(0x12345678, check, 0), 0x12345678u);
	EXPECT_EQ(crc16(0xbeef, check, 0), 0xbeef);
}

TEST(Crc, MatchesBitModelAndSplits)
{
	u8 buf[300];

	const size_t lens[] = {1, 2, 3, 4, 5, 7, 64, 255, 300};
	const u32 seeds[] = {0, 0xffffffff, 0x5a5aa5a5};

	pattern(buf, sizeof(buf), 7);
	for (size_t len : lens) {
		for (u32 seed : seeds) {
			EXPECT_EQ(crc32_le(seed, buf, len), model_le(0xedb88320, seed, buf, len)) << len;
			EXPECT_EQ(crc32c(seed, buf, len), model_le(0x82f63b78, seed, buf, len)) << len;
			EXPECT_EQ(crc32_be(seed, buf, len), model_be(seed, buf, len)) << len;
			EXPECT_EQ(crc16(static_cast<u16>(seed), buf, len),
				  model_le(0xa001, seed & 0xffff, buf, len)) << len;
		}
		// Two pieces, the second seeded with the first result.
		size_t cut = len / 3;
		EXPECT_EQ(crc32_le(crc32_le(~0u, buf, cut), buf + cut, len - cut), crc32_le(~0u, buf, len));
		EXPECT_EQ(crc32_be(crc32_be(~0u, buf, cut), buf + cut, len - cut), crc32_be(~0u, buf, len));
		EXPECT_EQ(crc32c(crc32c(~0u, buf, cut), buf + cut, len - cut), crc32c(~0u, buf, len));
		EXPECT_EQ(crc16(crc16(0, buf, cut), buf + cut, len - cut), crc16(0, buf, len));
	}
}

TEST(Crc, UnalignedBuffer)
{
	u8 buf[40];

	pattern(buf, sizeof(buf), 99);
	for (size_t off = 0; off < 4; off++)
		EXPECT_EQ(crc32_le(~0u, buf + off, 33), model_le(0xedb88320, ~0u, buf + off, 33)) << off;
}
