// Static keys whose last disable waits a while, so that a key switched on and
// off in quick succession is not patched back and forth each time.
#pragma once

#include <vorna/jump_label.h>
#include <vorna/workqueue.h>

struct deferred_static_key {
	static_key_false key;
	unsigned long timeout;	// jiffies the last disable waits
	delayed_work work;	// performs that disable
};

// Sets the delay of the key's last disable and prepares its work.
void jump_label_rate_limit(deferred_static_key *key, unsigned long rl);
// Drops one enable now, or queues the last one after timeout.
void __static_key_slow_dec_deferred(static_key *key, delayed_work *work, unsigned long timeout);
// Waits for a queued last disable to finish.
void __static_key_deferred_flush(static_key *key, delayed_work *work);

static inline void static_key_slow_dec_deferred(deferred_static_key *key)
{
	__static_key_slow_dec_deferred(&key->key, &key->work, key->timeout);
}

static inline void static_key_deferred_flush(deferred_static_key *key)
{
	__static_key_deferred_flush(&key->key, &key->work);
}
