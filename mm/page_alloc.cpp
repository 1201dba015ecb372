#include <vorna/gfp.h>

void setup_per_cpu_pageset()
{
	// Stand-in: no per-CPU page lists yet.
}
