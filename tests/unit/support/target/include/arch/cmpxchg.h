// Byte and half-word atomics for kernel code in target test programs: the
// architecture's own (link arch/mips/kernel/cmpxchg.cpp).
#pragma once

#include "../../../../../../arch/mips/include/arch/cmpxchg.h"
