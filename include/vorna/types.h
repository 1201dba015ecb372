// Fixed-width types and the few kernel-wide type names.
#pragma once

#include <stddef.h>
#include <stdint.h>

using u8 = uint8_t;
using u16 = uint16_t;
using u32 = uint32_t;
using u64 = uint64_t;
using s8 = int8_t;
using s16 = int16_t;
using s32 = int32_t;
using s64 = int64_t;

// The kernel is 32-bit; host builds of portable code keep the host's widths.
using phys_addr_t = u32;
using dma_addr_t = u32;	// a bus address as devices see it
using ssize_t = ptrdiff_t;
using uintptr = uintptr_t;
using loff_t = s64;	// a position in a file
using umode_t = u16;	// file type and permission bits
#ifdef VORNA_HOSTED
// Host test builds carry the C library's dev_t and blkcnt_t, of the host's widths.
#include <sys/types.h>
#else
using dev_t = u32;	// device number: 12-bit major, 20-bit minor
using blkcnt_t = u64;	// 512-byte blocks
#endif
using kuid_t = u32;	// user and group ids as the kernel keeps them
using kgid_t = u32;

// Big- and little-endian on-wire/on-disk values are distinct types so that they
// cannot be used without going through the byte-order helpers.
struct be16 { u16 raw; };
struct be32 { u32 raw; };
struct le16 { u16 raw; };
struct le32 { u32 raw; };
