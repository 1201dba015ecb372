// Records of what the device-tree code handed to its neighbours (of_env.cpp).
#pragma once

#include <stddef.h>

extern unsigned char seed_bytes[64];
extern size_t seed_len;
extern int earlycon_node;
extern const char *earlycon_options;
extern int earlycon_result;
