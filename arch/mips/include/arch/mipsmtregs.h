// The MT extension's control of the virtual processors of one core: stopping
// and restarting the siblings, configuring them, and reaching another thread
// context's registers through VPEControl.TargTC.
#pragma once

#include <arch/mipsregs.h>
#include <vorna/types.h>

constexpr u32 VPECONTROL_TARGTC = 0xff;
constexpr u32 VPECONTROL_TE = 1u << 15;		// multithreading enabled in this VPE
constexpr u32 MVPCONTROL_EVP = 1;
constexpr u32 MVPCONTROL_VPC = 1u << 1;		// configuration state
constexpr u32 MVPCONF0_PTC = 0xff;		// thread contexts, less one
constexpr u32 VPECONF0_VPA = 1u << 0;		// activated
constexpr u32 VPECONF0_MVP = 1u << 1;		// master: may configure the others
constexpr u32 VPECONF0_XTC_SHIFT = 21;
constexpr u32 VPECONF0_XTC = 0xffu << VPECONF0_XTC_SHIFT;	// the VPE's first TC
constexpr u32 TCSTATUS_IXMT = 1u << 10;		// exempt from interrupts
constexpr u32 TCSTATUS_A = 1u << 13;		// activated
constexpr u32 TCSTATUS_DA = 1u << 15;		// dynamically allocatable
constexpr u32 TCBIND_CURVPE = 0xf;
constexpr u32 TCHALT_H = 1;

#ifdef VORNA_HOSTED
// Host builds of the drivers reach a simulated core.
u32 dvpe();
void __raw_evpe();
u32 read_tc_c0_cause();
void write_tc_c0_cause(u32 val);
u32 dmt();
void emt(u32 flags);
void evpe(u32 flags);
u32 host_read_tc_c0(unsigned int reg, unsigned int sel);
void host_write_tc_c0(unsigned int reg, unsigned int sel, u32 val);
void host_write_tc_gpr(unsigned int reg, u32 val);
#define __read_tc_c0(reg, sel) host_read_tc_c0(reg, sel)
#define __write_tc_c0(reg, sel, val) host_write_tc_c0(reg, sel, (u32)(val))
#define __write_tc_gpr(reg, val) host_write_tc_gpr(reg, (u32)(val))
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

// Stops the other thread contexts of this VPE; the old VPEControl tells
// whether they ran (TE).
static inline u32 dmt()
{
	u32 res;
	__asm__ __volatile__(".set push\n\t.set mt\n\tdmt %0\n\tehb\n\t.set pop" : "=r"(res) :: "memory");
	return res;
}

// Restarts them when dmt found them running.
static inline void emt(u32 flags)
{
	if (flags & VPECONTROL_TE)
		__asm__ __volatile__(".set push\n\t.set mt\n\temt\n\tehb\n\t.set pop" ::: "memory");
}

// Restarts the other VPEs when dvpe found them running.
static inline void evpe(u32 flags)
{
	if (flags & MVPCONTROL_EVP)
		__raw_evpe();
}

// Registers of the thread context selected by VPEControl.TargTC, and of the
// VPE it is bound to.
#define __read_tc_c0(reg, sel) ({                                           \
	u32 __v;                                                             \
	__asm__ __volatile__(".set push\n\t.set mt\n\t"                       \
			     "mftc0 %0, $" #reg ", " #sel "\n\t.set pop"        \
			     : "=r"(__v));                                   \
	__v; })

#define __write_tc_c0(reg, sel, val)                                         \
	__asm__ __volatile__(".set push\n\t.set mt\n\t"                       \
			     "mttc0 %z0, $" #reg ", " #sel "\n\tehb\n\t.set pop"  \
			     :: "Jr"((u32)(val)) : "memory")

// A general register of the selected thread context.
#define __write_tc_gpr(reg, val)                                             \
	__asm__ __volatile__(".set push\n\t.set mt\n\t"                       \
			     "mttgpr %z0, $" #reg "\n\t.set pop"                 \
			     :: "Jr"((u32)(val)) : "memory")
#endif

static inline u32 read_c0_vpecontrol() { return __read_c0(1, 1); }
static inline void write_c0_vpecontrol(u32 v) { __write_c0(1, 1, v); }
static inline u32 read_c0_mvpcontrol() { return __read_c0(0, 1); }
static inline void write_c0_mvpcontrol(u32 v) { __write_c0(0, 1, v); }
static inline u32 read_c0_vpeconf0() { return __read_c0(1, 2); }
static inline void write_c0_vpeconf0(u32 v) { __write_c0(1, 2, v); }

// Selects the thread context the tc accessors below reach.
static inline void settc(unsigned int tc)
{
	write_c0_vpecontrol((read_c0_vpecontrol() & ~VPECONTROL_TARGTC) | (tc & VPECONTROL_TARGTC));
}

static inline u32 read_tc_c0_tcstatus() { return __read_tc_c0(2, 1); }
static inline void write_tc_c0_tcstatus(u32 v) { __write_tc_c0(2, 1, v); }
static inline u32 read_tc_c0_tcbind() { return __read_tc_c0(2, 2); }
static inline void write_tc_c0_tcbind(u32 v) { __write_tc_c0(2, 2, v); }
static inline void write_tc_c0_tcrestart(u32 v) { __write_tc_c0(2, 3, v); }
static inline u32 read_tc_c0_tchalt() { return __read_tc_c0(2, 4); }
static inline void write_tc_c0_tchalt(u32 v) { __write_tc_c0(2, 4, v); }
// The VPE-wide registers of the VPE the selected TC is bound to.
static inline u32 read_vpe_c0_vpeconf0() { return __read_tc_c0(1, 2); }
static inline void write_vpe_c0_vpeconf0(u32 v) { __write_tc_c0(1, 2, v); }
static inline u32 read_vpe_c0_vpecontrol() { return __read_tc_c0(1, 1); }
static inline void write_vpe_c0_vpecontrol(u32 v) { __write_tc_c0(1, 1, v); }
static inline void write_vpe_c0_status(u32 v) { __write_tc_c0(12, 0, v); }
static inline void write_vpe_c0_cause(u32 v) { __write_tc_c0(13, 0, v); }
static inline void write_vpe_c0_config(u32 v) { __write_tc_c0(16, 0, v); }
static inline void write_vpe_c0_config7(u32 v) { __write_tc_c0(16, 7, v); }
// The selected TC's stack and global (thread) pointers.
static inline void write_tc_gpr_sp(u32 v) { __write_tc_gpr(29, v); }
static inline void write_tc_gpr_gp(u32 v) { __write_tc_gpr(28, v); }
