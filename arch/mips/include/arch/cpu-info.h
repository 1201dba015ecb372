// The CPU feature record: what each CPU's probe found, read by the rest of the
// architecture code instead of the configuration registers.
#pragma once

#include <arch/cache.h>
#include <arch/cpu.h>
#include <vorna/compiler.h>
#include <vorna/threads.h>
#include <vorna/types.h>

// Cache geometry flags.
#define MIPS_CACHE_NOT_PRESENT 0x01
#define MIPS_CACHE_VTAG 0x02		// virtually tagged instruction cache
#define MIPS_CACHE_ALIASES 0x04		// the data cache can alias
#define MIPS_CACHE_IC_F_DC 0x08		// the instruction cache fills from the data cache
#define MIPS_CACHE_RISC_REMOTE 0x10	// the instruction cache sees remote stores
#define MIPS_CACHE_PINDEX 0x20		// physically indexed data cache

struct cache_geometry {
	u32 way_size;
	u16 sets;
	u8 ways;
	u8 line_size;
	u8 way_bit;
	u8 flags;
};

struct guest_features {
	u32 ase_flags;
	u32 ase_flags_dynamic;
	u64 option_flags;
	u64 option_flags_dynamic;
	int tlb_entries;
	u8 config_depth;
	u8 kscratch_mask;
};

// Option bits of option_flags.
#define OPT_TLB (1ull << 0)
#define OPT_4KEX (1ull << 1)
#define OPT_R3K_CACHE (1ull << 2)
#define OPT_4K_CACHE (1ull << 3)
#define OPT_FPU (1ull << 5)
#define OPT_32FPR (1ull << 6)
#define OPT_COUNTER (1ull << 7)
#define OPT_WATCH (1ull << 8)
#define OPT_DIVEC (1ull << 9)
#define OPT_VCE (1ull << 10)
#define OPT_CACHE_CDEX_P (1ull << 11)
#define OPT_CACHE_CDEX_S (1ull << 12)
#define OPT_MCHECK (1ull << 13)
#define OPT_EJTAG (1ull << 14)
#define OPT_NO_FPU_EXC (1ull << 15)
#define OPT_LLSC (1ull << 16)
#define OPT_INCLUSIVE_PCACHES (1ull << 17)
#define OPT_PREFETCH (1ull << 18)
#define OPT_VINT (1ull << 19)
#define OPT_VEIC (1ull << 20)
#define OPT_USERLOCAL (1ull << 21)
#define OPT_PERF_CNTR_INTR_BIT (1ull << 22)
#define OPT_RIXI (1ull << 23)
#define OPT_MICROMIPS (1ull << 24)
#define OPT_TLBINV (1ull << 25)
#define OPT_SEGMENTS (1ull << 26)
#define OPT_EVA (1ull << 27)
#define OPT_HTW (1ull << 28)
#define OPT_RIXIEX (1ull << 29)
#define OPT_MAAR (1ull << 30)
#define OPT_FRE (1ull << 31)
#define OPT_RW_LLB (1ull << 32)
#define OPT_LPA (1ull << 33)
#define OPT_CDMM (1ull << 34)
#define OPT_SMALL_PAGES (1ull << 36)
#define OPT_FTLB (1ull << 37)
#define OPT_NAN_LEGACY (1ull << 38)
#define OPT_NAN_2008 (1ull << 39)
#define OPT_VP (1ull << 40)
#define OPT_LDPTE (1ull << 41)
#define OPT_MVH (1ull << 42)
#define OPT_EBASE_WG (1ull << 43)
#define OPT_BADINSTR (1ull << 44)
#define OPT_BADINSTRP (1ull << 45)
#define OPT_CONTEXTCONFIG (1ull << 46)
#define OPT_PERF (1ull << 47)
#define OPT_GUESTCTL0EXT (1ull << 48)
#define OPT_GUESTCTL1 (1ull << 49)
#define OPT_GUESTCTL2 (1ull << 50)
#define OPT_GUESTID (1ull << 51)
#define OPT_DRG (1ull << 52)
#define OPT_UFR (1ull << 53)
#define OPT_SHARED_FTLB_RAM (1ull << 54)
#define OPT_SHARED_FTLB_ENTRIES (1ull << 55)
#define OPT_MIPSMT_PERTCCOUNTERS (1ull << 56)
#define OPT_MMID (1ull << 57)
#define OPT_MM_SYSAD (1ull << 58)
#define OPT_MM_FULL (1ull << 59)
#define OPT_MAC2008_ONLY (1ull << 60)
#define OPT_FTLBPAREX (1ull << 61)
#define OPT_GSEXCEX (1ull << 62)

// ELF hardware capabilities handed to every program (part of the user ABI).
#define HWCAP_R6 0x00000001u
#define HWCAP_CRC32 0x00000004u
#define HWCAP_MIPS16 0x00000008u
#define HWCAP_MDMX 0x00000010u
#define HWCAP_MIPS3D 0x00000020u
#define HWCAP_SMARTMIPS 0x00000040u
#define HWCAP_DSP 0x00000080u
#define HWCAP_DSP2 0x00000100u
#define HWCAP_DSP3 0x00000200u
#define HWCAP_MIPS16E2 0x00000400u
#define HWCAP_LOONGSON_MMI 0x00000800u
#define HWCAP_LOONGSON_EXT 0x00001000u
#define HWCAP_LOONGSON_EXT2 0x00002000u

// One record per CPU, each on its own data-cache line so that CPUs
// updating their own counters do not share a line.
struct __aligned(L1_CACHE_BYTES) cpu_info_record {
	u64 asid_counter;
	u32 ase_flags;
	u64 option_flags;
	u32 delay_loops;
	u32 processor_id;
	u32 fpu_id;
	u32 fpu_csr_default;
	u32 fpu_csr_mask;
	u32 msa_id;
	u32 cpu_type;
	int isa_levels;
	int tlb_entries;
	int vtlb_entries;
	int ftlb_sets;
	int ftlb_ways;
	cache_geometry icache;
	cache_geometry dcache;
	cache_geometry vcache;
	cache_geometry scache;
	cache_geometry tcache;
	int shadow_sets;
	int package;
	u32 global_number;	// VP 7-0, core 15-8, cluster 23-16
	int vm_bits;
	void *private_data;
	u32 watch_count;
	u32 watch_usable;
	u16 watch_masks[4];
	u32 kscratch_mask;
	u32 write_combine_cca;
	u32 htw_stop_count;
	guest_features guest;
	u32 gtoffset_mask;
	u32 guestid_mask;
	u32 guestid_counter;
};

#define MIPS_GLOBALNUMBER_VP 0x000000ffu
#define MIPS_GLOBALNUMBER_CORE_SHIFT 8
#define MIPS_GLOBALNUMBER_CORE 0x0000ff00u
#define MIPS_GLOBALNUMBER_CLUSTER_SHIFT 16
#define MIPS_GLOBALNUMBER_CLUSTER 0x00ff0000u

extern cpu_info_record cpu_data[NR_CPUS];
#define boot_cpu_data cpu_data[0]
// The running CPU's record; users include <vorna/smp.h>.
#define current_cpu_data cpu_data[smp_processor_id()]

extern const char *cpu_names[NR_CPUS];
extern const char *elf_platform;
extern const char *elf_base_platform;
extern unsigned int elf_hwcap;

void cpu_set_vpe_id(cpu_info_record *c, unsigned int vpe);
