#pragma once

#include <vorna/types.h>

void proc_root_init();
