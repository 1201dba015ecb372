// The random generator: entropy collection into a BLAKE2s pool, a base
// ChaCha20 key extracted from it, and per-processor ChaCha20 keys derived from
// the base key with fast key erasure, so that no output can be recomputed from
// a later state.
#define pr_fmt(fmt) "random: " fmt

#include <arch/page.h>
#include <arch/timex.h>
#include <vorna/blake2s.h>
#include <vorna/blkdev.h>
#include <vorna/byteorder.h>
#include <vorna/cache.h>
#include <vorna/chacha.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/jiffies.h>
#include <vorna/jump_label.h>
#include <vorna/kernel.h>
#include <vorna/kstrtox.h>
#include <vorna/kthread.h>
#include <vorna/notifier.h>
#include <vorna/panic.h>
#include <vorna/percpu.h>
#include <vorna/preempt.h>
#include <vorna/printk.h>
#include <vorna/random.h>
#include <vorna/ratelimit.h>
#include <vorna/sched.h>
#include <vorna/slab.h>
#include <vorna/smp.h>
#include <vorna/spinlock.h>
#include <vorna/string.h>
#include <vorna/syscalls.h>
#include <vorna/timekeeping.h>
#include <vorna/timer.h>
#include <vorna/uaccess.h>
#include <vorna/utsname.h>
#include <vorna/wait.h>
#include <vorna/workqueue.h>

#include "internals.h"

// ---- State ----

constinit entropy_pool_state entropy_pool = {
	.hash = blake2s_initial_state(),
	.lock = { __RAW_SPIN_LOCK_UNLOCKED },
	.init_bits = 0,
};

constinit base_crng_state base_crng = {
	.key = {},
	.generation = 0,
	.lock = { __RAW_SPIN_LOCK_UNLOCKED },
};

unsigned int crng_init = CRNG_EMPTY;

// Switched on once the generator is ready, so that the hot paths test a key
// instead of reading crng_init.
DEFINE_STATIC_KEY_FALSE(crng_is_ready);

// All ones: never a base generation, so the first use derives a key and
// fills the batch.
DEFINE_PER_CPU(cpu_crng_state, cpu_crng) = { {}, ~0u };
DEFINE_PER_CPU(random_batch<u8>, batched_entropy_u8) = { {}, 0, ~0u };
DEFINE_PER_CPU(random_batch<u16>, batched_entropy_u16) = { {}, 0, ~0u };
DEFINE_PER_CPU(random_batch<u32>, batched_entropy_u32) = { {}, 0, ~0u };
DEFINE_PER_CPU(random_batch<u64>, batched_entropy_u64) = { {}, 0, ~0u };
DEFINE_PER_CPU(fast_pool, irq_randomness);

namespace {

// Reseed every minute once running; sooner while booting (below).
constexpr unsigned long CRNG_RESEED_START_INTERVAL = HZ;
constexpr unsigned long CRNG_RESEED_INTERVAL = 60 * HZ;
constexpr time64_t EARLY_BOOT_SECONDS = 120;

bool trust_cpu __initdata = true;
bool trust_bootloader __initdata = true;

RAW_NOTIFIER_HEAD(random_ready_notifier);
DEFINE_SPINLOCK(random_ready_chain_lock);
DECLARE_WAIT_QUEUE_HEAD(crng_init_wait);

delayed_work next_reseed;
work_item set_ready;

// Uninitialised /dev/urandom reads: one notice a second, three at a time.
DEFINE_RATELIMIT_STATE(urandom_warning, HZ, 3);

// No hardware random instruction: the seed steps take the cycle counter.
inline unsigned long random_get_entropy() { return get_cycles(); }

void _mix_pool_bytes(const void *buf, size_t len)
{
	blake2s_update(&entropy_pool.hash, buf, len);
}

void mix_pool_bytes(const void *buf, size_t len)
{
	unsigned long flags;

	spin_lock_irqsave(&entropy_pool.lock, flags);
	_mix_pool_bytes(buf, len);
	spin_unlock_irqrestore(&entropy_pool.lock, flags);
}

void credit_init_bits(size_t bits)
{
	if (!crng_ready())
		_credit_init_bits(bits);
}

void crng_set_ready(work_item *work)
{
	static_key_enable(&crng_is_ready);
}

}	// namespace

bool crng_ready()
{
	return static_branch_likely(&crng_is_ready) || READ_ONCE(crng_init) >= CRNG_READY;
}

bool rng_is_initialized()
{
	return crng_ready();
}

// ---- The pool ----

void extract_entropy(void *buf, size_t len)
{
	unsigned long flags;
	u8 seed[BLAKE2S_HASH_SIZE], next_key[BLAKE2S_HASH_SIZE];
	struct {
		u32 samples[BLAKE2S_HASH_SIZE / sizeof(u32)];
		u32 counter;
	} block;
	u8 *out = static_cast<u8 *>(buf);

	for (u32 &sample : block.samples)
		sample = static_cast<u32>(random_get_entropy());

	spin_lock_irqsave(&entropy_pool.lock, flags);
	blake2s_final(&entropy_pool.hash, seed);
	// The pool restarts from a key derived from its own digest: what went in
	// before cannot be recovered from what it holds afterwards.
	block.counter = 0;
	blake2s(next_key, &block, seed, sizeof(next_key), sizeof(block), sizeof(seed));
	blake2s_init_key(&entropy_pool.hash, BLAKE2S_HASH_SIZE, next_key, sizeof(next_key));
	spin_unlock_irqrestore(&entropy_pool.lock, flags);
	memzero_explicit(next_key, sizeof(next_key));

	while (len) {
		size_t n = min(len, BLAKE2S_HASH_SIZE);

		block.counter++;
		blake2s(out, &block, seed, n, sizeof(block), sizeof(seed));
		len -= n;
		out += n;
	}
	memzero_explicit(seed, sizeof(seed));
	memzero_explicit(&block, sizeof(block));
}

void _credit_init_bits(size_t bits)
{
	unsigned int add, orig, next;
	unsigned long flags;

	if (!bits)
		return;
	add = static_cast<unsigned int>(min(bits, size_t(POOL_BITS)));
	orig = READ_ONCE(entropy_pool.init_bits);
	do {
		next = min(POOL_BITS, orig + add);
	} while (!__atomic_compare_exchange_n(&entropy_pool.init_bits, &orig, next, false,
					      __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));

	if (orig < POOL_READY_BITS && next >= POOL_READY_BITS) {
		crng_reseed(nullptr);
		// The key cannot be switched from here (any context): a worker does it.
		if (system_unbound_wq)
			queue_work_on(WORK_CPU_UNBOUND, system_unbound_wq, &set_ready);
		spin_lock_irqsave(&random_ready_chain_lock, flags);
		raw_notifier_call_chain(&random_ready_notifier, 0, nullptr);
		spin_unlock_irqrestore(&random_ready_chain_lock, flags);
		wake_up_interruptible(&crng_init_wait);
		pr_notice("crng init done\n");
		int missed = atomic_read(&urandom_warning.missed);
		if (missed)
			pr_notice("%d urandom warning(s) missed due to ratelimiting\n", missed);
	} else if (orig < POOL_EARLY_BITS && next >= POOL_EARLY_BITS) {
		spin_lock_irqsave(&base_crng.lock, flags);
		if (crng_init == CRNG_EMPTY) {
			extract_entropy(base_crng.key, sizeof(base_crng.key));
			WRITE_ONCE(crng_init, CRNG_EARLY);
		}
		spin_unlock_irqrestore(&base_crng.lock, flags);
	}
}

// ---- The base and per-processor generators ----

unsigned long crng_reseed_interval()
{
	static bool early_boot = true;

	if (unlikely(READ_ONCE(early_boot))) {
		time64_t uptime = ktime_get_seconds();

		if (uptime >= EARLY_BOOT_SECONDS)
			WRITE_ONCE(early_boot, false);
		else
			return max(CRNG_RESEED_START_INTERVAL,
				   static_cast<unsigned long>(uptime * HZ / 2));
	}
	return CRNG_RESEED_INTERVAL;
}

void crng_reseed(work_item *work)
{
	unsigned long flags;
	u8 key[CHACHA_KEY_SIZE];

	// Reseeding repeats by itself once work queues exist.
	if (likely(system_unbound_wq))
		queue_delayed_work(system_unbound_wq, &next_reseed, crng_reseed_interval());

	extract_entropy(key, sizeof(key));

	spin_lock_irqsave(&base_crng.lock, flags);
	memcpy(base_crng.key, key, sizeof(base_crng.key));
	u32 next_gen = base_crng.generation + 1;
	// All ones is what a processor holds before its first key.
	if (next_gen == ~0u)
		next_gen = 0;
	WRITE_ONCE(base_crng.generation, next_gen);
	if (crng_init != CRNG_READY)
		WRITE_ONCE(crng_init, CRNG_READY);
	spin_unlock_irqrestore(&base_crng.lock, flags);
	memzero_explicit(key, sizeof(key));
}

void crng_fast_key_erasure(u8 key[CHACHA_KEY_SIZE], chacha_block_state *state, u8 *random_data,
			   size_t random_data_len)
{
	u8 first_block[CHACHA_BLOCK_SIZE];

	BUG_ON(random_data_len > CHACHA_KEY_SIZE);
	chacha_init_consts(state);
	for (unsigned int i = 0; i < CHACHA_KEY_SIZE / 4; i++)
		state->x[4 + i] = get_unaligned_le32(key + 4 * i);
	memset(&state->x[12], 0, 4 * sizeof(u32));
	chacha20_block(state, first_block);
	// The key is replaced before anything leaves: a later state reveals nothing
	// of the output given now.
	memcpy(key, first_block, CHACHA_KEY_SIZE);
	memcpy(random_data, first_block + CHACHA_KEY_SIZE, random_data_len);
	memzero_explicit(first_block, sizeof(first_block));
}

void crng_make_state(chacha_block_state *state, u8 *random_data, size_t random_data_len)
{
	unsigned long flags;

	BUG_ON(random_data_len > CHACHA_KEY_SIZE);

	// Before readiness every caller draws from the base key itself.
	if (!crng_ready()) {
		bool ready;

		spin_lock_irqsave(&base_crng.lock, flags);
		ready = crng_ready();
		if (!ready) {
			if (crng_init == CRNG_EMPTY)
				extract_entropy(base_crng.key, sizeof(base_crng.key));
			crng_fast_key_erasure(base_crng.key, state, random_data, random_data_len);
		}
		spin_unlock_irqrestore(&base_crng.lock, flags);
		if (!ready)
			return;
	}

	local_irq_save(flags);
	cpu_crng_state *crng = raw_cpu_ptr(&cpu_crng);
	if (unlikely(crng->generation != READ_ONCE(base_crng.generation))) {
		spin_lock(&base_crng.lock);
		crng_fast_key_erasure(base_crng.key, state, crng->key, sizeof(crng->key));
		// Read under the lock that derived the key: a reseed on another
		// processor in between must leave this key labelled old.
		crng->generation = base_crng.generation;
		spin_unlock(&base_crng.lock);
	}
	crng_fast_key_erasure(crng->key, state, random_data, random_data_len);
	local_irq_restore(flags);
}

// ---- Output ----

namespace {

void _get_random_bytes(void *buf, size_t len)
{
	chacha_block_state state;
	u8 tmp[CHACHA_BLOCK_SIZE];
	u8 *out = static_cast<u8 *>(buf);

	if (!len)
		return;
	size_t first_block_len = min(len, CHACHA_KEY_SIZE);
	crng_make_state(&state, out, first_block_len);
	len -= first_block_len;
	out += first_block_len;

	while (len) {
		if (len < CHACHA_BLOCK_SIZE) {
			chacha20_block(&state, tmp);
			memcpy(out, tmp, len);
			memzero_explicit(tmp, sizeof(tmp));
			break;
		}
		chacha20_block(&state, out);
		if (unlikely(state.x[12] == 0))
			++state.x[13];
		len -= CHACHA_BLOCK_SIZE;
		out += CHACHA_BLOCK_SIZE;
	}
	memzero_explicit(&state, sizeof(state));
}

template <typename T> T get_random_batched(random_batch<T> __percpu *batches)
{
	unsigned long flags;
	T ret;

	if (!crng_ready()) {
		_get_random_bytes(&ret, sizeof(ret));
		return ret;
	}

	local_irq_save(flags);
	random_batch<T> *batch = raw_cpu_ptr(batches);
	u32 next_gen = READ_ONCE(base_crng.generation);
	if (batch->position >= ARRAY_SIZE(batch->entropy) || next_gen != batch->generation) {
		_get_random_bytes(batch->entropy, sizeof(batch->entropy));
		batch->position = 0;
		batch->generation = next_gen;
	}
	ret = batch->entropy[batch->position];
	// A value handed out is not kept.
	batch->entropy[batch->position] = 0;
	++batch->position;
	local_irq_restore(flags);
	return ret;
}

}	// namespace

void get_random_bytes(void *buf, size_t len)
{
	_get_random_bytes(buf, len);
}

u8 get_random_u8() { return get_random_batched(&batched_entropy_u8); }
u16 get_random_u16() { return get_random_batched(&batched_entropy_u16); }
u32 get_random_u32() { return get_random_batched(&batched_entropy_u32); }
u64 get_random_u64() { return get_random_batched(&batched_entropy_u64); }

u32 __get_random_u32_below(u32 ceil)
{
	u32 rand = get_random_u32();

	if (unlikely(!ceil))
		return rand;
	// The high half of ceil * rand is uniform once the low halves that would
	// favour some results are drawn again.
	u64 mult = u64(ceil) * rand;
	if (unlikely(u32(mult) < ceil)) {
		u32 bound = -ceil % ceil;

		while (unlikely(u32(mult) < bound))
			mult = u64(ceil) * get_random_u32();
	}
	return u32(mult >> 32);
}

int random_prepare_cpu(unsigned int cpu)
{
	per_cpu_ptr(&cpu_crng, cpu)->generation = ~0u;
	per_cpu_ptr(&batched_entropy_u8, cpu)->position = ~0u;
	per_cpu_ptr(&batched_entropy_u16, cpu)->position = ~0u;
	per_cpu_ptr(&batched_entropy_u32, cpu)->position = ~0u;
	per_cpu_ptr(&batched_entropy_u64, cpu)->position = ~0u;
	return 0;
}

int execute_with_initialized_rng(notifier_entry *nb)
{
	unsigned long flags;
	int ret = 0;

	spin_lock_irqsave(&random_ready_chain_lock, flags);
	if (crng_ready())
		nb->callback(nb, 0, nullptr);
	else
		ret = raw_notifier_chain_register(&random_ready_notifier, nb);
	spin_unlock_irqrestore(&random_ready_chain_lock, flags);
	return ret;
}

// ---- Entropy input ----

void add_device_randomness(const void *buf, size_t len)
{
	unsigned long entropy = random_get_entropy();
	unsigned long flags;

	spin_lock_irqsave(&entropy_pool.lock, flags);
	_mix_pool_bytes(&entropy, sizeof(entropy));
	_mix_pool_bytes(buf, len);
	spin_unlock_irqrestore(&entropy_pool.lock, flags);
}

void add_hwgenerator_randomness(const void *buf, size_t len, size_t entropy, bool sleep_after)
{
	mix_pool_bytes(buf, len);
	credit_init_bits(entropy);
	// Once ready, a hardware source feeds the pool at most once per interval.
	if (sleep_after && !kthread_should_stop() && (crng_ready() || !entropy))
		schedule_timeout_interruptible(static_cast<long>(crng_reseed_interval()));
}

void __init add_bootloader_randomness(const void *buf, size_t len)
{
	mix_pool_bytes(buf, len);
	if (trust_bootloader)
		credit_init_bits(len * 8);
}

void fast_mix(u32 s[4], u32 v1, u32 v2)
{
	auto round = [s] {
		s[0] += s[1]; s[1] = rol32(s[1], 5); s[1] ^= s[0]; s[0] = rol32(s[0], 16);
		s[2] += s[3]; s[3] = rol32(s[3], 8); s[3] ^= s[2];
		s[0] += s[3]; s[3] = rol32(s[3], 7); s[3] ^= s[0];
		s[2] += s[1]; s[1] = rol32(s[1], 13); s[1] ^= s[2]; s[2] = rol32(s[2], 16);
	};

	s[3] ^= v1;
	round();
	s[0] ^= v1;
	s[3] ^= v2;
	round();
	s[0] ^= v2;
}

namespace {

constexpr unsigned int MIX_INFLIGHT = 1u << 31;

// The hand-over: the fast pool's first two words go to the entropy pool, with
// one bit of credit per 64 interrupts.
void mix_interrupt_randomness(timer_list *timer)
{
	fast_pool *fp = container_of(timer, &fast_pool::mix);
	u32 pool[2];
	unsigned int count;

	local_irq_disable();
	// A processor that went down left its timer to another one.
	if (fp != this_cpu_ptr(&irq_randomness)) {
		local_irq_enable();
		return;
	}
	memcpy(pool, fp->pool, sizeof(pool));
	count = fp->count;
	fp->count = 0;
	fp->last = jiffies;
	local_irq_enable();

	mix_pool_bytes(pool, sizeof(pool));
	credit_init_bits(clamp((count & 0xffffu) / 64, 1u, unsigned(sizeof(pool) * 8)));
	memzero_explicit(pool, sizeof(pool));
}

}	// namespace

void add_interrupt_randomness(int irq)
{
	u32 entropy = static_cast<u32>(random_get_entropy());
	fast_pool *fp = this_cpu_ptr(&irq_randomness);

	// The interrupt entry keeps no register frame for this: the caller's
	// address stands for the interrupted one.
	u32 ip = static_cast<u32>(reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
	fast_mix(fp->pool, entropy, ip ^ __builtin_bswap32(static_cast<u32>(irq)));
	unsigned int new_count = ++fp->count;

	if (new_count & MIX_INFLIGHT)
		return;
	if (new_count < 1024 && !time_after(jiffies, fp->last + HZ))
		return;

	fp->count |= MIX_INFLIGHT;
	if (!timer_pending(&fp->mix)) {
		fp->mix.expires = jiffies;
		add_timer_on(&fp->mix, raw_smp_processor_id());
	}
}

void add_timer_randomness(timer_rand_state *state, unsigned int num)
{
	unsigned long entropy = random_get_entropy(), now = jiffies, flags;
	long delta, delta2, delta3;
	unsigned int bits;

	if (in_hardirq()) {
		fast_mix(this_cpu_ptr(&irq_randomness)->pool, static_cast<u32>(entropy), num);
	} else {
		spin_lock_irqsave(&entropy_pool.lock, flags);
		_mix_pool_bytes(&entropy, sizeof(entropy));
		_mix_pool_bytes(&num, sizeof(num));
		spin_unlock_irqrestore(&entropy_pool.lock, flags);
	}

	if (crng_ready())
		return;

	// The estimate: the smallest of the first, second and third differences
	// of the event times.
	delta = static_cast<long>(now - READ_ONCE(state->last_time));
	WRITE_ONCE(state->last_time, now);
	delta2 = delta - READ_ONCE(state->last_delta);
	WRITE_ONCE(state->last_delta, delta);
	delta3 = delta2 - READ_ONCE(state->last_delta2);
	WRITE_ONCE(state->last_delta2, delta2);

	unsigned long d = min(min(static_cast<unsigned long>(delta < 0 ? -delta : delta),
				  static_cast<unsigned long>(delta2 < 0 ? -delta2 : delta2)),
			      static_cast<unsigned long>(delta3 < 0 ? -delta3 : delta3));
	d >>= 1;
	bits = min(d ? __fls(d) + 1 : 0u, 11u);

	// From an interrupt, the credit goes through the fast pool's count, whose
	// hand-over credits a bit per 64 events.
	if (in_hardirq())
		this_cpu_ptr(&irq_randomness)->count += max(1u, bits * 64) - 1;
	else
		_credit_init_bits(bits);
}

namespace {

// 300 seconds before the tick count wraps, as at boot.
constexpr unsigned long INITIAL_RAND_JIFFIES = static_cast<unsigned long>(-300 * HZ);

timer_rand_state input_timer_state = { INITIAL_RAND_JIFFIES, 0, 0 };

}	// namespace

void add_input_randomness(unsigned int type, unsigned int code, unsigned int value)
{
	static unsigned char last_value;

	// An autorepeating key tells nothing new.
	if (value == last_value)
		return;
	last_value = static_cast<unsigned char>(value);
	add_timer_randomness(&input_timer_state, (type << 4) ^ code ^ (code >> 4) ^ value);
}

void add_disk_randomness(gendisk *disk)
{
	if (!disk || !disk->random)
		return;
	add_timer_randomness(disk->random, 0x100 + ((unsigned(disk->major) << 20) | unsigned(disk->first_minor)));
}

void rand_initialize_disk(gendisk *disk)
{
	timer_rand_state *state = static_cast<timer_rand_state *>(kzalloc(sizeof(*state), GFP_KERNEL));

	if (state) {
		state->last_time = INITIAL_RAND_JIFFIES;
		disk->random = state;
	}
}

int random_online_cpu(unsigned int cpu)
{
	// A hand-over left in flight when the processor went down never ran.
	per_cpu_ptr(&irq_randomness, cpu)->count = 0;
	return 0;
}

// ---- Jitter: entropy the generator provokes itself ----

namespace {

constexpr unsigned int NUM_TRIAL_SAMPLES = 8192;
constexpr unsigned int MAX_SAMPLES_PER_BIT = HZ / 15;

struct entropy_timer_state {
	unsigned long entropy;
	timer_list timer;
	atomic_t samples;
	unsigned int samples_per_bit;
};

void entropy_timer(timer_list *timer)
{
	entropy_timer_state *state = container_of(timer, &entropy_timer_state::timer);
	unsigned long entropy = random_get_entropy();

	mix_pool_bytes(&entropy, sizeof(entropy));
	if (unsigned(atomic_inc_return(&state->samples)) % state->samples_per_bit == 0)
		credit_init_bits(1);
}

// While nothing else is ready, the timing of a timer firing on another
// processor against this one's scheduling is sampled, as long as the cycle
// counter is fine enough to show it.
void try_to_generate_entropy()
{
	alignas(SMP_CACHE_BYTES) entropy_timer_state stack;
	unsigned int num_different = 0;
	unsigned long last = random_get_entropy();
	int cpu = -1;

	for (unsigned int i = 0; i < NUM_TRIAL_SAMPLES - 1; i++) {
		stack.entropy = random_get_entropy();
		if (stack.entropy != last)
			num_different++;
		last = stack.entropy;
	}
	stack.samples_per_bit = DIV_ROUND_UP(NUM_TRIAL_SAMPLES, num_different + 1);
	if (stack.samples_per_bit > MAX_SAMPLES_PER_BIT)
		return;

	atomic_set(&stack.samples, 0);
	timer_init_key(&stack.timer, entropy_timer, 0, nullptr, nullptr);
	while (!crng_ready() && !signal_pending(get_current())) {
		// Rearm only once the last firing has finished running.
		if (!timer_pending(&stack.timer) && timer_delete_sync_try(&stack.timer) >= 0) {
			unsigned int num_cpus = num_online_cpus();

			// Round robin over the online processors, past this one.
			do {
				cpu = int(cpumask_next(cpu, cpu_online_mask));
				if (cpu >= int(nr_cpu_ids))
					cpu = int(cpumask_first(cpu_online_mask));
			} while (cpu == int(raw_smp_processor_id()) && num_cpus > 1);

			// Expiring at the current tick means the next tick.
			stack.timer.expires = jiffies;
			add_timer_on(&stack.timer, cpu);
		}
		mix_pool_bytes(&stack.entropy, sizeof(stack.entropy));
		schedule();
		stack.entropy = random_get_entropy();
	}
	mix_pool_bytes(&stack.entropy, sizeof(stack.entropy));
	timer_delete_sync(&stack.timer);
}

}	// namespace

int wait_for_random_bytes()
{
	while (!crng_ready()) {
		try_to_generate_entropy();
		long ret = wait_event_interruptible_timeout(&crng_init_wait, crng_ready, HZ);
		if (ret)
			return ret > 0 ? 0 : int(ret);
	}
	return 0;
}

// ---- User copies and getrandom ----

namespace {

// Fresh output straight into user memory. The key words of the state are
// overwritten with output at once, so that a copy sleeping on a fault leaves
// no usable key behind.
ssize_t get_random_bytes_user(u8 __user *ubuf, size_t len)
{
	chacha_block_state state;
	u8 block[CHACHA_BLOCK_SIZE];
	size_t ret = 0;

	if (unlikely(!len))
		return 0;

	crng_make_state(&state, reinterpret_cast<u8 *>(&state.x[4]), CHACHA_KEY_SIZE);
	if (len <= CHACHA_KEY_SIZE) {
		ret = len - copy_to_user(ubuf, &state.x[4], len);
		goto out_zero_chacha;
	}

	for (;;) {
		chacha20_block(&state, block);
		if (unlikely(state.x[12] == 0))
			++state.x[13];

		size_t chunk = min(len - ret, CHACHA_BLOCK_SIZE);
		size_t copied = chunk - copy_to_user(ubuf + ret, block, chunk);
		ret += copied;
		if (ret == len || copied != chunk)
			break;

		static_assert(PAGE_SIZE % CHACHA_BLOCK_SIZE == 0);
		if (ret % PAGE_SIZE == 0) {
			if (signal_pending(get_current()))
				break;
			cond_resched();
		}
	}
	memzero_explicit(block, sizeof(block));
out_zero_chacha:
	memzero_explicit(&state, sizeof(state));
	return ret ? ssize_t(ret) : -EFAULT;
}

}	// namespace

extern "C" long sys_getrandom(char __user *ubuf, size_t len, unsigned int flags)
{
	if (flags & ~(GRND_NONBLOCK | GRND_RANDOM | GRND_INSECURE))
		return -EINVAL;
	// Insecure output from the blocking pool means nothing.
	if ((flags & (GRND_INSECURE | GRND_RANDOM)) == (GRND_INSECURE | GRND_RANDOM))
		return -EINVAL;
	if (!crng_ready() && !(flags & GRND_INSECURE)) {
		if (flags & GRND_NONBLOCK)
			return -EAGAIN;
		int ret = wait_for_random_bytes();
		if (unlikely(ret))
			return ret;
	}
	return get_random_bytes_user(reinterpret_cast<u8 __user *>(ubuf), len);
}

// ---- Start-up ----

void __init random_init_early(const char *command_line)
{
	unsigned int cpu;

	INIT_DELAYED_WORK(&next_reseed, crng_reseed);
	INIT_WORK(&set_ready, crng_set_ready);
	for_each_possible_cpu(cpu)
		timer_init_key(&per_cpu_ptr(&irq_randomness, cpu)->mix, mix_interrupt_randomness, 0,
			       nullptr, nullptr);

	_mix_pool_bytes(&init_uts_ns.name, sizeof(init_uts_ns.name));
	_mix_pool_bytes(command_line, strlen(command_line));
	// A boot-loader seed may have made the generator ready already.
	if (crng_ready())
		crng_reseed(nullptr);
}

void __init random_init()
{
	ktime_t now = ktime_get_real();
	unsigned long entropy = random_get_entropy();

	_mix_pool_bytes(&now, sizeof(now));
	_mix_pool_bytes(&entropy, sizeof(entropy));
	add_device_randomness(nullptr, 0);

	if (crng_ready()) {
		crng_set_ready(nullptr);
		crng_reseed(nullptr);
	}

	WARN(!entropy, "Missing cycle counter and fallback timer; RNG entropy collection will consequently suffer.");
}

namespace {

int __init parse_trust_cpu(char *arg)
{
	return kstrtobool(arg, &trust_cpu);
}
early_param("random.trust_cpu", parse_trust_cpu);

int __init parse_trust_bootloader(char *arg)
{
	return kstrtobool(arg, &trust_bootloader);
}
early_param("random.trust_bootloader", parse_trust_bootloader);

}	// namespace
