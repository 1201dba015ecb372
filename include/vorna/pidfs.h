#pragma once

#include <vorna/types.h>

void pidfs_init();
