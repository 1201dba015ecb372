// CPU identification over simulated configuration registers: the three QEMU
// cores the boot tests use, the Config decoding rules, the company tables, the
// feature boot options and the report line.
#include <arch/cpu-features.h>
#include <arch/cpu-probe.h>
#include <arch/mipsregs.h>
#include <gtest/gtest.h>

#include <cstring>

#include "cpu_fixture.h"

namespace {

constexpr unsigned int PRID = 15, EBASE_SEL = 1;
constexpr unsigned int CONFIG = 16;

constexpr u64 BASE_OPTS = OPT_4KEX | OPT_4K_CACHE | OPT_COUNTER | OPT_DIVEC | OPT_LLSC | OPT_MCHECK;

struct core {
	u32 prid;
	u32 config[8];
	u32 srsctl;
	u32 mvpconf0;
	u32 ebase;
	u32 ebase_wmask;	// 0x800 when the EBase write gate exists
	u32 pagegrain_wmask;	// PG_IEC when separate RI/XI codes exist
};

// Register values as QEMU's malta reports them.
constexpr core qemu_24kf = { 0x00019300, { 0x80008482, 0x9e190c8f, 0x80000000 }, 0, 0, 0x80000000,
			     0x3ffff000, 0 };
constexpr core qemu_34kf = { 0x00019500, { 0x80008482, 0xfe190c8f, 0x80000000, 0x00000424 },
			     0x3c000000, 0x00000401, 0x80000000, 0x3ffff000, 0 };
constexpr core qemu_p5600 = { 0x0001a800,
			      { 0x80048482, 0xfea3519b, 0x80000000, 0xbf0030a0, 0xc01c0000, 0x10000038 },
			      0, 0, 0x80000000, 0x3ffff800, PG_IEC };

void load(const core &k)
{
	cp0.reg[PRID][0] = k.prid;
	for (unsigned int i = 0; i < 8; i++)
		cp0.reg[CONFIG][i] = k.config[i];
	cp0.wmask[CONFIG][0] = MIPS_CONF_K0;
	cp0.reg[12][2] = k.srsctl;
	cp0.reg[0][2] = k.mvpconf0;
	cp0.reg[PRID][EBASE_SEL] = k.ebase;
	cp0.wmask[PRID][EBASE_SEL] = k.ebase_wmask;
	cp0.wmask[5][1] = k.pagegrain_wmask;
	cp0.wmask[12][0] = 0xffffffff;
}

class CpuProbe : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_reset();
		memset(static_cast<void *>(cpu_data), 0, sizeof(cpu_data));
		for (auto &n : cpu_names)
			n = nullptr;
		elf_platform = "mips";
		elf_base_platform = nullptr;
		elf_hwcap = 0;
		ftlb_disabled = ftlb_configured = htw_disabled = dsp_disabled = false;
	}

	static cpu_info_record &probe(unsigned int cpu = 0)
	{
		test_cpu = cpu;
		cpu_probe();
		return cpu_data[cpu];
	}
};

TEST_F(CpuProbe, QemuCores)
{
	static const struct {
		const char *what;
		const core *regs;
		const char *name;
		u32 type;
		int tlb;
		int isa;
		u64 options;
		u32 ase;
		u32 hwcap;
		u32 wc;
		u32 kscratch;
		int shadow_sets;
		const char *report;
	} cases[] = {
		{ "24Kf", &qemu_24kf, "MIPS 24Kc", CPU_TYPE_24K, 16, 0x31,
		  BASE_OPTS | OPT_TLB | OPT_WATCH | OPT_EJTAG | OPT_32FPR | OPT_MM_FULL | OPT_PERF_CNTR_INTR_BIT,
		  CPU_ASE_MIPS16, HWCAP_MIPS16, 0x400, 0, 1,
		  "CPU0 revision is: 00019300 (MIPS 24Kc)\n" },
		{ "34Kf", &qemu_34kf, "MIPS 34Kc", CPU_TYPE_34K, 64, 0x31,
		  BASE_OPTS | OPT_TLB | OPT_WATCH | OPT_EJTAG | OPT_32FPR | OPT_VINT | OPT_MM_FULL |
			  OPT_PERF_CNTR_INTR_BIT,
		  CPU_ASE_MIPS16 | CPU_ASE_MT | CPU_ASE_DSP, HWCAP_MIPS16 | HWCAP_DSP, 0x400, 0, 16,
		  "CPU0 revision is: 00019500 (MIPS 34Kc)\n" },
		{ "P5600", &qemu_p5600, "MIPS P5600", CPU_TYPE_P5600, 64, 0x131,
		  BASE_OPTS | OPT_TLB | OPT_PERF | OPT_WATCH | OPT_EJTAG | OPT_32FPR | OPT_RIXI | OPT_RIXIEX |
			  OPT_USERLOCAL | OPT_LPA | OPT_VINT | OPT_SEGMENTS | OPT_BADINSTR | OPT_BADINSTRP |
			  OPT_HTW | OPT_TLBINV | OPT_EVA | OPT_MAAR | OPT_RW_LLB | OPT_MVH | OPT_EBASE_WG |
			  OPT_MM_FULL | OPT_FTLBPAREX | OPT_PERF_CNTR_INTR_BIT,
		  CPU_ASE_MSA, 0, 0xe00, 0x1c, 1,
		  "CPU0 revision is: 0001a800 (MIPS P5600)\n" },
	};

	for (const auto &k : cases) {
		SetUp();
		load(*k.regs);
		cpu_info_record &c = probe();
		cpu_report();

		EXPECT_STREQ(cpu_names[0], k.name) << k.what;
		EXPECT_EQ(c.cpu_type, k.type) << k.what;
		EXPECT_EQ(c.processor_id, k.regs->prid) << k.what;
		EXPECT_EQ(c.tlb_entries, k.tlb) << k.what;
		EXPECT_EQ(c.vtlb_entries, k.tlb) << k.what;
		EXPECT_EQ(c.ftlb_sets, 0) << k.what;
		EXPECT_EQ(c.isa_levels, k.isa) << k.what;
		EXPECT_EQ(c.option_flags, k.options) << k.what;
		EXPECT_EQ(c.ase_flags, k.ase) << k.what;
		EXPECT_EQ(elf_hwcap, k.hwcap) << k.what;
		EXPECT_EQ(c.write_combine_cca, k.wc) << k.what;
		EXPECT_EQ(c.kscratch_mask, k.kscratch) << k.what;
		EXPECT_EQ(c.shadow_sets, k.shadow_sets) << k.what;
		EXPECT_EQ(c.vm_bits, 31) << k.what;
		EXPECT_EQ(c.fpu_id, 0u) << k.what;
		EXPECT_EQ(c.fpu_csr_mask, 0x007c0000u) << k.what;
		EXPECT_EQ(c.scache.flags & MIPS_CACHE_NOT_PRESENT, MIPS_CACHE_NOT_PRESENT) << k.what;
		EXPECT_EQ(c.global_number, 0u) << k.what;
		EXPECT_STREQ(elf_platform, "mips") << k.what;
		EXPECT_STREQ(elf_base_platform, "mips32r2") << k.what;
		// The EBase write-gate test leaves the base as it was.
		EXPECT_EQ(cp0.reg[PRID][EBASE_SEL], 0x80000000u) << k.what;
		EXPECT_EQ(log_text, k.report) << k.what;
		EXPECT_EQ(warn_count, 0u) << k.what;
		EXPECT_EQ(spram_calls, 1u) << k.what;
		EXPECT_EQ(watch_probe_calls, 1u) << k.what;
		ASSERT_EQ(reserved_count, 1u) << k.what;
		EXPECT_EQ(reserved[0].addr, 0u) << k.what;
		EXPECT_EQ(reserved[0].size, 0x1000u) << k.what;
	}
}

TEST_F(CpuProbe, FeatureTestsReadTheBootRecord)
{
	load(qemu_34kf);
	probe();
	EXPECT_TRUE(cpu_has_mipsmt);
	EXPECT_TRUE(cpu_has_dsp);
	EXPECT_TRUE(cpu_has_vint);
	EXPECT_FALSE(cpu_has_veic);
	EXPECT_FALSE(cpu_has_rixi);
	EXPECT_FALSE(cpu_has_fpu);
	EXPECT_TRUE(cpu_has_mips32r2);
	EXPECT_FALSE(cpu_has_64bits);

	SetUp();
	load(qemu_p5600);
	probe();
	EXPECT_FALSE(cpu_has_mipsmt);
	EXPECT_TRUE(cpu_has_htw);
	EXPECT_TRUE(cpu_has_rixiex);
	EXPECT_TRUE(cpu_has_ebase_wg);
	EXPECT_TRUE(cpu_has_mips32r5);
}

TEST_F(CpuProbe, SeparateRixiCodesOnlyWhenTheBitSticks)
{
	core k = qemu_p5600;
	k.pagegrain_wmask = 0;
	load(k);
	EXPECT_EQ(probe().option_flags & (OPT_RIXI | OPT_RIXIEX), OPT_RIXI);
}

TEST_F(CpuProbe, MmuSizeExtension)
{
	core k = qemu_24kf;
	k.config[1] = 0x80000000 | (15u << 25);	// 16 entries
	k.config[2] = 0x80000000;
	k.config[3] = 0x80000000;
	k.config[4] = (1u << 14) | 2;
	load(k);
	cpu_info_record &c = probe();
	EXPECT_EQ(c.tlb_entries, 144);
	EXPECT_EQ(c.vtlb_entries, 144);
}

// A P5600 with a fixed-page-size TLB of 2^7 sets and 4 + 2 ways.
core ftlb_core()
{
	core k = qemu_p5600;
	k.config[0] = (k.config[0] & ~MIPS_CONF_MT) | MIPS_CONF_MT_FTLB;
	k.config[4] = 0xc01c0000 | (2u << 14) | (2u << 8) | (4u << 4) | 7;
	return k;
}

void ftlb_writable()
{
	cp0.wmask[CONFIG][4] = MIPS_CONF4_FTLBPAGESIZE;
	cp0.wmask[CONFIG][6] = MIPS_CONF6_FTLBEN | MIPS_CONF6_FTLBP;
}

TEST_F(CpuProbe, FtlbAndNoftlb)
{
	load(ftlb_core());
	ftlb_writable();
	cpu_info_record &c = probe();

	EXPECT_EQ((cp0.reg[CONFIG][4] & MIPS_CONF4_FTLBPAGESIZE) >> 8, 1u);
	EXPECT_EQ(c.ftlb_sets, 128);
	EXPECT_EQ(c.ftlb_ways, 6);
	EXPECT_EQ(c.vtlb_entries, 64);
	EXPECT_EQ(c.tlb_entries, 64 + 768);
	EXPECT_TRUE(c.option_flags & OPT_FTLB);
	EXPECT_TRUE(ftlb_configured);
	// 832 / 64 entries: 15 of 16 random writes go to the FTLB.
	EXPECT_EQ(cp0.reg[CONFIG][6], MIPS_CONF6_FTLBEN | (1u << MIPS_CONF6_FTLBP_SHIFT));

	// This core keeps reporting the FTLB layout after the switch-off.
	EXPECT_EQ(ftlb_disable(nullptr), 1);
	EXPECT_EQ(log_text, "FTLB could not be disabled!\n");
	EXPECT_EQ(c.tlb_entries, 832);
	EXPECT_FALSE(ftlb_disabled);

	// One that drops the layout once the FTLB is off.
	log_text.clear();
	cp0.on_write = [](unsigned int reg, unsigned int sel) {
		if (reg == CONFIG && sel == 6 && !(cp0.reg[CONFIG][6] & MIPS_CONF6_FTLBEN))
			cp0.reg[CONFIG][4] &= ~MIPS_CONF4_MMUEXTDEF;
	};
	EXPECT_EQ(ftlb_disable(nullptr), 1);
	EXPECT_EQ(log_text, "FTLB has been disabled\n");
	EXPECT_EQ(c.tlb_entries, 64);
	EXPECT_EQ(c.ftlb_sets, 0);
	EXPECT_EQ(c.ftlb_ways, 0);
	EXPECT_TRUE(ftlb_disabled);
	EXPECT_FALSE(ftlb_configured);

	// A later CPU leaves its FTLB off and unconfigured.
	cp0.on_write = nullptr;
	load(ftlb_core());
	ftlb_writable();
	cp0.reg[CONFIG][6] = MIPS_CONF6_FTLBEN;
	cpu_info_record &c1 = probe(1);
	EXPECT_EQ(c1.tlb_entries, 64);
	EXPECT_EQ(c1.ftlb_sets, 0);
	EXPECT_FALSE(cp0.reg[CONFIG][6] & MIPS_CONF6_FTLBEN);
}

TEST_F(CpuProbe, NoftlbWithoutFtlbDoesNothing)
{
	load(qemu_p5600);
	probe();
	EXPECT_EQ(ftlb_disable(nullptr), 1);
	EXPECT_EQ(log_text, "");
	EXPECT_FALSE(ftlb_disabled);
}

TEST_F(CpuProbe, FtlbPageSizeRejected)
{
	load(ftlb_core());
	cp0.wmask[CONFIG][6] = MIPS_CONF6_FTLBEN | MIPS_CONF6_FTLBP;
	cpu_info_record &c = probe();

	EXPECT_EQ(log_text, "PAGE_SIZE 0x1000 is not supported by FTLB (config4=0xc01c8247)\n");
	EXPECT_EQ(c.tlb_entries, 64);
	EXPECT_EQ(c.ftlb_sets, 0);
	EXPECT_TRUE(ftlb_disabled);
	EXPECT_FALSE(ftlb_configured);
	EXPECT_FALSE(cp0.reg[CONFIG][6] & MIPS_CONF6_FTLBEN);
}

TEST_F(CpuProbe, SixtyFourBitCore)
{
	// A 5Kc: MIPS64 release 1 with a 40-bit virtual address space.
	core k = { 0x00018100, { 0x80004080, 0x00000000 }, 0, 0, 0x80000000, 0x3ffff000, 0 };
	load(k);
	cp0.entryhi64_mask = 0x000000ffffffe0ffull;
	cp0.entryhi64 = 0x2005;
	cpu_info_record &c = probe();

	EXPECT_STREQ(cpu_names[0], "MIPS 5Kc");
	EXPECT_EQ(c.isa_levels, 0x5f);
	EXPECT_STREQ(elf_base_platform, "mips64");
	EXPECT_EQ(c.vm_bits, 40);
	EXPECT_EQ(cp0.entryhi64, 0x2005u);
}

TEST_F(CpuProbe, BasePlatformComesFromTheFirstProbe)
{
	load(qemu_p5600);
	probe(0);
	core k = { 0x00018100, { 0x80004080, 0x00000000 }, 0, 0, 0x80000000, 0x3ffff000, 0 };
	load(k);
	probe(1);
	EXPECT_STREQ(elf_base_platform, "mips32r2");
	EXPECT_EQ(cpu_data[1].isa_levels, 0x5f);

	SetUp();
	load(k);
	probe(0);
	load(qemu_24kf);
	probe(1);
	EXPECT_STREQ(elf_base_platform, "mips64");
	EXPECT_EQ(cpu_data[1].isa_levels, 0x31);
}

TEST_F(CpuProbe, MipsCompanyRows)
{
	static const struct {
		u32 prid;
		u32 config0;
		const char *name;
		u32 type;
		u32 wc;
		u64 mm;
		u32 config0_mm;		// write-merging field afterwards
	} cases[] = {
		{ 0x00019600, 0x80000482, "MIPS 24KEc", CPU_TYPE_24K, 0x400, OPT_MM_FULL, MIPS_CONF_MM_FULL },
		{ 0x00019700, 0x80000482, "MIPS 74Kc", CPU_TYPE_74K, 0x400, OPT_MM_FULL, MIPS_CONF_MM_FULL },
		{ 0x0001a000, 0x80000482, "MIPS interAptiv", CPU_TYPE_INTERAPTIV, 0xe00, 0, 0 },
		{ 0x0001a100, 0x80020482, "MIPS interAptiv (multi)", CPU_TYPE_INTERAPTIV, 0xe00, 0,
		  MIPS_CONF_MM_SYSAD },
		{ 0x0001a300, 0x80000482, "MIPS proAptiv (multi)", CPU_TYPE_PROAPTIV, 0xe00, 0, 0 },
		{ 0x00018400, 0x80020482, "MIPS 4KEc", CPU_TYPE_4KEC, 0x400, OPT_MM_SYSAD, MIPS_CONF_MM_SYSAD },
		{ 0x00019000, 0x80040482, "MIPS 4KEc", CPU_TYPE_4KEC, 0x400, OPT_MM_FULL, MIPS_CONF_MM_FULL },
		{ 0x00019200, 0x80000482, "MIPS 4KSc", CPU_TYPE_4KSC, 0x400, 0, 0 },
		{ 0x0001a700, 0x80000482, "MIPS M5150", CPU_TYPE_M5150, 0xe00, 0, 0 },
		{ 0x0001ab00, 0x80000482, "MIPS M6250", CPU_TYPE_M6250, 0xe00, 0, 0 },
		{ 0x00019a00, 0x80000482, "MIPS 1074Kc", CPU_TYPE_1074K, 0x400, 0, 0 },
		{ 0x00010000, 0x80000482, "MIPS GENERIC QEMU", CPU_TYPE_QEMU_GENERIC, 0x400, 0, 0 },
	};

	for (const auto &k : cases) {
		SetUp();
		core regs = { k.prid, { k.config0, 0x1e000000 }, 0, 0, 0x80000000, 0x3ffff000, 0 };
		load(regs);
		cp0.wmask[CONFIG][0] |= MIPS_CONF_MM;
		cpu_info_record &c = probe();
		EXPECT_STREQ(cpu_names[0], k.name) << k.name;
		EXPECT_EQ(c.cpu_type, k.type) << k.name;
		EXPECT_EQ(c.write_combine_cca, k.wc) << k.name;
		EXPECT_EQ(c.option_flags & (OPT_MM_FULL | OPT_MM_SYSAD), k.mm) << k.name;
		EXPECT_EQ(cp0.reg[CONFIG][0] & MIPS_CONF_MM, k.config0_mm) << k.name;
	}
}

TEST_F(CpuProbe, P5600IsRelease5)
{
	core k = { 0x0001a800, { 0x80000482, 0x1e000000 }, 0, 0, 0x80000000, 0x3ffff000, 0 };
	load(k);
	cpu_info_record &c = probe();
	EXPECT_EQ(c.isa_levels, 0x131);
	EXPECT_TRUE(c.option_flags & OPT_FTLBPAREX);

	SetUp();
	k.prid = 0x0001b000;	// I6500, a release-6 core
	k.config[0] = 0x80000882;
	load(k);
	cpu_info_record &c6 = probe();
	EXPECT_EQ(c6.isa_levels, ISA_M32R6);
	EXPECT_STREQ(elf_base_platform, "mips32r6");
	EXPECT_EQ(c6.option_flags & (OPT_SHARED_FTLB_ENTRIES | OPT_SHARED_FTLB_RAM | OPT_FTLBPAREX),
		  OPT_SHARED_FTLB_ENTRIES | OPT_SHARED_FTLB_RAM | OPT_FTLBPAREX);
}

TEST_F(CpuProbe, PerThreadContextCounters)
{
	core k = qemu_34kf;
	k.config[7] = MIPS_CONF7_PTC;
	load(k);
	EXPECT_TRUE(probe().option_flags & OPT_MIPSMT_PERTCCOUNTERS);

	// A 24K has no thread contexts, whatever Config7 says.
	SetUp();
	k = qemu_24kf;
	k.config[7] = MIPS_CONF7_PTC;
	load(k);
	EXPECT_FALSE(probe().option_flags & OPT_MIPSMT_PERTCCOUNTERS);
}

TEST_F(CpuProbe, CoreNumber)
{
	static const struct {
		const core *regs;
		u32 cpunum;
		u32 mvpconf0;
		u32 core_no;
	} cases[] = {
		{ &qemu_34kf, 1, 0x401, 0 },	// second VPE of core 0
		{ &qemu_34kf, 2, 0x401, 1 },
		{ &qemu_34kf, 5, 0xc01, 1 },	// four VPEs per core
		{ &qemu_p5600, 1, 0, 1 },	// no MT: one CPU per core
		{ &qemu_24kf, 3, 0, 3 },
	};

	for (const auto &k : cases) {
		SetUp();
		load(*k.regs);
		cp0.reg[PRID][EBASE_SEL] |= k.cpunum;
		cp0.reg[0][2] = k.mvpconf0;
		cpu_data[1].global_number = 0x00000001;	// VPE 1, kept
		cpu_info_record &c = probe(1);
		EXPECT_EQ(c.global_number, (k.core_no << 8) | 1) << k.cpunum;
	}
}

TEST_F(CpuProbe, Config5UserModeSwitchesCleared)
{
	core k = qemu_p5600;
	k.config[5] |= MIPS_CONF5_UFR | MIPS_CONF5_UFE;
	load(k);
	cp0.wmask[CONFIG][5] = MIPS_CONF5_UFR | MIPS_CONF5_UFE;
	probe();
	EXPECT_EQ(cp0.reg[CONFIG][5], qemu_p5600.config[5]);
}

TEST_F(CpuProbe, UnidentifiedCpusStop)
{
	static const struct {
		u32 prid;
		const char *log;
	} cases[] = {
		{ 0x00070100, "" },		// unknown company
		{ 0x000d9900, "Unknown Octeon chip!\n" },
		{ 0x00007700, "" },		// unknown legacy implementation
		{ 0x00006304, "" },		// Loongson revision without a row
		{ 0x00004210, "" },		// Loongson-1 revision without a name
		{ 0x0001ff00, "" },		// unknown MIPS implementation
		{ 0x00e10200, "" },		// Ingenic
	};

	for (const auto &k : cases) {
		SetUp();
		core regs = { k.prid, { 0x80008482, 0x1e000000 }, 0, 0, 0x80000000, 0x3ffff000, 0 };
		load(regs);
		EXPECT_THROW(probe(), kernel_panic) << std::hex << k.prid;
		EXPECT_EQ(log_text, k.log) << std::hex << k.prid;
	}
}

TEST_F(CpuProbe, UnsupportedIsaStops)
{
	// Architecture type 1: MIPS64 with 32-bit segments only.
	core k = { 0x00019300, { 0x80002482, 0x1e000000 }, 0, 0, 0x80000000, 0x3ffff000, 0 };
	load(k);
	try {
		probe();
		ADD_FAILURE() << "no panic";
	} catch (const kernel_panic &p) {
		EXPECT_EQ(p.message, "Unsupported ISA type, c0.config0: " + std::to_string(int(0x80002482)) + ".");
	}

	// Release 3 of MIPS32 has no row either.
	SetUp();
	k.config[0] = 0x80000c82;
	load(k);
	EXPECT_THROW(probe(), kernel_panic);

	// Config1 must exist.
	SetUp();
	k.config[0] = 0x00000482;
	load(k);
	EXPECT_THROW(probe(), kernel_panic);
}

TEST_F(CpuProbe, LegacyRows)
{
	static const struct {
		u32 prid;
		u32 config0;
		u32 info;
		const char *name;
		u32 type;
		int tlb;
		u64 options;
		int isa;
		u32 csr_mask;
	} cases[] = {
		{ 0x0100, 0, 0, "R2000", CPU_TYPE_R2000, 64, 0x8005, 0, 0xff7c0000 },
		{ 0x0230, 0, 0, "R3000A", CPU_TYPE_R3000A, 64, 0x8005, 0, 0xff7c0000 },
		{ 0x0220, 0, 0, "R3000", CPU_TYPE_R3000, 64, 0x8005, 0, 0xff7c0000 },
		{ 0x0422, 1u << 17, 0, "R4000PC", CPU_TYPE_R4000PC, 48, 0x105eb, 0x3, 0xfe7c0000 },
		{ 0x0440, 1u << 17, 0, "R4400PC", CPU_TYPE_R4400PC, 48, 0x105eb, 0x3, 0xfe7c0000 },
		{ 0x0440, 5, 0, "R4400MC", CPU_TYPE_R4400MC, 48, 0x105eb, 0x3, 0xfe7c0000 },
		{ 0x0422, 3, 0, "R4000SC", CPU_TYPE_R4000SC, 48, 0x105eb, 0x3, 0xfe7c0000 },
		{ 0x0b10, 0, 0, "R4300", CPU_TYPE_R4300, 32, 0x100eb, 0x3, 0xfe7c0000 },
		{ 0x2d00, 0, 0, "R49XX", CPU_TYPE_R49XX, 48, 0x100eb, 0x3, 0xfe7c0000 },
		{ 0x2d08, 0, 0, "R49XX", CPU_TYPE_R49XX, 48, 0x1008b, 0x3, 0xfe7c0000 },
		{ 0x2310, 0, 0, "R5000", CPU_TYPE_R5000, 48, 0x100eb, 0x7, 0x007c0000 },
		{ 0x5510, 0, 0, "R5500", CPU_TYPE_R5500, 48, 0x101eb, 0x7, 0x007c0000 },
		{ 0x2810, 0, 0, "Nevada", CPU_TYPE_NEVADA, 48, 0x102eb, 0x7, 0x007c0000 },
		{ 0x2710, 0, 1u << 29, "RM7000", CPU_TYPE_RM7000, 64, 0x100eb, 0x7, 0x007c0000 },
		{ 0x2710, 0, 0, "RM7000", CPU_TYPE_RM7000, 48, 0x100eb, 0x7, 0x007c0000 },
		{ 0x0e10, 0, 0, "R12000", CPU_TYPE_R12000, 64, 0x101eb, 0x7, 0x007c0000 },
		{ 0x0f24, 0, 0, "R14000", CPU_TYPE_R14000, 64, 0x101eb, 0x7, 0x007c0000 },
		{ 0x0f30, 0, 0, "R16000", CPU_TYPE_R16000, 64, 0x101eb, 0x7, 0x007c0000 },
		{ 0x6303, 0, 0, "ICT Loongson-2", CPU_TYPE_LOONGSON2EF, 64, 0x100eb, 0x3, 0xfe7c0000 },
		{ 0x6305, 0, 0, "ICT Loongson-3", CPU_TYPE_LOONGSON64, 64, 0x100eb, 0x5f, 0x007c0000 },
	};

	for (const auto &k : cases) {
		SetUp();
		core regs = { k.prid, { k.config0 }, 0, 0, 0x80000000, 0x3ffff000, 0 };
		load(regs);
		cp0.reg[7][0] = k.info;
		cpu_info_record &c = probe();
		EXPECT_STREQ(cpu_names[0], k.name) << k.name;
		EXPECT_EQ(c.cpu_type, k.type) << k.name;
		EXPECT_EQ(c.tlb_entries, k.tlb) << k.name;
		EXPECT_EQ(c.option_flags, (k.options & ~OPT_FPU) | OPT_PERF_CNTR_INTR_BIT) << k.name;
		EXPECT_EQ(c.isa_levels, k.isa) << k.name;
		EXPECT_EQ(c.fpu_csr_mask, k.csr_mask) << k.name;
	}
}

TEST_F(CpuProbe, LoongsonPlatforms)
{
	core k = { 0x00006303, {}, 0, 0, 0x80000000, 0x3ffff000, 0 };
	load(k);
	cpu_info_record &c = probe();
	EXPECT_STREQ(elf_platform, "loongson2f");
	EXPECT_STREQ(elf_base_platform, "mips3");
	EXPECT_EQ(c.write_combine_cca, 0xe00u);

	SetUp();
	k.prid = 0x00006306;
	load(k);
	cpu_info_record &c3 = probe();
	EXPECT_STREQ(elf_platform, "loongson3b");
	EXPECT_EQ(c3.ase_flags, CPU_ASE_LOONGSON_MMI | CPU_ASE_LOONGSON_CAM | CPU_ASE_LOONGSON_EXT);
	EXPECT_EQ(elf_hwcap, HWCAP_LOONGSON_MMI | HWCAP_LOONGSON_EXT);
}

TEST_F(CpuProbe, OnlyCpu0SetsThePlatform)
{
	core k = { 0x00025a00, { 0x80008482, 0x1e000000 }, 0, 0, 0x80000000, 0x3ffff000, 0 };
	load(k);
	cpu_info_record &c = probe(1);
	EXPECT_STREQ(cpu_names[1], "Broadcom BMIPS5000");
	EXPECT_EQ(c.cpu_type, CPU_TYPE_BMIPS5000);
	EXPECT_TRUE(c.option_flags & OPT_USERLOCAL);
	EXPECT_STREQ(elf_platform, "mips");

	k.prid = 0x00025b00;
	load(k);
	probe(0);
	EXPECT_STREQ(cpu_names[0], "Broadcom BMIPS5200");
	EXPECT_STREQ(elf_platform, "bmips5000");
}

TEST_F(CpuProbe, OtherCompanies)
{
	static const struct {
		u32 prid;
		const char *name;
		u32 type;
		u32 vectors;	// extra exception-vector space reserved at this address, 0 for none
	} cases[] = {
		{ 0x04030202, "Au1250", CPU_TYPE_ALCHEMY, 0 },
		{ 0x04030201, "Au1200", CPU_TYPE_ALCHEMY, 0 },
		{ 0x00030100, "Au1000", CPU_TYPE_ALCHEMY, 0 },
		{ 0x070c0200, "Au1xxx", CPU_TYPE_ALCHEMY, 0 },
		{ 0x000c8000, "Au1300", CPU_TYPE_ALCHEMY, 0 },
		{ 0x0002a050, "Broadcom BMIPS4380", CPU_TYPE_BMIPS4380, 0x400 },
		{ 0x0002a070, "Broadcom BMIPS4350", CPU_TYPE_BMIPS4350, 0 },
		{ 0x00020000, "Broadcom BMIPS3300", CPU_TYPE_BMIPS3300, 0x400 },
		{ 0x00025a00, "Broadcom BMIPS5000", CPU_TYPE_BMIPS5000, 0x1000 },
		{ 0x00028000, "Broadcom BMIPS32", CPU_TYPE_BMIPS32, 0 },
		{ 0x00041101, "SiByte SB1A", CPU_TYPE_SB1A, 0 },
		{ 0x00050400, "Sandcraft SR71000", CPU_TYPE_SR71000, 0 },
		{ 0x00061200, "Philips PR4450", CPU_TYPE_PR4450, 0 },
		{ 0x000d0700, "Cavium Octeon+", CPU_TYPE_OCTEON_PLUS, 0 },
		{ 0x000d9800, "Cavium Octeon III", CPU_TYPE_OCTEON3, 0 },
	};

	for (const auto &k : cases) {
		SetUp();
		core regs = { k.prid, { 0x80008482, 0x1e000000 }, 0, 0, 0x80000000, 0x3ffff000, 0 };
		load(regs);
		cpu_info_record &c = probe();
		EXPECT_STREQ(cpu_names[0], k.name) << k.name;
		EXPECT_EQ(c.cpu_type, k.type) << k.name;
		// The vectors' own page is always reserved last.
		ASSERT_EQ(reserved_count, k.vectors ? 2u : 1u) << k.name;
		if (k.vectors) {
			EXPECT_EQ(reserved[0].addr, k.vectors) << k.name;
			EXPECT_EQ(reserved[0].size, 0x4000u) << k.name;
		}
		EXPECT_EQ(reserved[reserved_count - 1].addr, 0u) << k.name;
	}
}

TEST_F(CpuProbe, DspBootOption)
{
	load(qemu_34kf);
	probe();
	EXPECT_EQ(dsp_disable(nullptr), 1);
	EXPECT_FALSE(cpu_data[0].ase_flags & (CPU_ASE_DSP | CPU_ASE_DSP2));
	EXPECT_TRUE(cpu_data[0].ase_flags & CPU_ASE_MT);

	cp0.reg[CONFIG][3] |= MIPS_CONF3_DSP2P;
	probe(1);
	EXPECT_FALSE(cpu_data[1].ase_flags & (CPU_ASE_DSP | CPU_ASE_DSP2));
}

TEST_F(CpuProbe, HtwBootOption)
{
	load(qemu_p5600);
	cp0.reg[6][6] = MIPS_PWCTL_PWEN | 0x40;
	cp0.wmask[6][6] = 0xffffffff;
	probe();
	EXPECT_EQ(htw_disable(nullptr), 1);
	EXPECT_TRUE(htw_disabled);
	EXPECT_FALSE(cpu_data[0].option_flags & OPT_HTW);
	EXPECT_EQ(cp0.reg[6][6], 0x40u);

	cp0.reg[6][6] = MIPS_PWCTL_PWEN;
	probe(1);
	EXPECT_FALSE(cpu_data[1].option_flags & OPT_HTW);
	EXPECT_EQ(cp0.reg[6][6], 0u);

	// A CPU without the walker has no control register to write.
	SetUp();
	load(qemu_24kf);
	probe();
	EXPECT_EQ(htw_disable(nullptr), 1);
	EXPECT_EQ(cp0.writes[6][6], 0u);
}

TEST_F(CpuProbe, VpeNumber)
{
	cpu_data[1].global_number = 0x00010200;
	cpu_set_vpe_id(&cpu_data[1], 1);
	EXPECT_EQ(cpu_data[1].global_number, 0x00010201u);
	EXPECT_EQ(warn_count, 0u);
	cpu_set_vpe_id(&cpu_data[1], 300);
	EXPECT_EQ(cpu_data[1].global_number, 0x0001022cu);
	EXPECT_EQ(warn_count, 1u);
}

TEST_F(CpuProbe, VirtualisationGuestFeatures)
{
	core k = qemu_p5600;
	k.config[3] |= MIPS_CONF3_VZ;
	load(k);
	cp0.reg[12][6] = MIPS_GCTL0_G1 | MIPS_GCTL0_G2;		// GuestCtl0, guest ids in use
	cp0.wmask[12][6] = MIPS_GCTL0_DRG;
	cp0.wmask[10][4] = 0x3f;				// GuestCtl1: 6-bit guest ids
	cp0.wmask[12][7] = 0xffff;				// GTOffset
	cp0.greg[CONFIG][0] = MIPS_CONF_M;
	cp0.greg[CONFIG][1] = MIPS_CONF1_M | MIPS_CONF1_FP | MIPS_CONF1_PC;
	cp0.gwmask[CONFIG][1] = MIPS_CONF1_FP;
	cp0.greg[CONFIG][2] = MIPS_CONF2_M;
	cp0.greg[CONFIG][3] = MIPS_CONF3_M | MIPS_CONF3_MSA | MIPS_CONF3_ULRI;
	cp0.gwmask[CONFIG][3] = MIPS_CONF3_MSA;
	cp0.greg[CONFIG][4] = MIPS_CONF4_M;
	cp0.gwmask[CONFIG][4] = 0x000c0000;
	cp0.greg[CONFIG][5] = MIPS_CONF5_MRP | MIPS_CONF5_LLB;
	cp0.gwmask[CONFIG][5] = MIPS_CONF5_MRP;
	cpu_info_record &c = probe();

	EXPECT_EQ(c.option_flags & (OPT_GUESTCTL0EXT | OPT_GUESTCTL1 | OPT_GUESTCTL2 | OPT_GUESTID | OPT_DRG),
		  OPT_GUESTCTL1 | OPT_GUESTCTL2 | OPT_GUESTID | OPT_DRG);
	EXPECT_EQ(cp0.reg[12][6], MIPS_GCTL0_G1 | MIPS_GCTL0_G2);
	EXPECT_EQ(c.guestid_mask, 0x3fu);
	EXPECT_EQ(cp0.reg[10][4], 0u);
	EXPECT_EQ(c.gtoffset_mask, 0xffffu);
	EXPECT_EQ(cp0.reg[12][7], 0u);

	const guest_features &g = c.guest;
	EXPECT_EQ(g.option_flags, OPT_FPU | OPT_PERF | OPT_USERLOCAL | OPT_MAAR | OPT_RW_LLB);
	EXPECT_EQ(g.option_flags_dynamic, OPT_FPU | OPT_MAAR);
	EXPECT_EQ(g.ase_flags, CPU_ASE_MSA);
	EXPECT_EQ(g.ase_flags_dynamic, CPU_ASE_MSA);
	EXPECT_EQ(g.kscratch_mask, 0x0c);
	EXPECT_EQ(g.config_depth, 0x3e);
	// Every probed guest register is left as found.
	EXPECT_EQ(cp0.greg[CONFIG][1], MIPS_CONF1_M | MIPS_CONF1_FP | MIPS_CONF1_PC);
	EXPECT_EQ(cp0.greg[CONFIG][3], MIPS_CONF3_M | MIPS_CONF3_MSA | MIPS_CONF3_ULRI);
	EXPECT_EQ(cp0.greg[CONFIG][4], MIPS_CONF4_M);
	EXPECT_EQ(cp0.greg[CONFIG][5], MIPS_CONF5_MRP | MIPS_CONF5_LLB);
}

} // namespace
