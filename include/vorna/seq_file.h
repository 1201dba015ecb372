#pragma once

#include <vorna/types.h>

void seq_file_init();
