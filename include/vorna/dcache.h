#pragma once

#include <vorna/types.h>

void vfs_caches_init_early();
void vfs_caches_init();
