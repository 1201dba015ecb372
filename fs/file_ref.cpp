// Reference counts of open files: the value is one less than the references,
// so that the last put is decided by one swap from -1 to dead, and puts or
// takes on a released file land in zones that never free it again.
#include <vorna/atomic.h>
#include <vorna/fs.h>
#include <vorna/panic.h>

#include "internals.h"

void file_ref_init(file_ref *ref, int cnt) { atomic_set_release(&ref->refcnt, cnt - 1); }

bool file_ref_get(file_ref *ref)
{
	// A negative result means the file is being released: the increment is
	// left in place, the zones absorb it.
	return atomic_inc_return(&ref->refcnt) >= 0;
}

void file_ref_inc(file_ref *ref)
{
	int prior = atomic_fetch_inc_relaxed(&ref->refcnt);
	WARN_ONCE(prior < 0, "file_ref_inc() on a released file reference");
}

// The decrement fell below 0: decides whether this was the last reference.
static bool __file_ref_put(file_ref *ref, int cnt)
{
	if (cnt == FILE_REF_NOREF) {
		// A racing take turns -1 into 0 and makes this not the last one.
		return atomic_cmpxchg_release(&ref->refcnt, FILE_REF_NOREF, FILE_REF_DEAD) == FILE_REF_NOREF;
	}
	// A bad value never reports the last reference.
	if (static_cast<unsigned int>(cnt) >= static_cast<unsigned int>(FILE_REF_RELEASED)) {
		WARN_ONCE(1, "imbalanced put on file reference count");
		atomic_set(&ref->refcnt, FILE_REF_DEAD);
		return false;
	}
	atomic_set(&ref->refcnt, FILE_REF_SATURATED);
	return false;
}

bool file_ref_put(file_ref *ref)
{
	int cnt = atomic_dec_return(&ref->refcnt);
	if (cnt >= 0)
		return false;
	return __file_ref_put(ref, cnt);
}

bool file_ref_put_close(file_ref *ref)
{
	// The sole reference: straight to dead, no window at -1.
	if (atomic_read(&ref->refcnt) == FILE_REF_ONEREF &&
	    atomic_cmpxchg(&ref->refcnt, FILE_REF_ONEREF, FILE_REF_DEAD) == FILE_REF_ONEREF)
		return true;
	return file_ref_put(ref);
}

int file_ref_read(file_ref *ref)
{
	int c = atomic_read(&ref->refcnt);
	return c >= FILE_REF_ONEREF ? c + 1 : 0;
}
