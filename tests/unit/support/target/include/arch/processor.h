// Busy-wait hint for kernel code in target test programs: one thread, nothing to yield to.
#pragma once

#include <vorna/compiler.h>

static inline void cpu_relax() { barrier(); }
