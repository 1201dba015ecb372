// The random generator in the running kernel: the credit thresholds, the
// reseed's reach into every processor's batches, the generation's skip of all
// ones, and the output's statistics.
#include <arch/irqflags.h>
#include <arch/timex.h>
#include <vorna/bitops.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/kernel.h>
#include <vorna/ktest.h>
#include <vorna/random.h>
#include <vorna/smp.h>
#include <vorna/sort.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>
#include <vorna/syscalls.h>
#include <vorna/vmalloc.h>

#include "internals.h"

// Test images only: "ktest_random_wait" lets the "random_wait" suite run, in a
// boot whose generator is not ready yet.
static bool random_wait_wanted;

static int __init ktest_random_wait_setup(char *)
{
	random_wait_wanted = true;
	return 1;
}
__setup("ktest_random_wait", ktest_random_wait_setup);

namespace {

// The thresholds from an emptied count. The fast ready test stays on, so
// nothing else credits meanwhile and output keeps its ready paths; the
// generator ends ready again.
void credit_thresholds()
{
	KTEST_ASSERT(rng_is_initialized());
	u32 gen = READ_ONCE(base_crng.generation);

	WRITE_ONCE(entropy_pool.init_bits, 0u);
	WRITE_ONCE(crng_init, CRNG_EMPTY);
	_credit_init_bits(100);
	KTEST_EXPECT_EQ(READ_ONCE(entropy_pool.init_bits), 100u);
	KTEST_EXPECT_EQ(READ_ONCE(crng_init), CRNG_EMPTY);
	_credit_init_bits(28);
	KTEST_EXPECT_EQ(READ_ONCE(entropy_pool.init_bits), 128u);
	KTEST_EXPECT_EQ(READ_ONCE(crng_init), CRNG_EARLY);
	// Reaching early takes a key but is no reseed.
	KTEST_EXPECT_EQ(READ_ONCE(base_crng.generation), gen);
	_credit_init_bits(128);
	KTEST_EXPECT_EQ(READ_ONCE(entropy_pool.init_bits), POOL_BITS);
	KTEST_EXPECT_EQ(READ_ONCE(crng_init), CRNG_READY);
	KTEST_EXPECT(READ_ONCE(base_crng.generation) != gen);
}

struct batch_seen {
	unsigned int position;
	u32 batch_generation;
	u32 key_generation;
};

batch_seen seen[NR_CPUS];

// Draws once on the processor it runs on and notes its u32 batch and key.
void draw_u32(void *)
{
	random_batch<u32> *batch = this_cpu_ptr(&batched_entropy_u32);

	get_random_u32();
	// A used-up batch refills whatever the generation: start from a fresh one.
	if (batch->position == ARRAY_SIZE(batch->entropy))
		get_random_u32();
	seen[smp_processor_id()] = {batch->position, batch->generation,
				    this_cpu_ptr(&cpu_crng)->generation};
}

bool draw_everywhere()
{
	unsigned int cpu;

	for_each_online_cpu(cpu)
		if (smp_call_function_single(int(cpu), draw_u32, nullptr, 1))
			return false;
	return true;
}

void reseed_refills_batches()
{
	unsigned int cpu;

	KTEST_ASSERT(rng_is_initialized());
	KTEST_ASSERT(draw_everywhere());
	crng_reseed(nullptr);
	u32 gen = READ_ONCE(base_crng.generation);
	for_each_online_cpu(cpu)
		KTEST_EXPECT(seen[cpu].batch_generation != gen && seen[cpu].key_generation != gen);
	KTEST_ASSERT(draw_everywhere());
	// The next value came from a refilled batch on a key derived anew (other
	// tasks may have drawn from it since the reseed, so not necessarily the
	// batch's first value).
	for_each_online_cpu(cpu) {
		KTEST_EXPECT(seen[cpu].position >= 1u && seen[cpu].position < ARRAY_SIZE(batched_entropy_u32.entropy));
		KTEST_EXPECT_EQ(seen[cpu].batch_generation, gen);
		KTEST_EXPECT_EQ(seen[cpu].key_generation, gen);
	}
}

void generation_skips_all_ones()
{
	unsigned long flags;

	spin_lock_irqsave(&base_crng.lock, flags);
	base_crng.generation = 0xfffffffe;
	spin_unlock_irqrestore(&base_crng.lock, flags);
	crng_reseed(nullptr);
	KTEST_EXPECT_EQ(READ_ONCE(base_crng.generation), 0u);
	crng_reseed(nullptr);
	KTEST_EXPECT_EQ(READ_ONCE(base_crng.generation), 1u);
	// Processors follow the wrapped generation like any other.
	KTEST_ASSERT(draw_everywhere());
	KTEST_EXPECT_EQ(seen[smp_processor_id()].key_generation, 1u);
}

// Nothing is drawn for no bytes; one byte costs the processor its key.
void zero_length_touches_nothing()
{
	u8 buf[8], key[CHACHA_KEY_SIZE], base_key[CHACHA_KEY_SIZE];
	unsigned long flags;

	KTEST_ASSERT(rng_is_initialized());
	get_random_bytes(buf, 1);	// this processor's key is current
	memset(buf, 0x5a, sizeof(buf));
	local_irq_save(flags);
	cpu_crng_state *crng = this_cpu_ptr(&cpu_crng);
	memcpy(key, crng->key, sizeof(key));
	memcpy(base_key, base_crng.key, sizeof(base_key));
	get_random_bytes(buf, 0);
	bool untouched = !memcmp(key, crng->key, sizeof(key)) &&
			 !memcmp(base_key, base_crng.key, sizeof(base_key));
	get_random_bytes(buf, 1);
	bool erased = memcmp(key, crng->key, sizeof(key)) != 0;
	bool base_kept = !memcmp(base_key, base_crng.key, sizeof(base_key));
	local_irq_restore(flags);

	KTEST_EXPECT(untouched);
	KTEST_EXPECT(erased && base_kept);
	for (size_t i = 1; i < sizeof(buf); i++)
		KTEST_EXPECT_EQ(buf[i], 0x5a);
}

void below()
{
	bool high = false;

	for (int i = 0; i < 1000; i++)
		KTEST_EXPECT_EQ(__get_random_u32_below(1), 0u);
	// A ceiling of 0 is the full range: the top bit shows up in 64 draws.
	for (int i = 0; i < 64; i++)
		high |= __get_random_u32_below(0) >> 31;
	KTEST_EXPECT(high);

	// Chi-square with 5 degrees of freedom below its 0.999 quantile, 20.515. A
	// fair generator misses one run in a thousand, so up to three fresh runs are
	// taken; a biased one misses every run.
	bool in_range = true;
	bool fair = ktest_within_tries(3, [&in_range] {
		constexpr unsigned int draws = 6000, expected = draws / 6;
		unsigned int counts[6] = {};

		for (unsigned int i = 0; i < draws; i++) {
			u32 v = __get_random_u32_below(6);
			if (v >= 6) {
				in_range = false;
				return false;
			}
			counts[v]++;
		}
		u64 sum = 0;
		for (unsigned int c : counts)
			sum += u64(int(c) - int(expected)) * u64(int(c) - int(expected));
		return sum * 1000 < 20515ull * expected;
	});
	KTEST_EXPECT(in_range);
	KTEST_EXPECT(fair);
}

int cmp16(const void *a, const void *b) { return memcmp(a, b, 16); }

void megabyte()
{
	constexpr size_t size = 1 << 20;
	u8 *buf = static_cast<u8 *>(vmalloc(size));
	unsigned int counts[256] = {};
	u64 ones = 0;

	KTEST_ASSERT(buf);
	get_random_bytes(buf, size);
	for (size_t i = 0; i < size; i++)
		counts[buf[i]]++;
	for (size_t i = 0; i < size; i += 4)
		ones += hweight32(*reinterpret_cast<u32 *>(buf + i));

	// Byte counts: chi-square with 255 degrees of freedom below 360.
	constexpr u64 expected = size / 256;
	u64 sum = 0;
	for (unsigned int c : counts)
		sum += (c - s64(expected)) * (c - s64(expected));
	KTEST_EXPECT(sum < 360 * expected);
	// Monobit: within 4 standard deviations, sqrt(8 Mi) / 2 = 1448.15 bits each.
	s64 bias = s64(ones) - s64(size * 4);
	KTEST_EXPECT(bias <= 5792 && bias >= -5792);

	// 1000 draws of 16 bytes, all different.
	for (int i = 0; i < 1000; i++)
		get_random_bytes(buf + 16 * i, 16);
	sort(buf, 1000, 16, cmp16, nullptr);
	for (int i = 1; i < 1000; i++)
		KTEST_EXPECT(memcmp(buf + 16 * (i - 1), buf + 16 * i, 16) != 0);
	vfree(buf);
}

void getrandom_checks()
{
	char buf[16];

	KTEST_EXPECT_EQ(sys_getrandom(buf, sizeof(buf), GRND_INSECURE | GRND_RANDOM), -EINVAL);
	KTEST_EXPECT_EQ(sys_getrandom(buf, sizeof(buf), 0x8), -EINVAL);
	KTEST_EXPECT_EQ(sys_getrandom(buf, 0, 0), 0);
	// A kernel buffer is no user range: nothing is copied.
	KTEST_EXPECT_EQ(sys_getrandom(buf, sizeof(buf), 0), -EFAULT);
	KTEST_EXPECT_EQ(sys_getrandom(buf, 100, GRND_NONBLOCK), -EFAULT);
}

// Booted with the boot loader's seed not credited ("random.trust_bootloader=0
// ktest_random_wait"): callers that must not get unseeded output wait, and the
// jitter the wait provokes makes the generator ready; then the pointer-hash
// key, waiting on the ready chain, is filled.
void wait_until_ready()
{
	char buf[16];

	if (!random_wait_wanted)
		return;
	KTEST_ASSERT(!rng_is_initialized());
	KTEST_EXPECT_EQ(sys_getrandom(buf, sizeof(buf), GRND_NONBLOCK), -EAGAIN);
	KTEST_EXPECT(!READ_ONCE(pointer_hash_key_ready));
	KTEST_EXPECT_EQ(wait_for_random_bytes(), 0);
	KTEST_EXPECT(rng_is_initialized());
	KTEST_EXPECT_EQ(READ_ONCE(entropy_pool.init_bits), POOL_BITS);
	KTEST_EXPECT(READ_ONCE(pointer_hash_key_ready));
	KTEST_EXPECT_EQ(sys_getrandom(buf, sizeof(buf), GRND_NONBLOCK), -EFAULT);
}

constexpr unsigned int bench_batch = 256;

void bench_u32()
{
	get_random_u32();
	ktest_bench("random.get_random_u32", bench_batch, [] {
		cycles_t start = get_cycles();
		for (unsigned int i = 0; i < bench_batch; i++)
			get_random_u32();
		return get_cycles() - start;
	});
}

void bench_bytes64()
{
	static u8 out[64];

	ktest_bench("random.get_random_bytes64", bench_batch, [] {
		cycles_t start = get_cycles();
		for (unsigned int i = 0; i < bench_batch; i++)
			get_random_bytes(out, sizeof(out));
		return get_cycles() - start;
	});
}

}	// namespace

KTEST_SUITE(random, "random",
	{"credit_thresholds", credit_thresholds},
	{"reseed_refills_batches", reseed_refills_batches},
	{"generation_skips_all_ones", generation_skips_all_ones},
	{"zero_length_touches_nothing", zero_length_touches_nothing},
	{"below", below},
	{"megabyte", megabyte},
	{"getrandom_checks", getrandom_checks});

KTEST_SUITE(random_wait, "random_wait",
	{"wait_until_ready", wait_until_ready});

KTEST_SUITE(random_bench, "bench",
	{"random.get_random_u32", bench_u32},
	{"random.get_random_bytes64", bench_bytes64});
