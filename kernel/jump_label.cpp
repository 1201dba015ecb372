// Static keys: the enable counts, and the patching of every site of a key in
// the kernel's jump table when the key turns on or off.
#include <vorna/cpumask.h>
#include <vorna/extable.h>
#include <vorna/init.h>
#include <vorna/jump_label.h>
#include <vorna/jump_label_ratelimit.h>
#include <vorna/kernel.h>
#include <vorna/mutex.h>
#include <vorna/panic.h>
#include <vorna/smp.h>
#include <vorna/sort.h>
#include <vorna/start.h>
#include <vorna/workqueue.h>

// Bounds of the kernel's table and of the boot-time memory, from the linker script.
extern "C" jump_entry __start___jump_table[], __stop___jump_table[];
extern "C" char __init_begin[], __init_end[];

// Set once the kernel's table is sorted and linked to its keys.
static bool static_key_initialized;

// Serialises every patching and every change of a key's entries word.
static DEFINE_MUTEX(jump_label_mutex);

// Every operation names itself, once, when it is used before the table is
// linked: the key's sites cannot be patched yet (jump_label_init catches up).
#define STATIC_KEY_CHECK_USE(key)                                                              \
	WARN_ONCE(!static_key_initialized, "%s(): static key '%pS' used before call to jump_label_init()", \
		  __func__, static_cast<void *>(key))

static int jump_label_cmp(const void *a, const void *b)
{
	auto *ja = static_cast<const jump_entry *>(a), *jb = static_cast<const jump_entry *>(b);
	uintptr_t ka = reinterpret_cast<uintptr_t>(jump_entry_key(ja));
	uintptr_t kb = reinterpret_cast<uintptr_t>(jump_entry_key(jb));

	if (ka != kb)
		return ka < kb ? -1 : 1;
	if (jump_entry_code(ja) != jump_entry_code(jb))
		return jump_entry_code(ja) < jump_entry_code(jb) ? -1 : 1;
	return 0;
}

// Other processors may have fetched the old words: each passes an instruction
// hazard barrier before the change is reported done.
static void jump_label_sync_others()
{
	if (num_online_cpus() > 1)
		smp_call_function(arch_jump_label_sync_cpu, nullptr, 1);
}

// Patches the run of key's entries from entry on, up to stop.
static void __jump_label_update(static_key *key, jump_entry *entry, jump_entry *stop, bool init)
{
	for (; entry < stop && jump_entry_key(entry) == key; entry++) {
		if (jump_entry_is_init(entry) && !init)
			continue;
		if (!kernel_text_address(jump_entry_code(entry))) {
			WARN_ONCE(!jump_entry_is_init(entry), "can't patch jump_label at %pS",
				  reinterpret_cast<void *>(static_cast<uintptr_t>(jump_entry_code(entry))));
			continue;
		}
		arch_jump_label_transform(entry, jump_label_type_of(entry));
	}
}

// Brings every site of key to its value. Called under jump_label_mutex.
static void jump_label_update(static_key *key)
{
	jump_entry *entry = static_key_entries(key);

	// No entries before jump_label_init; that pass sets the sites then.
	if (!entry)
		return;
	__jump_label_update(key, entry, __stop___jump_table, system_state < SYSTEM_RUNNING);
	jump_label_sync_others();
}

bool static_key_fast_inc_not_disabled(static_key *key)
{
	STATIC_KEY_CHECK_USE(key);
	int v = atomic_read(&key->enabled);

	do {
		// 0 and -1 belong to the slow path; the maximum cannot grow.
		if (v <= 0 || v == __INT_MAX__)
			return false;
	} while (!atomic_try_cmpxchg(&key->enabled, &v, v + 1));
	return true;
}

bool static_key_slow_inc_cpuslocked(static_key *key)
{
	if (static_key_fast_inc_not_disabled(key))
		return true;

	mutex_guard guard(&jump_label_mutex);
	int zero = 0;
	if (atomic_try_cmpxchg(&key->enabled, &zero, -1)) {
		// -1 sends concurrent fast paths here until the sites are done.
		jump_label_update(key);
		atomic_set_release(&key->enabled, 1);
		return true;
	}
	if (WARN_ON_ONCE(!static_key_fast_inc_not_disabled(key)))
		return false;
	return true;
}

bool static_key_slow_inc(static_key *key)
{
	// No processor hot-plug lock exists: processors never go offline.
	return static_key_slow_inc_cpuslocked(key);
}

// Drops one enable unless it is the last: one compare-and-exchange that
// refuses at 1, so that two processors can never both take 2 to 0 here
// without patching. True when the caller is done.
static noinline bool static_key_dec_not_one(static_key *key)
{
	int v = atomic_read(&key->enabled);

	do {
		if (v == 0) {
			// Unbalanced: nothing to drop; the count stays 0.
			WARN_ON_ONCE(1);
			return true;
		}
		if (v < 0) {
			// A drop racing the first enable's patching: unbalanced.
			WARN_ON_ONCE(1);
			return false;
		}
		if (v == 1)
			return false;
	} while (!atomic_try_cmpxchg(&key->enabled, &v, v - 1));
	return true;
}

static void __static_key_slow_dec_cpuslocked(static_key *key)
{
	if (static_key_dec_not_one(key))
		return;

	mutex_guard guard(&jump_label_mutex);
	int v = atomic_read(&key->enabled);
	if (WARN_ON_ONCE(v <= 0))
		return;
	if (atomic_dec_and_test(&key->enabled))
		jump_label_update(key);
}

void static_key_slow_dec_cpuslocked(static_key *key)
{
	STATIC_KEY_CHECK_USE(key);
	__static_key_slow_dec_cpuslocked(key);
}

void static_key_slow_dec(static_key *key)
{
	STATIC_KEY_CHECK_USE(key);
	__static_key_slow_dec_cpuslocked(key);
}

static void __static_key_enable(static_key *key)
{
	int v = atomic_read(&key->enabled);

	if (v > 0) {
		WARN_ON_ONCE(v != 1);
		return;
	}
	mutex_guard guard(&jump_label_mutex);
	int zero = 0;
	if (atomic_try_cmpxchg(&key->enabled, &zero, -1)) {
		jump_label_update(key);
		atomic_set_release(&key->enabled, 1);
	}
}

void static_key_enable_cpuslocked(static_key *key)
{
	STATIC_KEY_CHECK_USE(key);
	__static_key_enable(key);
}

void static_key_enable(static_key *key)
{
	STATIC_KEY_CHECK_USE(key);
	__static_key_enable(key);
}

static void __static_key_disable(static_key *key)
{
	int v = atomic_read(&key->enabled);

	if (v != 1) {
		WARN_ON_ONCE(v != 0);
		return;
	}
	mutex_guard guard(&jump_label_mutex);
	int one = 1;
	if (atomic_try_cmpxchg(&key->enabled, &one, 0))
		jump_label_update(key);
}

void static_key_disable_cpuslocked(static_key *key)
{
	STATIC_KEY_CHECK_USE(key);
	__static_key_disable(key);
}

void static_key_disable(static_key *key)
{
	STATIC_KEY_CHECK_USE(key);
	__static_key_disable(key);
}

// Deferred keys: the last disable runs from the system queue after the timeout.

static void jump_label_update_timeout(work_item *work)
{
	deferred_static_key *key = container_of(to_delayed_work(work), &deferred_static_key::work);

	__static_key_slow_dec_cpuslocked(&key->key);
}

void jump_label_rate_limit(deferred_static_key *key, unsigned long rl)
{
	STATIC_KEY_CHECK_USE(&key->key);
	key->timeout = rl;
	INIT_DELAYED_WORK(&key->work, jump_label_update_timeout);
}

void __static_key_slow_dec_deferred(static_key *key, delayed_work *work, unsigned long timeout)
{
	STATIC_KEY_CHECK_USE(key);
	if (static_key_dec_not_one(key))
		return;
	queue_delayed_work(system_percpu_wq, work, timeout);
}

void __static_key_deferred_flush(static_key *key, delayed_work *work)
{
	STATIC_KEY_CHECK_USE(key);
	flush_delayed_work(work);
}

void __init jump_label_init()
{
	jump_entry *start = __start___jump_table, *stop = __stop___jump_table;
	static_key *prev = nullptr;

	if (static_key_initialized)
		return;

	mutex_guard guard(&jump_label_mutex);
	// Through integers: the compiler may not reason about the distance
	// between two distinct arrays.
	size_t n = (reinterpret_cast<uintptr_t>(stop) - reinterpret_cast<uintptr_t>(start)) / sizeof(jump_entry);
	sort(start, n, sizeof(jump_entry), jump_label_cmp, nullptr);

	for (jump_entry *iter = start; iter < stop; iter++) {
		jump_label_type type = jump_label_type_of(iter);

		// Sites are built as their key's initial value; a key switched
		// by an early option before this pass had no sites to patch.
		if (type == JUMP_LABEL_NOP || type != jump_label_init_type(iter))
			arch_jump_label_transform(iter, type);

		u32 code = jump_entry_code(iter);
		if (code >= reinterpret_cast<uintptr_t>(__init_begin) && code < reinterpret_cast<uintptr_t>(__init_end))
			iter->key |= JUMP_ENTRY_INIT;
		else
			iter->key &= ~JUMP_ENTRY_INIT;

		static_key *key = jump_entry_key(iter);
		if (key == prev)
			continue;
		prev = key;
		key->entries = reinterpret_cast<uintptr_t>(iter) | (key->entries & JUMP_TYPE_MASK);
	}
	static_key_initialized = true;
}
