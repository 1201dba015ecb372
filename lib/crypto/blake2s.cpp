// BLAKE2s update, compression and finalisation, as RFC 7693 defines them.
#include <vorna/bitops.h>
#include <vorna/blake2s.h>
#include <vorna/byteorder.h>
#include <vorna/kernel.h>
#include <vorna/string.h>

#include "internals.h"

namespace {

constexpr u8 blake2s_sigma[10][16] = {
	{ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 },
	{ 14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3 },
	{ 11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4 },
	{ 7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8 },
	{ 9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13 },
	{ 2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9 },
	{ 12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11 },
	{ 13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10 },
	{ 6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5 },
	{ 10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0 },
};

// The mixing function on the work vector with the message words the round's
// schedule names; r and i are constants, so every index folds away.
#define G(r, i, a, b, c, d)                                               \
	do {                                                              \
		a += b + m[blake2s_sigma[r][2 * (i)]];                    \
		d = ror32(d ^ a, 16);                                     \
		c += d;                                                   \
		b = ror32(b ^ c, 12);                                     \
		a += b + m[blake2s_sigma[r][2 * (i) + 1]];                \
		d = ror32(d ^ a, 8);                                      \
		c += d;                                                   \
		b = ror32(b ^ c, 7);                                      \
	} while (0)

#define ROUND(r)                                                          \
	do {                                                              \
		G(r, 0, v[0], v[4], v[8], v[12]);                         \
		G(r, 1, v[1], v[5], v[9], v[13]);                         \
		G(r, 2, v[2], v[6], v[10], v[14]);                        \
		G(r, 3, v[3], v[7], v[11], v[15]);                        \
		G(r, 4, v[0], v[5], v[10], v[15]);                        \
		G(r, 5, v[1], v[6], v[11], v[12]);                        \
		G(r, 6, v[2], v[7], v[8], v[13]);                         \
		G(r, 7, v[3], v[4], v[9], v[14]);                         \
	} while (0)

}	// namespace

void blake2s_compress_generic(blake2s_context *ctx, const u8 *block, size_t nblocks, u32 inc)
{
	u32 m[16];
	u32 v[16];

	while (nblocks--) {
		ctx->byte_counter[0] += inc;
		ctx->byte_counter[1] += ctx->byte_counter[0] < inc;
		for (int i = 0; i < 16; i++)
			m[i] = get_unaligned_le32(block + 4 * i);
		for (int i = 0; i < 8; i++)
			v[i] = ctx->chaining_words[i];
		v[8] = blake2s_iv[0];
		v[9] = blake2s_iv[1];
		v[10] = blake2s_iv[2];
		v[11] = blake2s_iv[3];
		v[12] = blake2s_iv[4] ^ ctx->byte_counter[0];
		v[13] = blake2s_iv[5] ^ ctx->byte_counter[1];
		v[14] = blake2s_iv[6] ^ ctx->final_flags[0];
		v[15] = blake2s_iv[7] ^ ctx->final_flags[1];

		ROUND(0);
		ROUND(1);
		ROUND(2);
		ROUND(3);
		ROUND(4);
		ROUND(5);
		ROUND(6);
		ROUND(7);
		ROUND(8);
		ROUND(9);

		for (int i = 0; i < 8; i++)
			ctx->chaining_words[i] ^= v[i] ^ v[i + 8];
		block += BLAKE2S_BLOCK_SIZE;
	}
}

#undef G
#undef ROUND

void blake2s_update(blake2s_context *ctx, const void *data, size_t len)
{
	const u8 *in = static_cast<const u8 *>(data);
	const size_t fill = BLAKE2S_BLOCK_SIZE - ctx->buffered_bytes;

	if (unlikely(!len))
		return;
	// The last block must stay buffered for finalisation to compress with
	// the last-block flag: compress a full buffer only once more input comes.
	if (len > fill) {
		memcpy(ctx->block_buffer + ctx->buffered_bytes, in, fill);
		blake2s_compress_generic(ctx, ctx->block_buffer, 1, BLAKE2S_BLOCK_SIZE);
		ctx->buffered_bytes = 0;
		in += fill;
		len -= fill;
	}
	if (len > BLAKE2S_BLOCK_SIZE) {
		const size_t nblocks = DIV_ROUND_UP(len, BLAKE2S_BLOCK_SIZE) - 1;

		blake2s_compress_generic(ctx, in, nblocks, BLAKE2S_BLOCK_SIZE);
		in += BLAKE2S_BLOCK_SIZE * nblocks;
		len -= BLAKE2S_BLOCK_SIZE * nblocks;
	}
	memcpy(ctx->block_buffer + ctx->buffered_bytes, in, len);
	ctx->buffered_bytes += len;
}

void blake2s_final(blake2s_context *ctx, void *out)
{
	u8 digest[BLAKE2S_HASH_SIZE];

	ctx->final_flags[0] = ~0u;
	memset(ctx->block_buffer + ctx->buffered_bytes, 0, BLAKE2S_BLOCK_SIZE - ctx->buffered_bytes);
	blake2s_compress_generic(ctx, ctx->block_buffer, 1, ctx->buffered_bytes);
	for (int i = 0; i < 8; i++)
		put_unaligned_le32(ctx->chaining_words[i], digest + 4 * i);
	memcpy(out, digest, ctx->digest_bytes);
	memzero_explicit(digest, sizeof(digest));
	memzero_explicit(ctx, sizeof(*ctx));
}
