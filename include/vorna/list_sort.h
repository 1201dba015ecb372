// Stable merge sort of a list_head list.
#pragma once

#include <vorna/list.h>

// Greater than zero when a must come after b; zero or less keeps a first.
using list_cmp_func_t = int (*)(void *priv, const list_head *a, const list_head *b);

void list_sort(void *priv, list_head *head, list_cmp_func_t cmp);
