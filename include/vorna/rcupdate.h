#pragma once

#include <vorna/types.h>

void rcu_init();
void rcu_scheduler_starting();
