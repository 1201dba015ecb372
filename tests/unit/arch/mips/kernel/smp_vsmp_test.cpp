// The VPEs of an MT core on a simulated register file: the set-up binds every
// thread context to a VPE and halts it, takes the VPEs within the SMT limit as
// processors (a negative limit is no limit), and the start of a secondary
// releases its thread context at the secondary entry. And the topology maps
// built as processors enter.
#include <gtest/gtest.h>

#include <arch/cacheflush.h>
#include <arch/cpu-info.h>
#include <arch/cpu.h>
#include <arch/mips-mt.h>
#include <arch/mipsmtregs.h>
#include <arch/ptrace.h>
#include <arch/smp-ops.h>
#include <arch/smp.h>
#include <arch/thread_info.h>
#include <vorna/cpu.h>
#include <vorna/cpumask.h>
#include <vorna/sched_task.h>
#include <vorna/topology.h>

#include <cstring>

#include "../cpu_fixture.h"

// The processor masks and their setters (the hot-plug core is not linked).
cpumask __cpu_possible_mask, __cpu_present_mask, __cpu_online_mask;

void set_cpu_possible(unsigned int cpu, bool possible)
{
	possible ? cpumask_set_cpu(cpu, &__cpu_possible_mask) : cpumask_clear_cpu(cpu, &__cpu_possible_mask);
}

void set_cpu_present(unsigned int cpu, bool present)
{
	present ? cpumask_set_cpu(cpu, &__cpu_present_mask) : cpumask_clear_cpu(cpu, &__cpu_present_mask);
}

// Nothing is sent or parsed here.
void mips_smp_send_ipi_single(int, unsigned int) {}
void mips_smp_send_ipi_mask(const cpumask *, unsigned int) {}
extern "C" void smp_bootstrap() {}
void (*flush_icache_range)(unsigned long, unsigned long) = [](unsigned long, unsigned long) {};
volatile void *mips_gic_base;
unsigned int mips_hpt_frequency;
void host_cache_op(unsigned int, unsigned long, bool) {}
void host_instruction_hazard() {}

namespace {

// The MT core: root registers of VPE 0 live in the fixture's file; the other
// VPEs' registers and every thread context's own registers here. The tc
// accessors reach the TC named by VPEControl.TargTC, and the VPE it is bound to.
constexpr unsigned int MAX_TC = 8, MAX_VPE = 4;
struct {
	u32 tcstatus[MAX_TC], tcbind[MAX_TC], tcrestart[MAX_TC], tchalt[MAX_TC];
	u32 gpr[MAX_TC][32];
	u32 vreg[MAX_VPE][32][8];	// VPEs 1 and up
} mt;

unsigned int targ_tc() { return cp0.reg[1][1] & VPECONTROL_TARGTC; }
unsigned int targ_vpe() { return mt.tcbind[targ_tc()] & TCBIND_CURVPE; }

u32 &vpe_reg(unsigned int vpe, unsigned int reg, unsigned int sel)
{
	return vpe ? mt.vreg[vpe][reg][sel] : cp0.reg[reg][sel];
}

} // namespace

u32 host_read_tc_c0(unsigned int reg, unsigned int sel)
{
	unsigned int tc = targ_tc();

	if (reg == 2) {
		switch (sel) {
		case 1: return mt.tcstatus[tc];
		case 2: return mt.tcbind[tc];
		case 3: return mt.tcrestart[tc];
		case 4: return mt.tchalt[tc];
		}
	}
	return vpe_reg(targ_vpe(), reg, sel);
}

void host_write_tc_c0(unsigned int reg, unsigned int sel, u32 val)
{
	unsigned int tc = targ_tc();

	if (reg == 2) {
		switch (sel) {
		case 1: mt.tcstatus[tc] = val; return;
		// CurTC is the context's own number, read-only.
		case 2: mt.tcbind[tc] = (mt.tcbind[tc] & ~TCBIND_CURVPE) | (val & TCBIND_CURVPE); return;
		case 3: mt.tcrestart[tc] = val; return;
		case 4: mt.tchalt[tc] = val; return;
		}
	}
	vpe_reg(targ_vpe(), reg, sel) = val;
}

void host_write_tc_gpr(unsigned int reg, u32 val)
{
	mt.gpr[targ_tc()][reg] = val;
}

u32 dvpe()
{
	u32 old = cp0.reg[0][1];
	cp0.reg[0][1] &= ~MVPCONTROL_EVP;
	return old;
}

void __raw_evpe()
{
	cp0.reg[0][1] |= MVPCONTROL_EVP;
}

void evpe(u32 flags)
{
	if (flags & MVPCONTROL_EVP)
		__raw_evpe();
}

u32 dmt()
{
	u32 old = cp0.reg[1][1];
	cp0.reg[1][1] &= ~VPECONTROL_TE;
	return old;
}

void emt(u32) {}

namespace {

constexpr u32 BOOT_STATUS = 0x0040ff1f;	// IM all, KSU user, ERL, EXL, IE
constexpr u32 BOOT_CONFIG = 0x80008483;
constexpr u32 BOOT_CONFIG7 = 0x80000000;

class Vsmp : public ::testing::Test {
protected:
	void SetUp() override { reset(2, 5); }

	void reset(unsigned int nvpe, unsigned int ntc)
	{
		fake_reset();
		memset(&mt, 0, sizeof(mt));
		memset(cp0.wmask, 0xff, sizeof(cp0.wmask));
		memset(cpu_data, 0, sizeof(cpu_data));
		cpumask_clear(&__cpu_possible_mask);
		cpumask_clear(&__cpu_present_mask);
		set_cpu_possible(0, true);
		set_cpu_present(0, true);
		memset(__cpu_number_map, 0, sizeof(__cpu_number_map));
		memset(__cpu_logical_map, 0, sizeof(__cpu_logical_map));
		smp_num_siblings = 1;
		smt_limit = -1;
		boot_cpu_data.ase_flags = CPU_ASE_MT;
		cp0.reg[0][2] = ((nvpe - 1) << 10) | (ntc - 1);		// MVPConf0
		cp0.reg[0][1] = MVPCONTROL_EVP;
		cp0.reg[1][1] = VPECONTROL_TE;
		cp0.reg[1][2] = VPECONF0_MVP | VPECONF0_VPA;
		cp0.reg[12][0] = BOOT_STATUS;
		cp0.reg[16][0] = BOOT_CONFIG;
		cp0.reg[16][7] = BOOT_CONFIG7;
		// Out of reset every context is active and bound to VPE 0.
		for (unsigned int tc = 0; tc < MAX_TC; tc++) {
			mt.tcbind[tc] = tc << 21;
			mt.tcstatus[tc] = TCSTATUS_A | TCSTATUS_DA;
		}
		for (unsigned int v = 1; v < MAX_VPE; v++) {
			mt.vreg[v][1][1] = VPECONTROL_TE;
			mt.vreg[v][1][2] = VPECONF0_VPA;
			mt.vreg[v][13][0] = 0x12345678;
		}
	}
};

// Two VPEs and five TCs: TC 1 is VPE 1's own, TCs 2 to 4 are bound to the last
// VPE, and all are halted and deactivated, exempt from interrupts; VPE 1
// becomes CPU 1 with the boot VPE's state, interrupts and user mode off.
TEST_F(Vsmp, TwoVpesFiveTcs)
{
	vsmp_smp_setup();

	for (unsigned int tc = 1; tc < 5; tc++) {
		EXPECT_EQ(mt.tcbind[tc] & TCBIND_CURVPE, 1u) << tc;
		EXPECT_EQ(mt.tcbind[tc] >> 21, tc) << "CurTC is read-only";
		EXPECT_EQ(mt.tchalt[tc], TCHALT_H) << tc;
		EXPECT_EQ(mt.tcstatus[tc] & (TCSTATUS_A | TCSTATUS_DA | TCSTATUS_IXMT), TCSTATUS_IXMT) << tc;
	}
	EXPECT_EQ(mt.tchalt[0], 0u) << "the boot context runs on";
	EXPECT_EQ(mt.tcstatus[0], TCSTATUS_A | TCSTATUS_DA);

	u32 conf0 = mt.vreg[1][1][2];
	EXPECT_EQ((conf0 & VPECONF0_XTC) >> VPECONF0_XTC_SHIFT, 1u);
	EXPECT_EQ(conf0 & (VPECONF0_VPA | VPECONF0_MVP), VPECONF0_MVP) << "stays stopped until booted";
	EXPECT_EQ(mt.vreg[1][1][1] & VPECONTROL_TE, 0u);
	EXPECT_EQ(cp0.reg[1][1] & VPECONTROL_TE, 0u);
	EXPECT_EQ(mt.vreg[1][12][0], (BOOT_STATUS & 0xefff00e6u) | 0x10000000u);
	EXPECT_EQ(mt.vreg[1][16][0], BOOT_CONFIG);
	EXPECT_EQ(mt.vreg[1][16][7], BOOT_CONFIG7);
	EXPECT_EQ(mt.vreg[1][13][0], 0u);
	EXPECT_EQ(mt.vreg[2][12][0], 0u) << "no third VPE";

	EXPECT_EQ(smp_num_siblings, 2);
	EXPECT_TRUE(cpu_possible(1));
	EXPECT_TRUE(cpu_present(1));
	EXPECT_EQ(__cpu_number_map[1], 1);
	EXPECT_EQ(__cpu_logical_map[1], 1);
	EXPECT_EQ(cpu_data[1].global_number & MIPS_GLOBALNUMBER_VP, 1u);
	EXPECT_EQ(cpu_data[0].global_number & MIPS_GLOBALNUMBER_VP, 0u);
	EXPECT_EQ(cp0.reg[0][1] & (MVPCONTROL_VPC | MVPCONTROL_EVP), 0u) << "out of configuration, VPEs stopped";
	EXPECT_NE(log_text.find("Detected 1 available secondary CPU(s)\n"), std::string::npos) << log_text;
}

// "nosmt" (limit 1) and "smt=1": only the boot VPE; the contexts are still
// bound and halted. A limit of -1 is none: the default takes VPE 1 (above).
TEST_F(Vsmp, SmtLimitOne)
{
	smt_limit = 1;
	vsmp_smp_setup();
	EXPECT_FALSE(cpu_possible(1));
	EXPECT_EQ(mt.tchalt[1], TCHALT_H);
	EXPECT_EQ(mt.tcbind[4] & TCBIND_CURVPE, 1u);
	EXPECT_NE(log_text.find("Detected 0 available secondary CPU(s)\n"), std::string::npos) << log_text;
}

TEST_F(Vsmp, NoMtCore)
{
	boot_cpu_data.ase_flags = 0;
	vsmp_smp_setup();
	EXPECT_FALSE(cpu_possible(1));
	EXPECT_EQ(mt.tchalt[1], 0u);
	EXPECT_EQ(log_text, "");
}

// The start releases TC 1 at the secondary entry with the idle task's stack
// top and thread record, activated and taking interrupts, its VPE activated,
// and the VPEs running again.
TEST_F(Vsmp, BootSecondaryReleasesTheContext)
{
	vsmp_smp_setup();
	alignas(THREAD_SIZE) static unsigned char stack[THREAD_SIZE];
	task_struct idle{};
	idle.stack = stack;

	ASSERT_EQ(vsmp_boot_secondary(1, &idle), 0);
	EXPECT_EQ(mt.tcrestart[1], static_cast<u32>(reinterpret_cast<unsigned long>(&smp_bootstrap)));
	EXPECT_EQ(mt.tcstatus[1] & (TCSTATUS_A | TCSTATUS_IXMT), TCSTATUS_A);
	EXPECT_EQ(mt.tchalt[1], 0u);
	EXPECT_EQ(mt.vreg[1][1][2] & VPECONF0_VPA, VPECONF0_VPA);
	unsigned long base = reinterpret_cast<unsigned long>(stack);
	EXPECT_EQ(mt.gpr[1][29], static_cast<u32>(base + THREAD_SIZE - 32 - sizeof(pt_regs)));
	EXPECT_EQ(mt.gpr[1][28], static_cast<u32>(base));
	EXPECT_EQ(mt.tchalt[2], TCHALT_H) << "the other contexts stay halted";
	EXPECT_EQ(cp0.reg[0][1] & (MVPCONTROL_VPC | MVPCONTROL_EVP), MVPCONTROL_EVP);
}

// Processors enter one by one: with one VPE per core each is its own sibling;
// two VPEs of one core are each other's siblings and have no foreign core;
// processors on two cores each see the other as the foreign one.
TEST(TopologyMaps, SiblingsCoresAndForeign)
{
	memset(cpu_data, 0, sizeof(cpu_data));
	cpumask_clear(&__cpu_online_mask);
	cpumask_set_cpu(0, &__cpu_online_mask);
	smp_num_siblings = 1;
	set_cpu_sibling_map(0);
	set_cpu_core_map(0);
	calculate_cpu_foreign_map();
	EXPECT_EQ(cpumask_bits(&cpu_sibling_map[0])[0], 1ul);
	EXPECT_EQ(cpumask_bits(&cpu_core_map[0])[0], 1ul);
	EXPECT_TRUE(cpumask_empty(&cpu_foreign_map[0]));

	smp_num_siblings = 2;
	cpu_data[1].global_number = 1;	// VP 1 of core 0
	set_cpu_sibling_map(1);
	set_cpu_core_map(1);
	cpumask_set_cpu(1, &__cpu_online_mask);
	calculate_cpu_foreign_map();
	for (unsigned int cpu = 0; cpu < 2; cpu++) {
		EXPECT_EQ(cpumask_bits(&cpu_sibling_map[cpu])[0], 3ul) << cpu;
		EXPECT_EQ(cpumask_bits(&cpu_core_map[cpu])[0], 3ul) << cpu;
		EXPECT_TRUE(cpumask_empty(&cpu_foreign_map[cpu])) << cpu;
		EXPECT_EQ(topology_sibling_cpumask(cpu), &cpu_sibling_map[cpu]);
	}

	// CPU 1 on core 1 instead: a foreign core each way.
	cpu_data[1].global_number = 1u << MIPS_GLOBALNUMBER_CORE_SHIFT;
	EXPECT_FALSE(cpus_are_siblings(0, 1));
	cpumask_clear(&cpu_sibling_map[0]);
	cpumask_clear(&cpu_sibling_map[1]);
	cpumask_set_cpu(0, &cpu_sibling_map[0]);
	cpumask_set_cpu(1, &cpu_sibling_map[1]);
	calculate_cpu_foreign_map();
	EXPECT_EQ(cpumask_bits(&cpu_foreign_map[0])[0], 2ul);
	EXPECT_EQ(cpumask_bits(&cpu_foreign_map[1])[0], 1ul);

	// Another package is never a sibling.
	cpu_data[1].global_number = 1;
	cpu_data[1].package = 1;
	EXPECT_FALSE(cpus_are_siblings(0, 1));
}

} // namespace
