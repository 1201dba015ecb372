// Page frame numbers and page rounding of addresses.
#pragma once

#include <arch/page.h>
#include <vorna/types.h>

// The first whole frame at or above a physical address, and the frame holding
// it. Sums are taken in 64 bits so that an address near the top of the 32-bit
// space rounds up instead of wrapping to frame 0.
constexpr unsigned long PFN_UP(u64 x) { return static_cast<unsigned long>((x + PAGE_SIZE - 1) >> PAGE_SHIFT); }
constexpr unsigned long PFN_DOWN(u64 x) { return static_cast<unsigned long>(x >> PAGE_SHIFT); }
constexpr phys_addr_t PFN_PHYS(unsigned long pfn) { return static_cast<phys_addr_t>(pfn) << PAGE_SHIFT; }

// An address or size rounded up to a whole page, in its own type.
template <typename T>
constexpr T PAGE_ALIGN(T x) { return (x + T(PAGE_SIZE - 1)) & ~T(PAGE_SIZE - 1); }
