// The time data user programs read to get the time without a system call:
// big-endian records, each guarded by its own sequence count.
#pragma once

#include <vorna/types.h>

constexpr unsigned int VDSO_BASES = 12;		// one base time per clock id
constexpr unsigned int CS_HRES_COARSE = 0;	// clock record of the fine and coarse clocks
constexpr unsigned int CS_RAW = 1;		// clock record of the raw clock
constexpr unsigned int CS_BASES = 10;

struct vdso_timestamp {
	u64 sec;
	u64 nsec;	// shifted by the record's shift for the fine clocks
};

struct vdso_clock {
	u32 seq;		// odd while being written
	s32 clock_mode;		// how user space reads the counter; 0 not at all
	u64 cycle_last;
	u64 mask;
	u32 mult;
	u32 shift;
	vdso_timestamp basetime[VDSO_BASES];
};

// Alone in its page (alignment makes the size a whole page): programs map it.
struct alignas(4096) vdso_time_data {
	vdso_clock clock_data[CS_BASES];
	s32 tz_minuteswest;
	s32 tz_dsttime;
	u32 hrtimer_res;
};

static_assert(sizeof(vdso_clock) == 224);
static_assert(__builtin_offsetof(vdso_clock, cycle_last) == 8);
static_assert(__builtin_offsetof(vdso_clock, mult) == 24);
static_assert(__builtin_offsetof(vdso_clock, basetime) == 32);
static_assert(__builtin_offsetof(vdso_time_data, clock_data[1]) == 224);
static_assert(__builtin_offsetof(vdso_time_data, tz_minuteswest) == 2240);
static_assert(__builtin_offsetof(vdso_time_data, tz_dsttime) == 2244);
static_assert(__builtin_offsetof(vdso_time_data, hrtimer_res) == 2248);

// The kernel's copy; mapping it into processes comes with the processor support.
extern vdso_time_data vdso_time_store;
