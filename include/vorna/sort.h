// In-place heapsort of arrays: no allocation, no recursion, usable in any
// context. Not stable.
#pragma once

#include <vorna/types.h>

// Negative, zero or positive as a sorts before, with or after b.
using cmp_func_t = int (*)(const void *a, const void *b);
using swap_func_t = void (*)(void *a, void *b, int size);
using cmp_r_func_t = int (*)(const void *a, const void *b, const void *priv);
using swap_r_func_t = void (*)(void *a, void *b, int size, const void *priv);

// A null swap picks a built-in one from the alignment of base and size.
void sort(void *base, size_t num, size_t size, cmp_func_t cmp_func, swap_func_t swap_func);
void sort_r(void *base, size_t num, size_t size, cmp_r_func_t cmp_func, swap_r_func_t swap_func,
	    const void *priv);

// For callers that may sleep: these offer to reschedule between steps.
void sort_nonatomic(void *base, size_t num, size_t size, cmp_func_t cmp_func, swap_func_t swap_func);
void sort_r_nonatomic(void *base, size_t num, size_t size, cmp_r_func_t cmp_func,
		      swap_r_func_t swap_func, const void *priv);
