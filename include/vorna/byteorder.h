// Conversions between the processor's byte order and the fixed orders of wire
// and disk formats.
#pragma once

#include <vorna/compiler.h>
#include <vorna/types.h>

constexpr bool cpu_is_big_endian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

static __always_inline u16 be16_to_cpu(be16 x) { return cpu_is_big_endian ? x.raw : __builtin_bswap16(x.raw); }
static __always_inline u32 be32_to_cpu(be32 x) { return cpu_is_big_endian ? x.raw : __builtin_bswap32(x.raw); }
static __always_inline be16 cpu_to_be16(u16 x) { return {cpu_is_big_endian ? x : __builtin_bswap16(x)}; }
static __always_inline be32 cpu_to_be32(u32 x) { return {cpu_is_big_endian ? x : __builtin_bswap32(x)}; }

// Little-endian 32-bit words at any alignment, as hash and cipher formats store them.
static __always_inline u32 get_unaligned_le32(const void *p)
{
	u32 v;

	__builtin_memcpy(&v, p, sizeof(v));
	return cpu_is_big_endian ? __builtin_bswap32(v) : v;
}

static __always_inline void put_unaligned_le32(u32 v, void *p)
{
	if (cpu_is_big_endian)
		v = __builtin_bswap32(v);
	__builtin_memcpy(p, &v, sizeof(v));
}
