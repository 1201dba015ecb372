// Virtually contiguous kernel memory.
#pragma once

#include <vorna/gfp.h>

// Virtually contiguous memory that may be mapped with large pages; null on failure.
void *vmalloc_huge(size_t size, gfp_t gfp);
