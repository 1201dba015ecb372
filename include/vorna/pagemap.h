#pragma once

#include <vorna/types.h>

void pagecache_init();
