// Static keys for code under test: unit-test builds have no patched sites (a
// site reads the key's count), so switching a key is changing its count
// (kernel/jump_label.cpp has the real ones).
#include <vorna/compiler.h>
#include <vorna/jump_label.h>

__weak bool static_key_slow_inc(static_key *key)
{
	atomic_inc(&key->enabled);
	return true;
}

__weak void static_key_slow_dec(static_key *key)
{
	atomic_dec(&key->enabled);
}

__weak void static_key_enable(static_key *key)
{
	atomic_set(&key->enabled, 1);
}

__weak void static_key_disable(static_key *key)
{
	atomic_set(&key->enabled, 0);
}
