// Text forms of network addresses.
#pragma once

#include <vorna/types.h>

// Parses "xx:xx:xx:xx:xx:xx" (either case); characters after the 17th are not
// looked at. On failure mac is left untouched.
bool mac_pton(const char *s, u8 *mac);
