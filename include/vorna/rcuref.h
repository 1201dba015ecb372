// Reference counts for objects that readers find under RCU without a lock: a
// get may race with the final put, and exactly one of them wins.
//
// The counter holds the number of references minus one, read unsigned:
//   0x00000000            one reference
//   up to 0x7fffffff      up to 2^31 references
//   0x80000000-0xbfffffff saturated: never released
//   0xc0000000-0xfffffffe dead: gets fail
//   0xffffffff            the last reference was just dropped
#pragma once

#include <vorna/atomic.h>
#include <vorna/compiler.h>

struct rcuref {
	atomic_t refcnt;
};

#define RCUREF_ONEREF 0x00000000u
#define RCUREF_MAXREF 0x7fffffffu
#define RCUREF_SATURATED 0xa0000000u
#define RCUREF_RELEASED 0xc0000000u
#define RCUREF_DEAD 0xe0000000u
#define RCUREF_NOREF 0xffffffffu

#define RCUREF_INIT(i) { ATOMIC_INIT((i) - 1) }

bool rcuref_get_slowpath(rcuref *ref);
bool rcuref_put_slowpath(rcuref *ref, unsigned int cnt);

static inline void rcuref_init(rcuref *ref, unsigned int cnt)
{
	atomic_set(&ref->refcnt, static_cast<int>(cnt - 1));
}

// Only inside an RCU read-side section: the memory stays valid even when the
// count is being dropped at the same time.
static inline bool rcuref_get(rcuref *ref)
{
	if (likely(atomic_add_return_relaxed(1, &ref->refcnt) >= 0))
		return true;
	return rcuref_get_slowpath(ref);
}

// True when the caller dropped the last reference and must free the object,
// normally after a grace period.
static inline bool rcuref_put(rcuref *ref)
{
	int cnt = atomic_sub_return_release(1, &ref->refcnt);

	if (likely(cnt >= 0))
		return false;
	return rcuref_put_slowpath(ref, static_cast<unsigned int>(cnt));
}
