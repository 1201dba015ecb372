// The architecture's own cache-line size: host tests lay records out as the kernel does.
#pragma once

#include "../../../../../arch/mips/include/arch/cache.h"
