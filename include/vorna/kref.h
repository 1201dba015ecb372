// Reference counts with a release function: the last put calls it.
#pragma once

#include <vorna/refcount.h>

struct kref {
	refcount_t refcount;
};

#define KREF_INIT(n) { REFCOUNT_INIT(n) }

static inline void kref_init(kref *k) { refcount_set(&k->refcount, 1); }
static inline unsigned int kref_read(const kref *k) { return refcount_read(&k->refcount); }
static inline void kref_get(kref *k) { refcount_inc(&k->refcount); }

// For lookups that may race with the final put: false means the object is going.
static inline int kref_get_unless_zero(kref *k) { return refcount_inc_not_zero(&k->refcount); }

static inline int kref_put(kref *k, void (*release)(kref *k))
{
	if (refcount_dec_and_test(&k->refcount)) {
		release(k);
		return 1;
	}
	return 0;
}

// The release function runs with the lock held and must drop it.
static inline int kref_put_mutex(kref *k, void (*release)(kref *k), mutex *lock)
{
	if (refcount_dec_and_mutex_lock(&k->refcount, lock)) {
		release(k);
		return 1;
	}
	return 0;
}

static inline int kref_put_lock(kref *k, void (*release)(kref *k), spinlock_t *lock)
{
	if (refcount_dec_and_lock(&k->refcount, lock)) {
		release(k);
		return 1;
	}
	return 0;
}
