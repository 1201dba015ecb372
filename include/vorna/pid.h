#pragma once

#include <vorna/types.h>

void pid_idr_init();
