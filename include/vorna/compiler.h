// Compiler attributes and small language helpers shared by all kernel code.
#pragma once

#undef __always_inline	// host C libraries define their own
#define __always_inline inline __attribute__((always_inline))
#define noinline __attribute__((noinline))
#define __noreturn __attribute__((noreturn))
#define __packed __attribute__((packed))
#define __aligned(x) __attribute__((aligned(x)))
#define __section(s) __attribute__((section(s)))
#define __used __attribute__((used))
#define __maybe_unused __attribute__((unused))
#define __printf(a, b) __attribute__((format(printf, a, b)))
#define __weak __attribute__((weak))
#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)

#define barrier() __asm__ __volatile__("" ::: "memory")
// The optimiser must assume var changed here (and cannot see what it holds).
#define OPTIMIZER_HIDE_VAR(var) __asm__("" : "+r"(var))

// Single-copy accesses the compiler may neither tear, merge nor repeat.
template <typename T>
static __always_inline T READ_ONCE(const T &x)
{
	return *static_cast<const volatile T *>(&x);
}

template <typename T, typename V>
static __always_inline void WRITE_ONCE(T &x, V val)
{
	*static_cast<volatile T *>(&x) = static_cast<T>(val);
}

#define __stringify_1(x) #x
#define __stringify(x) __stringify_1(x)

// Marks pointers into user memory: they are only reached through the user-copy routines.
#ifndef __user
#define __user
#endif
