// Slow paths of the RCU-safe reference count: the counter left the range of
// live counts, so find out whether it died, saturated or raced.
#include <vorna/panic.h>
#include <vorna/rcuref.h>

bool rcuref_get_slowpath(rcuref *ref)
{
	unsigned int cnt = atomic_read(&ref->refcnt);

	// Dead, or the increment raced with the final put: put the counter back
	// in the middle of the dead zone so that the put's marking cannot be undone.
	if (cnt >= RCUREF_RELEASED) {
		atomic_set(&ref->refcnt, RCUREF_DEAD);
		return false;
	}

	// Saturated: the object is never released; keep it in the middle of the zone.
	if (cnt > RCUREF_MAXREF) {
		WARN_ONCE(1, "rcuref saturated - leaking memory");
		atomic_set(&ref->refcnt, RCUREF_SATURATED);
	}
	return true;
}

bool rcuref_put_slowpath(rcuref *ref, unsigned int cnt)
{
	// The last reference went: mark dead, unless a get revived the counter or
	// another put marked it first.
	if (cnt == RCUREF_NOREF) {
		int expected = static_cast<int>(RCUREF_NOREF);
		return atomic_try_cmpxchg(&ref->refcnt, &expected, static_cast<int>(RCUREF_DEAD));
	}

	if (cnt >= RCUREF_RELEASED) {
		WARN_ONCE(1, "rcuref - imbalanced put()");
		atomic_set(&ref->refcnt, RCUREF_DEAD);
		return false;
	}

	if (cnt > RCUREF_MAXREF)
		atomic_set(&ref->refcnt, RCUREF_SATURATED);
	return false;
}
