// The MT extension's control of the virtual processors of one core: stopping
// and restarting the siblings, and reaching another thread context's Cause.
#pragma once

#include <arch/mipsregs.h>
#include <vorna/types.h>

constexpr u32 VPECONTROL_TARGTC = 0xff;
constexpr u32 MVPCONTROL_EVP = 1;

#ifdef VORNA_HOSTED
// Host builds of the drivers reach a simulated core.
u32 dvpe();
void __raw_evpe();
u32 read_tc_c0_cause();
void write_tc_c0_cause(u32 val);
#else
// Stops the other VPEs of the core; the old MVPControl tells whether they ran.
static inline u32 dvpe()
{
	u32 res;
	__asm__ __volatile__(".set push\n\t.set mt\n\tdvpe %0\n\tehb\n\t.set pop" : "=r"(res) :: "memory");
	return res;
}

static inline void __raw_evpe()
{
	__asm__ __volatile__(".set push\n\t.set mt\n\tevpe $0\n\tehb\n\t.set pop" ::: "memory");
}

// Cause of the thread context selected by VPEControl.TargTC.
static inline u32 read_tc_c0_cause()
{
	u32 res;
	__asm__ __volatile__(".set push\n\t.set mt\n\tmftc0 %0, $13\n\t.set pop" : "=r"(res));
	return res;
}

static inline void write_tc_c0_cause(u32 val)
{
	__asm__ __volatile__(".set push\n\t.set mt\n\tmttc0 %0, $13\n\tehb\n\t.set pop" :: "r"(val) : "memory");
}
#endif

static inline u32 read_c0_vpecontrol() { return __read_c0(1, 1); }
static inline void write_c0_vpecontrol(u32 v) { __write_c0(1, 1, v); }
