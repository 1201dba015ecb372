#pragma once

#include <vorna/atomic.h>
#include <vorna/types.h>

void jump_label_init();

// A boolean that hot paths test; enabled counts the enablers (-1 while the
// first enable is patching), entries points at the key's jump sites with the
// initial value in bit 0.
struct static_key {
	atomic_t enabled;
	unsigned long entries;
};

#define STATIC_KEY_INIT_TRUE { ATOMIC_INIT(1), 1 }
#define STATIC_KEY_INIT_FALSE { ATOMIC_INIT(0), 0 }

static inline int static_key_count(static_key *key)
{
	int n = atomic_read(&key->enabled);

	return n == -1 ? 1 : n;
}

static inline bool static_key_enabled(static_key *key)
{
	return static_key_count(key) > 0;
}

// Set a key on or off, whatever its count of enablers was.
void static_key_enable(static_key *key);
void static_key_disable(static_key *key);
// Counts one more enabler of the key.
void static_key_slow_inc(static_key *key);
