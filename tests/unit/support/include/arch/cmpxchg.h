// Byte and half-word atomics for kernel code in host test programs: the host
// has them natively, so the values are exchanged in place.
#pragma once

#include <vorna/types.h>

static inline unsigned long __xchg_small(volatile void *ptr, unsigned long val, unsigned int size)
{
	if (size == 1)
		return __atomic_exchange_n(static_cast<u8 *>(const_cast<void *>(ptr)),
					   static_cast<u8>(val), __ATOMIC_RELAXED);
	return __atomic_exchange_n(static_cast<u16 *>(const_cast<void *>(ptr)), static_cast<u16>(val),
				   __ATOMIC_RELAXED);
}

static inline unsigned long __cmpxchg_small(volatile void *ptr, unsigned long old,
					    unsigned long new_val, unsigned int size)
{
	if (size == 1) {
		u8 o = static_cast<u8>(old);
		__atomic_compare_exchange_n(static_cast<u8 *>(const_cast<void *>(ptr)), &o,
					    static_cast<u8>(new_val), false, __ATOMIC_RELAXED,
					    __ATOMIC_RELAXED);
		return o;
	}
	u16 o = static_cast<u16>(old);
	__atomic_compare_exchange_n(static_cast<u16 *>(const_cast<void *>(ptr)), &o,
				    static_cast<u16>(new_val), false, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
	return o;
}
