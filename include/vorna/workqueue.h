#pragma once

#include <vorna/types.h>

void workqueue_init_early();
