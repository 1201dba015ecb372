// Locating the boot-configuration trailer that may end an initial RAM disk.
// This kernel reads no boot configuration; start-up only cuts the block off.
#include <vorna/string.h>

#include "internals.h"

namespace {

constexpr char BOOTCONFIG_MAGIC[] = "#BOOTCONFIG\n";
constexpr size_t BOOTCONFIG_MAGIC_LEN = 12;

u32 get_le32(const u8 *p)
{
	return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<u32>(p[3]) << 24);
}

}

// Layout, read backwards from the end: 0-3 bytes of padding, the 12-byte magic,
// a little-endian checksum, a little-endian size, and the data before them.
bootconfig_result bootconfig_find(const u8 *start, const u8 *end, const u8 **data, u32 *size)
{
	if (!start || end < start || end - start < 20)
		return bootconfig_result::none;

	const u8 *magic = nullptr;
	for (size_t back = BOOTCONFIG_MAGIC_LEN; back <= BOOTCONFIG_MAGIC_LEN + 3; back++) {
		if (!memcmp(end - back, BOOTCONFIG_MAGIC, BOOTCONFIG_MAGIC_LEN)) {
			magic = end - back;
			break;
		}
	}
	if (!magic || magic - start < 8)
		return bootconfig_result::none;

	const u8 *size_word = magic - 8;
	u32 len = get_le32(size_word);
	u32 csum = get_le32(magic - 4);
	*size = len;
	if (len > BOOTCONFIG_SIZE_MAX)
		return bootconfig_result::too_big;
	if (len > static_cast<size_t>(size_word - start))
		return bootconfig_result::beyond_initrd;

	const u8 *p = size_word - len;
	u32 sum = 0;
	for (u32 i = 0; i < len; i++)
		sum += p[i];
	if (sum != csum)
		return bootconfig_result::bad_checksum;
	*data = p;
	return bootconfig_result::stripped;
}
