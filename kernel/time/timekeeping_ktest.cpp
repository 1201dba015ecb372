// The timekeeper's readers on the running board: every clock agrees with the
// others on the selected clock source, and file stamps never go backwards.
#include <vorna/clocksource.h>
#include <vorna/ktest.h>
#include <vorna/string.h>
#include <vorna/timekeeping.h>
#include <vorna/vdso_datapage.h>

namespace {

constexpr s64 SLACK_NS = 20000000;	// two ticks: an interrupt may come between reads

void on_best_clock()
{
	if (!strcmp(tk_core.timekeeper.mono.clock->name, "jiffies"))
		clocksource_done_booting();
}

// The lock-free and the offset readers lie between two locked readings.
void readers_agree()
{
	on_best_clock();
	ktime_t before = ktime_get();
	u64 fast = ktime_get_mono_fast_ns();
	u64 raw_fast = ktime_get_raw_fast_ns();
	ktime_t real = ktime_get_real();
	u64 real_fast = ktime_get_real_fast_ns();
	ktime_t boot = ktime_get_boottime();
	ktime_t after = ktime_get();

	KTEST_EXPECT(static_cast<s64>(fast) >= before && static_cast<s64>(fast) <= after);
	KTEST_EXPECT(raw_fast > 0);
	ktime_t offs_real = tk_core.timekeeper.offs_real;
	KTEST_EXPECT(real - offs_real >= before && real - offs_real <= after);
	KTEST_EXPECT(static_cast<s64>(real_fast) - offs_real >= before &&
		     static_cast<s64>(real_fast) - offs_real <= after + SLACK_NS);
	KTEST_EXPECT(boot - tk_core.timekeeper.offs_boot >= before && boot - tk_core.timekeeper.offs_boot <= after);

	// Boot happened uptime ago in real time.
	timespec64 booted;
	getboottime64(&booted);
	KTEST_EXPECT(timespec64_to_ns(&booted) == offs_real - tk_core.timekeeper.offs_boot);

	time_snapshot snap;
	ktime_get_snapshot(&snap);
	KTEST_EXPECT(snap.cs_id == tk_core.timekeeper.mono.clock->id);
	KTEST_EXPECT(snap.real - offs_real >= after && snap.real - offs_real <= after + SLACK_NS);

	// The time data carries the same real time.
	const vdso_clock *vc = &vdso_time_store.clock_data[CS_HRES_COARSE];
	KTEST_EXPECT(vc->seq % 2 == 0);
	s64 coarse = static_cast<s64>(vc->basetime[5].sec) * NSEC_PER_SEC + static_cast<s64>(vc->basetime[5].nsec);
	KTEST_EXPECT(coarse <= ktime_get_real() && coarse >= real - SLACK_NS);
}

// Fine and coarse file stamps, mixed, never go backwards.
void mg_stamps_monotonic()
{
	timespec64 prev = {0, 0}, ts;
	unsigned long swaps = timekeeping_get_mg_floor_swaps();
	bool ordered = true;

	for (int i = 0; i < 2000; i++) {
		if (i % 3)
			ktime_get_coarse_real_ts64_mg(&ts);
		else
			ktime_get_real_ts64_mg(&ts);
		if (timespec64_compare(&ts, &prev) < 0)
			ordered = false;
		prev = ts;
	}
	KTEST_EXPECT(ordered);
	KTEST_EXPECT(timekeeping_get_mg_floor_swaps() > swaps);
}

}

KTEST_SUITE(timekeeping, "timekeeping",
	{ "readers_agree", readers_agree },
	{ "mg_stamps_monotonic", mg_stamps_monotonic });
