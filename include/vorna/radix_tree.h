#pragma once

#include <vorna/types.h>

void radix_tree_init();
