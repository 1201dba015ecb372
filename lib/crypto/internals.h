// Steps of the cipher library that only it and its tests call.
#pragma once

#include <vorna/blake2s.h>
#include <vorna/types.h>

// Runs the ChaCha rounds in place: double rounds while fewer than nrounds
// were done (an odd count runs one more), none for a count below 1.
void chacha_permute(u32 x[16], int nrounds);

// Compresses whole 64-byte blocks, counting `inc` bytes for each.
void blake2s_compress_generic(blake2s_context *ctx, const u8 *block, size_t nblocks, u32 inc);
