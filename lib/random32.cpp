// The combined Tausworthe generator.
#include <vorna/cpumask.h>
#include <vorna/prandom.h>
#include <vorna/random.h>

namespace {

// One component's step: ((s & mask) << shift) ^ (((s << a) ^ s) >> b).
constexpr u32 tausworthe(u32 s, unsigned int a, unsigned int b, u32 mask, unsigned int shift)
{
	return ((s & mask) << shift) ^ (((s << a) ^ s) >> b);
}

// A seed word below its component's minimum is lifted by that minimum.
constexpr u32 seed_word(u32 x, u32 min)
{
	return x < min ? x + min : x;
}

void prandom_warmup(prandom_state *state)
{
	// The first outputs of a fresh seed are poorly mixed.
	for (int i = 0; i < 10; i++)
		prandom_u32_state(state);
}

}

u32 prandom_u32_state(prandom_state *state)
{
	state->s1 = tausworthe(state->s1, 6, 13, 0xfffffffeu, 18);
	state->s2 = tausworthe(state->s2, 2, 27, 0xfffffff8u, 2);
	state->s3 = tausworthe(state->s3, 13, 21, 0xfffffff0u, 7);
	state->s4 = tausworthe(state->s4, 3, 12, 0xffffff80u, 13);
	return state->s1 ^ state->s2 ^ state->s3 ^ state->s4;
}

void prandom_bytes_state(prandom_state *state, void *buf, size_t nbytes)
{
	u8 *p = static_cast<u8 *>(buf);

	// Byte by byte: the buffer needs no alignment.
	for (; nbytes >= 4; nbytes -= 4, p += 4) {
		u32 v = prandom_u32_state(state);

		p[0] = u8(v >> 24);
		p[1] = u8(v >> 16);
		p[2] = u8(v >> 8);
		p[3] = u8(v);
	}
	if (nbytes) {
		u32 rem = prandom_u32_state(state);

		do {
			*p++ = u8(rem);
			rem >>= 8;
		} while (--nbytes);
	}
}

void prandom_seed_full_state(prandom_state __percpu *pcpu_state)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		prandom_state *state = per_cpu_ptr(pcpu_state, cpu);
		u32 seeds[4];

		get_random_bytes(seeds, sizeof(seeds));
		state->s1 = seed_word(seeds[0], 2);
		state->s2 = seed_word(seeds[1], 8);
		state->s3 = seed_word(seeds[2], 16);
		state->s4 = seed_word(seeds[3], 128);
		prandom_warmup(state);
	}
}
