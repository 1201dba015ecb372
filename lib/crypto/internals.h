// Steps of the cipher library that only it and its tests call.
#pragma once

#include <vorna/types.h>

// Runs the ChaCha rounds in place: double rounds while fewer than nrounds
// were done (an odd count runs one more), none for a count below 1.
void chacha_permute(u32 x[16], int nrounds);
