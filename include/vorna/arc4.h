// The RC4 stream cipher, kept for modules whose protocols still use it.
#pragma once

#include <vorna/types.h>

constexpr size_t ARC4_MIN_KEY_SIZE = 1;
constexpr size_t ARC4_MAX_KEY_SIZE = 256;
constexpr size_t ARC4_BLOCK_SIZE = 1;

struct arc4_context {
	u32 permutation[256];	// S, each entry a byte value
	u32 i_index;		// next S entry to use, already advanced
	u32 j_index;
};

// The key schedule; the key has at least one byte. Always 0.
int arc4_setkey(arc4_context *ctx, const u8 *key, unsigned int key_len);
// XORs the keystream into the data; out may equal in.
void arc4_crypt(arc4_context *ctx, u8 *out, const u8 *in, unsigned int len);
