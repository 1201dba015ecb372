#pragma once

#include <vorna/types.h>

void kvfree_rcu_init();
void kmem_cache_init_late();
