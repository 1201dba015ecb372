#pragma once

#include <vorna/types.h>

void key_init();
