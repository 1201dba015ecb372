// Publishing the timekeeper into the time data user programs read: the base
// times of every clock and, when the counter is readable from user space, the
// readouts that carry them forward.
#include <arch/barrier.h>
#include <vorna/clocksource.h>
#include <vorna/compiler.h>
#include <vorna/hrtimer.h>
#include <vorna/time64.h>
#include <vorna/timekeeping.h>
#include <vorna/vdso_datapage.h>

vdso_time_data vdso_time_store;

namespace {

constexpr int VDSO_CLOCK_REALTIME = 0;
constexpr int VDSO_CLOCK_MONOTONIC = 1;
constexpr int VDSO_CLOCK_MONOTONIC_RAW = 4;
constexpr int VDSO_CLOCK_REALTIME_COARSE = 5;
constexpr int VDSO_CLOCK_MONOTONIC_COARSE = 6;
constexpr int VDSO_CLOCK_BOOTTIME = 7;
constexpr int VDSO_CLOCK_TAI = 11;

void vdso_write_begin(vdso_clock *vc)
{
	WRITE_ONCE(vc[CS_HRES_COARSE].seq, vc[CS_HRES_COARSE].seq + 1);
	WRITE_ONCE(vc[CS_RAW].seq, vc[CS_RAW].seq + 1);
	smp_wmb();
}

void vdso_write_end(vdso_clock *vc)
{
	smp_wmb();
	WRITE_ONCE(vc[CS_HRES_COARSE].seq, vc[CS_HRES_COARSE].seq + 1);
	WRITE_ONCE(vc[CS_RAW].seq, vc[CS_RAW].seq + 1);
}

// Carries whole seconds out of shifted nanoseconds.
void vdso_normalize(vdso_timestamp *t, u32 shift)
{
	u64 nsecps = static_cast<u64>(NSEC_PER_SEC) << shift;

	while (t->nsec >= nsecps) {
		t->nsec -= nsecps;
		t->sec++;
	}
}

// The fine clocks, readable only when user space can read the counter.
void update_vdso_time_data(vdso_clock *vc, const timekeeper *tk)
{
	vdso_clock *hres = &vc[CS_HRES_COARSE];
	vdso_clock *raw = &vc[CS_RAW];
	u32 shift = tk->mono.shift;

	hres->cycle_last = tk->mono.cycle_last;
	hres->mask = tk->mono.mask;
	hres->mult = tk->mono.mult;
	hres->shift = shift;
	raw->cycle_last = tk->raw.cycle_last;
	raw->mask = tk->raw.mask;
	raw->mult = tk->raw.mult;
	raw->shift = tk->raw.shift;

	vdso_timestamp *mono = &hres->basetime[VDSO_CLOCK_MONOTONIC];
	mono->sec = tk->wall_sec + static_cast<u64>(tk->wall_to_mono.tv_sec);
	mono->nsec = tk->mono.shifted_nsec + (static_cast<u64>(tk->wall_to_mono.tv_nsec) << shift);
	vdso_normalize(mono, shift);

	vdso_timestamp *boot = &hres->basetime[VDSO_CLOCK_BOOTTIME];
	boot->sec = mono->sec + static_cast<u64>(tk->mono_to_boot.tv_sec);
	boot->nsec = mono->nsec + (static_cast<u64>(tk->mono_to_boot.tv_nsec) << shift);
	vdso_normalize(boot, shift);

	raw->basetime[VDSO_CLOCK_MONOTONIC_RAW] = {tk->raw_sec, tk->raw.shifted_nsec};

	vdso_timestamp *tai = &hres->basetime[VDSO_CLOCK_TAI];
	tai->sec = tk->wall_sec + static_cast<u64>(static_cast<s64>(tk->tai_offset));
	tai->nsec = tk->mono.shifted_nsec;
}

}

void update_vsyscall(timekeeper *tk)
{
	vdso_clock *vc = vdso_time_store.clock_data;
	s32 clock_mode = tk->mono.clock ? tk->mono.clock->vdso_clock_mode : VDSO_CLOCKMODE_NONE;

	vdso_write_begin(vc);
	vc[CS_HRES_COARSE].clock_mode = clock_mode;
	vc[CS_RAW].clock_mode = clock_mode;

	vdso_timestamp *t = &vc[CS_HRES_COARSE].basetime[VDSO_CLOCK_REALTIME];
	*t = {tk->wall_sec, tk->mono.shifted_nsec};

	t = &vc[CS_HRES_COARSE].basetime[VDSO_CLOCK_REALTIME_COARSE];
	*t = {tk->wall_sec, tk->coarse_nsec};

	t = &vc[CS_HRES_COARSE].basetime[VDSO_CLOCK_MONOTONIC_COARSE];
	t->sec = tk->wall_sec + static_cast<u64>(tk->wall_to_mono.tv_sec);
	t->nsec = static_cast<u64>(tk->coarse_nsec) + static_cast<u64>(tk->wall_to_mono.tv_nsec);
	vdso_normalize(t, 0);

	WRITE_ONCE(vdso_time_store.hrtimer_res, hrtimer_resolution);

	if (clock_mode != VDSO_CLOCKMODE_NONE)
		update_vdso_time_data(vc, tk);
	vdso_write_end(vc);
}

// Two words without the sequence counts: readers take them as they find them.
void update_vsyscall_tz()
{
	WRITE_ONCE(vdso_time_store.tz_minuteswest, sys_tz.tz_minuteswest);
	WRITE_ONCE(vdso_time_store.tz_dsttime, sys_tz.tz_dsttime);
}
