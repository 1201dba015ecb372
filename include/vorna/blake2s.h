// BLAKE2s (RFC 7693): the hash behind the random generator's entropy pool.
// The context is set up by blake2s_init or blake2s_init_key, fed with
// blake2s_update and finished by blake2s_final, which also wipes it.
#pragma once

#include <vorna/string.h>
#include <vorna/types.h>

constexpr size_t BLAKE2S_BLOCK_SIZE = 64;
constexpr size_t BLAKE2S_HASH_SIZE = 32;
constexpr size_t BLAKE2S_KEY_SIZE = 32;

// Words little-endian in meaning, held in the processor's order.
struct blake2s_context {
	u32 chaining_words[8];		// h[0..7]
	u32 byte_counter[2];		// t: bytes compressed, low word first
	u32 final_flags[2];		// f[0] all ones marks the last block
	u8 block_buffer[BLAKE2S_BLOCK_SIZE];	// bytes not compressed yet
	unsigned int buffered_bytes;	// 0 to 64
	unsigned int digest_bytes;	// 1 to 32
};

constexpr u32 blake2s_iv[8] = {
	0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
	0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u,
};

// The parameter block's first word: fanout 1, depth 1, key and digest lengths.
constexpr u32 blake2s_param(size_t digest_bytes, size_t key_bytes)
{
	return 0x01010000u | static_cast<u32>(key_bytes) << 8 | static_cast<u32>(digest_bytes);
}

// The state of an unkeyed hash with a 32-byte digest, before any input.
constexpr blake2s_context blake2s_initial_state()
{
	blake2s_context ctx{};

	for (int i = 0; i < 8; i++)
		ctx.chaining_words[i] = blake2s_iv[i];
	ctx.chaining_words[0] ^= blake2s_param(BLAKE2S_HASH_SIZE, 0);
	ctx.digest_bytes = BLAKE2S_HASH_SIZE;
	return ctx;
}

static inline void blake2s_init_param(blake2s_context *ctx, u32 param)
{
	for (int i = 0; i < 8; i++)
		ctx->chaining_words[i] = blake2s_iv[i];
	ctx->chaining_words[0] ^= param;
	ctx->byte_counter[0] = ctx->byte_counter[1] = 0;
	ctx->final_flags[0] = ctx->final_flags[1] = 0;
	ctx->buffered_bytes = 0;
	ctx->digest_bytes = param & 0xff;
}

static inline void blake2s_init(blake2s_context *ctx, size_t digest_bytes)
{
	blake2s_init_param(ctx, blake2s_param(digest_bytes, 0));
}

// A keyed hash: the key, zero-padded to a block, is the first block of input.
static inline void blake2s_init_key(blake2s_context *ctx, size_t digest_bytes, const void *key,
				    size_t key_bytes)
{
	blake2s_init_param(ctx, blake2s_param(digest_bytes, key_bytes));
	memcpy(ctx->block_buffer, key, key_bytes);
	memset(ctx->block_buffer + key_bytes, 0, BLAKE2S_BLOCK_SIZE - key_bytes);
	ctx->buffered_bytes = BLAKE2S_BLOCK_SIZE;
}

// Feeds bytes; a zero length does nothing.
void blake2s_update(blake2s_context *ctx, const void *in, size_t len);
// Writes digest_bytes bytes of digest and wipes the context.
void blake2s_final(blake2s_context *ctx, void *out);

// One-shot hash of `in` under an optional key (key_bytes 0 for none).
static inline void blake2s(void *out, const void *in, const void *key, size_t digest_bytes,
			   size_t in_bytes, size_t key_bytes)
{
	blake2s_context ctx;

	if (key_bytes)
		blake2s_init_key(&ctx, digest_bytes, key, key_bytes);
	else
		blake2s_init(&ctx, digest_bytes);
	blake2s_update(&ctx, in, in_bytes);
	blake2s_final(&ctx, out);
}
