// Per-CPU reference counts: while the object is live, gets and puts touch only
// the running processor's counter; killing it folds the counters, after an RCU
// grace period, into one shared atomic count whose last put releases the object.
#pragma once

#include <arch/irqflags.h>
#include <vorna/atomic.h>
#include <vorna/compiler.h>
#include <vorna/gfp.h>
#include <vorna/percpu.h>
#include <vorna/rcupdate.h>
#include <vorna/types.h>

struct percpu_ref;
using percpu_ref_func_t = void(percpu_ref *);

// Mode flags in the low bits of percpu_count_ptr.
constexpr unsigned long __PERCPU_REF_ATOMIC = 1ul << 0;	// the shared count is the count
constexpr unsigned long __PERCPU_REF_DEAD = 1ul << 1;		// killed
constexpr unsigned long __PERCPU_REF_ATOMIC_DEAD = __PERCPU_REF_ATOMIC | __PERCPU_REF_DEAD;
constexpr unsigned int __PERCPU_REF_FLAG_BITS = 2;

// percpu_ref_init flags.
constexpr unsigned int PERCPU_REF_INIT_ATOMIC = 1u << 0;	// start (and stay) in atomic mode
constexpr unsigned int PERCPU_REF_INIT_DEAD = 1u << 1;		// start killed, with count 0
constexpr unsigned int PERCPU_REF_ALLOW_REINIT = 1u << 2;	// may return to per-CPU mode

// Held in the shared count while in per-CPU mode, so that folding the per-CPU
// counters in cannot pass zero on the way.
constexpr u32 PERCPU_COUNT_BIAS = 1u << 31;

struct percpu_ref_data {
	atomic_t count;				// the shared count
	percpu_ref_func_t *release;		// at the shared count's last put
	percpu_ref_func_t *confirm_switch;	// set exactly while a switch to atomic is in flight
	bool force_atomic : 1;
	bool allow_reinit : 1;
	rcu_head rcu;
	percpu_ref *ref;
};
static_assert(sizeof(void *) != 4 || sizeof(percpu_ref_data) == 28);

struct percpu_ref {
	// The per-CPU u32 counter's address ORed with the mode flags; after
	// percpu_ref_exit, the final shared count shifted past the flags.
	unsigned long percpu_count_ptr;
	percpu_ref_data *data;
};

// 0 or -ENOMEM (then nothing is allocated and percpu_count_ptr is 0).
[[nodiscard]] int percpu_ref_init(percpu_ref *ref, percpu_ref_func_t *release, unsigned int flags, gfp_t gfp);
// Frees the counters; harmless twice, or after a failed init of a zeroed record.
void percpu_ref_exit(percpu_ref *ref);
// Stays atomic until percpu_ref_switch_to_percpu; confirm runs once the switch is done.
void percpu_ref_switch_to_atomic(percpu_ref *ref, percpu_ref_func_t *confirm_switch);
// The same, returning once the switch is done.
void percpu_ref_switch_to_atomic_sync(percpu_ref *ref);
// Back to per-CPU mode, unless killed.
void percpu_ref_switch_to_percpu(percpu_ref *ref);
// Kills the reference and drops the initial reference; confirm_kill runs once
// no get can reach a per-CPU counter any more.
void percpu_ref_kill_and_confirm(percpu_ref *ref, percpu_ref_func_t *confirm_kill);
// A killed reference made live again, with one more reference.
void percpu_ref_resurrect(percpu_ref *ref);
// A killed reference whose count reached zero made live, with one reference.
void percpu_ref_reinit(percpu_ref *ref);
bool percpu_ref_is_zero(percpu_ref *ref);
void percpu_ref_noop_confirm_switch(percpu_ref *ref);

static inline void percpu_ref_kill(percpu_ref *ref) { percpu_ref_kill_and_confirm(ref, nullptr); }

// The per-CPU counter while in per-CPU mode, else null. The flags are read
// once, with acquire ordering: a reader that sees per-CPU mode also sees the
// counters the switch back zeroed.
static inline u32 __percpu *__ref_percpu_count(percpu_ref *ref, unsigned long *ptr)
{
	*ptr = __atomic_load_n(&ref->percpu_count_ptr, __ATOMIC_ACQUIRE);
	if (unlikely(*ptr & __PERCPU_REF_ATOMIC_DEAD))
		return nullptr;
	return reinterpret_cast<u32 __percpu *>(*ptr);
}

// Adds to the running processor's counter; interrupts off so that an interrupt
// handler's get or put on the same counter is not lost.
static inline void __percpu_ref_add_local(u32 __percpu *percpu_count, u32 nr)
{
	unsigned long flags;

	local_irq_save(flags);
	*this_cpu_ptr(percpu_count) += nr;
	local_irq_restore(flags);
}

static inline void percpu_ref_get_many(percpu_ref *ref, unsigned long nr)
{
	unsigned long ptr;

	rcu_read_lock();
	if (u32 __percpu *percpu_count = __ref_percpu_count(ref, &ptr))
		__percpu_ref_add_local(percpu_count, static_cast<u32>(nr));
	else
		atomic_add(static_cast<int>(nr), &ref->data->count);
	rcu_read_unlock();
}

static inline void percpu_ref_get(percpu_ref *ref) { percpu_ref_get_many(ref, 1); }

// Adds unless the shared count is already zero; a killed reference that is
// not yet released still yields.
static inline bool percpu_ref_tryget_many(percpu_ref *ref, unsigned long nr)
{
	unsigned long ptr;
	bool ret;

	rcu_read_lock();
	if (u32 __percpu *percpu_count = __ref_percpu_count(ref, &ptr)) {
		__percpu_ref_add_local(percpu_count, static_cast<u32>(nr));
		ret = true;
	} else {
		ret = atomic_add_unless(&ref->data->count, static_cast<int>(nr), 0);
	}
	rcu_read_unlock();
	return ret;
}

static inline bool percpu_ref_tryget(percpu_ref *ref) { return percpu_ref_tryget_many(ref, 1); }

// As tryget, but a killed reference never yields. The caller is inside an RCU
// read-side section.
static inline bool percpu_ref_tryget_live_rcu(percpu_ref *ref)
{
	unsigned long ptr;

	if (u32 __percpu *percpu_count = __ref_percpu_count(ref, &ptr)) {
		__percpu_ref_add_local(percpu_count, 1);
		return true;
	}
	if (ptr & __PERCPU_REF_DEAD)
		return false;
	return atomic_inc_not_zero(&ref->data->count);
}

static inline bool percpu_ref_tryget_live(percpu_ref *ref)
{
	rcu_read_lock();
	bool ret = percpu_ref_tryget_live_rcu(ref);
	rcu_read_unlock();
	return ret;
}

static inline void percpu_ref_put_many(percpu_ref *ref, unsigned long nr)
{
	unsigned long ptr;

	rcu_read_lock();
	if (u32 __percpu *percpu_count = __ref_percpu_count(ref, &ptr))
		__percpu_ref_add_local(percpu_count, -static_cast<u32>(nr));
	else if (unlikely(atomic_sub_and_test(static_cast<int>(nr), &ref->data->count)))
		ref->data->release(ref);
	rcu_read_unlock();
}

static inline void percpu_ref_put(percpu_ref *ref) { percpu_ref_put_many(ref, 1); }

static inline bool percpu_ref_is_dying(percpu_ref *ref)
{
	return READ_ONCE(ref->percpu_count_ptr) & __PERCPU_REF_DEAD;
}
