// Concatenation of null-terminated arrays of pointers.
#pragma once

#include <vorna/types.h>

// A new array (kfree it) holding a's pointers, then b's, then null; null when
// memory runs out. The inputs are left as they are.
void **__memcat_p(void **a, void **b);
