#pragma once

#include <vorna/types.h>

void uts_ns_init();
