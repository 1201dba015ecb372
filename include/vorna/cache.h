// Cache-line layout: the alignment that keeps data written by different
// processors on different lines.
#pragma once

#include <arch/cache.h>

constexpr unsigned int SMP_CACHE_BYTES = L1_CACHE_BYTES;
