// Binary search of a sorted array with the caller's comparison.
#pragma once

#include <vorna/types.h>

#ifdef VORNA_HOSTED
// Host test builds also carry the C library's bsearch; keep ours apart.
#include <stdlib.h>
#define bsearch vorna_bsearch
#endif

// cmp(key, element) < 0, 0 or > 0 as the key sorts before, with or after the
// element. Returns a matching element, or null.
void *bsearch(const void *key, const void *base, size_t num, size_t size,
	      int (*cmp)(const void *key, const void *elt));
