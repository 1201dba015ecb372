// CRC-32 and CRC-32C, a byte at a time through tables built at compile time
// from the polynomials.
#include <vorna/crc32.h>

namespace {

constexpr u32 CRC32_POLY_LE = 0xedb88320;	// 0x04c11db7 reflected
constexpr u32 CRC32_POLY_BE = 0x04c11db7;
constexpr u32 CRC32C_POLY_LE = 0x82f63b78;	// 0x1edc6f41 reflected

struct crc_table {
	u32 t[256];
};

// Least significant bit first: entry i is i shifted through the register.
constexpr crc_table make_le(u32 poly)
{
	crc_table tab{};
	for (u32 i = 0; i < 256; i++) {
		u32 crc = i;
		for (int bit = 0; bit < 8; bit++)
			crc = (crc >> 1) ^ ((crc & 1) ? poly : 0);
		tab.t[i] = crc;
	}
	return tab;
}

// Most significant bit first: i enters at the top byte.
constexpr crc_table make_be(u32 poly)
{
	crc_table tab{};
	for (u32 i = 0; i < 256; i++) {
		u32 crc = i << 24;
		for (int bit = 0; bit < 8; bit++)
			crc = (crc << 1) ^ ((crc & 0x80000000u) ? poly : 0);
		tab.t[i] = crc;
	}
	return tab;
}

constexpr crc_table crc32table_le = make_le(CRC32_POLY_LE);
constexpr crc_table crc32table_be = make_be(CRC32_POLY_BE);
constexpr crc_table crc32ctable_le = make_le(CRC32C_POLY_LE);

static_assert(crc32table_le.t[1] == 0x77073096 && crc32table_le.t[255] == 0x2d02ef8d);
static_assert(crc32table_be.t[1] == 0x04c11db7);

u32 crc_le(const crc_table &tab, u32 crc, const void *p, size_t len)
{
	auto *b = static_cast<const u8 *>(p);

	while (len--)
		crc = (crc >> 8) ^ tab.t[(crc ^ *b++) & 0xff];
	return crc;
}

}

u32 crc32_le(u32 crc, const void *p, size_t len)
{
	return crc_le(crc32table_le, crc, p, len);
}

u32 crc32c(u32 crc, const void *p, size_t len)
{
	return crc_le(crc32ctable_le, crc, p, len);
}

u32 crc32_be(u32 crc, const void *p, size_t len)
{
	auto *b = static_cast<const u8 *>(p);

	while (len--)
		crc = (crc << 8) ^ crc32table_be.t[(crc >> 24) ^ *b++];
	return crc;
}
