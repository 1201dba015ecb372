#pragma once

#include <vorna/types.h>

void maple_tree_init();
