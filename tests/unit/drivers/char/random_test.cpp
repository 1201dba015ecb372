// The random generator on the host: extraction, fast key erasure and output
// against a model on Python's hashlib.blake2s (random_golden.py), the interrupt
// pool's mixing, crediting and its thresholds, the reseed interval, batches,
// getrandom's checks and copies, and a reseed racing key derivation on
// another processor.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <arch/thread_info.h>
#include <test_support.h>
#include <vorna/errno.h>
#include <vorna/jump_label.h>
#include <vorna/notifier.h>
#include <vorna/random.h>
#include <vorna/string.h>
#include <vorna/syscalls.h>

#include "drivers/char/internals.h"
#include "random_env.h"
#include "random_golden.h"

namespace {

void reset(unsigned int init, unsigned int bits)
{
	blake2s_init(&entropy_pool.hash, BLAKE2S_HASH_SIZE);
	entropy_pool.init_bits = bits;
	crng_init = init;
	atomic_set(&crng_is_ready.enabled, 0);
	memset(base_crng.key, 0, sizeof(base_crng.key));
	base_crng.generation = 0;
	for (unsigned int cpu = 0; cpu < 2; cpu++)
		random_prepare_cpu(cpu);
}

bool same(const void *a, const void *b, size_t n) { return !memcmp(a, b, n); }

}	// namespace

TEST(random, extract_entropy_matches_model)
{
	u8 out[32];

	reset(CRNG_EMPTY, 0);
	blake2s_update(&entropy_pool.hash, extract_mix1, sizeof(extract_mix1));
	env::cycles = extract_starts[0];
	extract_entropy(out, sizeof(out));
	EXPECT_TRUE(same(out, extract_out1, 32));
	// The pool went on from a key of its own: nothing mixed, different output.
	env::cycles = extract_starts[1];
	extract_entropy(out, sizeof(out));
	EXPECT_TRUE(same(out, extract_out2, 32));
	blake2s_update(&entropy_pool.hash, extract_mix2, sizeof(extract_mix2));
	env::cycles = extract_starts[2];
	extract_entropy(out, sizeof(out));
	EXPECT_TRUE(same(out, extract_out3, 32));
}

TEST(random, fast_key_erasure_matches_model)
{
	u8 key[32], out[32];
	chacha_block_state state;

	memcpy(key, fke_key, sizeof(key));
	crng_fast_key_erasure(key, &state, out, 32);
	EXPECT_TRUE(same(key, fke_new_key, 32));
	EXPECT_TRUE(same(out, fke_out, 32));
	// The caller goes on with the next block of the old key.
	EXPECT_EQ(state.x[12], 1u);
	EXPECT_EQ(state.x[4], 0x03020100u);
}

// Ready: the processor derives its key from the base key once per generation,
// and every request erases the processor's key.
TEST(random, output_ready_matches_model)
{
	u8 buf[200];

	reset(CRNG_READY, POOL_BITS);
	memcpy(base_crng.key, ready_base, 32);
	base_crng.generation = 5;
	get_random_bytes(buf, 100);
	EXPECT_TRUE(same(buf, ready_out_a, 100));
	EXPECT_TRUE(same(base_crng.key, ready_base_a, 32));
	EXPECT_TRUE(same(per_cpu(cpu_crng, 0).key, ready_cpu_a, 32));
	EXPECT_EQ(per_cpu(cpu_crng, 0).generation, 5u);

	get_random_bytes(buf, 0);
	EXPECT_TRUE(same(per_cpu(cpu_crng, 0).key, ready_cpu_a, 32));
	get_random_bytes(buf, 200);
	EXPECT_TRUE(same(buf, ready_out_b, 200));
	EXPECT_TRUE(same(base_crng.key, ready_base_a, 32));
	EXPECT_TRUE(same(per_cpu(cpu_crng, 0).key, ready_cpu_b, 32));
}

// Before readiness the base key serves directly.
TEST(random, output_early_matches_model)
{
	u8 buf[20];

	reset(CRNG_EARLY, POOL_EARLY_BITS);
	memcpy(base_crng.key, ready_base, 32);
	get_random_bytes(buf, sizeof(buf));
	EXPECT_TRUE(same(buf, early_out, 20));
	EXPECT_TRUE(same(base_crng.key, early_base, 32));
	EXPECT_EQ(per_cpu(cpu_crng, 0).generation, ~0u);
}

TEST(random, fast_mix_matches_model)
{
	for (const fast_mix_golden &c : fast_mix_cases) {
		u32 s[4] = {c.s[0], c.s[1], c.s[2], c.s[3]};
		fast_mix(s, c.a, c.b);
		EXPECT_TRUE(same(s, c.out, sizeof(s)));
	}
}

TEST(random, credit_thresholds)
{
	int reseeds = env::reseeds_queued, works = env::works_queued;

	reset(CRNG_EMPTY, 0);
	_credit_init_bits(0);
	EXPECT_EQ(entropy_pool.init_bits, 0u);
	_credit_init_bits(100);
	EXPECT_EQ(crng_init, CRNG_EMPTY);
	_credit_init_bits(28);
	EXPECT_EQ(entropy_pool.init_bits, 128u);
	EXPECT_EQ(crng_init, CRNG_EARLY);
	u8 zero[32] = {};
	EXPECT_FALSE(same(base_crng.key, zero, 32));	// a key was taken
	EXPECT_EQ(base_crng.generation, 0u);
	_credit_init_bits(127);
	EXPECT_EQ(crng_init, CRNG_EARLY);
	test_log_clear();
	_credit_init_bits(1);
	EXPECT_EQ(crng_init, CRNG_READY);
	EXPECT_EQ(base_crng.generation, 1u);
	EXPECT_NE(strstr(test_log_text(), "random: crng init done"), nullptr);
	// The next reseed is queued, and the switch of the fast test.
	EXPECT_EQ(env::reseeds_queued, reseeds + 1);
	EXPECT_EQ(env::works_queued, works + 1);

	// Too much at once counts as the whole pool and makes ready in one step.
	reset(CRNG_EMPTY, 0);
	_credit_init_bits(300);
	EXPECT_EQ(entropy_pool.init_bits, POOL_BITS);
	EXPECT_EQ(crng_init, CRNG_READY);
	_credit_init_bits(5);
	EXPECT_EQ(entropy_pool.init_bits, POOL_BITS);
}

TEST(random, bootloader_seed_credited)
{
	static const u8 seed[32] = {1, 2, 3};

	reset(CRNG_EMPTY, 0);
	add_bootloader_randomness(seed, 16);
	EXPECT_EQ(entropy_pool.init_bits, 128u);
	EXPECT_FALSE(rng_is_initialized());
	add_bootloader_randomness(seed, 16);
	EXPECT_TRUE(rng_is_initialized());
}

TEST(random, ready_callbacks)
{
	static int calls;
	notifier_entry nb = {[](notifier_entry *, unsigned long, void *) { calls++; return 0; }, nullptr, 0};
	notifier_entry now = nb;

	reset(CRNG_EMPTY, 0);
	calls = 0;
	EXPECT_EQ(execute_with_initialized_rng(&nb), 0);
	EXPECT_EQ(calls, 0);
	_credit_init_bits(POOL_BITS);
	EXPECT_EQ(calls, 1);
	EXPECT_EQ(execute_with_initialized_rng(&now), 0);	// ready: at once
	EXPECT_EQ(calls, 2);
}

// A repeated input value tells nothing: the second event leaves the pool alone.
TEST(random, input_repeat_ignored)
{
	reset(CRNG_EMPTY, 0);
	blake2s_context before = entropy_pool.hash;
	add_input_randomness(1, 30, 7);
	EXPECT_FALSE(same(&before, &entropy_pool.hash, sizeof(before)));
	before = entropy_pool.hash;
	unsigned int bits = entropy_pool.init_bits;
	add_input_randomness(1, 30, 7);
	EXPECT_TRUE(same(&before, &entropy_pool.hash, sizeof(before)));
	EXPECT_EQ(entropy_pool.init_bits, bits);
}

TEST(random, reseed_interval)
{
	static const struct { time64_t uptime; unsigned long ticks; } table[] = {
		{0, 100}, {1, 100}, {3, 150}, {10, 500}, {119, 5950},
		// From two minutes on for good, even if the clock read less later.
		{130, 6000}, {1, 6000},
	};

	reset(CRNG_READY, POOL_BITS);
	for (const auto &row : table) {
		env::uptime = row.uptime;
		EXPECT_EQ(crng_reseed_interval(), row.ticks) << row.uptime;
		crng_reseed(nullptr);
		EXPECT_EQ(env::reseed_delay, row.ticks) << row.uptime;
	}
	env::uptime = 0;
}

TEST(random, generation_skips_all_ones)
{
	reset(CRNG_READY, POOL_BITS);
	base_crng.generation = 0xfffffffd;
	crng_reseed(nullptr);
	EXPECT_EQ(base_crng.generation, 0xfffffffeu);
	crng_reseed(nullptr);
	EXPECT_EQ(base_crng.generation, 0u);
}

// Each batch holds 96 bytes; a reseed makes the next value refill it.
TEST(random, batches)
{
	reset(CRNG_READY, POOL_BITS);
	for (int i = 0; i < 96; i++)
		get_random_u8();
	EXPECT_EQ(per_cpu(batched_entropy_u8, 0).position, 96u);
	get_random_u8();
	EXPECT_EQ(per_cpu(batched_entropy_u8, 0).position, 1u);
	for (int i = 0; i < 12; i++)
		get_random_u64();
	EXPECT_EQ(per_cpu(batched_entropy_u64, 0).position, 12u);
	// Values handed out are not kept.
	for (u64 v : per_cpu(batched_entropy_u64, 0).entropy)
		EXPECT_EQ(v, 0u);

	get_random_u32();
	get_random_u32();
	EXPECT_EQ(per_cpu(batched_entropy_u32, 0).position, 2u);
	crng_reseed(nullptr);
	get_random_u32();
	EXPECT_EQ(per_cpu(batched_entropy_u32, 0).position, 1u);
	EXPECT_EQ(per_cpu(batched_entropy_u32, 0).generation, base_crng.generation);

	for (int i = 0; i < 100; i++)
		EXPECT_EQ(__get_random_u32_below(1), 0u);
}

TEST(random, getrandom)
{
	static u8 buf[5000];

	reset(CRNG_EMPTY, 0);
	char *ubuf = reinterpret_cast<char *>(buf);
	EXPECT_EQ(sys_getrandom(ubuf, 16, GRND_INSECURE | GRND_RANDOM), -EINVAL);
	EXPECT_EQ(sys_getrandom(ubuf, 16, 0x8), -EINVAL);
	EXPECT_EQ(sys_getrandom(ubuf, 16, GRND_NONBLOCK), -EAGAIN);
	EXPECT_EQ(sys_getrandom(ubuf, 16, GRND_INSECURE), 16);	// at once

	reset(CRNG_READY, POOL_BITS);
	EXPECT_EQ(sys_getrandom(ubuf, 0, 0), 0);
	static const size_t lens[] = {1, 32, 33, 100, 4096, 5000};
	for (size_t len : lens) {
		memset(buf, 0, sizeof(buf));
		EXPECT_EQ(sys_getrandom(ubuf, len, GRND_RANDOM), long(len));
		size_t zeros = 0;
		for (size_t i = 0; i < len; i++)
			zeros += !buf[i];
		EXPECT_LT(zeros, len / 64 + 2) << len;	// filled
		EXPECT_EQ(len < sizeof(buf) ? buf[len] : 0, 0) << len;
	}
	// A fault part-way returns what was copied; at the start, -EFAULT.
	test_user_fault_from(buf + 4500);
	EXPECT_EQ(sys_getrandom(ubuf, 5000, 0), 4500);
	EXPECT_EQ(sys_getrandom(ubuf + 4500, 10, 0), -EFAULT);
	test_user_fault_from(nullptr);
}

// Another processor reseeds in a loop while this one derives its key: a key
// labelled with a generation must come from that generation's base key, or
// the processor would go on serving from the old key after the reseed.
TEST(random, reseed_racing_derivation)
{
	constexpr int rounds = 200000;
	std::atomic<bool> stop{false};
	int derived = 0, mislabelled = 0;

	reset(CRNG_READY, POOL_BITS);
	auto key_of = [](u32 gen, u8 *key) {
		for (int i = 0; i < 32; i++)
			key[i] = static_cast<u8>(gen * 131 + i * 7);
	};
	key_of(0, base_crng.key);

	// The reseed's locked step, with a base key the checker can recompute.
	std::thread reseeder([&] {
		thread_info ti = {nullptr, 0, 1};
		test_set_current(&ti);
		while (!stop.load(std::memory_order_relaxed)) {
			unsigned long flags;
			spin_lock_irqsave(&base_crng.lock, flags);
			u32 next = base_crng.generation + 1;
			key_of(next, base_crng.key);
			WRITE_ONCE(base_crng.generation, next);
			spin_unlock_irqrestore(&base_crng.lock, flags);
		}
	});

	cpu_crng_state *crng = per_cpu_ptr(&cpu_crng, 0);
	for (int i = 0; i < rounds; i++) {
		chacha_block_state state;
		u8 out[32], base_key[32], want_key[32], want_out[32];
		u32 before = crng->generation;

		crng_make_state(&state, out, sizeof(out));
		if (crng->generation == before)
			continue;
		// Derived afresh: recompute from the labelled generation's base key.
		derived++;
		key_of(crng->generation, base_key);
		crng_fast_key_erasure(base_key, &state, want_key, 32);
		crng_fast_key_erasure(want_key, &state, want_out, 32);
		if (!same(want_key, crng->key, 32) || !same(want_out, out, 32))
			mislabelled++;
	}
	stop = true;
	reseeder.join();
	EXPECT_GT(derived, rounds / 100);
	EXPECT_EQ(mislabelled, 0);
}
