// CRC-32 (IEEE 802.3 polynomial, both bit orders) and CRC-32C (Castagnoli).
// No inversion before or after: the caller picks the seed and any final
// complement, and continues over several buffers by passing the last result.
#pragma once

#include <vorna/types.h>

u32 crc32_le(u32 crc, const void *p, size_t len);
u32 crc32_be(u32 crc, const void *p, size_t len);
u32 crc32c(u32 crc, const void *p, size_t len);

static inline u32 crc32(u32 crc, const void *p, size_t len) { return crc32_le(crc, p, len); }
