// Pages: their size, the routines that clear and copy them, and the cached
// direct map of low memory (<arch/direct-map.h>, which host tests replace).
#pragma once

#include <arch/direct-map.h>
#include <vorna/types.h>

constexpr unsigned int PAGE_SHIFT = 12;
constexpr unsigned long PAGE_SIZE = 1ul << PAGE_SHIFT;

// Page zeroing and copying, generated at start-up for the probed cache line
// size; until then each routine spins on itself.
extern "C" void clear_page(void *page);
extern "C" void copy_page(void *to, void *from);
void build_clear_page();
void build_copy_page();
