// Test replacement for the direct map: physical address x lives at
// test_phys_base + x, so a test backs the physical memory it describes with a
// buffer of its own.
#pragma once

#include <vorna/types.h>

inline u8 *test_phys_base;

static inline void *__va(phys_addr_t x) { return test_phys_base + x; }

static inline phys_addr_t __pa(const void *x)
{
	return static_cast<phys_addr_t>(static_cast<const u8 *>(x) - test_phys_base);
}
