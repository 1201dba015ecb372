// Universally unique identifiers: big-endian UUIDs, and GUIDs whose first three
// fields are stored little-endian.
#pragma once

#include <vorna/types.h>

constexpr unsigned int UUID_SIZE = 16;
// The text form: 8-4-4-4-12 hex digits.
constexpr unsigned int UUID_STRING_LEN = 36;

struct uuid_t {
	u8 b[UUID_SIZE];
};
struct guid_t {
	u8 b[UUID_SIZE];
};
static_assert(sizeof(uuid_t) == 16 && sizeof(guid_t) == 16);

// Where the i-th hex pair of the text form is stored.
extern const u8 uuid_index[UUID_SIZE];
extern const u8 guid_index[UUID_SIZE];

// Random version-4 identifiers of the DCE variant.
void generate_random_uuid(unsigned char uuid[UUID_SIZE]);
void generate_random_guid(unsigned char guid[UUID_SIZE]);
void uuid_gen(uuid_t *u);
void guid_gen(guid_t *u);

// Looks at the first 36 characters only.
bool uuid_is_valid(const char *uuid);
int uuid_parse(const char *uuid, uuid_t *u);
int guid_parse(const char *uuid, guid_t *u);
