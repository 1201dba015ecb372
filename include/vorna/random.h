#pragma once

#include <vorna/types.h>

void random_init_early(const char *command_line);
void random_init();
u32 get_random_u32();
