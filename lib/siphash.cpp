// SipHash-2-4 and HalfSipHash-1-3 as their authors define them.
//
// Message words are little-endian; on this big-endian processor every word read
// from a byte buffer is byte-swapped. The entry points for a few integers take
// the words directly, so their callers never build a buffer.
#include <vorna/bitops.h>
#include <vorna/compiler.h>
#include <vorna/siphash.h>

namespace {

constexpr bool big_endian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;


__always_inline u64 le64_word(u64 w) { return big_endian ? __builtin_bswap64(w) : w; }
__always_inline u32 le32_word(u32 w) { return big_endian ? __builtin_bswap32(w) : w; }

// Byte by byte: no alignment needed and no byte order assumed.
__always_inline u64 load_le64(const u8 *p)
{
	u64 w = 0;
	for (int i = 7; i >= 0; i--)
		w = (w << 8) | p[i];
	return w;
}

__always_inline u32 load_le32(const u8 *p)
{
	return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 |
	       static_cast<u32>(p[2]) << 16 | static_cast<u32>(p[3]) << 24;
}

struct sip_state {
	u64 v0, v1, v2, v3;

	__always_inline explicit sip_state(const siphash_key *key)
		: v0(key->key[0] ^ 0x736f6d6570736575ull), v1(key->key[1] ^ 0x646f72616e646f6dull),
		  v2(key->key[0] ^ 0x6c7967656e657261ull), v3(key->key[1] ^ 0x7465646279746573ull)
	{
	}

	__always_inline void round()
	{
		v0 += v1; v1 = rol64(v1, 13); v1 ^= v0; v0 = rol64(v0, 32);
		v2 += v3; v3 = rol64(v3, 16); v3 ^= v2;
		v0 += v3; v3 = rol64(v3, 21); v3 ^= v0;
		v2 += v1; v1 = rol64(v1, 17); v1 ^= v2; v2 = rol64(v2, 32);
	}

	// Two compression rounds per message word.
	__always_inline void word(u64 m)
	{
		v3 ^= m;
		round();
		round();
		v0 ^= m;
	}

	// b is the last block: the length in its top byte and the tail bytes.
	__always_inline u64 finish(u64 b)
	{
		word(b);
		v2 ^= 0xff;
		round();
		round();
		round();
		round();
		return v0 ^ v1 ^ v2 ^ v3;
	}
};

struct hsip_state {
	u32 v0, v1, v2, v3;

	__always_inline explicit hsip_state(const hsiphash_key *key)
		: v0(key->key[0]), v1(key->key[1]), v2(key->key[0] ^ 0x6c796765u),
		  v3(key->key[1] ^ 0x74656462u)
	{
	}

	__always_inline void round()
	{
		v0 += v1; v1 = rol32(v1, 5); v1 ^= v0; v0 = rol32(v0, 16);
		v2 += v3; v3 = rol32(v3, 8); v3 ^= v2;
		v0 += v3; v3 = rol32(v3, 7); v3 ^= v0;
		v2 += v1; v1 = rol32(v1, 13); v1 ^= v2; v2 = rol32(v2, 16);
	}

	// One compression round per message word.
	__always_inline void word(u32 m)
	{
		v3 ^= m;
		round();
		v0 ^= m;
	}

	__always_inline u32 finish(u32 b)
	{
		word(b);
		v2 ^= 0xff;
		round();
		round();
		round();
		return v1 ^ v3;
	}
};

// The tail bytes (fewer than one word) in little-endian order.
template <typename W>
__always_inline W load_tail(const u8 *p, size_t n)
{
	W w = 0;
	for (size_t i = n; i > 0; i--)
		w = (w << 8) | p[i - 1];
	return w;
}

template <bool aligned>
u64 siphash_buffer(const void *data, size_t len, const siphash_key *key)
{
	const u8 *p = static_cast<const u8 *>(data);
	const u8 *end = p + (len & ~static_cast<size_t>(7));
	sip_state s(key);

	for (; p != end; p += 8) {
		if constexpr (aligned)
			s.word(le64_word(*reinterpret_cast<const u64 *>(p)));
		else
			s.word(load_le64(p));
	}
	return s.finish(static_cast<u64>(len) << 56 | load_tail<u64>(p, len & 7));
}

template <bool aligned>
u32 hsiphash_buffer(const void *data, size_t len, const hsiphash_key *key)
{
	const u8 *p = static_cast<const u8 *>(data);
	const u8 *end = p + (len & ~static_cast<size_t>(3));
	hsip_state s(key);

	for (; p != end; p += 4) {
		if constexpr (aligned)
			s.word(le32_word(*reinterpret_cast<const u32 *>(p)));
		else
			s.word(load_le32(p));
	}
	return s.finish(static_cast<u32>(len) << 24 | load_tail<u32>(p, len & 3));
}

}

u64 __siphash_aligned(const void *data, size_t len, const siphash_key *key)
{
	return siphash_buffer<true>(data, len, key);
}

u64 __siphash_unaligned(const void *data, size_t len, const siphash_key *key)
{
	return siphash_buffer<false>(data, len, key);
}

u64 siphash_1u64(u64 first, const siphash_key *key)
{
	sip_state s(key);
	s.word(first);
	return s.finish(8ull << 56);
}

u64 siphash_2u64(u64 first, u64 second, const siphash_key *key)
{
	sip_state s(key);
	s.word(first);
	s.word(second);
	return s.finish(16ull << 56);
}

u64 siphash_3u64(u64 first, u64 second, u64 third, const siphash_key *key)
{
	sip_state s(key);
	s.word(first);
	s.word(second);
	s.word(third);
	return s.finish(24ull << 56);
}

u64 siphash_4u64(u64 first, u64 second, u64 third, u64 fourth, const siphash_key *key)
{
	sip_state s(key);
	s.word(first);
	s.word(second);
	s.word(third);
	s.word(fourth);
	return s.finish(32ull << 56);
}

u64 siphash_1u32(u32 first, const siphash_key *key)
{
	sip_state s(key);
	return s.finish(4ull << 56 | first);
}

u64 siphash_3u32(u32 first, u32 second, u32 third, const siphash_key *key)
{
	sip_state s(key);
	s.word(static_cast<u64>(second) << 32 | first);
	return s.finish(12ull << 56 | third);
}

u32 __hsiphash_aligned(const void *data, size_t len, const hsiphash_key *key)
{
	return hsiphash_buffer<true>(data, len, key);
}

u32 __hsiphash_unaligned(const void *data, size_t len, const hsiphash_key *key)
{
	return hsiphash_buffer<false>(data, len, key);
}

u32 hsiphash_1u32(u32 first, const hsiphash_key *key)
{
	hsip_state s(key);
	s.word(first);
	return s.finish(4u << 24);
}

u32 hsiphash_2u32(u32 first, u32 second, const hsiphash_key *key)
{
	hsip_state s(key);
	s.word(first);
	s.word(second);
	return s.finish(8u << 24);
}

u32 hsiphash_3u32(u32 first, u32 second, u32 third, const hsiphash_key *key)
{
	hsip_state s(key);
	s.word(first);
	s.word(second);
	s.word(third);
	return s.finish(12u << 24);
}

u32 hsiphash_4u32(u32 first, u32 second, u32 third, u32 fourth, const hsiphash_key *key)
{
	hsip_state s(key);
	s.word(first);
	s.word(second);
	s.word(third);
	s.word(fourth);
	return s.finish(16u << 24);
}
