#pragma once

#include <vorna/types.h>

void softirq_init();
