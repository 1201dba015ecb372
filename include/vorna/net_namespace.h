#pragma once

#include <vorna/types.h>

void net_ns_init();
