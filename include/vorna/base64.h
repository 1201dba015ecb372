// Base64 with the standard alphabet and '=' padding.
#pragma once

#include <vorna/types.h>

// Writes 4 * ceil(srclen / 3) characters, no NUL; returns their number.
int base64_encode(const u8 *src, int srclen, char *dst);
// Returns the number of bytes written, or -1 for an invalid input.
int base64_decode(const char *src, int srclen, u8 *dst);
