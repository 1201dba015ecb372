// The cache line that shared data is laid out for: 64 bytes, at least the line
// of every cache of the cores the kernel runs on, so that records kept on
// separate lines never share one.
#pragma once

constexpr unsigned int L1_CACHE_SHIFT = 6;
constexpr unsigned int L1_CACHE_BYTES = 1u << L1_CACHE_SHIFT;
