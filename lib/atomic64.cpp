// 64-bit atomics on hashed spin locks.
#include <vorna/atomic64.h>
#include <vorna/spinlock.h>

namespace {

// Each lock alone in its cache line, so that CPUs working on counters of
// different locks do not bounce one line between them.
struct alignas(64) atomic64_lock_slot {
	raw_spinlock_t lock;
};

constinit atomic64_lock_slot atomic64_lock[ATOMIC64_NR_LOCKS] = {};

static_assert(sizeof(atomic64_lock_slot) == 64);

raw_spinlock_t *lock_addr(const atomic64_t *v)
{
	return &atomic64_lock[atomic64_lock_index(reinterpret_cast<uintptr_t>(v))].lock;
}

// Arithmetic is modulo 2^64.
s64 wrap(u64 x) { return static_cast<s64>(x); }

// Runs op on the counter with its lock held and interrupts off; op returns the
// result of the whole operation. Nothing else is called under the lock, so the
// locks never nest.
template <typename Op>
__always_inline s64 locked(const atomic64_t *v, Op op)
{
	raw_spinlock_t *lock = lock_addr(v);
	unsigned long flags;

	raw_spin_lock_irqsave(lock, flags);
	s64 ret = op();
	raw_spin_unlock_irqrestore(lock, flags);
	return ret;
}

}

s64 generic_atomic64_read(const atomic64_t *v)
{
	return locked(v, [&] { return v->counter; });
}

void generic_atomic64_set(atomic64_t *v, s64 i)
{
	locked(v, [&] { return v->counter = i; });
}

s64 generic_atomic64_xchg(atomic64_t *v, s64 n)
{
	return locked(v, [&] {
		s64 old = v->counter;
		v->counter = n;
		return old;
	});
}

s64 generic_atomic64_cmpxchg(atomic64_t *v, s64 o, s64 n)
{
	return locked(v, [&] {
		s64 old = v->counter;
		if (old == o)
			v->counter = n;
		return old;
	});
}

#define ATOMIC64_OP(name, expr)                                                         \
	void generic_atomic64_##name(s64 a, atomic64_t *v)                              \
	{                                                                               \
		locked(v, [&] { return v->counter = (expr); });                         \
	}                                                                               \
	s64 generic_atomic64_fetch_##name(s64 a, atomic64_t *v)                         \
	{                                                                               \
		return locked(v, [&] {                                                  \
			s64 old = v->counter;                                           \
			v->counter = (expr);                                            \
			return old;                                                     \
		});                                                                     \
	}

ATOMIC64_OP(add, wrap(u64(v->counter) + u64(a)))
ATOMIC64_OP(sub, wrap(u64(v->counter) - u64(a)))
ATOMIC64_OP(and, v->counter & a)
ATOMIC64_OP(or, v->counter | a)
ATOMIC64_OP(xor, v->counter ^ a)
#undef ATOMIC64_OP

s64 generic_atomic64_add_return(s64 a, atomic64_t *v)
{
	return locked(v, [&] { return v->counter = wrap(u64(v->counter) + u64(a)); });
}

s64 generic_atomic64_sub_return(s64 a, atomic64_t *v)
{
	return locked(v, [&] { return v->counter = wrap(u64(v->counter) - u64(a)); });
}

// The decremented value is returned even when it was not stored.
s64 generic_atomic64_dec_if_positive(atomic64_t *v)
{
	return locked(v, [&] {
		s64 r = wrap(u64(v->counter) - 1);
		if (r >= 0)
			v->counter = r;
		return r;
	});
}

s64 generic_atomic64_fetch_add_unless(atomic64_t *v, s64 a, s64 u)
{
	return locked(v, [&] {
		s64 old = v->counter;
		if (old != u)
			v->counter = wrap(u64(old) + u64(a));
		return old;
	});
}
