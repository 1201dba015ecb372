// CRC-16 (polynomial 0x8005, least significant bit first); no inversion.
#pragma once

#include <vorna/types.h>

u16 crc16(u16 crc, const void *buffer, size_t len);
