// The thread record for kernel code in host test programs: the architecture's own
// header, whose accessor is out of line outside the kernel (see thread_info.cpp).
#pragma once

#include "../../../../../arch/mips/include/arch/thread_info.h"
