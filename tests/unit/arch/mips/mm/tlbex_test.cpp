// The generated TLB handlers of each processor profile against code that GNU as
// assembled from the handlers' rules (tlbex_golden.py).
#include <arch/cpu.h>
#include <arch/cpu-features.h>
#include <arch/tlb.h>
#include <arch/uasm.h>
#include <vorna/cpumask.h>

#include <gtest/gtest.h>

#include "tlb_fixture.h"
#include "tlbex_golden.h"

namespace {

struct golden {
	const u32 *words;
	size_t n;
};
#define G(name) golden{ golden_##name, sizeof(golden_##name) / sizeof(u32) }

struct profile {
	const char *name;
	unsigned int cpu_type;
	u64 options;
	u32 kscratch;
	unsigned int ncpus;
	golden setup, tlbl, tlbs, tlbm, refill;
};

constexpr u64 P5600_OPTS = OPT_RIXI | OPT_RIXIEX | OPT_HTW | OPT_TLBINV;

const profile profiles[] = {
	{ "up 24Kf", CPU_TYPE_24K, 0, 0, 1, G(up_24kf_setup_pgd), G(up_24kf_tlbl), G(up_24kf_tlbs),
	  G(up_24kf_tlbm), G(up_24kf_refill) },
	{ "mt 34Kf", CPU_TYPE_34K, 0, 0, 2, G(mt_34kf_setup_pgd), G(mt_34kf_tlbl), G(mt_34kf_tlbs),
	  G(mt_34kf_tlbm), G(mt_34kf_refill) },
	{ "gic P5600", CPU_TYPE_P5600, P5600_OPTS, 0x1c, 2, G(gic_p5600_setup_pgd), G(gic_p5600_tlbl),
	  G(gic_p5600_tlbs), G(gic_p5600_tlbm), G(gic_p5600_refill) },
	{ "P5600, one KScratch, no RI/XI exceptions", CPU_TYPE_P5600, OPT_RIXI, 0x04, 2,
	  G(p5600_one_kscratch_no_rixiex_setup_pgd), G(p5600_one_kscratch_no_rixiex_tlbl),
	  G(p5600_one_kscratch_no_rixiex_tlbs), G(p5600_one_kscratch_no_rixiex_tlbm),
	  G(p5600_one_kscratch_no_rixiex_refill) },
	{ "4Kc", CPU_TYPE_4KC, 0, 0, 1, G(m4kc_setup_pgd), G(m4kc_tlbl), G(m4kc_tlbs), G(m4kc_tlbm),
	  G(m4kc_refill) },
};

void set_up(unsigned int cpu_type, u64 options, u32 kscratch, unsigned int ncpus)
{
	tlb_fixture_reset(64, options, cpu_type);
	for (auto &c : cpu_data)
		c.kscratch_mask = kscratch;
	for (unsigned int cpu = 1; cpu < ncpus; cpu++)
		cpumask_set_cpu(cpu, &__cpu_possible_mask);
}

// The piece is the golden code followed by nothing but zero words up to its area's end.
void expect_piece(const char *what, const profile &p, const golden &g, const u32 *area,
		  const u32 *end)
{
	ASSERT_LE(g.n, static_cast<size_t>(end - area)) << what;
	for (size_t i = 0; i < g.n; i++)
		EXPECT_EQ(area[i], g.words[i]) << p.name << " " << what << " word " << i;
	for (const u32 *w = area + g.n; w < end; w++)
		EXPECT_EQ(*w, 0u) << p.name << " " << what << " extra word " << (w - area);
}

TEST(TlbHandlers, MatchTheAssembledRulesOnEveryProfile)
{
	for (const profile &p : profiles) {
		set_up(p.cpu_type, p.options, p.kscratch, p.ncpus);
		build_tlb_refill_handler();
		expect_piece("setup_pgd", p, p.setup, tlbmiss_handler_setup_pgd,
			     tlbmiss_handler_setup_pgd_end);
		expect_piece("tlbl", p, p.tlbl, handle_tlbl, handle_tlbl_end);
		expect_piece("tlbs", p, p.tlbs, handle_tlbs, handle_tlbs_end);
		expect_piece("tlbm", p, p.tlbm, handle_tlbm, handle_tlbm_end);
		// The refill vector holds 64 words.
		expect_piece("refill", p, p.refill, fake_ebase, fake_ebase + 64);
	}
}

TEST(TlbHandlers, KScratchSelectsGoToSavingFirstThenTheDirectory)
{
	set_up(CPU_TYPE_P5600, P5600_OPTS, 0x1c, 2);
	build_tlb_refill_handler();
	EXPECT_EQ(pgd_reg, 3);

	set_up(CPU_TYPE_P5600, P5600_OPTS, 0x04, 2);
	build_tlb_refill_handler();
	EXPECT_EQ(pgd_reg, -1);
}

// With the directory in KScratch and no RI/XI the refill handler is 18 words,
// one more where the processor needs a hazard barrier before tlbwr.
TEST(TlbHandlers, RefillLengthWithDirectoryInKScratch)
{
	const struct {
		unsigned int type;
		int words;
	} cases[] = { { CPU_TYPE_74K, 18 }, { CPU_TYPE_34K, 19 } };

	for (auto k : cases) {
		set_up(k.type, 0, 0x0c, 1);
		build_tlb_refill_handler();
		int n = 0;
		while (n < 64 && fake_ebase[n])
			n++;
		EXPECT_EQ(n, k.words) << k.type;
		EXPECT_EQ(fake_ebase[n - 1], 0x42000018u) << "eret";
	}
}

// Where EntryLo has room above the frame number, a single rotation carries the
// software bits into the ignored fill bits.
TEST(TlbHandlers, WideEntryLoFillUsesOneRotation)
{
	u32 rot6[1], *p = rot6;
	uasm_i_rotr(p, 26, 26, 6);

	for (u32 wmask : { 0xc3ffffffu, 0xc003ffffu }) {
		set_up(CPU_TYPE_P5600, OPT_RIXI, 0x0c, 1);
		cp0.wmask[2][0] = wmask;
		build_tlb_refill_handler();
		bool found = false;
		for (u32 w : fake_ebase)
			found |= w == rot6[0];
		EXPECT_EQ(found, wmask == 0xc003ffffu) << std::hex << wmask;
	}
}

TEST(TlbHandlers, SecondCallOnlyRedoesPerCpuSteps)
{
	set_up(CPU_TYPE_24K, 0, 0, 1);
	build_tlb_refill_handler();
	u32 first = handle_tlbl[0];
	handle_tlbl[0] = 0xdeadbeef;
	build_tlb_refill_handler();
	EXPECT_EQ(handle_tlbl[0], 0xdeadbeefu);
	handle_tlbl[0] = first;
}

TEST(TlbHandlers, HardwareWalkerIsConfiguredOrRefused)
{
	set_up(CPU_TYPE_P5600, P5600_OPTS, 0x1c, 1);
	cp0.reg[5][6] = 0xc0000000;
	build_tlb_refill_handler();
	EXPECT_EQ(cp0.reg[5][6], 0xd6000306u);	// directory shift 22, table 12, PTE 6
	EXPECT_EQ(cp0.reg[5][7], 0x0a000280u);
	EXPECT_EQ(cp0.reg[6][6], 0x80000000u);
	EXPECT_NE(log_text.find("Hardware Page Table Walker enabled\n"), std::string::npos);

	// A walker whose PTE shift field does not take 6 stays off.
	set_up(CPU_TYPE_P5600, P5600_OPTS, 0x1c, 1);
	cp0.wmask[5][6] = 0xffffffc0;
	build_tlb_refill_handler();
	EXPECT_NE(log_text.find("Unsupported PTEI field value: 0x6. HTW will not be enabled"),
		  std::string::npos);
	EXPECT_FALSE(cpu_data[0].option_flags & OPT_HTW);
	EXPECT_EQ(cp0.reg[6][6], 0u);
}

TEST(TlbHandlers, RixiLoadPathWithWalkerWarns)
{
	set_up(CPU_TYPE_P5600, OPT_RIXI | OPT_HTW, 0x1c, 1);
	build_tlb_refill_handler();
	EXPECT_EQ(warn_count, 1u);
}

} // namespace
