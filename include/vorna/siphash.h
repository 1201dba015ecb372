// Keyed pseudo-random functions for hash tables and identifiers that must not be
// predictable without the key: SipHash-2-4 (64-bit result) and HalfSipHash-1-3
// (32-bit result, the faster one on this 32-bit processor).
//
// Every entry point returns the standard result for the message made of its
// integers written out in little-endian order, one after the other.
#pragma once

#include <vorna/types.h>

// The key words are integers, not bytes in memory: key[0] is k0, key[1] is k1.
struct siphash_key {
	u64 key[2];
};

struct hsiphash_key {
	u32 key[2];
};

u64 siphash_1u64(u64 first, const siphash_key *key);
u64 siphash_2u64(u64 first, u64 second, const siphash_key *key);
u64 siphash_3u64(u64 first, u64 second, u64 third, const siphash_key *key);
u64 siphash_4u64(u64 first, u64 second, u64 third, u64 fourth, const siphash_key *key);
u64 siphash_1u32(u32 first, const siphash_key *key);
// The first two form one 64-bit word, first in the low half.
u64 siphash_3u32(u32 first, u32 second, u32 third, const siphash_key *key);

// A byte buffer; the aligned form requires 8-byte alignment, the results agree.
u64 __siphash_aligned(const void *data, size_t len, const siphash_key *key);
u64 __siphash_unaligned(const void *data, size_t len, const siphash_key *key);

u32 hsiphash_1u32(u32 first, const hsiphash_key *key);
u32 hsiphash_2u32(u32 first, u32 second, const hsiphash_key *key);
u32 hsiphash_3u32(u32 first, u32 second, u32 third, const hsiphash_key *key);
u32 hsiphash_4u32(u32 first, u32 second, u32 third, u32 fourth, const hsiphash_key *key);

// A byte buffer; the aligned form requires 4-byte alignment, the results agree.
u32 __hsiphash_aligned(const void *data, size_t len, const hsiphash_key *key);
u32 __hsiphash_unaligned(const void *data, size_t len, const hsiphash_key *key);
