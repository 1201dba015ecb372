#pragma once

#include <vorna/types.h>

void anon_vma_init();
