// Per-user counts.
#include <vorna/panic.h>

#include "internals.h"

// Stand-in: the counts of the resource limits only, without the per-namespace
// levels and references; the initial user's record is the only one, since no
// credentials of another user exist yet.
struct ucounts {
	long rlimit[UCOUNT_RLIMIT_COUNTS];
};

ucounts init_ucounts;

long inc_rlimit_get_ucounts(ucounts *ucounts, int kind, bool override_rlimit)
{
	// Stand-in: the caller applies the limit; no namespace maximum yet.
	(void)override_rlimit;
	return __atomic_add_fetch(&ucounts->rlimit[kind], 1, __ATOMIC_RELAXED);
}

void dec_rlimit_put_ucounts(ucounts *ucounts, int kind)
{
	// Stand-in: the count of inc_rlimit_get_ucounts, no references to drop.
	WARN_ON_ONCE(__atomic_sub_fetch(&ucounts->rlimit[kind], 1, __ATOMIC_RELAXED) < 0);
}
