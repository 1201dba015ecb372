// Nanosecond clocks from a driver's free-running counter.
#include <vorna/timecounter.h>

namespace {

u64 cyclecounter_cyc2ns(const cyclecounter *cc, u64 cycles, u64 mask, u64 *frac)
{
	u64 ns = cycles * cc->mult + *frac;

	*frac = ns & mask;
	return ns >> cc->shift;
}

}

void timecounter_init(timecounter *tc, const cyclecounter *cc, u64 start_tstamp)
{
	tc->cc = cc;
	tc->cycle_last = cc->read(cc);
	tc->nsec = start_tstamp;
	tc->mask = (1ULL << cc->shift) - 1;
	tc->frac = 0;
}

u64 timecounter_read(timecounter *tc)
{
	u64 now = tc->cc->read(tc->cc);
	u64 delta = (now - tc->cycle_last) & tc->cc->mask;

	tc->nsec += cyclecounter_cyc2ns(tc->cc, delta, tc->mask, &tc->frac);
	tc->cycle_last = now;
	return tc->nsec;
}

u64 timecounter_cyc2time(const timecounter *tc, u64 cycle_tstamp)
{
	const cyclecounter *cc = tc->cc;
	u64 delta = (cycle_tstamp - tc->cycle_last) & cc->mask;
	u64 frac = tc->frac;

	// More than half the counter range ahead means the stamp wrapped from the past.
	if (delta > cc->mask / 2) {
		delta = (tc->cycle_last - cycle_tstamp) & cc->mask;
		return tc->nsec - ((delta * cc->mult - frac) >> cc->shift);
	}
	return tc->nsec + cyclecounter_cyc2ns(cc, delta, tc->mask, &frac);
}
