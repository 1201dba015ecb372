// A small descriptor table for the interrupt-domain tests: the 256 descriptors,
// range allocation and the line settings, with counts the tests can read.
#pragma once

#include <vorna/irq.h>

struct device_node;

// Numbers currently allocated, and whether one is.
unsigned int fixture_descs_allocated();
bool fixture_desc_allocated(unsigned int irq);
// Every descriptor back to its defaults and every number free.
void fixture_reset_descs();
// Calls of synchronize_irq seen so far.
extern unsigned int fixture_syncs;

// A device-tree node whose full path is "/" followed by name.
void fixture_init_node(device_node *np, const char *name);
