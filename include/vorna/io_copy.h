// Block copies between memory and device memory in whole 32-bit words, for
// devices that reject narrower or wider bus cycles. Addresses are word-aligned;
// words move in the processor's byte order, ascending, one bus access each.
#pragma once

#include <vorna/types.h>

void __iowrite32_copy(volatile void *to, const void *from, size_t count);
void __ioread32_copy(void *to, const volatile void *from, size_t count);
// count 64-bit units, moved as twice as many 32-bit words: the board has no
// 64-bit device cycles.
void __iowrite64_copy(volatile void *to, const void *from, size_t count);
void __ioread64_copy(void *to, const volatile void *from, size_t count);
