// The page allocator's globals, for tests that boot it more than once on a
// simulated machine.
#pragma once

#include "../../../mm/internal.h"
#include <vorna/gfp.h>
#include <vorna/mm.h>
#include <vorna/mmzone.h>
#include <vorna/string.h>

// The end of the direct map, set by the architecture at boot.
extern void *high_memory;

// Everything the allocator keeps in globals, back to the state of a fresh boot.
inline void reset_page_alloc_globals()
{
	memset(static_cast<void *>(&contig_page_data), 0, sizeof(contig_page_data));
	mem_map = nullptr;
	max_mapnr = 0;
	high_memory = nullptr;
	for (auto &c : vm_zone_stat)
		atomic_long_set(&c, 0);
	for (auto &c : vm_node_stat)
		atomic_long_set(&c, 0);
	atomic_long_set(&_totalram_pages, 0);
	min_free_kbytes = 1024;
	user_min_free_kbytes = -1;
	watermark_scale_factor = 10;
	percpu_pagelist_high_fraction = 0;
	page_group_by_mobility_disabled = 0;
	sysctl_lowmem_reserve_ratio[0] = 256;
	sysctl_lowmem_reserve_ratio[1] = 32;
	gfp_allowed_mask = 0x1ffffff;
}
