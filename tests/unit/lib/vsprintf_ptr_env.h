// The services the pointer extensions reach in other subsystems, as fixtures the
// tests control: symbols, firmware nodes and the device tree, clocks, the random
// generator, the execution context and the credentials.
#pragma once

#include <vorna/cred.h>
#include <vorna/notifier.h>
#include <vorna/of.h>

struct clk {
	const char *name;
};

// The symbol texts name the variant that produced them and the address looked
// up: "S:80100010", "Sb:..", "s:..", "B:..", "Bb:..".
extern int env_symbol_calls;

// Execution context and credentials of the current task.
extern bool env_in_task;
extern bool env_cap_syslog;
extern cred env_cred;

// The random generator: not seeded until env_seed_rng, which calls the entry
// waiting for it. The random bytes are 0x00, 0x01, ... 0x0f, repeated.
void env_seed_rng();
void env_reset();

// time64_to_tm's fields: sec, min, hour, mday, mon, year, wday, yday.
void env_time64_to_tm(long long secs, long fields[8]);

// A device-tree node whose name is the last component of full_name.
void env_node(device_node *np, device_node *parent, const char *full_name);
void env_property(device_node *np, property *prop, const char *name, const void *value, int length);
