// UUIDs and GUIDs: random generation and parsing of the 36-character text form.
#include <vorna/ctype.h>
#include <vorna/errno.h>
#include <vorna/hex.h>
#include <vorna/random.h>
#include <vorna/uuid.h>

const u8 uuid_index[UUID_SIZE] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };
const u8 guid_index[UUID_SIZE] = { 3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15 };

namespace {

// Offsets of the 16 hex pairs in the text form, skipping the dashes.
constexpr u8 si[UUID_SIZE] = { 0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34 };

// Version 4 (random) in the high nibble of the byte `version`; the DCE variant
// (binary 10) in the top bits of byte 8.
void set_version4(u8 *b, unsigned int version)
{
	b[8] = static_cast<u8>((b[8] & 0x3f) | 0x80);
	b[version] = static_cast<u8>((b[version] & 0x0f) | 0x40);
}

int __uuid_parse(const char *uuid, const u8 ei[UUID_SIZE], u8 *b)
{
	if (!uuid_is_valid(uuid))
		return -EINVAL;
	for (unsigned int i = 0; i < UUID_SIZE; i++) {
		int hi = hex_to_bin(static_cast<unsigned char>(uuid[si[i]]));
		int lo = hex_to_bin(static_cast<unsigned char>(uuid[si[i] + 1]));
		b[ei[i]] = static_cast<u8>((hi << 4) | lo);
	}
	return 0;
}

} // namespace

void generate_random_uuid(unsigned char uuid[UUID_SIZE])
{
	get_random_bytes(uuid, UUID_SIZE);
	set_version4(uuid, 6);
}

void generate_random_guid(unsigned char guid[UUID_SIZE])
{
	get_random_bytes(guid, UUID_SIZE);
	set_version4(guid, 7);
}

void uuid_gen(uuid_t *u)
{
	generate_random_uuid(u->b);
}

void guid_gen(guid_t *u)
{
	generate_random_guid(u->b);
}

bool uuid_is_valid(const char *uuid)
{
	for (unsigned int i = 0; i < UUID_STRING_LEN; i++) {
		if (i == 8 || i == 13 || i == 18 || i == 23) {
			if (uuid[i] != '-')
				return false;
		} else if (!isxdigit(uuid[i])) {
			return false;
		}
	}
	return true;
}

int uuid_parse(const char *uuid, uuid_t *u)
{
	return __uuid_parse(uuid, uuid_index, u->b);
}

int guid_parse(const char *uuid, guid_t *u)
{
	return __uuid_parse(uuid, guid_index, u->b);
}
