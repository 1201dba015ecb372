// Per-user counts.
#include <vorna/panic.h>
#include <vorna/ucount.h>

static long user_counts[UCOUNT_RLIMIT_COUNTS];

long inc_rlimit_get_ucounts(ucounts *ucounts, int kind, bool override_rlimit)
{
	// Stand-in: no per-user records until the credentials carry them; all
	// users share one count of each kind, and the caller applies the limit.
	(void)ucounts;
	(void)override_rlimit;
	return __atomic_add_fetch(&user_counts[kind], 1, __ATOMIC_RELAXED);
}

void dec_rlimit_put_ucounts(ucounts *ucounts, int kind)
{
	// Stand-in: the shared count of inc_rlimit_get_ucounts.
	(void)ucounts;
	WARN_ON_ONCE(__atomic_sub_fetch(&user_counts[kind], 1, __ATOMIC_RELAXED) < 0);
}
