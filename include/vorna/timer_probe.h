// Timers described by the device tree, started once at boot.
#pragma once

struct device_node;
struct of_device_id;

// A timer driver's start-up from its node: 0 or a negative error.
using of_timer_init_fn = int (*)(device_node *np);

// The timer drivers this image carries, by compatible string; the data of an
// entry is its of_timer_init_fn.
extern const of_device_id timer_match_table[];

// Starts every available timer of the tree that a driver matches.
void timer_probe();
