#pragma once

#include <vorna/types.h>

void nsfs_init();
