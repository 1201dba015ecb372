// 32-bit atomic counters.
//
// Orderings: plain reads, sets and the operations that return nothing are
// relaxed; every operation that returns a value (and a successful
// compare-exchange) is fully ordered, which on the processor means a sync on
// each side of the load-linked/store-conditional loop. The _relaxed, _acquire
// and _release forms say exactly what they give.
#pragma once

#include <vorna/compiler.h>
#include <vorna/types.h>

struct atomic_t {
	int counter;
};

// A long-sized counter: 32 bits in the kernel, the host's long in host tests.
struct atomic_long_t {
	long counter;
};

#define ATOMIC_INIT(i) { (i) }
#define ATOMIC_LONG_INIT(i) { (i) }

#define ATOMIC_ORDER_FULL __ATOMIC_SEQ_CST

// Orderings for the operations that carry no barrier of their own.
#define smp_mb__before_atomic() __atomic_thread_fence(__ATOMIC_SEQ_CST)
#define smp_mb__after_atomic() __atomic_thread_fence(__ATOMIC_SEQ_CST)

static __always_inline int atomic_read(const atomic_t *v)
{
	return __atomic_load_n(&v->counter, __ATOMIC_RELAXED);
}

static __always_inline int atomic_read_acquire(const atomic_t *v)
{
	return __atomic_load_n(&v->counter, __ATOMIC_ACQUIRE);
}

static __always_inline void atomic_set(atomic_t *v, int i)
{
	__atomic_store_n(&v->counter, i, __ATOMIC_RELAXED);
}

static __always_inline void atomic_set_release(atomic_t *v, int i)
{
	__atomic_store_n(&v->counter, i, __ATOMIC_RELEASE);
}

// Operations returning nothing: relaxed.
static __always_inline void atomic_add(int i, atomic_t *v)
{
	__atomic_fetch_add(&v->counter, i, __ATOMIC_RELAXED);
}
static __always_inline void atomic_sub(int i, atomic_t *v)
{
	__atomic_fetch_sub(&v->counter, i, __ATOMIC_RELAXED);
}
static __always_inline void atomic_inc(atomic_t *v) { atomic_add(1, v); }
static __always_inline void atomic_dec(atomic_t *v) { atomic_sub(1, v); }
static __always_inline void atomic_and(int i, atomic_t *v)
{
	__atomic_fetch_and(&v->counter, i, __ATOMIC_RELAXED);
}
static __always_inline void atomic_or(int i, atomic_t *v)
{
	__atomic_fetch_or(&v->counter, i, __ATOMIC_RELAXED);
}
static __always_inline void atomic_xor(int i, atomic_t *v)
{
	__atomic_fetch_xor(&v->counter, i, __ATOMIC_RELAXED);
}
static __always_inline void atomic_andnot(int i, atomic_t *v) { atomic_and(~i, v); }

// Value-returning read-modify-write operations, in all four orderings.
#define ATOMIC_RMW_OPS(name, builtin)                                                   \
	static __always_inline int name(int i, atomic_t *v)                           \
	{                                                                             \
		return builtin(&v->counter, i, ATOMIC_ORDER_FULL);                        \
	}                                                                             \
	static __always_inline int name##_relaxed(int i, atomic_t *v)                 \
	{                                                                             \
		return builtin(&v->counter, i, __ATOMIC_RELAXED);                     \
	}                                                                             \
	static __always_inline int name##_acquire(int i, atomic_t *v)                 \
	{                                                                             \
		return builtin(&v->counter, i, __ATOMIC_ACQUIRE);                     \
	}                                                                             \
	static __always_inline int name##_release(int i, atomic_t *v)                 \
	{                                                                             \
		return builtin(&v->counter, i, __ATOMIC_RELEASE);                     \
	}

ATOMIC_RMW_OPS(atomic_add_return, __atomic_add_fetch)
ATOMIC_RMW_OPS(atomic_sub_return, __atomic_sub_fetch)
ATOMIC_RMW_OPS(atomic_fetch_add, __atomic_fetch_add)
ATOMIC_RMW_OPS(atomic_fetch_sub, __atomic_fetch_sub)
ATOMIC_RMW_OPS(atomic_fetch_and, __atomic_fetch_and)
ATOMIC_RMW_OPS(atomic_fetch_or, __atomic_fetch_or)
ATOMIC_RMW_OPS(atomic_fetch_xor, __atomic_fetch_xor)
#undef ATOMIC_RMW_OPS

static __always_inline int atomic_fetch_andnot(int i, atomic_t *v) { return atomic_fetch_and(~i, v); }
static __always_inline int atomic_fetch_andnot_relaxed(int i, atomic_t *v) { return atomic_fetch_and_relaxed(~i, v); }
static __always_inline int atomic_inc_return(atomic_t *v) { return atomic_add_return(1, v); }
static __always_inline int atomic_dec_return(atomic_t *v) { return atomic_sub_return(1, v); }
static __always_inline int atomic_inc_return_relaxed(atomic_t *v) { return atomic_add_return_relaxed(1, v); }
static __always_inline int atomic_dec_return_relaxed(atomic_t *v) { return atomic_sub_return_relaxed(1, v); }
static __always_inline int atomic_fetch_inc(atomic_t *v) { return atomic_fetch_add(1, v); }
static __always_inline int atomic_fetch_dec(atomic_t *v) { return atomic_fetch_sub(1, v); }
static __always_inline int atomic_fetch_inc_relaxed(atomic_t *v) { return atomic_fetch_add_relaxed(1, v); }
static __always_inline int atomic_fetch_dec_relaxed(atomic_t *v) { return atomic_fetch_sub_relaxed(1, v); }

#define ATOMIC_XCHG_OP(name, order)                                                    \
	static __always_inline int name(atomic_t *v, int i)                           \
	{                                                                             \
		return __atomic_exchange_n(&v->counter, i, order);                    \
	}

ATOMIC_XCHG_OP(atomic_xchg, ATOMIC_ORDER_FULL)
ATOMIC_XCHG_OP(atomic_xchg_relaxed, __ATOMIC_RELAXED)
ATOMIC_XCHG_OP(atomic_xchg_acquire, __ATOMIC_ACQUIRE)
ATOMIC_XCHG_OP(atomic_xchg_release, __ATOMIC_RELEASE)
#undef ATOMIC_XCHG_OP

// Compare-exchange: on failure *old receives the value found; a failed
// exchange is only as ordered as a relaxed read.
#define ATOMIC_TRY_CMPXCHG_OP(name, order, failorder)                                 \
	static __always_inline bool name(atomic_t *v, int *old, int n)                \
	{                                                                             \
		return __atomic_compare_exchange_n(&v->counter, old, n, false, order, \
						   failorder);                        \
	}

ATOMIC_TRY_CMPXCHG_OP(atomic_try_cmpxchg, ATOMIC_ORDER_FULL, __ATOMIC_RELAXED)
ATOMIC_TRY_CMPXCHG_OP(atomic_try_cmpxchg_relaxed, __ATOMIC_RELAXED, __ATOMIC_RELAXED)
ATOMIC_TRY_CMPXCHG_OP(atomic_try_cmpxchg_acquire, __ATOMIC_ACQUIRE, __ATOMIC_ACQUIRE)
ATOMIC_TRY_CMPXCHG_OP(atomic_try_cmpxchg_release, __ATOMIC_RELEASE, __ATOMIC_RELAXED)
#undef ATOMIC_TRY_CMPXCHG_OP

// Returns the value found; the exchange happened when it equals old.
static __always_inline int atomic_cmpxchg(atomic_t *v, int old, int n)
{
	atomic_try_cmpxchg(v, &old, n);
	return old;
}
static __always_inline int atomic_cmpxchg_relaxed(atomic_t *v, int old, int n)
{
	atomic_try_cmpxchg_relaxed(v, &old, n);
	return old;
}
static __always_inline int atomic_cmpxchg_acquire(atomic_t *v, int old, int n)
{
	atomic_try_cmpxchg_acquire(v, &old, n);
	return old;
}
static __always_inline int atomic_cmpxchg_release(atomic_t *v, int old, int n)
{
	atomic_try_cmpxchg_release(v, &old, n);
	return old;
}

static __always_inline bool atomic_sub_and_test(int i, atomic_t *v) { return atomic_sub_return(i, v) == 0; }
static __always_inline bool atomic_dec_and_test(atomic_t *v) { return atomic_dec_return(v) == 0; }
static __always_inline bool atomic_inc_and_test(atomic_t *v) { return atomic_inc_return(v) == 0; }
static __always_inline bool atomic_add_negative(int i, atomic_t *v) { return atomic_add_return(i, v) < 0; }

// Adds a unless the counter holds u; returns the value found.
static __always_inline int atomic_fetch_add_unless(atomic_t *v, int a, int u)
{
	int c = atomic_read(v);

	do {
		if (unlikely(c == u))
			break;
	} while (!atomic_try_cmpxchg(v, &c, c + a));
	return c;
}

static __always_inline bool atomic_add_unless(atomic_t *v, int a, int u)
{
	return atomic_fetch_add_unless(v, a, u) != u;
}

static __always_inline bool atomic_inc_not_zero(atomic_t *v) { return atomic_add_unless(v, 1, 0); }

// Counts up from a non-negative value only, or down from a non-positive one
// only; false when the counter held the other sign.
static __always_inline bool atomic_inc_unless_negative(atomic_t *v)
{
	int c = atomic_read(v);

	do {
		if (unlikely(c < 0))
			return false;
	} while (!atomic_try_cmpxchg(v, &c, c + 1));
	return true;
}

static __always_inline bool atomic_dec_unless_positive(atomic_t *v)
{
	int c = atomic_read(v);

	do {
		if (unlikely(c > 0))
			return false;
	} while (!atomic_try_cmpxchg(v, &c, c - 1));
	return true;
}

// Decrements only when the result stays non-negative; returns the result
// (negative means nothing was stored).
static __always_inline int atomic_dec_if_positive(atomic_t *v)
{
	int c = atomic_read(v);
	int d;

	do {
		d = c - 1;
		if (unlikely(d < 0))
			break;
	} while (!atomic_try_cmpxchg(v, &c, d));
	return d;
}

// The long forms, with the same orderings.
static __always_inline long atomic_long_read(const atomic_long_t *v)
{
	return __atomic_load_n(&v->counter, __ATOMIC_RELAXED);
}
static __always_inline void atomic_long_set(atomic_long_t *v, long i)
{
	__atomic_store_n(&v->counter, i, __ATOMIC_RELAXED);
}
static __always_inline void atomic_long_add(long i, atomic_long_t *v)
{
	__atomic_fetch_add(&v->counter, i, __ATOMIC_RELAXED);
}
static __always_inline void atomic_long_sub(long i, atomic_long_t *v)
{
	__atomic_fetch_sub(&v->counter, i, __ATOMIC_RELAXED);
}
static __always_inline void atomic_long_inc(atomic_long_t *v) { atomic_long_add(1, v); }
static __always_inline void atomic_long_dec(atomic_long_t *v) { atomic_long_sub(1, v); }
static __always_inline long atomic_long_add_return(long i, atomic_long_t *v)
{
	return __atomic_add_fetch(&v->counter, i, ATOMIC_ORDER_FULL);
}
static __always_inline long atomic_long_sub_return(long i, atomic_long_t *v)
{
	return __atomic_sub_fetch(&v->counter, i, ATOMIC_ORDER_FULL);
}
static __always_inline long atomic_long_inc_return(atomic_long_t *v) { return atomic_long_add_return(1, v); }
static __always_inline long atomic_long_dec_return(atomic_long_t *v) { return atomic_long_sub_return(1, v); }
static __always_inline long atomic_long_fetch_add(long i, atomic_long_t *v)
{
	return __atomic_fetch_add(&v->counter, i, ATOMIC_ORDER_FULL);
}
static __always_inline long atomic_long_fetch_or(long i, atomic_long_t *v)
{
	return __atomic_fetch_or(&v->counter, i, ATOMIC_ORDER_FULL);
}
static __always_inline long atomic_long_fetch_and(long i, atomic_long_t *v)
{
	return __atomic_fetch_and(&v->counter, i, ATOMIC_ORDER_FULL);
}
static __always_inline long atomic_long_xchg(atomic_long_t *v, long i)
{
	return __atomic_exchange_n(&v->counter, i, ATOMIC_ORDER_FULL);
}
static __always_inline bool atomic_long_try_cmpxchg(atomic_long_t *v, long *old, long n)
{
	return __atomic_compare_exchange_n(&v->counter, old, n, false, ATOMIC_ORDER_FULL,
					   __ATOMIC_RELAXED);
}
static __always_inline long atomic_long_cmpxchg(atomic_long_t *v, long old, long n)
{
	atomic_long_try_cmpxchg(v, &old, n);
	return old;
}
static __always_inline bool atomic_long_dec_and_test(atomic_long_t *v) { return atomic_long_dec_return(v) == 0; }
static __always_inline bool atomic_long_add_unless(atomic_long_t *v, long a, long u)
{
	long c = atomic_long_read(v);

	do {
		if (unlikely(c == u))
			return false;
	} while (!atomic_long_try_cmpxchg(v, &c, c + a));
	return true;
}
static __always_inline bool atomic_long_inc_not_zero(atomic_long_t *v) { return atomic_long_add_unless(v, 1, 0); }
#undef ATOMIC_ORDER_FULL
