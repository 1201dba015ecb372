// The cached direct map: the first 512 MiB of physical memory seen at 0x80000000.
#pragma once

#include <vorna/types.h>

constexpr unsigned long PAGE_OFFSET = 0x80000000ul;

static inline void *__va(phys_addr_t x)
{
	return reinterpret_cast<void *>(static_cast<unsigned long>(x) + PAGE_OFFSET);
}

// Clearing the segment bits gives the physical address of any direct-map address.
static inline phys_addr_t __pa(const void *x)
{
	return static_cast<phys_addr_t>(reinterpret_cast<unsigned long>(x) & 0x1ffffffful);
}
