// Allocation flags: what a caller allows the allocator to do while it waits.
#pragma once

#include <vorna/types.h>

using gfp_t = unsigned int;

constexpr gfp_t __GFP_DMA = 0x1;
constexpr gfp_t __GFP_HIGHMEM = 0x2;
constexpr gfp_t __GFP_DMA32 = 0x4;
constexpr gfp_t __GFP_MOVABLE = 0x8;
constexpr gfp_t __GFP_RECLAIMABLE = 0x10;
constexpr gfp_t __GFP_HIGH = 0x20;
constexpr gfp_t __GFP_IO = 0x40;
constexpr gfp_t __GFP_FS = 0x80;
constexpr gfp_t __GFP_ZERO = 0x100;
constexpr gfp_t __GFP_DIRECT_RECLAIM = 0x400;
constexpr gfp_t __GFP_KSWAPD_RECLAIM = 0x800;
constexpr gfp_t __GFP_WRITE = 0x1000;
constexpr gfp_t __GFP_NOWARN = 0x2000;
constexpr gfp_t __GFP_RETRY_MAYFAIL = 0x4000;
constexpr gfp_t __GFP_NOFAIL = 0x8000;
constexpr gfp_t __GFP_NORETRY = 0x10000;
constexpr gfp_t __GFP_MEMALLOC = 0x20000;
constexpr gfp_t __GFP_COMP = 0x40000;
constexpr gfp_t __GFP_NOMEMALLOC = 0x80000;
constexpr gfp_t __GFP_HARDWALL = 0x100000;
constexpr gfp_t __GFP_THISNODE = 0x200000;
constexpr gfp_t __GFP_ACCOUNT = 0x400000;
constexpr gfp_t __GFP_ZEROTAGS = 0x800000;
constexpr gfp_t __GFP_NO_OBJ_EXT = 0x1000000;
constexpr unsigned int __GFP_BITS_SHIFT = 25;	// bits above belong to callers (XArray, radix tree)

constexpr gfp_t __GFP_RECLAIM = 0xc00;
constexpr gfp_t GFP_TRANSHUGE = 0x1c24ca;
constexpr gfp_t GFP_TRANSHUGE_LIGHT = 0x1c20ca;
constexpr gfp_t GFP_HIGHUSER_MOVABLE = 0x100cca;
constexpr gfp_t GFP_HIGHUSER = 0x100cc2;
constexpr gfp_t GFP_USER = 0x100cc0;
constexpr gfp_t GFP_KERNEL_ACCOUNT = 0x400cc0;
constexpr gfp_t GFP_KERNEL = 0xcc0;
constexpr gfp_t GFP_NOFS = 0xc40;
constexpr gfp_t GFP_ATOMIC = 0x820;
constexpr gfp_t GFP_NOIO = 0xc00;
constexpr gfp_t GFP_NOWAIT = 0x2800;
constexpr gfp_t GFP_DMA = 0x1;
constexpr gfp_t GFP_DMA32 = 0x4;

// May the caller sleep?
static inline bool gfpflags_allow_blocking(gfp_t gfp)
{
	return gfp & __GFP_DIRECT_RECLAIM;
}

void setup_per_cpu_pageset();
