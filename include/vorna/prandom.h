// A fast, non-cryptographic pseudo-random generator whose state belongs to the
// caller: L'Ecuyer's maximally equidistributed combined Tausworthe generator
// (four components, period about 2^113). Each state serves one context at a time.
#pragma once

#include <vorna/percpu.h>
#include <vorna/types.h>

// Below its minimum (2, 8, 16, 128) a component degenerates.
struct prandom_state {
	u32 s1, s2, s3, s4;
};

u32 prandom_u32_state(prandom_state *state);
// Whole values most significant byte first; a tail of 1 to 3 bytes takes the
// low bytes of one more value, least significant first.
void prandom_bytes_state(prandom_state *state, void *buf, size_t nbytes);
// Seeds every possible CPU's state from the kernel's random-number generator.
void prandom_seed_full_state(prandom_state __percpu *pcpu_state);
