// Processor identification: each CPU reads its PRId and configuration registers
// once, early, and records what it found in its cpu_data element.
#include <arch/cpu-features.h>
#include <arch/cpu-probe.h>
#include <arch/mipsregs.h>
#include <arch/spram.h>
#include <arch/traps.h>
#include <arch/watch.h>
#include <vorna/init.h>
#include <vorna/kernel.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/smp.h>

// Page-table cache attributes offered for write-combining mappings.
constexpr u32 CCA_UNCACHED = 0x400;
constexpr u32 CCA_UNCACHED_ACCELERATED = 0xe00;

// Kept in initialised data: the boot CPU's record is used before any allocator exists.
__section(".data") cpu_info_record cpu_data[NR_CPUS];
__section(".data") const char *cpu_names[NR_CPUS];
const char *elf_platform = "mips";
const char *elf_base_platform;
unsigned int elf_hwcap;

bool ftlb_disabled;
bool ftlb_configured;
bool htw_disabled;
bool dsp_disabled;

static unsigned int fls32(u32 x)
{
	return x ? 32 - __builtin_clz(x) : 0;
}

static unsigned int fls64(u64 x)
{
	return x ? 64 - __builtin_clzll(x) : 0;
}

static bool cpu_is_r6(const cpu_info_record *c)
{
	return c->isa_levels & (ISA_M32R6 | ISA_M64R6);
}

static void set_elf_platform(unsigned int cpu, const char *name)
{
	if (cpu == 0)
		elf_platform = name;
}

// Only the first probe that names an ISA sets the base platform.
static void set_elf_base_platform(const char *name)
{
	if (!elf_base_platform)
		elf_base_platform = name;
}

// Adds an ISA level with every level it includes. Release 6 drops the older
// instructions, so its levels imply nothing earlier.
static void set_isa(cpu_info_record *c, int level)
{
	switch (level) {
	case ISA_III:
		c->isa_levels |= ISA_II | ISA_III;
		set_elf_base_platform("mips3");
		break;
	case ISA_IV:
		c->isa_levels |= ISA_II | ISA_III | ISA_IV;
		set_elf_base_platform("mips4");
		break;
	case ISA_M32R1:
		c->isa_levels |= ISA_II | ISA_M32R1;
		set_elf_base_platform("mips32");
		break;
	case ISA_M32R2:
		c->isa_levels |= ISA_II | ISA_M32R1 | ISA_M32R2;
		set_elf_base_platform("mips32r2");
		break;
	case ISA_M32R5:
		c->isa_levels |= ISA_II | ISA_M32R1 | ISA_M32R2 | ISA_M32R5;
		set_elf_base_platform("mips32r5");
		break;
	case ISA_M32R6:
		c->isa_levels |= ISA_M32R6;
		set_elf_base_platform("mips32r6");
		break;
	case ISA_M64R1:
		c->isa_levels |= ISA_II | ISA_III | ISA_IV | ISA_V | ISA_M32R1 | ISA_M64R1;
		set_elf_base_platform("mips64");
		break;
	case ISA_M64R2:
		c->isa_levels |= ISA_II | ISA_III | ISA_IV | ISA_V | ISA_M32R1 | ISA_M64R1 |
				 ISA_M32R2 | ISA_M64R2;
		set_elf_base_platform("mips64r2");
		break;
	case ISA_M64R6:
		c->isa_levels |= ISA_M32R6 | ISA_M64R6;
		set_elf_base_platform("mips64r6");
		break;
	}
}

static void set_cpu(cpu_info_record *c, unsigned int cpu, u32 type, const char *name)
{
	c->cpu_type = type;
	cpu_names[cpu] = name;
}

constexpr unsigned int FTLB_EN = 1;
constexpr unsigned int FTLB_SET_PROB = 2;

// Switches the fixed-page-size TLB on or off and sets how often random writes
// go to it. Returns 1 when the CPU type cannot do what is asked.
static int set_ftlb_enable(cpu_info_record *c, unsigned int flags)
{
	u32 config;

	switch (c->cpu_type) {
	case CPU_TYPE_PROAPTIV:
	case CPU_TYPE_P5600:
	case CPU_TYPE_P6600:
		config = read_c0_config6();
		if (flags & FTLB_EN)
			config |= MIPS_CONF6_FTLBEN;
		else
			config &= ~MIPS_CONF6_FTLBEN;
		if (flags & FTLB_SET_PROB) {
			// Keep the share of random writes to the FTLB near its share of the entries.
			int ratio = c->vtlb_entries ? c->tlb_entries / c->vtlb_entries : 0;
			u32 prob = ratio >= 12 ? 1 : ratio >= 6 ? 2 : 3;

			config = (config & ~MIPS_CONF6_FTLBP) | (prob << MIPS_CONF6_FTLBP_SHIFT);
		}
		write_c0_config6(config);
		return 0;
	case CPU_TYPE_I6400:
	case CPU_TYPE_I6500:
		// Their FTLB cannot be turned off.
		return (flags & FTLB_EN) ? 0 : 1;
	case CPU_TYPE_LOONGSON64:
		// Flush the ITLB, DTLB, VTLB and FTLB before changing the FTLB.
		write_c0_diag(0x300c);
		config = read_c0_config6();
		if (flags & FTLB_EN)
			config &= ~MIPS_CONF6_LOONGSON_FTLBDIS;
		else
			config |= MIPS_CONF6_LOONGSON_FTLBDIS;
		write_c0_config6(config);
		return 0;
	default:
		return 1;
	}
}

static bool decode_config0(cpu_info_record *c)
{
	u32 config0 = read_c0_config();
	u32 mt = config0 & MIPS_CONF_MT;
	u32 at = (config0 & MIPS_CONF_AT) >> 13;
	u32 ar = (config0 & MIPS_CONF_AR) >> 10;

	if (mt == MIPS_CONF_MT_TLB)
		c->option_flags |= OPT_TLB;
	if (mt == MIPS_CONF_MT_FTLB)
		c->option_flags |= OPT_TLB | OPT_FTLB;

	static constexpr int levels32[] = { ISA_M32R1, ISA_M32R2, ISA_M32R6 };
	static constexpr int levels64[] = { ISA_M64R1, ISA_M64R2, ISA_M64R6 };
	if (at == 0 && ar <= 2)
		set_isa(c, levels32[ar]);
	else if (at == 2 && ar <= 2)
		set_isa(c, levels64[ar]);
	else
		panic("Unsupported ISA type, c0.config0: %d.", static_cast<int>(config0));

	if (!(config0 & MIPS_CONF_M))
		panic("CPU has no Config1 register (c0.config0 %08x)", config0);
	return true;
}

static bool decode_config1(cpu_info_record *c)
{
	u32 config1 = read_c0_config1();

	if (config1 & MIPS_CONF1_MD)
		c->ase_flags |= CPU_ASE_MDMX;
	if (config1 & MIPS_CONF1_PC)
		c->option_flags |= OPT_PERF;
	if (config1 & MIPS_CONF1_WR)
		c->option_flags |= OPT_WATCH;
	if (config1 & MIPS_CONF1_CA)
		c->ase_flags |= CPU_ASE_MIPS16;
	if (config1 & MIPS_CONF1_EP)
		c->option_flags |= OPT_EJTAG;
	if (config1 & MIPS_CONF1_FP)
		c->option_flags |= OPT_FPU | OPT_32FPR;
	c->tlb_entries = static_cast<int>((config1 & MIPS_CONF1_TLBS) >> MIPS_CONF1_TLBS_SHIFT) + 1;
	c->vtlb_entries = c->tlb_entries;
	c->ftlb_sets = 0;
	return config1 & MIPS_CONF1_M;
}

static bool decode_config2(cpu_info_record *c)
{
	u32 config2 = read_c0_config2();

	if (config2 & MIPS_CONF2_SL)
		c->scache.flags &= ~MIPS_CACHE_NOT_PRESENT;
	return config2 & MIPS_CONF2_M;
}

static bool decode_config3(cpu_info_record *c)
{
	u32 config3 = read_c0_config3();

	if (config3 & MIPS_CONF3_SM) {
		c->ase_flags |= CPU_ASE_SMARTMIPS;
		c->option_flags |= OPT_RIXI | OPT_CONTEXTCONFIG;
	}
	if (config3 & MIPS_CONF3_RXI)
		c->option_flags |= OPT_RIXI;
	if (config3 & MIPS_CONF3_CTXTC)
		c->option_flags |= OPT_CONTEXTCONFIG;
	if (config3 & MIPS_CONF3_DSP)
		c->ase_flags |= CPU_ASE_DSP;
	if (config3 & MIPS_CONF3_DSP2P) {
		c->ase_flags |= CPU_ASE_DSP2;
		if (c->isa_levels & ISA_M32R6)
			c->ase_flags |= CPU_ASE_DSP3;
	}
	if (config3 & MIPS_CONF3_VINT)
		c->option_flags |= OPT_VINT;
	if (config3 & MIPS_CONF3_VEIC)
		c->option_flags |= OPT_VEIC;
	if (config3 & MIPS_CONF3_LPA)
		c->option_flags |= OPT_LPA;
	if (config3 & MIPS_CONF3_MT)
		c->ase_flags |= CPU_ASE_MT;
	if (config3 & MIPS_CONF3_ULRI)
		c->option_flags |= OPT_USERLOCAL;
	if (config3 & MIPS_CONF3_ISA)
		c->option_flags |= OPT_MICROMIPS;
	if (config3 & MIPS_CONF3_VZ)
		c->ase_flags |= CPU_ASE_VZ;
	if (config3 & MIPS_CONF3_SC)
		c->option_flags |= OPT_SEGMENTS;
	if (config3 & MIPS_CONF3_BI)
		c->option_flags |= OPT_BADINSTR;
	if (config3 & MIPS_CONF3_BP)
		c->option_flags |= OPT_BADINSTRP;
	if (config3 & MIPS_CONF3_MSA)
		c->ase_flags |= CPU_ASE_MSA;
	if (config3 & MIPS_CONF3_PW) {
		c->htw_stop_count = 0;
		c->option_flags |= OPT_HTW;
	}
	if (config3 & MIPS_CONF3_CDMM)
		c->option_flags |= OPT_CDMM;
	if (config3 & MIPS_CONF3_SP)
		c->option_flags |= OPT_SMALL_PAGES;
	return config3 & MIPS_CONF3_M;
}

static bool decode_config4(cpu_info_record *c)
{
	u32 config4 = read_c0_config4();
	u32 mmuextdef, pagesize_mask, newcf4;

	if ((config4 & MIPS_CONF4_IE) == MIPS_CONF4_IE_TLBINV)
		c->option_flags |= OPT_TLBINV;

	if (cpu_is_r6(c))
		mmuextdef = (c->option_flags & OPT_FTLB) ? MIPS_CONF4_MMUEXTDEF_VTLBSIZEEXT : 0;
	else
		mmuextdef = (config4 & MIPS_CONF4_MMUEXTDEF) >> MIPS_CONF4_MMUEXTDEF_SHIFT;

	switch (mmuextdef) {
	case MIPS_CONF4_MMUEXTDEF_MMUSIZEEXT:
		c->tlb_entries += static_cast<int>(config4 & MIPS_CONF4_MMUSIZEEXT) * 64;
		c->vtlb_entries = c->tlb_entries;
		break;
	case MIPS_CONF4_MMUEXTDEF_VTLBSIZEEXT:
	case MIPS_CONF4_MMUEXTDEF_FTLBSIZEEXT:
		if (mmuextdef == MIPS_CONF4_MMUEXTDEF_VTLBSIZEEXT) {
			c->tlb_entries += static_cast<int>((config4 & MIPS_CONF4_VTLBSIZEEXT) >>
							   MIPS_CONF4_VTLBSIZEEXT_SHIFT) * 64;
			c->vtlb_entries = c->tlb_entries;
			pagesize_mask = MIPS_CONF4_VFTLBPAGESIZE;
		} else {
			pagesize_mask = MIPS_CONF4_FTLBPAGESIZE;
		}
		if (ftlb_disabled)
			break;
		// The FTLB holds one page size; it must be ours (4 KiB, code 1).
		newcf4 = (config4 & ~pagesize_mask) | (1u << MIPS_CONF4_FTLBPAGESIZE_SHIFT);
		write_c0_config4(newcf4);
		config4 = read_c0_config4();
		if (config4 != newcf4) {
			pr_err("PAGE_SIZE 0x%lx is not supported by FTLB (config4=0x%x)\n", 4096ul, config4);
			set_ftlb_enable(c, 0);
			ftlb_disabled = true;
			break;
		}
		c->ftlb_sets = 1 << (config4 & MIPS_CONF4_FTLBSETS);
		c->ftlb_ways = static_cast<int>((config4 & MIPS_CONF4_FTLBWAYS) >> MIPS_CONF4_FTLBWAYS_SHIFT) + 2;
		c->tlb_entries += c->ftlb_sets * c->ftlb_ways;
		ftlb_configured = true;
		break;
	}

	c->kscratch_mask = (config4 & MIPS_CONF4_KSCREXIST) >> MIPS_CONF4_KSCREXIST_SHIFT;

	// Address-space ids stay 8 bits wide here; a wider field is left unused.
	WARN(config4 & MIPS_CONF4_AE, "CPU implements wider ASIDs than supported\n");
	return config4 & MIPS_CONF4_M;
}

static void decode_config5(cpu_info_record *c)
{
	u32 config5 = read_c0_config5();

	// User mode may not switch the FP register mode; on release 6 use plain ASIDs.
	config5 &= ~(MIPS_CONF5_UFR | MIPS_CONF5_UFE);
	if (cpu_is_r6(c))
		config5 &= ~MIPS_CONF5_MI;
	write_c0_config5(config5);

	if (config5 & MIPS_CONF5_EVA)
		c->option_flags |= OPT_EVA;
	if (config5 & MIPS_CONF5_MRP)
		c->option_flags |= OPT_MAAR;
	if (config5 & MIPS_CONF5_LLB)
		c->option_flags |= OPT_RW_LLB;
	if (config5 & MIPS_CONF5_MVH)
		c->option_flags |= OPT_MVH;
	if (cpu_is_r6(c) && (config5 & MIPS_CONF5_VP))
		c->option_flags |= OPT_VP;
	if (config5 & MIPS_CONF5_CA2)
		c->ase_flags |= CPU_ASE_MIPS16E2;
	if (config5 & MIPS_CONF5_CRCP)
		elf_hwcap |= HWCAP_CRC32;

	if (cpu_is_r6(c)) {
		// Memory map ids cannot always be turned off; then they stay in use.
		if (read_c0_config5() & MIPS_CONF5_MI) {
			c->option_flags |= OPT_MMID;
			WARN(true, "CPU keeps memory map ids enabled\n");
		}
	}
}

static void decode_configs(cpu_info_record *c)
{
	c->option_flags = OPT_4KEX | OPT_4K_CACHE | OPT_COUNTER | OPT_DIVEC | OPT_LLSC | OPT_MCHECK;
	c->scache.flags |= MIPS_CACHE_NOT_PRESENT;

	set_ftlb_enable(c, ftlb_disabled ? 0 : FTLB_EN);

	if (decode_config0(c) && decode_config1(c) && decode_config2(c) &&
	    decode_config3(c) && decode_config4(c))
		decode_config5(c);

	// The EBase write gate lets the base address bits above 29 be written.
	u32 ebase = read_c0_ebase();
	if (ebase & MIPS_EBASE_WG) {
		c->option_flags |= OPT_EBASE_WG;
	} else {
		u32 status = read_c0_status();

		write_c0_status(status | ST0_BEV);
		write_c0_ebase(ebase | MIPS_EBASE_WG);
		write_c0_status(status);
		if (read_c0_ebase() & MIPS_EBASE_WG) {
			c->option_flags |= OPT_EBASE_WG;
			write_c0_ebase(ebase);
		}
	}

	set_ftlb_enable(c, (ftlb_disabled ? 0 : FTLB_EN) | FTLB_SET_PROB);

	mips_probe_watch_registers(c);

	// EBase.CPUNum counts VPEs; the core number drops the VPE bits.
	unsigned int core = ebase & MIPS_EBASE_CPUNUM;
	if (c->ase_flags & CPU_ASE_MT) {
		u32 nvpes = ((read_c0_mvpconf0() & MVPCONF0_PVPE) >> MVPCONF0_PVPE_SHIFT) + 1;

		core >>= fls32(nvpes) - 1;
	}
	WARN(core > 255, "core number %u does not fit the record\n", core);
	c->global_number = (c->global_number & ~MIPS_GLOBALNUMBER_CORE) |
			   ((core << MIPS_GLOBALNUMBER_CORE_SHIFT) & MIPS_GLOBALNUMBER_CORE);
}

// The legacy company: fixed properties by implementation, no Config1 and later.
static void legacy_row(cpu_info_record *c, unsigned int cpu, u32 type, const char *name,
		       int isa, u64 options, int tlb)
{
	set_cpu(c, cpu, type, name);
	if (isa)
		set_isa(c, isa);
	c->option_flags = options;
	c->tlb_entries = tlb;
}

constexpr u64 LEGACY_R3K = OPT_TLB | OPT_R3K_CACHE | OPT_NO_FPU_EXC;
constexpr u64 LEGACY_R4K = OPT_TLB | OPT_4KEX | OPT_4K_CACHE | OPT_COUNTER | OPT_FPU |
			   OPT_32FPR | OPT_LLSC;
constexpr u32 R3K_CSR_MASK = 0xff000000;
constexpr u32 R4K_CSR_MASK = 0xfe000000;

static void cpu_probe_legacy(cpu_info_record *c, unsigned int cpu)
{
	u32 prid = c->processor_id;
	u32 rev = prid & PRID_REV_MASK;

	switch (prid & PRID_IMP_MASK) {
	case PRID_IMP_R2000:
		legacy_row(c, cpu, CPU_TYPE_R2000, "R2000", 0, LEGACY_R3K, 64);
		c->fpu_csr_mask |= R3K_CSR_MASK;
		break;
	case PRID_IMP_R3000:
		if (rev == PRID_REV_R3000A)
			legacy_row(c, cpu, CPU_TYPE_R3000A, "R3000A", 0, LEGACY_R3K, 64);
		else
			legacy_row(c, cpu, CPU_TYPE_R3000, "R3000", 0, LEGACY_R3K, 64);
		c->fpu_csr_mask |= R3K_CSR_MASK;
		break;
	case PRID_IMP_R4000: {
		u32 config = read_c0_config();
		bool r4400 = rev >= PRID_REV_R4400;
		u32 k0 = config & MIPS_CONF_K0;

		if (config & MIPS_CONF_SC)
			legacy_row(c, cpu, r4400 ? CPU_TYPE_R4400PC : CPU_TYPE_R4000PC,
				   r4400 ? "R4400PC" : "R4000PC", ISA_III,
				   LEGACY_R4K | OPT_WATCH | OPT_VCE, 48);
		else if (k0 == 4 || k0 == 5 || k0 == 6)
			legacy_row(c, cpu, r4400 ? CPU_TYPE_R4400MC : CPU_TYPE_R4000MC,
				   r4400 ? "R4400MC" : "R4000MC", ISA_III,
				   LEGACY_R4K | OPT_WATCH | OPT_VCE, 48);
		else
			legacy_row(c, cpu, r4400 ? CPU_TYPE_R4400SC : CPU_TYPE_R4000SC,
				   r4400 ? "R4400SC" : "R4000SC", ISA_III,
				   LEGACY_R4K | OPT_WATCH | OPT_VCE, 48);
		c->fpu_csr_mask |= R4K_CSR_MASK;
		break;
	}
	case PRID_IMP_R4300:
		legacy_row(c, cpu, CPU_TYPE_R4300, "R4300", ISA_III, LEGACY_R4K, 32);
		c->fpu_csr_mask |= R4K_CSR_MASK;
		break;
	case PRID_IMP_R4600:
		legacy_row(c, cpu, CPU_TYPE_R4600, "R4600", ISA_III, LEGACY_R4K, 48);
		c->fpu_csr_mask |= R4K_CSR_MASK;
		break;
	case PRID_IMP_R4700:
		legacy_row(c, cpu, CPU_TYPE_R4700, "R4700", ISA_III, LEGACY_R4K, 48);
		c->fpu_csr_mask |= R4K_CSR_MASK;
		break;
	case PRID_IMP_R4900:
		// PRId bit 3 marks the parts without an FPU.
		legacy_row(c, cpu, CPU_TYPE_R49XX, "R49XX", ISA_III,
			   (prid & 0x8) ? LEGACY_R4K & ~(OPT_FPU | OPT_32FPR) : LEGACY_R4K, 48);
		c->fpu_csr_mask |= R4K_CSR_MASK;
		break;
	case PRID_IMP_R5000:
		legacy_row(c, cpu, CPU_TYPE_R5000, "R5000", ISA_IV, LEGACY_R4K, 48);
		break;
	case PRID_IMP_R5500:
		legacy_row(c, cpu, CPU_TYPE_R5500, "R5500", ISA_IV, LEGACY_R4K | OPT_WATCH, 48);
		break;
	case PRID_IMP_NEVADA:
		legacy_row(c, cpu, CPU_TYPE_NEVADA, "Nevada", ISA_IV, LEGACY_R4K | OPT_DIVEC, 48);
		break;
	case PRID_IMP_RM7000:
		// Info bit 29 reports the 64-entry TLB.
		legacy_row(c, cpu, CPU_TYPE_RM7000, "RM7000", ISA_IV, LEGACY_R4K,
			   (read_c0_info() & (1u << 29)) ? 64 : 48);
		break;
	case PRID_IMP_R10000:
		legacy_row(c, cpu, CPU_TYPE_R10000, "R10000", ISA_IV, LEGACY_R4K | OPT_WATCH, 64);
		break;
	case PRID_IMP_R12000:
		legacy_row(c, cpu, CPU_TYPE_R12000, "R12000", ISA_IV, LEGACY_R4K | OPT_WATCH, 64);
		break;
	case PRID_IMP_R14000:
		if (((rev >> 4) & 0xf) < 3)
			legacy_row(c, cpu, CPU_TYPE_R14000, "R14000", ISA_IV, LEGACY_R4K | OPT_WATCH, 64);
		else
			legacy_row(c, cpu, CPU_TYPE_R16000, "R16000", ISA_IV, LEGACY_R4K | OPT_WATCH, 64);
		break;
	case PRID_IMP_LOONGSON_64:
		switch (rev) {
		case PRID_REV_LOONGSON2E:
		case PRID_REV_LOONGSON2F:
			legacy_row(c, cpu, CPU_TYPE_LOONGSON2EF, "ICT Loongson-2", ISA_III, LEGACY_R4K, 64);
			set_elf_platform(cpu, rev == PRID_REV_LOONGSON2E ? "loongson2e" : "loongson2f");
			c->fpu_csr_mask |= R4K_CSR_MASK;
			c->write_combine_cca = CCA_UNCACHED_ACCELERATED;
			break;
		case PRID_REV_LOONGSON3A:
		case PRID_REV_LOONGSON3B_R1:
		case PRID_REV_LOONGSON3B_R2:
			legacy_row(c, cpu, CPU_TYPE_LOONGSON64, "ICT Loongson-3", ISA_M64R1, LEGACY_R4K, 64);
			set_elf_platform(cpu, rev == PRID_REV_LOONGSON3A ? "loongson3a" : "loongson3b");
			c->ase_flags |= CPU_ASE_LOONGSON_MMI | CPU_ASE_LOONGSON_CAM | CPU_ASE_LOONGSON_EXT;
			c->write_combine_cca = CCA_UNCACHED_ACCELERATED;
			break;
		}
		break;
	case PRID_IMP_LOONGSON_32:
		decode_configs(c);
		c->cpu_type = CPU_TYPE_LOONGSON32;
		if (rev == PRID_REV_LOONGSON1)
			cpu_names[cpu] = "ICT Loongson-1";
		break;
	}
}

static void cpu_probe_mips(cpu_info_record *c, unsigned int cpu)
{
	u32 type;

	c->write_combine_cca = CCA_UNCACHED_ACCELERATED;
	switch (c->processor_id & PRID_IMP_MASK) {
	case PRID_IMP_QEMU_GENERIC: set_cpu(c, cpu, CPU_TYPE_QEMU_GENERIC, "MIPS GENERIC QEMU"); break;
	case PRID_IMP_4KC: set_cpu(c, cpu, CPU_TYPE_4KC, "MIPS 4Kc"); break;
	case PRID_IMP_4KEC:
	case PRID_IMP_4KECR2: set_cpu(c, cpu, CPU_TYPE_4KEC, "MIPS 4KEc"); break;
	case PRID_IMP_4KSC:
	case PRID_IMP_4KSD: set_cpu(c, cpu, CPU_TYPE_4KSC, "MIPS 4KSc"); break;
	case PRID_IMP_5KC: set_cpu(c, cpu, CPU_TYPE_5KC, "MIPS 5Kc"); break;
	case PRID_IMP_5KE: set_cpu(c, cpu, CPU_TYPE_5KE, "MIPS 5KE"); break;
	case PRID_IMP_20KC: set_cpu(c, cpu, CPU_TYPE_20KC, "MIPS 20Kc"); break;
	case PRID_IMP_24K: set_cpu(c, cpu, CPU_TYPE_24K, "MIPS 24Kc"); break;
	case PRID_IMP_24KE: set_cpu(c, cpu, CPU_TYPE_24K, "MIPS 24KEc"); break;
	case PRID_IMP_25KF: set_cpu(c, cpu, CPU_TYPE_25KF, "MIPS 25Kc"); break;
	case PRID_IMP_34K: set_cpu(c, cpu, CPU_TYPE_34K, "MIPS 34Kc"); break;
	case PRID_IMP_74K: set_cpu(c, cpu, CPU_TYPE_74K, "MIPS 74Kc"); break;
	case PRID_IMP_1004K: set_cpu(c, cpu, CPU_TYPE_1004K, "MIPS 1004Kc"); break;
	case PRID_IMP_1074K: set_cpu(c, cpu, CPU_TYPE_1074K, "MIPS 1074Kc"); break;
	case PRID_IMP_M14KC: set_cpu(c, cpu, CPU_TYPE_M14KC, "MIPS M14Kc"); break;
	case PRID_IMP_M14KEC: set_cpu(c, cpu, CPU_TYPE_M14KEC, "MIPS M14KEc"); break;
	case PRID_IMP_INTERAPTIV_UP: set_cpu(c, cpu, CPU_TYPE_INTERAPTIV, "MIPS interAptiv"); break;
	case PRID_IMP_INTERAPTIV_MP: set_cpu(c, cpu, CPU_TYPE_INTERAPTIV, "MIPS interAptiv (multi)"); break;
	case PRID_IMP_PROAPTIV_UP: set_cpu(c, cpu, CPU_TYPE_PROAPTIV, "MIPS proAptiv"); break;
	case PRID_IMP_PROAPTIV_MP: set_cpu(c, cpu, CPU_TYPE_PROAPTIV, "MIPS proAptiv (multi)"); break;
	case PRID_IMP_P5600: set_cpu(c, cpu, CPU_TYPE_P5600, "MIPS P5600"); break;
	case PRID_IMP_P6600: set_cpu(c, cpu, CPU_TYPE_P6600, "MIPS P6600"); break;
	case PRID_IMP_I6400: set_cpu(c, cpu, CPU_TYPE_I6400, "MIPS I6400"); break;
	case PRID_IMP_I6500: set_cpu(c, cpu, CPU_TYPE_I6500, "MIPS I6500"); break;
	case PRID_IMP_M5150: set_cpu(c, cpu, CPU_TYPE_M5150, "MIPS M5150"); break;
	case PRID_IMP_M6250: set_cpu(c, cpu, CPU_TYPE_M6250, "MIPS M6250"); break;
	}

	type = c->cpu_type;
	switch (type) {
	case CPU_TYPE_INTERAPTIV:
	case CPU_TYPE_PROAPTIV:
	case CPU_TYPE_P5600:
	case CPU_TYPE_P6600:
	case CPU_TYPE_I6400:
	case CPU_TYPE_I6500:
	case CPU_TYPE_M5150:
	case CPU_TYPE_M6250:
		break;
	case CPU_TYPE_UNKNOWN:
		break;
	default:
		c->write_combine_cca = CCA_UNCACHED;
		break;
	}

	decode_configs(c);

	// Read after the Config decoding, which starts the option word afresh.
	if ((type == CPU_TYPE_34K || type == CPU_TYPE_1004K || type == CPU_TYPE_INTERAPTIV) &&
	    (read_c0_config7() & MIPS_CONF7_PTC))
		c->option_flags |= OPT_MIPSMT_PERTCCOUNTERS;

	spram_config();

	switch (type) {
	case CPU_TYPE_24K:
	case CPU_TYPE_34K:
	case CPU_TYPE_74K:
	case CPU_TYPE_P5600:
	case CPU_TYPE_P6600:
		c->option_flags |= OPT_MM_FULL;
		write_c0_config((read_c0_config() & ~MIPS_CONF_MM) | MIPS_CONF_MM_FULL);
		break;
	case CPU_TYPE_1004K:
	case CPU_TYPE_1074K:
	case CPU_TYPE_INTERAPTIV:
	case CPU_TYPE_PROAPTIV:
		break;
	default:
		switch (read_c0_config() & MIPS_CONF_MM) {
		case MIPS_CONF_MM_SYSAD:
			c->option_flags |= OPT_MM_SYSAD;
			break;
		case MIPS_CONF_MM_FULL:
			c->option_flags |= OPT_MM_FULL;
			break;
		}
		break;
	}

	if (type == CPU_TYPE_M5150 || type == CPU_TYPE_P5600)
		set_isa(c, ISA_M32R5);
	if (type == CPU_TYPE_I6500)
		c->option_flags |= OPT_SHARED_FTLB_ENTRIES | OPT_SHARED_FTLB_RAM;
	if (type == CPU_TYPE_I6400)
		c->option_flags |= OPT_SHARED_FTLB_RAM;
	if (type == CPU_TYPE_PROAPTIV || type == CPU_TYPE_P5600 || type == CPU_TYPE_P6600 ||
	    type == CPU_TYPE_I6400 || type == CPU_TYPE_I6500)
		c->option_flags |= OPT_FTLBPAREX;
}

static void cpu_probe_broadcom(cpu_info_record *c, unsigned int cpu)
{
	u32 rev = c->processor_id & PRID_REV_MASK;

	decode_configs(c);
	switch (c->processor_id & PRID_IMP_MASK) {
	case PRID_IMP_BMIPS32_REV4:
	case PRID_IMP_BMIPS32_REV8:
		set_cpu(c, cpu, CPU_TYPE_BMIPS32, "Broadcom BMIPS32");
		set_elf_platform(cpu, "bmips32");
		break;
	case PRID_IMP_BMIPS3300:
	case PRID_IMP_BMIPS3300_ALT:
	case PRID_IMP_BMIPS3300_BUG:
		set_cpu(c, cpu, CPU_TYPE_BMIPS3300, "Broadcom BMIPS3300");
		set_elf_platform(cpu, "bmips3300");
		reserve_exception_space(0x400, 0x4000);
		break;
	case PRID_IMP_BMIPS43XX:
		if (rev >= PRID_REV_BMIPS4380_LO && rev <= PRID_REV_BMIPS4380_HI) {
			set_cpu(c, cpu, CPU_TYPE_BMIPS4380, "Broadcom BMIPS4380");
			set_elf_platform(cpu, "bmips4380");
			c->option_flags |= OPT_RIXI;
			reserve_exception_space(0x400, 0x4000);
		} else {
			set_cpu(c, cpu, CPU_TYPE_BMIPS4350, "Broadcom BMIPS4350");
			set_elf_platform(cpu, "bmips4350");
		}
		break;
	case PRID_IMP_BMIPS5000:
	case PRID_IMP_BMIPS5200:
		set_cpu(c, cpu, CPU_TYPE_BMIPS5000,
			(c->processor_id & PRID_IMP_MASK) == PRID_IMP_BMIPS5200 ?
			"Broadcom BMIPS5200" : "Broadcom BMIPS5000");
		set_elf_platform(cpu, "bmips5000");
		c->option_flags |= OPT_USERLOCAL | OPT_RIXI;
		reserve_exception_space(0x1000, 0x4000);
		break;
	}
}

static void cpu_probe_alchemy(cpu_info_record *c, unsigned int cpu)
{
	static const char *const names[] = { "Au1000", "Au1500", "Au1100", "Au1550", "Au1200", "Au1210" };
	u32 opt = (c->processor_id & PRID_OPT_MASK) >> 24;

	decode_configs(c);
	switch (c->processor_id & PRID_IMP_MASK) {
	case PRID_IMP_AU1_REV1:
	case PRID_IMP_AU1_REV2:
		c->cpu_type = CPU_TYPE_ALCHEMY;
		if (opt == 4 && (c->processor_id & PRID_REV_MASK) == 2)
			cpu_names[cpu] = "Au1250";
		else
			cpu_names[cpu] = opt < ARRAY_SIZE(names) ? names[opt] : "Au1xxx";
		break;
	case PRID_IMP_NETLOGIC_AU13XX:
		set_cpu(c, cpu, CPU_TYPE_ALCHEMY, "Au1300");
		break;
	}
}

static void cpu_probe_sibyte(cpu_info_record *c, unsigned int cpu)
{
	decode_configs(c);
	c->write_combine_cca = CCA_UNCACHED_ACCELERATED;
	switch (c->processor_id & PRID_IMP_MASK) {
	case PRID_IMP_SB1:
		set_cpu(c, cpu, CPU_TYPE_SB1, "SiByte SB1");
		// The first revisions' FPU is not usable.
		if ((c->processor_id & PRID_REV_MASK) < 2)
			c->option_flags &= ~(OPT_FPU | OPT_32FPR);
		break;
	case PRID_IMP_SB1A:
		set_cpu(c, cpu, CPU_TYPE_SB1A, "SiByte SB1A");
		break;
	}
}

static void cpu_probe_sandcraft(cpu_info_record *c, unsigned int cpu)
{
	decode_configs(c);
	if ((c->processor_id & PRID_IMP_MASK) == PRID_IMP_SR71000) {
		set_cpu(c, cpu, CPU_TYPE_SR71000, "Sandcraft SR71000");
		c->scache.ways = 8;
		c->tlb_entries = 64;
	}
}

static void cpu_probe_nxp(cpu_info_record *c, unsigned int cpu)
{
	decode_configs(c);
	if ((c->processor_id & PRID_IMP_MASK) == PRID_IMP_PR4450) {
		set_cpu(c, cpu, CPU_TYPE_PR4450, "Philips PR4450");
		set_isa(c, ISA_M32R1);
	}
}

static void cpu_probe_cavium(cpu_info_record *c, unsigned int cpu)
{
	decode_configs(c);
	c->option_flags &= ~OPT_4K_CACHE;
	switch (c->processor_id & PRID_IMP_MASK) {
	case PRID_IMP_CAVIUM_CN38XX:
	case PRID_IMP_CAVIUM_CN31XX:
	case PRID_IMP_CAVIUM_CN30XX:
		set_cpu(c, cpu, CPU_TYPE_OCTEON, "Cavium Octeon");
		set_elf_platform(cpu, "octeon");
		break;
	case PRID_IMP_CAVIUM_CN58XX:
	case PRID_IMP_CAVIUM_CN56XX:
	case PRID_IMP_CAVIUM_CN50XX:
	case PRID_IMP_CAVIUM_CN52XX:
		set_cpu(c, cpu, CPU_TYPE_OCTEON_PLUS, "Cavium Octeon+");
		set_elf_platform(cpu, "octeon");
		break;
	case PRID_IMP_CAVIUM_CN63XX:
	case PRID_IMP_CAVIUM_CN68XX:
	case PRID_IMP_CAVIUM_CN66XX:
	case PRID_IMP_CAVIUM_CN61XX:
	case PRID_IMP_CAVIUM_CNF71XX:
		set_cpu(c, cpu, CPU_TYPE_OCTEON2, "Cavium Octeon II");
		set_elf_platform(cpu, "octeon2");
		break;
	case PRID_IMP_CAVIUM_CN78XX:
	case PRID_IMP_CAVIUM_CN70XX:
	case PRID_IMP_CAVIUM_CN73XX:
	case PRID_IMP_CAVIUM_CNF75XX:
		set_cpu(c, cpu, CPU_TYPE_OCTEON3, "Cavium Octeon III");
		set_elf_platform(cpu, "octeon3");
		break;
	default:
		pr_info("Unknown Octeon chip!\n");
		c->cpu_type = CPU_TYPE_UNKNOWN;
		break;
	}
}

[[noreturn]] static void cpu_probe_ingenic(cpu_info_record *c)
{
	decode_configs(c);
	decode_config3(c);
	c->option_flags &= ~OPT_COUNTER;
	panic("Ingenic CPUs are not supported (PRId %08x)", c->processor_id);
}

// Writes the register with the given bits flipped and restores it; returns the
// bits that could be changed.
static u32 guest_config_dynamic(unsigned int n, u32 config, u32 bits)
{
	write_gc0_config(n, config ^ bits);
	u32 changed = (read_gc0_config(n) ^ config) & bits;
	write_gc0_config(n, config);
	return changed;
}

static void cpu_probe_guest_configs(cpu_info_record *c)
{
	guest_features *g = &c->guest;
	u32 config, dyn;

	config = read_gc0_config(0);
	if (!(config & MIPS_CONF_M))
		return;
	g->config_depth |= 1 << 1;

	config = read_gc0_config(1);
	dyn = guest_config_dynamic(1, config, MIPS_CONF1_FP | MIPS_CONF1_WR | MIPS_CONF1_PC);
	static constexpr struct { u32 bit; u64 opt; } config1_opts[] = {
		{ MIPS_CONF1_FP, OPT_FPU }, { MIPS_CONF1_WR, OPT_WATCH }, { MIPS_CONF1_PC, OPT_PERF },
	};
	for (const auto &o : config1_opts) {
		if (config & o.bit)
			g->option_flags |= o.opt;
		if (dyn & o.bit)
			g->option_flags_dynamic |= o.opt;
	}
	if (!(config & MIPS_CONF1_M))
		return;
	g->config_depth |= 1 << 2;

	config = read_gc0_config(2);
	if (!(config & MIPS_CONF2_M))
		return;
	g->config_depth |= 1 << 3;

	config = read_gc0_config(3);
	dyn = guest_config_dynamic(3, config, MIPS_CONF3_CTXTC | MIPS_CONF3_MSA);
	static constexpr struct { u32 bit; u64 opt; } config3_opts[] = {
		{ MIPS_CONF3_CTXTC, OPT_CONTEXTCONFIG }, { MIPS_CONF3_PW, OPT_HTW },
		{ MIPS_CONF3_ULRI, OPT_USERLOCAL }, { MIPS_CONF3_SC, OPT_SEGMENTS },
		{ MIPS_CONF3_BI, OPT_BADINSTR }, { MIPS_CONF3_BP, OPT_BADINSTRP },
	};
	for (const auto &o : config3_opts)
		if (config & o.bit)
			g->option_flags |= o.opt;
	if (dyn & MIPS_CONF3_CTXTC)
		g->option_flags_dynamic |= OPT_CONTEXTCONFIG;
	if (config & MIPS_CONF3_MSA)
		g->ase_flags |= CPU_ASE_MSA;
	if (dyn & MIPS_CONF3_MSA)
		g->ase_flags_dynamic |= CPU_ASE_MSA;
	if (!(config & MIPS_CONF3_M))
		return;
	g->config_depth |= 1 << 4;

	config = read_gc0_config(4);
	write_gc0_config(4, config | MIPS_CONF4_KSCREXIST);
	g->kscratch_mask = (read_gc0_config(4) & MIPS_CONF4_KSCREXIST) >> MIPS_CONF4_KSCREXIST_SHIFT;
	write_gc0_config(4, config);
	if (!(config & MIPS_CONF4_M))
		return;
	g->config_depth |= 1 << 5;

	config = read_gc0_config(5);
	dyn = guest_config_dynamic(5, config, MIPS_CONF5_MRP);
	if (config & MIPS_CONF5_MRP)
		g->option_flags |= OPT_MAAR;
	if (dyn & MIPS_CONF5_MRP)
		g->option_flags_dynamic |= OPT_MAAR;
	if (config & MIPS_CONF5_LLB)
		g->option_flags |= OPT_RW_LLB;
	if (config & MIPS_CONF5_MVH)
		g->option_flags |= OPT_MVH;
	if (config & MIPS_CONF_M)
		g->config_depth |= 1 << 6;
}

static void cpu_probe_vz(cpu_info_record *c)
{
	u32 guestctl0 = read_c0_guestctl0();

	if (guestctl0 & MIPS_GCTL0_G0E)
		c->option_flags |= OPT_GUESTCTL0EXT;
	if (guestctl0 & MIPS_GCTL0_G1)
		c->option_flags |= OPT_GUESTCTL1;
	if (guestctl0 & MIPS_GCTL0_G2)
		c->option_flags |= OPT_GUESTCTL2;
	if (!(guestctl0 & MIPS_GCTL0_RAD)) {
		c->option_flags |= OPT_GUESTID;
		// Direct root-to-guest mode needs guest ids; see whether it can be turned on.
		write_c0_guestctl1(0);
		write_c0_guestctl0(guestctl0 | MIPS_GCTL0_DRG);
		if (read_c0_guestctl0() & MIPS_GCTL0_DRG) {
			write_c0_guestctl0(guestctl0);
			c->option_flags |= OPT_DRG;
		}
	}

	if ((c->option_flags & OPT_GUESTCTL1) && (c->option_flags & OPT_GUESTID)) {
		write_c0_guestctl1(MIPS_GCTL1_ID);
		c->guestid_mask = read_c0_guestctl1() & MIPS_GCTL1_ID;
		write_c0_guestctl1(0);
	}

	write_c0_gtoffset(0xffffffff);
	c->gtoffset_mask = read_c0_gtoffset();
	write_c0_gtoffset(0);

	cpu_probe_guest_configs(c);
}

static int probe_vm_bits(const cpu_info_record *c)
{
	constexpr u64 vpn_mask = 0x3fffffffffffe000ull;

	if (!(c->isa_levels & ISA_64BIT))
		return 31;
	// The implemented VPN bits are the ones that stick. Runs with interrupts off.
	u64 old = read_c0_entryhi_64();
	write_c0_entryhi_64(vpn_mask);
	u64 bits = read_c0_entryhi_64() & vpn_mask;
	write_c0_entryhi_64(old);
	return static_cast<int>(fls64(bits));
}

void cpu_probe()
{
	unsigned int cpu = smp_processor_id();
	cpu_info_record *c = &cpu_data[cpu];

	if (cpu == 0)
		elf_platform = "mips";
	c->processor_id = PRID_IMP_MASK;	// unknown until read
	c->fpu_id = 0;
	c->cpu_type = CPU_TYPE_UNKNOWN;
	c->write_combine_cca = CCA_UNCACHED;
	c->fpu_csr_default = 0;
	c->fpu_csr_mask = 0x007c0000;

	c->processor_id = read_c0_prid();
	switch (c->processor_id & PRID_COMP_MASK) {
	case PRID_COMP_LEGACY:
		cpu_probe_legacy(c, cpu);
		break;
	case PRID_COMP_MIPS:
		cpu_probe_mips(c, cpu);
		break;
	case PRID_COMP_BROADCOM:
		cpu_probe_broadcom(c, cpu);
		break;
	case PRID_COMP_ALCHEMY:
	case PRID_COMP_NETLOGIC:
		cpu_probe_alchemy(c, cpu);
		break;
	case PRID_COMP_SIBYTE:
		cpu_probe_sibyte(c, cpu);
		break;
	case PRID_COMP_SANDCRAFT:
		cpu_probe_sandcraft(c, cpu);
		break;
	case PRID_COMP_NXP:
		cpu_probe_nxp(c, cpu);
		break;
	case PRID_COMP_CAVIUM:
		cpu_probe_cavium(c, cpu);
		break;
	case PRID_COMP_INGENIC_13:
	case PRID_COMP_INGENIC_D0:
	case PRID_COMP_INGENIC_D1:
	case PRID_COMP_INGENIC_E1:
		cpu_probe_ingenic(c);
	}

	if (!cpu_names[cpu] || c->cpu_type == CPU_TYPE_UNKNOWN)
		panic("Unknown CPU (PRId %08x)", c->processor_id);

	if (c->option_flags & OPT_RIXI) {
		// Separate exception codes for read- and execute-inhibit, when the CPU has them.
		write_c0_pagegrain(read_c0_pagegrain() | PG_IEC);
		if (read_c0_pagegrain() & PG_IEC)
			c->option_flags |= OPT_RIXIEX;
	}

	if (dsp_disabled)
		c->ase_flags &= ~(CPU_ASE_DSP | CPU_ASE_DSP2);

	if (htw_disabled && (c->option_flags & OPT_HTW)) {
		c->option_flags &= ~OPT_HTW;
		write_c0_pwctl(read_c0_pwctl() & ~MIPS_PWCTL_PWEN);
	}

	// No floating-point support in this kernel, whatever the CPU has.
	c->option_flags &= ~OPT_FPU;

	c->shadow_sets = static_cast<int>((read_c0_srsctl() & MIPS_SRSCTL_HSS) >> MIPS_SRSCTL_HSS_SHIFT) + 1;
	c->option_flags |= OPT_PERF_CNTR_INTR_BIT;

	if (c->isa_levels & ISA_M32R6)
		elf_hwcap |= HWCAP_R6;
	static constexpr struct { u32 ase; u32 hwcap; } ase_hwcaps[] = {
		{ CPU_ASE_MIPS16, HWCAP_MIPS16 }, { CPU_ASE_MDMX, HWCAP_MDMX },
		{ CPU_ASE_MIPS3D, HWCAP_MIPS3D }, { CPU_ASE_SMARTMIPS, HWCAP_SMARTMIPS },
		{ CPU_ASE_DSP, HWCAP_DSP }, { CPU_ASE_DSP2, HWCAP_DSP2 }, { CPU_ASE_DSP3, HWCAP_DSP3 },
		{ CPU_ASE_MIPS16E2, HWCAP_MIPS16E2 }, { CPU_ASE_LOONGSON_MMI, HWCAP_LOONGSON_MMI },
		{ CPU_ASE_LOONGSON_EXT, HWCAP_LOONGSON_EXT }, { CPU_ASE_LOONGSON_EXT2, HWCAP_LOONGSON_EXT2 },
	};
	for (const auto &m : ase_hwcaps)
		if (c->ase_flags & m.ase)
			elf_hwcap |= m.hwcap;

	if (c->ase_flags & CPU_ASE_VZ)
		cpu_probe_vz(c);

	c->vm_bits = probe_vm_bits(c);

	reserve_exception_space(0, 0x1000);
}

void cpu_report()
{
	unsigned int cpu = smp_processor_id();
	const cpu_info_record *c = &cpu_data[cpu];

	pr_info("CPU%d revision is: %08x (%s)\n", static_cast<int>(cpu), c->processor_id, cpu_names[cpu]);
	if (c->option_flags & OPT_FPU)
		pr_info("FPU revision is: %08x\n", c->fpu_id);
}

void cpu_set_vpe_id(cpu_info_record *c, unsigned int vpe)
{
	WARN(vpe > 255, "VPE number %u does not fit the record\n", vpe);
	c->global_number = (c->global_number & ~MIPS_GLOBALNUMBER_VP) | (vpe & MIPS_GLOBALNUMBER_VP);
}

int __init ftlb_disable(char *)
{
	cpu_info_record *c = &cpu_data[0];

	if (!ftlb_configured)
		return 1;
	if (set_ftlb_enable(c, 0)) {
		pr_warn("Can't turn FTLB off\n");
		return 1;
	}
	if (((read_c0_config4() & MIPS_CONF4_MMUEXTDEF) >> MIPS_CONF4_MMUEXTDEF_SHIFT) ==
	    MIPS_CONF4_MMUEXTDEF_FTLBSIZEEXT) {
		pr_warn("FTLB could not be disabled!\n");
		return 1;
	}
	ftlb_disabled = true;
	ftlb_configured = false;
	pr_info("FTLB has been disabled\n");
	c->tlb_entries -= c->ftlb_sets * c->ftlb_ways;
	c->ftlb_sets = 0;
	c->ftlb_ways = 0;
	return 1;
}
__setup("noftlb", ftlb_disable);

int __init htw_disable(char *)
{
	cpu_info_record *c = &cpu_data[0];

	htw_disabled = true;
	// Only a CPU with the walker has its control register.
	if (c->option_flags & OPT_HTW) {
		c->option_flags &= ~OPT_HTW;
		write_c0_pwctl(read_c0_pwctl() & ~MIPS_PWCTL_PWEN);
	}
	return 1;
}
__setup("nohtw", htw_disable);

int __init dsp_disable(char *)
{
	cpu_data[0].ase_flags &= ~(CPU_ASE_DSP | CPU_ASE_DSP2);
	dsp_disabled = true;
	return 1;
}
__setup("nodsp", dsp_disable);
