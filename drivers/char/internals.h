// The random generator's state and steps, for its own file and its tests.
#pragma once

#include <vorna/blake2s.h>
#include <vorna/chacha.h>
#include <vorna/percpu.h>
#include <vorna/spinlock.h>
#include <vorna/timer.h>
#include <vorna/types.h>

struct work_item;

// Credited entropy: bits in the pool, the early and ready thresholds.
constexpr unsigned int POOL_BITS = BLAKE2S_HASH_SIZE * 8;
constexpr unsigned int POOL_READY_BITS = POOL_BITS;
constexpr unsigned int POOL_EARLY_BITS = POOL_READY_BITS / 2;

// crng_init: no key yet, a key from a pool of at least 128 bits, fully seeded.
constexpr unsigned int CRNG_EMPTY = 0;
constexpr unsigned int CRNG_EARLY = 1;
constexpr unsigned int CRNG_READY = 2;

struct entropy_pool_state {
	blake2s_context hash;
	spinlock_t lock;
	unsigned int init_bits;		// credited bits, at most POOL_BITS
};

struct base_crng_state {
	u8 key[CHACHA_KEY_SIZE];
	u32 generation;			// never all ones
	spinlock_t lock;
};

// Guarded by its processor with interrupts off.
struct cpu_crng_state {
	u8 key[CHACHA_KEY_SIZE];
	u32 generation;			// of the base key this key came from
};

// 96 bytes of output served one value at a time.
template <typename T> struct random_batch {
	T entropy[CHACHA_BLOCK_SIZE * 3 / (2 * sizeof(T))];
	u32 generation;
	unsigned int position;		// next unused entry; all ones forces a refill
};

// Interrupt timing gathered per processor, handed over by its timer.
struct fast_pool {
	u32 pool[4];
	unsigned long last;		// jiffies of the last hand-over
	unsigned int count;		// events; the top bit marks a hand-over in flight
	timer_list mix;
};

struct timer_rand_state {
	unsigned long last_time;
	long last_delta, last_delta2;
};

extern entropy_pool_state entropy_pool;
extern base_crng_state base_crng;
extern unsigned int crng_init;
struct static_key_false;
extern static_key_false crng_is_ready;
DECLARE_PER_CPU(cpu_crng_state, cpu_crng);
DECLARE_PER_CPU(random_batch<u8>, batched_entropy_u8);
DECLARE_PER_CPU(random_batch<u16>, batched_entropy_u16);
DECLARE_PER_CPU(random_batch<u32>, batched_entropy_u32);
DECLARE_PER_CPU(random_batch<u64>, batched_entropy_u64);
DECLARE_PER_CPU(fast_pool, irq_randomness);

bool crng_ready();
unsigned long crng_reseed_interval();
void crng_reseed(work_item *work);
void crng_fast_key_erasure(u8 key[CHACHA_KEY_SIZE], chacha_block_state *state, u8 *random_data,
			   size_t random_data_len);
void crng_make_state(chacha_block_state *state, u8 *random_data, size_t random_data_len);
void extract_entropy(void *buf, size_t len);
void _credit_init_bits(size_t bits);
void fast_mix(u32 s[4], u32 v1, u32 v2);
void add_timer_randomness(timer_rand_state *state, unsigned int num);
