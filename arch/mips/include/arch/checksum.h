// Internet checksum accumulation (ones' complement, end-around carry) over
// buffers, and the copies that checksum what they move.
#pragma once

#include <vorna/compiler.h>
#include <vorna/types.h>

// The 32-bit partial checksum of buf added to sum.
u32 csum_partial(const void *buf, unsigned long len, u32 sum);

// One routine under three names: copies len bytes and returns the partial
// checksum of them started from 0xffffffff (never 0 then), or 0 when an access
// faulted.
u32 __csum_partial_copy_nocheck(const void *src, void *dst, unsigned long len);
u32 __csum_partial_copy_from_user(const void __user *src, void *dst, unsigned long len);
u32 __csum_partial_copy_to_user(const void *src, void __user *dst, unsigned long len);
