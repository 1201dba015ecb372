// The architecture's own cache-line size, as on the host.
#pragma once

#include "../../../include/arch/cache.h"
