// Byte helpers of the cipher code: a comparison whose time does not depend on
// where the buffers differ, and the XOR of buffers.
#pragma once

#include <vorna/types.h>

// 0 when equal, else the OR of the XORs of all byte pairs (1 to 255); time
// depends only on the length.
unsigned long __crypto_memneq(const void *a, const void *b, size_t size);

static inline int crypto_memneq(const void *a, const void *b, size_t size)
{
	return __crypto_memneq(a, b, size) != 0;
}

// dst := src1 XOR src2, byte for byte; dst may be one of the sources.
void __crypto_xor(u8 *dst, const u8 *src1, const u8 *src2, unsigned int len);

static inline void crypto_xor(u8 *dst, const u8 *src, unsigned int len)
{
	__crypto_xor(dst, dst, src, len);
}

static inline void crypto_xor_cpy(u8 *dst, const u8 *src1, const u8 *src2, unsigned int len)
{
	__crypto_xor(dst, src1, src2, len);
}
