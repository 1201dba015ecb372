// 64-bit atomic counters. The processor has 32-bit load-linked/store-conditional
// only, so every operation runs under one of a few spin locks chosen by the
// counter's address, with local interrupts disabled. Never mix them with plain
// accesses to the same counter.
#pragma once

#include <vorna/compiler.h>
#include <vorna/types.h>

struct atomic64_t {
	s64 counter;
};

#define ATOMIC64_INIT(i) { (i) }

constexpr unsigned int ATOMIC64_NR_LOCKS = 16;

// Counters in one 64-byte line share a lock; three groups of higher address
// bits spread the others over all of them.
static constexpr unsigned int atomic64_lock_index(uintptr_t addr)
{
	return static_cast<unsigned int>((addr >> 6) ^ (addr >> 14) ^ (addr >> 22)) & (ATOMIC64_NR_LOCKS - 1);
}

s64 generic_atomic64_read(const atomic64_t *v);
void generic_atomic64_set(atomic64_t *v, s64 i);
s64 generic_atomic64_xchg(atomic64_t *v, s64 n);
s64 generic_atomic64_cmpxchg(atomic64_t *v, s64 o, s64 n);
void generic_atomic64_add(s64 a, atomic64_t *v);
void generic_atomic64_sub(s64 a, atomic64_t *v);
s64 generic_atomic64_add_return(s64 a, atomic64_t *v);
s64 generic_atomic64_sub_return(s64 a, atomic64_t *v);
s64 generic_atomic64_fetch_add(s64 a, atomic64_t *v);
s64 generic_atomic64_fetch_sub(s64 a, atomic64_t *v);
void generic_atomic64_and(s64 a, atomic64_t *v);
void generic_atomic64_or(s64 a, atomic64_t *v);
void generic_atomic64_xor(s64 a, atomic64_t *v);
s64 generic_atomic64_fetch_and(s64 a, atomic64_t *v);
s64 generic_atomic64_fetch_or(s64 a, atomic64_t *v);
s64 generic_atomic64_fetch_xor(s64 a, atomic64_t *v);
s64 generic_atomic64_dec_if_positive(atomic64_t *v);
s64 generic_atomic64_fetch_add_unless(atomic64_t *v, s64 a, s64 u);

// The names the rest of the kernel uses.
static inline s64 atomic64_read(const atomic64_t *v) { return generic_atomic64_read(v); }
static inline void atomic64_set(atomic64_t *v, s64 i) { generic_atomic64_set(v, i); }
static inline s64 atomic64_xchg(atomic64_t *v, s64 n) { return generic_atomic64_xchg(v, n); }
static inline s64 atomic64_cmpxchg(atomic64_t *v, s64 o, s64 n) { return generic_atomic64_cmpxchg(v, o, n); }
static inline void atomic64_add(s64 a, atomic64_t *v) { generic_atomic64_add(a, v); }
static inline void atomic64_sub(s64 a, atomic64_t *v) { generic_atomic64_sub(a, v); }
static inline void atomic64_inc(atomic64_t *v) { generic_atomic64_add(1, v); }
static inline void atomic64_dec(atomic64_t *v) { generic_atomic64_sub(1, v); }
static inline s64 atomic64_add_return(s64 a, atomic64_t *v) { return generic_atomic64_add_return(a, v); }
static inline s64 atomic64_sub_return(s64 a, atomic64_t *v) { return generic_atomic64_sub_return(a, v); }
static inline s64 atomic64_inc_return(atomic64_t *v) { return generic_atomic64_add_return(1, v); }
static inline s64 atomic64_dec_return(atomic64_t *v) { return generic_atomic64_sub_return(1, v); }
static inline s64 atomic64_fetch_add(s64 a, atomic64_t *v) { return generic_atomic64_fetch_add(a, v); }
static inline s64 atomic64_fetch_sub(s64 a, atomic64_t *v) { return generic_atomic64_fetch_sub(a, v); }
static inline void atomic64_and(s64 a, atomic64_t *v) { generic_atomic64_and(a, v); }
static inline void atomic64_or(s64 a, atomic64_t *v) { generic_atomic64_or(a, v); }
static inline void atomic64_xor(s64 a, atomic64_t *v) { generic_atomic64_xor(a, v); }
static inline s64 atomic64_fetch_and(s64 a, atomic64_t *v) { return generic_atomic64_fetch_and(a, v); }
static inline s64 atomic64_fetch_or(s64 a, atomic64_t *v) { return generic_atomic64_fetch_or(a, v); }
static inline s64 atomic64_fetch_xor(s64 a, atomic64_t *v) { return generic_atomic64_fetch_xor(a, v); }
static inline s64 atomic64_dec_if_positive(atomic64_t *v) { return generic_atomic64_dec_if_positive(v); }
static inline s64 atomic64_fetch_add_unless(atomic64_t *v, s64 a, s64 u)
{
	return generic_atomic64_fetch_add_unless(v, a, u);
}
static inline bool atomic64_add_unless(atomic64_t *v, s64 a, s64 u)
{
	return generic_atomic64_fetch_add_unless(v, a, u) != u;
}
static inline bool atomic64_inc_not_zero(atomic64_t *v) { return atomic64_add_unless(v, 1, 0); }
