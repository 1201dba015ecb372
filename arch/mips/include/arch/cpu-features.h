// Feature tests. The board's CPUs are alike, so system-wide tests read the boot
// CPU's record; per-CPU values (TLB size, KScratch, watch registers) read the
// running CPU's record.
#pragma once

#include <arch/cpu-info.h>

static inline bool __opt(u64 opt) { return boot_cpu_data.option_flags & opt; }
static inline bool __ase(u32 ase) { return boot_cpu_data.ase_flags & ase; }
static inline bool __isa(int isa) { return boot_cpu_data.isa_levels & isa; }

// Fixed for this system.
#define cpu_has_tlb 1
#define cpu_has_4kex 1
#define cpu_has_3k_cache 0
#define cpu_has_4k_cache 1
#define cpu_has_fpu 0
#define cpu_has_32fpr 1
#define cpu_has_counter 1
#define cpu_has_divec 1
#define cpu_has_prefetch 1
#define cpu_has_mcheck 1
#define cpu_has_llsc 1

#define cpu_has_watch __opt(OPT_WATCH)
#define cpu_has_vce __opt(OPT_VCE)
#define cpu_has_ejtag __opt(OPT_EJTAG)
#define cpu_has_vint __opt(OPT_VINT)
#define cpu_has_veic __opt(OPT_VEIC)
#define cpu_has_userlocal __opt(OPT_USERLOCAL)
#define cpu_has_perf_cntr_intr_bit __opt(OPT_PERF_CNTR_INTR_BIT)
#define cpu_has_rixi __opt(OPT_RIXI)
#define cpu_has_rixiex __opt(OPT_RIXIEX)
#define cpu_has_mmips __opt(OPT_MICROMIPS)
#define cpu_has_tlbinv __opt(OPT_TLBINV)
#define cpu_has_segments __opt(OPT_SEGMENTS)
#define cpu_has_eva __opt(OPT_EVA)
#define cpu_has_htw __opt(OPT_HTW)
#define cpu_has_maar __opt(OPT_MAAR)
#define cpu_has_rw_llb __opt(OPT_RW_LLB)
#define cpu_has_lpa __opt(OPT_LPA)
#define cpu_has_cdmm __opt(OPT_CDMM)
#define cpu_has_small_pages __opt(OPT_SMALL_PAGES)
#define cpu_has_ftlb __opt(OPT_FTLB)
#define cpu_has_vp __opt(OPT_VP)
#define cpu_has_mvh __opt(OPT_MVH)
#define cpu_has_ebase_wg __opt(OPT_EBASE_WG)
#define cpu_has_badinstr __opt(OPT_BADINSTR)
#define cpu_has_badinstrp __opt(OPT_BADINSTRP)
#define cpu_has_contextconfig __opt(OPT_CONTEXTCONFIG)
#define cpu_has_perf __opt(OPT_PERF)
#define cpu_has_guestctl0ext __opt(OPT_GUESTCTL0EXT)
#define cpu_has_guestctl1 __opt(OPT_GUESTCTL1)
#define cpu_has_guestctl2 __opt(OPT_GUESTCTL2)
#define cpu_has_guestid __opt(OPT_GUESTID)
#define cpu_has_drg __opt(OPT_DRG)
#define cpu_has_shared_ftlb_ram __opt(OPT_SHARED_FTLB_RAM)
#define cpu_has_shared_ftlb_entries __opt(OPT_SHARED_FTLB_ENTRIES)
#define cpu_has_mipsmt_pertccounters __opt(OPT_MIPSMT_PERTCCOUNTERS)
#define cpu_has_mmid __opt(OPT_MMID)
#define cpu_has_mm_sysad __opt(OPT_MM_SYSAD)
#define cpu_has_mm_full __opt(OPT_MM_FULL)
#define cpu_has_ftlbparex __opt(OPT_FTLBPAREX)

#define cpu_has_mips16 __ase(CPU_ASE_MIPS16)
#define cpu_has_mips16e2 __ase(CPU_ASE_MIPS16E2)
#define cpu_has_mdmx __ase(CPU_ASE_MDMX)
#define cpu_has_mips3d __ase(CPU_ASE_MIPS3D)
#define cpu_has_smartmips __ase(CPU_ASE_SMARTMIPS)
#define cpu_has_dsp __ase(CPU_ASE_DSP)
#define cpu_has_dsp2 __ase(CPU_ASE_DSP2)
#define cpu_has_dsp3 __ase(CPU_ASE_DSP3)
#define cpu_has_mipsmt __ase(CPU_ASE_MT)
#define cpu_has_vz __ase(CPU_ASE_VZ)
#define cpu_has_msa __ase(CPU_ASE_MSA)

#define cpu_has_mips_2 __isa(ISA_II)
#define cpu_has_mips_3 __isa(ISA_III)
#define cpu_has_mips32r1 __isa(ISA_M32R1)
#define cpu_has_mips32r2 __isa(ISA_M32R2)
#define cpu_has_mips32r5 __isa(ISA_M32R5)
#define cpu_has_mips32r6 __isa(ISA_M32R6)
#define cpu_has_mips64r6 __isa(ISA_M64R6)
#define cpu_has_mips_r6 __isa(ISA_M32R6 | ISA_M64R6)
#define cpu_has_64bits __isa(ISA_64BIT)

// Per-CPU values; users include <vorna/smp.h>.
#define cpu_tlbsize (current_cpu_data.tlb_entries)
#define cpu_vmbits (current_cpu_data.vm_bits)
