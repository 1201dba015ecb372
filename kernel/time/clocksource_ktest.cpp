// The clock-source watchdog on the running board: a clock source that asks to
// be checked and runs 10 % fast is found out against the board's counter,
// marked unstable and re-rated 0 by the "kwatchdog" thread, while the
// timekeeper keeps its clock.
#include <vorna/clocksource.h>
#include <vorna/delay.h>
#include <vorna/ktest.h>
#include <vorna/timekeeping.h>
#include <vorna/timer.h>

namespace {

u64 skewed_read(clocksource *)
{
	u64 ns = ktime_get_mono_fast_ns();

	return ns + ns / 10;
}

clocksource skewed_cs = {
	.read = skewed_read,
	.mask = CLOCKSOURCE_MASK(64),
	.name = "ktest-skewed",
	.rating = 10,	// never chosen over the board's counter
	.flags = CLOCK_SOURCE_MUST_VERIFY,
};

void skewed_source_rerated()
{
	clocksource *current = tk_core.timekeeper.mono.clock;

	KTEST_ASSERT_EQ(clocksource_register_hz(&skewed_cs, 1000000000), 0);
	// The first check takes reference readings, the second compares half a
	// second later; the thread re-rates soon after. Allow for a slow host.
	for (int i = 0; i < 100 && skewed_cs.rating; i++)
		msleep(100);
	KTEST_EXPECT(skewed_cs.flags & CLOCK_SOURCE_UNSTABLE);
	KTEST_EXPECT(!(skewed_cs.flags & CLOCK_SOURCE_VALID_FOR_HRES));
	KTEST_EXPECT_EQ(skewed_cs.rating, 0);
	KTEST_EXPECT(tk_core.timekeeper.mono.clock == current);
	KTEST_EXPECT_EQ(clocksource_unregister(&skewed_cs), 0);
}

}

KTEST_SUITE(clocksource_watchdog, "clocksource_watchdog",
	{ "skewed_source_rerated", skewed_source_rerated });
