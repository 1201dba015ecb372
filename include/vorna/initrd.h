// The initial RAM disk handed over by the boot loader.
#pragma once

#include <vorna/types.h>

// Cached kernel-segment addresses of the RAM disk, both 0 when there is none.
extern unsigned long initrd_start_va;
extern unsigned long initrd_end_va;
// Set when architecture setup reserved the RAM disk itself.
extern bool initrd_below_ok;
