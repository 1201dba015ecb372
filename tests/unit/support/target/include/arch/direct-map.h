// The direct map under qemu-mips is the same test buffer as on the host.
#pragma once

#include "../../../include/arch/direct-map.h"
