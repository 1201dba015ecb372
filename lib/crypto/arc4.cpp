// RC4: the key schedule and the keystream XOR.
#include <vorna/arc4.h>

int arc4_setkey(arc4_context *ctx, const u8 *key, unsigned int key_len)
{
	unsigned int j = 0, k = 0;

	ctx->i_index = 1;
	ctx->j_index = 0;
	for (unsigned int n = 0; n < 256; n++)
		ctx->permutation[n] = n;
	for (unsigned int n = 0; n < 256; n++) {
		u32 a = ctx->permutation[n];

		j = (j + key[k] + a) & 0xff;
		ctx->permutation[n] = ctx->permutation[j];
		ctx->permutation[j] = a;
		if (++k >= key_len)
			k = 0;
	}
	return 0;
}

void arc4_crypt(arc4_context *ctx, u8 *out, const u8 *in, unsigned int len)
{
	u32 *const S = ctx->permutation;
	u32 i = ctx->i_index, j = ctx->j_index;

	if (!len)
		return;
	while (len--) {
		u32 a = S[i];

		j = (j + a) & 0xff;
		u32 b = S[j];
		S[i] = b;
		S[j] = a;
		*out++ = *in++ ^ static_cast<u8>(S[(a + b) & 0xff]);
		i = (i + 1) & 0xff;
	}
	ctx->i_index = i;
	ctx->j_index = j;
}
