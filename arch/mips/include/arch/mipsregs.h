// Coprocessor-0 registers of the MIPS32 release 2 processor and their accessors.
#pragma once

#define CP0_INDEX 0
#define CP0_RANDOM 1
#define CP0_ENTRYLO0 2
#define CP0_ENTRYLO1 3
#define CP0_CONTEXT 4
#define CP0_PAGEMASK 5
#define CP0_WIRED 6
#define CP0_BADVADDR 8
#define CP0_COUNT 9
#define CP0_ENTRYHI 10
#define CP0_COMPARE 11
#define CP0_STATUS 12
#define CP0_CAUSE 13
#define CP0_EPC 14
#define CP0_PRID 15
#define CP0_CONFIG 16

#define ST0_IE 0x00000001
#define ST0_IM 0x0000ff00	// interrupt mask, one bit per line
#define ST0_EXL 0x00000002
#define ST0_ERL 0x00000004
#define ST0_BEV 0x00400000
#define ST0_CU0 0x10000000
#define ST0_CU1 0x20000000
#define ST0_CU2 0x40000000

// Config0.
#define MIPS_CONF_M (1u << 31)
#define MIPS_CONF_MM (3u << 17)		// write merging
#define MIPS_CONF_MM_SYSAD (1u << 17)
#define MIPS_CONF_MM_FULL (2u << 17)
#define MIPS_CONF_SC (1u << 17)		// legacy cores: no secondary cache
#define MIPS_CONF_AT (3u << 13)
#define MIPS_CONF_AR (7u << 10)
#define MIPS_CONF_MT (7u << 7)
#define MIPS_CONF_MT_TLB (1u << 7)
#define MIPS_CONF_MT_FTLB (4u << 7)
#define MIPS_CONF_K0 7u

// Config1.
#define MIPS_CONF1_M (1u << 31)
#define MIPS_CONF1_TLBS_SHIFT 25
#define MIPS_CONF1_TLBS (0x3fu << 25)
#define MIPS_CONF1_MD (1u << 5)
#define MIPS_CONF1_PC (1u << 4)
#define MIPS_CONF1_WR (1u << 3)
#define MIPS_CONF1_CA (1u << 2)
#define MIPS_CONF1_EP (1u << 1)
#define MIPS_CONF1_FP (1u << 0)

// Config2.
#define MIPS_CONF2_M (1u << 31)
#define MIPS_CONF2_SL (0xfu << 4)

// Config3.
#define MIPS_CONF3_M (1u << 31)
#define MIPS_CONF3_CMGCR (1u << 29)
#define MIPS_CONF3_MSA (1u << 28)
#define MIPS_CONF3_BP (1u << 27)
#define MIPS_CONF3_BI (1u << 26)
#define MIPS_CONF3_SC (1u << 25)
#define MIPS_CONF3_PW (1u << 24)
#define MIPS_CONF3_VZ (1u << 23)
#define MIPS_CONF3_ISA (3u << 14)
#define MIPS_CONF3_ULRI (1u << 13)
#define MIPS_CONF3_RXI (1u << 12)
#define MIPS_CONF3_DSP2P (1u << 11)
#define MIPS_CONF3_DSP (1u << 10)
#define MIPS_CONF3_CTXTC (1u << 9)
#define MIPS_CONF3_LPA (1u << 7)
#define MIPS_CONF3_VEIC (1u << 6)
#define MIPS_CONF3_VINT (1u << 5)
#define MIPS_CONF3_SP (1u << 4)
#define MIPS_CONF3_CDMM (1u << 3)
#define MIPS_CONF3_MT (1u << 2)
#define MIPS_CONF3_SM (1u << 1)

// Config4.
#define MIPS_CONF4_M (1u << 31)
#define MIPS_CONF4_IE (3u << 29)
#define MIPS_CONF4_IE_TLBINV (2u << 29)
#define MIPS_CONF4_AE (1u << 28)
#define MIPS_CONF4_VTLBSIZEEXT_SHIFT 24
#define MIPS_CONF4_VTLBSIZEEXT (0xfu << 24)
#define MIPS_CONF4_KSCREXIST_SHIFT 16
#define MIPS_CONF4_KSCREXIST (0xffu << 16)
#define MIPS_CONF4_MMUEXTDEF_SHIFT 14
#define MIPS_CONF4_MMUEXTDEF (3u << 14)
#define MIPS_CONF4_MMUEXTDEF_MMUSIZEEXT 1u
#define MIPS_CONF4_MMUEXTDEF_FTLBSIZEEXT 2u
#define MIPS_CONF4_MMUEXTDEF_VTLBSIZEEXT 3u
#define MIPS_CONF4_FTLBPAGESIZE_SHIFT 8
#define MIPS_CONF4_FTLBPAGESIZE (7u << 8)
#define MIPS_CONF4_VFTLBPAGESIZE (0x1fu << 8)
#define MIPS_CONF4_FTLBWAYS_SHIFT 4
#define MIPS_CONF4_FTLBWAYS (0xfu << 4)
#define MIPS_CONF4_FTLBSETS (0xfu << 0)
#define MIPS_CONF4_MMUSIZEEXT 0xffu

// Config5.
#define MIPS_CONF5_EVA (1u << 28)
#define MIPS_CONF5_CRCP (1u << 18)
#define MIPS_CONF5_MI (1u << 17)
#define MIPS_CONF5_CA2 (1u << 14)
#define MIPS_CONF5_UFE (1u << 9)
#define MIPS_CONF5_VP (1u << 7)
#define MIPS_CONF5_MVH (1u << 5)
#define MIPS_CONF5_LLB (1u << 4)
#define MIPS_CONF5_MRP (1u << 3)
#define MIPS_CONF5_UFR (1u << 2)

// Config6 of the cores with a fixed-page-size TLB.
#define MIPS_CONF6_FTLBEN (1u << 15)
#define MIPS_CONF6_FTLBP_SHIFT 16
#define MIPS_CONF6_FTLBP (3u << 16)
#define MIPS_CONF6_LOONGSON_FTLBDIS (1u << 22)

// Config7.
#define MIPS_CONF7_WII (1u << 31)
#define MIPS_CONF7_PTC (1u << 19)	// performance counters per thread context

#define MIPS_EBASE_CPUNUM 0x3ffu
#define MIPS_EBASE_WG (1u << 11)

#define PG_IEC (1u << 27)		// PageGrain: separate RI/XI exception codes
#define MIPS_PWCTL_PWEN (1u << 31)
#define MIPS_SRSCTL_HSS_SHIFT 26
#define MIPS_SRSCTL_HSS (0xfu << 26)
#define MVPCONF0_PVPE_SHIFT 10
#define MVPCONF0_PVPE (0xfu << 10)

// GuestCtl0 and guest Config bits read by the virtualisation probe.
#define MIPS_GCTL0_G0E (1u << 19)
#define MIPS_GCTL0_G1 (1u << 22)
#define MIPS_GCTL0_G2 (1u << 7)
#define MIPS_GCTL0_RAD (1u << 9)
#define MIPS_GCTL0_DRG (1u << 8)
#define MIPS_GCTL1_ID 0xffu

#ifndef __ASSEMBLER__

#include <vorna/types.h>

#ifdef VORNA_HOSTED
// Host builds of portable code work on a simulated register file.
u32 host_read_c0(unsigned int reg, unsigned int sel);
void host_write_c0(unsigned int reg, unsigned int sel, u32 val);
u32 host_read_gc0(unsigned int reg, unsigned int sel);
void host_write_gc0(unsigned int reg, unsigned int sel, u32 val);
u64 host_read_c0_entryhi_64();
void host_write_c0_entryhi_64(u64 val);
#define __read_c0(reg, sel) host_read_c0(reg, sel)
#define __write_c0(reg, sel, val) host_write_c0(reg, sel, (u32)(val))
#define __read_gc0(reg, sel) host_read_gc0(reg, sel)
#define __write_gc0(reg, sel, val) host_write_gc0(reg, sel, (u32)(val))
static inline u64 read_c0_entryhi_64() { return host_read_c0_entryhi_64(); }
static inline void write_c0_entryhi_64(u64 v) { host_write_c0_entryhi_64(v); }
#else
#define __read_c0(reg, sel) ({                                              \
	u32 __v;                                                             \
	__asm__ __volatile__("mfc0 %0, $" #reg ", " #sel : "=r"(__v));      \
	__v; })

#define __write_c0(reg, sel, val) \
	__asm__ __volatile__("mtc0 %z0, $" #reg ", " #sel "\n\tehb" :: "Jr"((u32)(val)) : "memory")

// Guest-context registers of the virtualisation extension (a release-5 addition).
#define __read_gc0(reg, sel) ({                                             \
	u32 __v;                                                             \
	__asm__ __volatile__(".set push\n\t.set mips32r5\n\t.set virt\n\t"  \
			     "mfgc0 %0, $" #reg ", " #sel "\n\t.set pop"       \
			     : "=r"(__v));                                   \
	__v; })

#define __write_gc0(reg, sel, val)                                           \
	__asm__ __volatile__(".set push\n\t.set mips32r5\n\t.set virt\n\t"  \
			     "mtgc0 %z0, $" #reg ", " #sel "\n\tehb\n\t.set pop" \
			     :: "Jr"((u32)(val)) : "memory")

// The 64-bit EntryHi of 64-bit cores, moved as two 32-bit halves because the
// o32 calling convention keeps only the low half of each register.
static inline u64 read_c0_entryhi_64()
{
	u32 hi, lo;
	__asm__ __volatile__(".set push\n\t.set mips64r2\n\t"
			     "dmfc0 %1, $10, 0\n\t"
			     "dsra32 %0, %1, 0\n\t"
			     "sll %1, %1, 0\n\t"
			     ".set pop" : "=&r"(hi), "=&r"(lo));
	return (u64(hi) << 32) | lo;
}

static inline void write_c0_entryhi_64(u64 v)
{
	u32 hi = u32(v >> 32), lo = u32(v), tmp;
	__asm__ __volatile__(".set push\n\t.set mips64r2\n\t"
			     "dsll32 %0, %1, 0\n\t"
			     "dsll32 %2, %2, 0\n\t"
			     "dsrl32 %2, %2, 0\n\t"
			     "or %0, %0, %2\n\t"
			     "dmtc0 %0, $10, 0\n\t"
			     "ehb\n\t"
			     ".set pop" : "=&r"(tmp), "+r"(hi), "+r"(lo) :: "memory");
}
#endif

static inline u32 read_c0_status() { return __read_c0(12, 0); }
static inline void write_c0_status(u32 v) { __write_c0(12, 0, v); }
static inline u32 read_c0_cause() { return __read_c0(13, 0); }
static inline u32 read_c0_compare() { return __read_c0(11, 0); }
static inline void write_c0_compare(u32 v) { __write_c0(11, 0, v); }
static inline void write_c0_count(u32 v) { __write_c0(9, 0, v); }
static inline u32 read_c0_prid() { return __read_c0(15, 0); }
static inline u32 read_c0_ebase() { return __read_c0(15, 1); }
static inline u32 read_c0_config() { return __read_c0(16, 0); }
static inline u32 read_c0_config1() { return __read_c0(16, 1); }
static inline u32 read_c0_config2() { return __read_c0(16, 2); }
static inline u32 read_c0_config3() { return __read_c0(16, 3); }
static inline u32 read_c0_config4() { return __read_c0(16, 4); }
static inline u32 read_c0_config5() { return __read_c0(16, 5); }
static inline u32 read_c0_config6() { return __read_c0(16, 6); }
static inline u32 read_c0_config7() { return __read_c0(16, 7); }
static inline void write_c0_config(u32 v) { __write_c0(16, 0, v); }
static inline void write_c0_config4(u32 v) { __write_c0(16, 4, v); }
static inline void write_c0_config5(u32 v) { __write_c0(16, 5, v); }
static inline void write_c0_config6(u32 v) { __write_c0(16, 6, v); }
static inline void write_c0_config7(u32 v) { __write_c0(16, 7, v); }
static inline u32 read_c0_errctl() { return __read_c0(26, 0); }
static inline void write_c0_errctl(u32 v) { __write_c0(26, 0, v); }
static inline u32 read_c0_dtaglo() { return __read_c0(28, 2); }
static inline void write_c0_dtaglo(u32 v) { __write_c0(28, 2, v); }
static inline void write_c0_ebase(u32 v) { __write_c0(15, 1, v); }
static inline u32 read_c0_cmgcrbase() { return __read_c0(15, 3); }
static inline u32 read_c0_mvpconf0() { return __read_c0(0, 2); }
static inline u32 read_c0_info() { return __read_c0(7, 0); }
static inline u32 read_c0_pagegrain() { return __read_c0(5, 1); }
static inline void write_c0_pagegrain(u32 v) { __write_c0(5, 1, v); }
static inline u32 read_c0_pwctl() { return __read_c0(6, 6); }
static inline void write_c0_pwctl(u32 v) { __write_c0(6, 6, v); }
static inline u32 read_c0_srsctl() { return __read_c0(12, 2); }
static inline void write_c0_diag(u32 v) { __write_c0(22, 0, v); }
static inline u32 read_c0_guestctl0() { return __read_c0(12, 6); }
static inline void write_c0_guestctl0(u32 v) { __write_c0(12, 6, v); }
static inline u32 read_c0_guestctl1() { return __read_c0(10, 4); }
static inline void write_c0_guestctl1(u32 v) { __write_c0(10, 4, v); }
static inline u32 read_c0_gtoffset() { return __read_c0(12, 7); }
static inline void write_c0_gtoffset(u32 v) { __write_c0(12, 7, v); }
static inline u32 read_gc0_config(unsigned int n)
{
	switch (n) {
	case 0: return __read_gc0(16, 0);
	case 1: return __read_gc0(16, 1);
	case 2: return __read_gc0(16, 2);
	case 3: return __read_gc0(16, 3);
	case 4: return __read_gc0(16, 4);
	default: return __read_gc0(16, 5);
	}
}
static inline void write_gc0_config(unsigned int n, u32 v)
{
	switch (n) {
	case 0: __write_gc0(16, 0, v); break;
	case 1: __write_gc0(16, 1, v); break;
	case 2: __write_gc0(16, 2, v); break;
	case 3: __write_gc0(16, 3, v); break;
	case 4: __write_gc0(16, 4, v); break;
	default: __write_gc0(16, 5, v); break;
	}
}
static inline u32 read_c0_count() { return __read_c0(9, 0); }
static inline u32 read_c0_context() { return __read_c0(4, 0); }
static inline void write_c0_context(u32 v) { __write_c0(4, 0, v); }

#endif
