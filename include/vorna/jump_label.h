#pragma once

#include <vorna/types.h>

void jump_label_init();
