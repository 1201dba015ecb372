// Kernel-wide helpers: min/max, array sizes, container_of, alignment, error pointers.
#pragma once

#include <vorna/compiler.h>
#include <vorna/types.h>

template <typename T, size_t N>
constexpr size_t ARRAY_SIZE(T (&)[N]) { return N; }

template <typename T>
constexpr const T &min(const T &a, const T &b) { return b < a ? b : a; }
template <typename T>
constexpr const T &max(const T &a, const T &b) { return a < b ? b : a; }
template <typename T>
constexpr T clamp(const T &v, const T &lo, const T &hi) { return min(max(v, lo), hi); }

template <typename T>
constexpr T ALIGN(T x, T a) { return (x + (a - 1)) & ~(a - 1); }
template <typename T>
constexpr T ALIGN_DOWN(T x, T a) { return x & ~(a - 1); }
template <typename T>
constexpr T DIV_ROUND_UP(T n, T d) { return (n + d - 1) / d; }

// Reach the record that embeds `member` from a pointer to that member,
// checked by the compiler.
template <typename Outer, typename Member>
static __always_inline Outer *container_of(Member *ptr, Member Outer::*member)
{
	// A suitably aligned non-null probe address keeps the sanitizers quiet.
	const Outer *probe = reinterpret_cast<const Outer *>(uintptr_t(4096));
	auto offset = reinterpret_cast<uintptr_t>(&(probe->*member)) - uintptr_t(4096);
	return reinterpret_cast<Outer *>(reinterpret_cast<char *>(ptr) - offset);
}

// The same from a read-only member: the record is read-only too.
template <typename Outer, typename Member>
static __always_inline const Outer *container_of(const Member *ptr, Member Outer::*member)
{
	return container_of(const_cast<Member *>(ptr), member);
}

// Error pointers: the topmost 4095 addresses encode a negative error number.
constexpr unsigned long MAX_ERRNO = 4095;

template <typename T = void>
static __always_inline T *ERR_PTR(long error)
{
	return reinterpret_cast<T *>(error);
}
static __always_inline long PTR_ERR(const void *ptr)
{
	return reinterpret_cast<long>(ptr);
}
static __always_inline bool IS_ERR_VALUE(unsigned long x)
{
	return x >= static_cast<unsigned long>(-MAX_ERRNO);
}
static __always_inline bool IS_ERR(const void *ptr)
{
	return IS_ERR_VALUE(reinterpret_cast<unsigned long>(ptr));
}
static __always_inline bool IS_ERR_OR_NULL(const void *ptr)
{
	return !ptr || IS_ERR(ptr);
}

// Build-time configuration switches are plain constants; dead branches fold away.
#define IS_ENABLED(option) (option)
