// The root device (the options that choose how it is mounted are start-up's own).
#pragma once

#include <vorna/types.h>

// Device number of the root file system (major in bits 20 and up, minor in 0..19),
// 0 while none is known.
extern u32 root_dev;
constexpr u32 ROOT_DEV_RAM0 = 0x00100000;
