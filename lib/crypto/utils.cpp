// Constant-time comparison and buffer XOR for the cipher code.
#include <vorna/bitops.h>
#include <vorna/compiler.h>
#include <vorna/crypto_utils.h>

namespace {

using u32_alias = u32 __attribute__((may_alias));
using u16_alias = u16 __attribute__((may_alias));

}

unsigned long __crypto_memneq(const void *a, const void *b, size_t size)
{
	const u8 *x = static_cast<const u8 *>(a);
	const u8 *y = static_cast<const u8 *>(b);
	unsigned long neq = 0;

	// Authentication tags are usually 16 bytes: one straight sequence.
	if (size == 16) {
		neq |= x[0] ^ y[0];   neq |= x[1] ^ y[1];   neq |= x[2] ^ y[2];   neq |= x[3] ^ y[3];
		neq |= x[4] ^ y[4];   neq |= x[5] ^ y[5];   neq |= x[6] ^ y[6];   neq |= x[7] ^ y[7];
		neq |= x[8] ^ y[8];   neq |= x[9] ^ y[9];   neq |= x[10] ^ y[10]; neq |= x[11] ^ y[11];
		neq |= x[12] ^ y[12]; neq |= x[13] ^ y[13]; neq |= x[14] ^ y[14]; neq |= x[15] ^ y[15];
		return neq;
	}
	// The barrier keeps the compiler from leaving the loop at the first difference.
	while (size--) {
		neq |= *x++ ^ *y++;
		OPTIMIZER_HIDE_VAR(neq);
	}
	return neq;
}

void __crypto_xor(u8 *dst, const u8 *src1, const u8 *src2, unsigned int len)
{
	// The widest access all three pointers reach together once dst is aligned.
	unsigned long diff = (reinterpret_cast<uintptr_t>(dst) ^ reinterpret_cast<uintptr_t>(src1)) |
			     (reinterpret_cast<uintptr_t>(dst) ^ reinterpret_cast<uintptr_t>(src2));
	unsigned int relalign = diff & 3 ? 1u << __ffs(diff) : 4;

	while ((reinterpret_cast<uintptr_t>(dst) & (relalign - 1)) && len > 0) {
		*dst++ = *src1++ ^ *src2++;
		len--;
	}
	while (relalign >= 4 && len >= 4) {
		*reinterpret_cast<u32_alias *>(dst) = *reinterpret_cast<const u32_alias *>(src1) ^
						     *reinterpret_cast<const u32_alias *>(src2);
		dst += 4;
		src1 += 4;
		src2 += 4;
		len -= 4;
	}
	while (relalign >= 2 && len >= 2) {
		*reinterpret_cast<u16_alias *>(dst) = *reinterpret_cast<const u16_alias *>(src1) ^
						     *reinterpret_cast<const u16_alias *>(src2);
		dst += 2;
		src1 += 2;
		src2 += 2;
		len -= 2;
	}
	while (len--)
		*dst++ = *src1++ ^ *src2++;
}
