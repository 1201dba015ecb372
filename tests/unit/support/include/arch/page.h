// The architecture's own page header; its direct map is the test one of
// <arch/direct-map.h> beside this file.
#pragma once

#include "../../../../../arch/mips/include/arch/page.h"
