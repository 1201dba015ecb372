// The flattened device tree during early boot: validation, the early scan and
// read-only queries over the blob.
#pragma once

#include <vorna/types.h>

// The address of a node that has none, or whose address does not translate.
constexpr u64 OF_BAD_ADDR = ~0ull;

int early_init_dt_scan_chosen_stdout();
const void *of_get_flat_dt_prop(int node, const char *name, int *size);
u64 of_flat_dt_translate_address(int node);
