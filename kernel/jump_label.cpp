#include <vorna/jump_label.h>

void jump_label_init()
{
	// Stand-in: no static branches to patch yet.
}

void static_key_enable(static_key *key)
{
	// Stand-in: no jump sites are patched yet, so tests of the key read its
	// count; only the count goes from 0 to 1.
	int zero = 0;

	atomic_try_cmpxchg(&key->enabled, &zero, 1);
}

void static_key_disable(static_key *key)
{
	// Stand-in: no jump sites are patched yet, so tests of the key read its
	// count; only the count drops from 1 to 0.
	int one = 1;

	atomic_try_cmpxchg(&key->enabled, &one, 0);
}

void static_key_slow_inc(static_key *key)
{
	// Stand-in: no jump sites are patched yet, so tests of the key read its
	// count; only the count rises.
	atomic_inc(&key->enabled);
}
