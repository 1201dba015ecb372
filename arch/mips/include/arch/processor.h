// Hints for code that waits in a loop.
#pragma once

#include <vorna/compiler.h>

// One pass of a busy-wait loop: keeps the compiler from caching what is polled.
static inline void cpu_relax() { barrier(); }
