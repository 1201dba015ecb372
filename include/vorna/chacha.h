// The ChaCha block function and HChaCha (RFC 8439): the random generator's
// keystream and key-derivation steps.
#pragma once

#include <vorna/types.h>

constexpr size_t CHACHA_BLOCK_SIZE = 64;
constexpr size_t CHACHA_KEY_SIZE = 32;
constexpr unsigned int CHACHA_STATE_WORDS = 16;
constexpr size_t HCHACHA_OUT_WORDS = 8;

// Words 0-3 the constant, 4-11 the key, 12 the block counter, 13-15 the nonce.
// The caller fills it; the block function only advances word 12.
struct chacha_block_state {
	u32 x[CHACHA_STATE_WORDS];
};

// "expand 32-byte k", the constant of the 256-bit key variant.
constexpr u32 chacha_consts[4] = { 0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u };

static inline void chacha_init_consts(chacha_block_state *state)
{
	for (int i = 0; i < 4; i++)
		state->x[i] = chacha_consts[i];
}

// Writes one 64-byte keystream block (any alignment) and increments word 12,
// without carry into word 13.
void chacha_block_generic(chacha_block_state *state, u8 *out, int nrounds);
// Writes words 0-3 and 12-15 of the permuted state; the state is unchanged.
void hchacha_block_generic(const chacha_block_state *state, u32 out[HCHACHA_OUT_WORDS], int nrounds);

static inline void chacha20_block(chacha_block_state *state, u8 *out)
{
	chacha_block_generic(state, out, 20);
}
