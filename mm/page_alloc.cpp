#include <vorna/gfp.h>
#include <vorna/mm.h>

void setup_per_cpu_pageset()
{
	// Stand-in: no per-CPU page lists yet.
}

void totalram_pages_add(long count)
{
	// Stand-in: no page allocator yet; memblock_free_pages hands it no pages, so
	// there are none to count.
}
