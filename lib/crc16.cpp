// CRC-16, a byte at a time through a table built at compile time.
#include <vorna/crc16.h>

namespace {

constexpr u16 CRC16_POLY_LE = 0xa001;	// 0x8005 reflected

struct crc16_table_t {
	u16 t[256];
};

constexpr crc16_table_t make_table()
{
	crc16_table_t tab{};
	for (u32 i = 0; i < 256; i++) {
		u32 crc = i;
		for (int bit = 0; bit < 8; bit++)
			crc = (crc >> 1) ^ ((crc & 1) ? CRC16_POLY_LE : 0);
		tab.t[i] = static_cast<u16>(crc);
	}
	return tab;
}

constexpr crc16_table_t crc16_table = make_table();
static_assert(crc16_table.t[1] == 0xc0c1 && crc16_table.t[255] == 0x4040);

}

u16 crc16(u16 crc, const void *buffer, size_t len)
{
	auto *b = static_cast<const u8 *>(buffer);

	while (len--)
		crc = static_cast<u16>((crc >> 8) ^ crc16_table.t[(crc ^ *b++) & 0xff]);
	return crc;
}
