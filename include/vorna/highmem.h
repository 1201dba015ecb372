#pragma once

#include <vorna/types.h>

void page_address_init();
