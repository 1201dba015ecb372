#pragma once

#include <vorna/types.h>

void sort_main_extable();
