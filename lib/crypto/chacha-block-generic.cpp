// The ChaCha block function and HChaCha on the portable 32-bit word code.
#include <vorna/bitops.h>
#include <vorna/byteorder.h>
#include <vorna/chacha.h>
#include <vorna/panic.h>
#include <vorna/string.h>

#include "internals.h"

#define QUARTERROUND(a, b, c, d)                                  \
	do {                                                      \
		x[a] += x[b]; x[d] = rol32(x[d] ^ x[a], 16);      \
		x[c] += x[d]; x[b] = rol32(x[b] ^ x[c], 12);      \
		x[a] += x[b]; x[d] = rol32(x[d] ^ x[a], 8);       \
		x[c] += x[d]; x[b] = rol32(x[b] ^ x[c], 7);       \
	} while (0)

void chacha_permute(u32 x[16], int nrounds)
{
	// Other counts are honoured, but nothing here should ask for them.
	WARN_ON_ONCE(nrounds != 20 && nrounds != 12);

	for (int i = 0; i < nrounds; i += 2) {
		QUARTERROUND(0, 4, 8, 12);
		QUARTERROUND(1, 5, 9, 13);
		QUARTERROUND(2, 6, 10, 14);
		QUARTERROUND(3, 7, 11, 15);
		QUARTERROUND(0, 5, 10, 15);
		QUARTERROUND(1, 6, 11, 12);
		QUARTERROUND(2, 7, 8, 13);
		QUARTERROUND(3, 4, 9, 14);
	}
}

#undef QUARTERROUND

void chacha_block_generic(chacha_block_state *state, u8 *out, int nrounds)
{
	u32 x[CHACHA_STATE_WORDS];

	memcpy(x, state->x, sizeof(x));
	chacha_permute(x, nrounds);
	for (unsigned int i = 0; i < CHACHA_STATE_WORDS; i++)
		put_unaligned_le32(x[i] + state->x[i], out + 4 * i);
	state->x[12]++;
	memzero_explicit(x, sizeof(x));
}

void hchacha_block_generic(const chacha_block_state *state, u32 out[HCHACHA_OUT_WORDS], int nrounds)
{
	u32 x[CHACHA_STATE_WORDS];

	memcpy(x, state->x, sizeof(x));
	chacha_permute(x, nrounds);
	memcpy(&out[0], &x[0], 4 * sizeof(u32));
	memcpy(&out[4], &x[12], 4 * sizeof(u32));
	memzero_explicit(x, sizeof(x));
}
