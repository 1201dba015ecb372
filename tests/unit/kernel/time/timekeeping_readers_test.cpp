// The timekeeper's other clocks and their offsets, snapshots and cross
// timestamps, file stamps, clock adjustment and the user-visible time data,
// on a 1 MHz counter the test steps by hand.
#include <gtest/gtest.h>
#include <vorna/capability.h>
#include <vorna/clocksource.h>
#include <vorna/errno.h>
#include <vorna/hrtimer.h>
#include <vorna/notifier.h>
#include <vorna/timekeeping.h>
#include <vorna/vdso_datapage.h>
#include <warn_record.h>

#include <kernel_timex.h>

#include "ntp_env.h"

extern int clock_was_set_wall_calls;
extern bool test_capable;
extern size_t randomness_bytes;
extern int cmos_notifications, cmos_offset_set;

namespace {

u64 counter;
u64 read_counter(clocksource *) { return counter; }

clocksource make_usec_clock()
{
	clocksource cs = {};
	cs.read = read_counter;
	cs.mask = 0xffffffff;
	cs.mult = 1000 << 10;	// 1 MHz: one count is 1000 ns
	cs.shift = 10;
	cs.max_cycles = 0xffffffff;
	cs.max_raw_delta = 0xdfffffff;
	cs.freq_khz = 1000;
	cs.id = 2;
	cs.name = "usec";
	return cs;
}

clocksource usec_clock = make_usec_clock();
constexpr s64 SEC = NSEC_PER_SEC;

// Real time 1000 s, monotonic time 0, boot time 5 s ahead of it (a suspend of
// 5 s) and TAI 37 s ahead of real time.
void start_timekeeper()
{
	timekeeper *tk = &tk_core.shadow_timekeeper;

	env_ntp_set_tick(10000);
	*tk = {};
	tk->clock_valid = 1;
	counter = 5000;
	tk_setup_internals(tk, &usec_clock);
	tk->wall_sec = 1000;
	tk->tai_offset = 37;
	tk_set_wall_to_mono(tk, {-1000, 0});
	tk->offs_boot = 5 * SEC;
	tk->mono_to_boot = {5, 0};
	timekeeping_update_from_shadow(&tk_core, TK_UPDATE_ALL);
}

}

TEST(TimekeepingReaders, OffsetsOfTheOtherClocks)
{
	start_timekeeper();
	counter += 1500;	// 1.5 ms

	struct { tk_offsets offs; s64 offset; } cases[] = {
		{TK_OFFS_REAL, 1000 * SEC},
		{TK_OFFS_BOOT, 5 * SEC},
		{TK_OFFS_TAI, 1037 * SEC},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(ktime_mono_to_any(250, c.offs), 250 + c.offset) << c.offs;
		EXPECT_EQ(ktime_get_with_offset(c.offs), 1500000 + c.offset) << c.offs;
		// The coarse clocks stand at the last accumulation.
		EXPECT_EQ(ktime_get_coarse_with_offset(c.offs), c.offset) << c.offs;
	}
	EXPECT_EQ(ktime_get_real(), 1000 * SEC + 1500000);

	// Boot happened 1000 s of real time before monotonic 0, less the 5 s asleep.
	timespec64 ts;
	getboottime64(&ts);
	EXPECT_EQ(ts.tv_sec, 995);
	EXPECT_EQ(ts.tv_nsec, 0);

	// The lock-free readers agree with the locked ones.
	EXPECT_EQ(ktime_get_mono_fast_ns(), 1500000u);
	EXPECT_EQ(ktime_get_raw_fast_ns(), 1500000u);
	EXPECT_EQ(ktime_get_boot_fast_ns(), 5 * SEC + 1500000u);
	EXPECT_EQ(ktime_get_tai_fast_ns(), 1037 * SEC + 1500000u);
	EXPECT_EQ(ktime_get_real_fast_ns(), 1000 * SEC + 1500000u);

	ktime_get_coarse_real_ts64(&ts);
	EXPECT_EQ(ts.tv_sec, 1000);
	EXPECT_EQ(ts.tv_nsec, 0);
	ktime_get_raw_ts64(&ts);
	EXPECT_EQ(ts.tv_sec, 0);
	EXPECT_EQ(ts.tv_nsec, 1500000);
	EXPECT_EQ(ktime_get_resolution_ns(), 1000u);
	EXPECT_EQ(random_get_entropy_fallback(), counter);
}

TEST(TimekeepingReaders, SecondsCarryIntoMonotonicSeconds)
{
	start_timekeeper();
	// Monotonic time 2.6 s; one more second is carried at the publication.
	timekeeper *tk = &tk_core.shadow_timekeeper;
	tk_set_wall_to_mono(tk, {-998, 600000000});
	tk->mono.shifted_nsec = 500000000ull << tk->mono.shift;
	tk->coarse_nsec = 500000000;
	timekeeping_update_from_shadow(&tk_core, 0);
	EXPECT_EQ(ktime_get_seconds(), 3);
	timespec64 ts;
	ktime_get_coarse_ts64(&ts);
	EXPECT_EQ(ts.tv_sec, 3);
	EXPECT_EQ(ts.tv_nsec, 100000000);
}

TEST(TimekeepingReaders, ClockIds)
{
	start_timekeeper();
	counter += 2500;
	struct { int id; time64_t sec; s32 nsec; unsigned int warns; } cases[] = {
		{0, 1000, 2500000, 0},
		{1, 0, 2500000, 0},
		{4, 0, 2500000, 0},
		{17, -1, 0, 0},		// an auxiliary clock: not kept, silently
		{2, -1, 0, 1},		// not a clock kept here: warns
		{2, -1, 0, 0},		// ...once
	};
	for (const auto &c : cases) {
		unsigned int warns = warn_count;
		timespec64 ts = {12, 34};
		ktime_get_clock_ts64(c.id, &ts);
		EXPECT_EQ(ts.tv_sec, c.sec) << c.id;
		EXPECT_EQ(ts.tv_nsec, c.nsec) << c.id;
		EXPECT_EQ(warn_count - warns, c.warns) << c.id;
	}
}

TEST(TimekeepingReaders, SnapshotIsOneInstant)
{
	start_timekeeper();
	counter += 1500;
	time_snapshot snap;
	ktime_get_snapshot(&snap);
	EXPECT_EQ(snap.cycles, counter);
	EXPECT_EQ(snap.real, 1000 * SEC + 1500000);
	EXPECT_EQ(snap.boot, 5 * SEC + 1500000);
	EXPECT_EQ(snap.raw, 1500000);
	EXPECT_EQ(snap.cs_id, usec_clock.id);
	EXPECT_EQ(snap.clock_set_seq, tk_core.timekeeper.clock_set_seq);
	EXPECT_EQ(snap.cs_change_seq, tk_core.timekeeper.cs_change_seq);
}

TEST(TimekeepingReaders, OffsetsNowHandsOutAnArmedLeapSecondEarly)
{
	test_capable = true;
	start_timekeeper();
	// Two seconds before a UTC midnight, with a leap second to insert.
	timespec64 evening = {86400 * 20000 - 2, 0};
	ASSERT_EQ(do_settimeofday64(&evening), 0);
	kernel_timex txc = {};
	txc.modes = ADJ_STATUS;
	txc.status = STA_PLL | STA_INS;
	ASSERT_GE(do_adjtimex(&txc), 0);

	// The next second arms the leap for midnight.
	counter += 1000000;
	update_wall_time();
	const timekeeper *tk = &tk_core.timekeeper;
	ASSERT_NE(tk->next_leap, KTIME_MAX);
	EXPECT_EQ(tk->next_leap + tk->offs_real, 86400 * 20000 * SEC);

	unsigned int seq = tk->clock_set_seq - 1;
	ktime_t real = 0, boot = 0, tai = 0;
	ktime_t now = ktime_get_update_offsets_now(&seq, &real, &boot, &tai);
	EXPECT_EQ(seq, tk->clock_set_seq);
	EXPECT_EQ(real, tk->offs_real);
	EXPECT_EQ(boot, tk->offs_boot);
	EXPECT_EQ(tai, tk->offs_tai);

	// Past midnight but before the tick that applies it.
	counter += 1000001;
	now = ktime_get_update_offsets_now(&seq, &real, &boot, &tai);
	EXPECT_GE(now, tk->next_leap);
	EXPECT_EQ(real, tk->offs_real - SEC);
	EXPECT_EQ(tk_core.timekeeper.offs_real + now, 86400 * 20000 * SEC + 1000);

	// Disarm again: PLL off resets the leap state.
	txc = {};
	txc.modes = ADJ_STATUS;
	txc.status = 0;
	ASSERT_GE(do_adjtimex(&txc), 0);
	EXPECT_EQ(tk_core.timekeeper.next_leap, KTIME_MAX);
}

TEST(TimekeepingReaders, MultigrainStampsNeverGoBack)
{
	start_timekeeper();
	unsigned long swaps = timekeeping_get_mg_floor_swaps();
	counter += 1500;

	timespec64 fine, coarse;
	ktime_get_real_ts64_mg(&fine);
	EXPECT_EQ(fine.tv_sec, 1000);
	EXPECT_EQ(fine.tv_nsec, 1500000);
	EXPECT_EQ(timekeeping_get_mg_floor_swaps(), swaps + 1);

	// The coarse clock still stands at 1000.0, but a stamp already handed out is later.
	ktime_get_coarse_real_ts64_mg(&coarse);
	EXPECT_EQ(coarse.tv_sec, 1000);
	EXPECT_EQ(coarse.tv_nsec, 1500000);

	counter += 10;
	ktime_get_real_ts64_mg(&fine);
	EXPECT_EQ(fine.tv_nsec, 1510000);
	EXPECT_EQ(timekeeping_get_mg_floor_swaps(), swaps + 2);

	// Once the coarse clock passes the floor it is used as it is.
	counter += 2 * 10000;
	update_wall_time();
	ktime_get_coarse_real_ts64_mg(&coarse);
	EXPECT_EQ(coarse.tv_nsec, 20000000);
}

namespace {

// A counter read during which another processor takes a fine stamp first.
bool interleave;
timespec64 winner;
u64 racing_read(clocksource *)
{
	if (interleave) {
		interleave = false;
		counter += 7;
		ktime_get_real_ts64_mg(&winner);
		counter -= 7;
	}
	return counter;
}

}

TEST(TimekeepingReaders, MultigrainLoserTakesTheWinnersStamp)
{
	start_timekeeper();
	usec_clock.read = racing_read;
	counter += 100;
	unsigned long swaps = timekeeping_get_mg_floor_swaps();

	interleave = true;
	timespec64 loser;
	ktime_get_real_ts64_mg(&loser);
	usec_clock.read = read_counter;

	EXPECT_EQ(winner.tv_nsec, 107000);
	EXPECT_EQ(loser.tv_sec, winner.tv_sec);
	EXPECT_EQ(loser.tv_nsec, winner.tv_nsec);	// not its own, earlier 100 us
	EXPECT_EQ(timekeeping_get_mg_floor_swaps(), swaps + 1);
}

TEST(TimekeepingReaders, AdjtimexRefusals)
{
	start_timekeeper();
	struct { bool cap; unsigned int modes; s64 tick, sub; int result; } cases[] = {
		{false, 0, 0, 0, TIME_ERROR},				// reading needs no privilege
		{false, ADJ_FREQUENCY, 0, 0, -EPERM},
		{false, ADJ_ADJTIME | ADJ_OFFSET, 0, 0, -EPERM},
		{false, ADJ_ADJTIME | ADJ_OFFSET | ADJ_OFFSET_READONLY, 0, 0, TIME_ERROR},
		{false, ADJ_SETOFFSET, 0, 0, -EPERM},
		{true, ADJ_ADJTIME, 0, 0, -EINVAL},			// single shot needs the offset bit
		{true, ADJ_TICK, 8999, 0, -EINVAL},
		{true, ADJ_TICK, 11001, 0, -EINVAL},
		{true, ADJ_SETOFFSET, 0, 1000000, -EINVAL},		// microseconds
		{true, ADJ_SETOFFSET | ADJ_NANO, 0, 1000000000, -EINVAL},
		{true, ADJ_SETOFFSET, 0, -1, -EINVAL},
	};
	for (const auto &c : cases) {
		test_capable = c.cap;
		size_t fed = randomness_bytes;
		kernel_timex txc = {};
		txc.modes = c.modes;
		txc.tick = c.tick;
		txc.time.tv_usec = c.sub;
		EXPECT_EQ(do_adjtimex(&txc), c.result) << c.modes;
		// Only requests that pass the checks reach the random pool.
		EXPECT_EQ(randomness_bytes - fed, c.result >= 0 ? 208u + 16u : 0u) << c.modes;
	}
	test_capable = true;

	// No valid time yet: nothing is applied.
	tk_core.shadow_timekeeper.clock_valid = 0;
	kernel_timex txc = {};
	txc.modes = ADJ_TICK;
	txc.tick = 9000;
	EXPECT_EQ(do_adjtimex(&txc), -ENODEV);
	tk_core.shadow_timekeeper.clock_valid = 1;
	EXPECT_EQ(ntp_tick_length(0), 10000000ull << 32);
}

TEST(TimekeepingReaders, AdjtimexSetsTheClock)
{
	start_timekeeper();
	test_capable = true;
	counter += 1000;
	int was_set = clock_was_set_wall_calls, notes = cmos_notifications, offsets = cmos_offset_set;

	// Injecting 5.5 s moves real time, not monotonic time.
	kernel_timex txc = {};
	txc.modes = ADJ_SETOFFSET;
	txc.time.tv_sec = 5;
	txc.time.tv_usec = 500000;
	EXPECT_GE(do_adjtimex(&txc), 0);
	EXPECT_EQ(ktime_get(), 1000000);
	EXPECT_EQ(ktime_get_real(), 1005 * SEC + 501000000);
	EXPECT_EQ(clock_was_set_wall_calls, was_set + 1);
	EXPECT_EQ(cmos_notifications, notes + 1);
	EXPECT_EQ(cmos_offset_set, offsets + 1);

	// The TAI offset follows the request and is published at once.
	u32 set_seq = tk_core.timekeeper.clock_set_seq;
	txc = {};
	txc.modes = ADJ_TAI;
	txc.constant = 40;
	EXPECT_GE(do_adjtimex(&txc), 0);
	EXPECT_EQ(txc.tai, 40);
	EXPECT_EQ(tk_core.timekeeper.tai_offset, 40);
	EXPECT_EQ(tk_core.timekeeper.offs_tai, tk_core.timekeeper.offs_real + 40 * SEC);
	EXPECT_EQ(tk_core.timekeeper.clock_set_seq, set_seq + 1);
	EXPECT_EQ(cmos_offset_set, offsets + 1);	// no step this time

	// A new tick length steers from now on: the multiplier changes before the next tick.
	txc = {};
	txc.modes = ADJ_TICK;
	txc.tick = 11000;
	EXPECT_GE(do_adjtimex(&txc), 0);
	EXPECT_EQ(tk_core.timekeeper.ntp_tick, 11000000ull << 32);
	EXPECT_GT(tk_core.timekeeper.mono.mult, usec_clock.mult);
	EXPECT_EQ(txc.tick, 11000);
	env_ntp_set_tick(10000);
}

TEST(TimekeepingReaders, InjectOffsetAndWarpClock)
{
	start_timekeeper();
	timespec64 bad = {1, 1000000000};
	EXPECT_EQ(timekeeping_inject_offset(&bad), -EINVAL);
	// Before the boot moment: refused, nothing changes.
	timespec64 too_early = {-1001, 0};
	EXPECT_EQ(timekeeping_inject_offset(&too_early), -EINVAL);
	// Beyond the settable range.
	timespec64 too_late = {8277292036 - 1000, 0};
	EXPECT_EQ(timekeeping_inject_offset(&too_late), -EINVAL);
	EXPECT_EQ(ktime_get_real_seconds(), 1000);

	int was_set = clock_was_set_wall_calls;
	counter += 3000;
	timespec64 ahead = {-999, 250000000};	// -998.75 s: back to 1.25 s after the epoch
	EXPECT_EQ(timekeeping_inject_offset(&ahead), 0);
	EXPECT_EQ(ktime_get_real(), 1 * SEC + 253000000);
	EXPECT_EQ(ktime_get(), 3000000);
	EXPECT_EQ(clock_was_set_wall_calls, was_set + 1);
}

TEST(TimekeepingReaders, WarpClockShiftsRealTimeOnly)
{
	start_timekeeper();
	timespec64 now = {100000, 0};
	ASSERT_EQ(do_settimeofday64(&now), 0);
	int was_set = clock_was_set_wall_calls;

	sys_tz.tz_minuteswest = -60;
	persistent_clock_is_local = 0;
	timekeeping_warp_clock();
	EXPECT_EQ(ktime_get_real_seconds(), 100000 - 3600);
	EXPECT_EQ(ktime_get(), 0);
	EXPECT_EQ(persistent_clock_is_local, 1);
	EXPECT_EQ(clock_was_set_wall_calls, was_set + 1);

	// Greenwich itself: nothing to do.
	sys_tz.tz_minuteswest = 0;
	persistent_clock_is_local = 0;
	timekeeping_warp_clock();
	EXPECT_EQ(ktime_get_real_seconds(), 100000 - 3600);
	EXPECT_EQ(persistent_clock_is_local, 0);
}

namespace {

// A device that sampled the counter at a fixed value with the identifier given.
struct sample_ctx {
	u64 cycles;
	int cs_id;
	bool use_nsecs;
};

int capture(ktime_t *device_time, counter_sample *sample, void *ctx)
{
	const sample_ctx *c = static_cast<const sample_ctx *>(ctx);
	*device_time = 42;
	sample->cycles = c->cycles;
	sample->cs_id = c->cs_id;
	sample->use_nsecs = c->use_nsecs;
	return 0;
}

}

TEST(TimekeepingReaders, CrossTimestamps)
{
	start_timekeeper();
	clocksource_base base = {5, 0, 100, 2, 1};	// cs cycles = 2 x base cycles + 100
	usec_clock.base = &base;
	counter += 3000;
	device_crosststamp xt;

	// A sample within the current interval is converted as it is.
	sample_ctx in = {5000 + 1000, usec_clock.id, false};
	ASSERT_EQ(get_device_system_crosststamp(capture, &in, nullptr, &xt), 0);
	EXPECT_EQ(xt.device, 42);
	EXPECT_EQ(xt.sys_realtime, 1000 * SEC + 1000000);
	EXPECT_EQ(xt.sys_monoraw, 1000000);

	// The base clock's sample goes through the base's ratio and offset.
	sample_ctx via_base = {(5000 + 2000 - 100) / 2, 5, false};
	ASSERT_EQ(get_device_system_crosststamp(capture, &via_base, nullptr, &xt), 0);
	EXPECT_EQ(xt.sys_monoraw, 2000000);
	// In base nanoseconds at the clock source's 1,000 kHz.
	sample_ctx nsecs = {(7500 - 100) * 1000, 5, true};
	ASSERT_EQ(get_device_system_crosststamp(capture, &nsecs, nullptr, &xt), 0);
	EXPECT_EQ(xt.sys_monoraw, 2500000);

	struct { int cs_id; int result; } ids[] = {{3, -ENODEV}, {0, -ENODEV}};
	for (const auto &c : ids) {
		sample_ctx s = {6000, c.cs_id, false};
		EXPECT_EQ(get_device_system_crosststamp(capture, &s, nullptr, &xt), c.result) << c.cs_id;
	}
	usec_clock.base = nullptr;

	// A sample from before the current interval needs a history.
	time_snapshot history;
	ktime_get_snapshot(&history);		// at counter 8000
	counter += 2 * 10000;
	update_wall_time();			// the interval now starts at 25000
	ASSERT_EQ(tk_core.timekeeper.mono.cycle_last, 25000u);
	sample_ctx old = {12000, usec_clock.id, false};
	EXPECT_EQ(get_device_system_crosststamp(capture, &old, nullptr, &xt), -EINVAL);
	// With it, the time in between is interpolated: at a constant rate exactly.
	const u64 samples[] = {12000, 24000};	// interpolated forward, backward
	for (u64 cycles : samples) {
		old.cycles = cycles;
		ASSERT_EQ(get_device_system_crosststamp(capture, &old, &history, &xt), 0) << cycles;
		EXPECT_EQ(xt.sys_monoraw, static_cast<s64>(cycles - 5000) * 1000) << cycles;
		EXPECT_EQ(xt.sys_realtime, 1000 * SEC + static_cast<s64>(cycles - 5000) * 1000) << cycles;
	}
	// Not from before the history either.
	old.cycles = 7000;
	EXPECT_EQ(get_device_system_crosststamp(capture, &old, &history, &xt), -EINVAL);
}

TEST(TimekeepingReaders, RealTimeToBaseClock)
{
	start_timekeeper();
	clocksource_base base = {5, 0, 100, 2, 1};	// cs cycles = 2 x base cycles + 100
	usec_clock.base = &base;
	EXPECT_TRUE(timekeeping_clocksource_has_base(5));
	EXPECT_FALSE(timekeeping_clocksource_has_base(4));

	u64 cycles = 0;
	// 1 ms after the start of the current second: 1,000 counts past cycle_last.
	ASSERT_TRUE(ktime_real_to_base_clock(1000 * SEC + 1000000, 5, &cycles));
	EXPECT_EQ(cycles, (5000u + 1000u - 100u) / 2);
	EXPECT_FALSE(ktime_real_to_base_clock(999 * SEC, 5, &cycles));	// before the second
	EXPECT_FALSE(ktime_real_to_base_clock(1000 * SEC, 4, &cycles));	// another base
	usec_clock.base = nullptr;
	EXPECT_FALSE(timekeeping_clocksource_has_base(5));
}

namespace {

unsigned long gtod_calls[8];
unsigned int nr_gtod_calls;
int gtod_event(notifier_entry *, unsigned long was_set, void *data)
{
	EXPECT_NE(data, nullptr);
	if (nr_gtod_calls < 8)
		gtod_calls[nr_gtod_calls] = was_set;
	nr_gtod_calls++;
	return NOTIFY_OK;
}

}

TEST(TimekeepingReaders, GtodNotifierSeesEveryPublication)
{
	start_timekeeper();
	notifier_entry nb = {};
	nb.callback = gtod_event;
	nr_gtod_calls = 0;

	ASSERT_EQ(pvclock_gtod_register_notifier(&nb), 0);
	counter += 10000;
	update_wall_time();
	timespec64 now = {5000, 0};
	ASSERT_EQ(do_settimeofday64(&now), 0);
	ASSERT_EQ(pvclock_gtod_unregister_notifier(&nb), 0);
	counter += 10000;
	update_wall_time();
	ASSERT_EQ(nr_gtod_calls, 3u);
	EXPECT_EQ(gtod_calls[0], 1u);	// registration: the present state
	EXPECT_EQ(gtod_calls[1], 0u);	// a tick
	EXPECT_EQ(gtod_calls[2], 1u);	// the clock was set
}

namespace {

vdso_timestamp base_of(unsigned int rec, int id)
{
	return vdso_time_store.clock_data[rec].basetime[id];
}

}

TEST(TimekeepingReaders, UserVisibleTimeData)
{
	clocksource cs = make_usec_clock();
	cs.vdso_clock_mode = 1;
	timekeeper tk = {};
	tk.mono.clock = tk.raw.clock = &cs;
	tk.mono.cycle_last = 1234;
	tk.mono.mask = tk.raw.mask = 0xffffffff;
	tk.mono.mult = 1001 << 10;
	tk.raw.mult = 1000 << 10;
	tk.mono.shift = tk.raw.shift = 10;
	tk.raw.cycle_last = 1234;
	tk.wall_sec = 1000;
	tk.mono.shifted_nsec = 700000000ull << 10;
	tk.coarse_nsec = 700000000;
	tk.wall_to_mono = {-990, 500000000};
	tk.mono_to_boot = {3, 600000000};
	tk.tai_offset = 37;
	tk.raw_sec = 10;
	tk.raw.shifted_nsec = 250000000ull << 10;

	u32 seq0 = vdso_time_store.clock_data[CS_HRES_COARSE].seq;
	u32 seq1 = vdso_time_store.clock_data[CS_RAW].seq;
	update_vsyscall(&tk);
	EXPECT_EQ(vdso_time_store.clock_data[CS_HRES_COARSE].seq, seq0 + 2);
	EXPECT_EQ(vdso_time_store.clock_data[CS_RAW].seq, seq1 + 2);
	const vdso_clock *hres = &vdso_time_store.clock_data[CS_HRES_COARSE];
	EXPECT_EQ(hres->clock_mode, 1);
	EXPECT_EQ(hres->cycle_last, 1234u);
	EXPECT_EQ(hres->mult, 1001u << 10);
	EXPECT_EQ(vdso_time_store.clock_data[CS_RAW].mult, 1000u << 10);
	EXPECT_EQ(vdso_time_store.hrtimer_res, 10000000u);

	struct { unsigned int rec; int id; u64 sec, nsec; } want[] = {
		{CS_HRES_COARSE, 0, 1000, 700000000ull << 10},		// real
		{CS_HRES_COARSE, 5, 1000, 700000000},			// coarse real
		{CS_HRES_COARSE, 6, 11, 200000000},			// coarse monotonic, carried
		{CS_HRES_COARSE, 1, 11, 200000000ull << 10},		// monotonic, carried
		{CS_HRES_COARSE, 7, 14, 800000000ull << 10},		// boot
		{CS_HRES_COARSE, 11, 1037, 700000000ull << 10},		// TAI
		{CS_RAW, 4, 10, 250000000ull << 10},			// raw
	};
	for (const auto &w : want) {
		EXPECT_EQ(base_of(w.rec, w.id).sec, w.sec) << w.id;
		EXPECT_EQ(base_of(w.rec, w.id).nsec, w.nsec) << w.id;
	}

	// Without a counter user space can read, only the real and coarse entries move.
	cs.vdso_clock_mode = 0;
	tk.wall_sec = 2000;
	tk.coarse_nsec = 100;
	update_vsyscall(&tk);
	EXPECT_EQ(hres->clock_mode, 0);
	EXPECT_EQ(base_of(CS_HRES_COARSE, 0).sec, 2000u);
	EXPECT_EQ(base_of(CS_HRES_COARSE, 5).nsec, 100u);
	EXPECT_EQ(base_of(CS_HRES_COARSE, 6).sec, 1010u);
	EXPECT_EQ(base_of(CS_HRES_COARSE, 1).sec, 11u);
	EXPECT_EQ(base_of(CS_HRES_COARSE, 11).sec, 1037u);
	EXPECT_EQ(vdso_time_store.clock_data[CS_HRES_COARSE].seq % 2, 0u);

	sys_tz = {-120, 1};
	update_vsyscall_tz();
	EXPECT_EQ(vdso_time_store.tz_minuteswest, -120);
	EXPECT_EQ(vdso_time_store.tz_dsttime, 1);
	sys_tz = {0, 0};
}
