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
// Code that runs while RCU does not watch the processor (the idle path and the
// context-tracking steps around it), and within it the idle routines proper,
// whose addresses tell an idling processor apart.
#define noinstr __section(".noinstr.text") noinline
#define __cpuidle __section(".cpuidle.text") noinline
#define __maybe_unused __attribute__((unused))
#define __printf(a, b) __attribute__((format(printf, a, b)))
#define __weak __attribute__((weak))
#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)

// Lock annotations for clang's thread-safety analysis (-Wthread-safety): what a
// lock is, which lock a field needs, which locks a function takes, drops or
// needs held. Other compilers see nothing.
#ifdef __clang__
#define __lock_annotation(x) __attribute__((x))
#else
#define __lock_annotation(x)
#endif
#define __capability(kind) __lock_annotation(capability(kind))
#define __scoped_capability __lock_annotation(scoped_lockable)
#define __guarded_by(lock) __lock_annotation(guarded_by(lock))
#define __pt_guarded_by(lock) __lock_annotation(pt_guarded_by(lock))
#define __must_hold(...) __lock_annotation(requires_capability(__VA_ARGS__))
#define __must_hold_shared(...) __lock_annotation(requires_shared_capability(__VA_ARGS__))
#define __acquires(...) __lock_annotation(acquire_capability(__VA_ARGS__))
#define __acquires_shared(...) __lock_annotation(acquire_shared_capability(__VA_ARGS__))
#define __releases(...) __lock_annotation(release_capability(__VA_ARGS__))
#define __releases_shared(...) __lock_annotation(release_shared_capability(__VA_ARGS__))
// ret: the return value that means the lock was taken.
#define __try_acquires(ret, ...) __lock_annotation(try_acquire_capability(ret, __VA_ARGS__))
#define __try_acquires_shared(ret, ...) __lock_annotation(try_acquire_shared_capability(ret, __VA_ARGS__))
#define __excludes(...) __lock_annotation(locks_excluded(__VA_ARGS__))
// For the few functions whose locking the analysis cannot follow: the lock
// primitives themselves, and code that takes a lock it finds through a lookup.
#define __no_lock_analysis __lock_annotation(no_thread_safety_analysis)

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
