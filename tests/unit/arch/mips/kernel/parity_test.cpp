// Cache parity and ECC set-up over a simulated ErrCtl whose writable bits say
// which checks the processor has, and a coherence manager's error control.
#include <arch/cpu-info.h>
#include <arch/cpu.h>
#include <arch/mips-cm.h>
#include <arch/mipsregs.h>
#include <arch/traps.h>
#include <gtest/gtest.h>

#include <cstring>

#include "../cpu_fixture.h"

// The manager's registers, found by the probe in the kernel, stand in host memory here.
volatile void *gcr_base;

namespace {

constexpr u32 PE = 1u << 31, L2P = 1u << 23;
constexpr unsigned int GCR_ERR_CONTROL = 0x0038;

alignas(8) u8 gcr[0x8000];

void setup(u32 cpu_type, u32 writable, int l1_wanted, int l2_wanted)
{
	fake_reset();
	memset(gcr, 0, sizeof(gcr));
	gcr_base = nullptr;
	boot_cpu_data.cpu_type = cpu_type;
	cp0.wmask[26][0] = writable;
	cp0.wmask[12][0] = ~0u;
	l1_parity_wanted = l1_wanted;
	l2_parity_wanted = l2_wanted;
}

struct errctl_case {
	const char *name;
	u32 writable;
	int l1_wanted, l2_wanted;
	u32 errctl;		// what the register ends up holding
	const char *log;	// the lines after the Writing/Readback pair
};

const errctl_case errctl_cases[] = {
	{ "l1_only", PE, 1, 1, PE, "Cache parity protection enabled\n" },
	{ "l1_only_nol1par", PE, 0, 1, 0, "Cache parity protection disabled\n" },
	{ "l2_only", L2P, 1, 1, L2P, "L2 cache parity protection enabled\n" },
	{ "l2_only_nol2par", L2P, 1, 0, 0, "L2 cache parity protection disabled\n" },
	// With both, L2P means "L2 differs from L1".
	{ "both", PE | L2P, 1, 1, PE,
	  "Cache parity protection enabled\nL2 cache parity protection enabled\n" },
	{ "both_nol2par", PE | L2P, 1, 0, PE | L2P,
	  "Cache parity protection enabled\nL2 cache parity protection disabled\n" },
	{ "both_nol1par", PE | L2P, 0, 1, L2P,
	  "Cache parity protection disabled\nL2 cache parity protection enabled\n" },
	{ "neither", 0, 1, 1, 0, "" },
};

class ErrCtl : public ::testing::TestWithParam<errctl_case> {};

TEST_P(ErrCtl, SetsWhatExistsAndReportsIt)
{
	const errctl_case &c = GetParam();

	for (u32 type : { CPU_TYPE_24K, CPU_TYPE_34K, CPU_TYPE_P5600 }) {
		setup(type, c.writable, c.l1_wanted, c.l2_wanted);
		cp0.reg[26][0] = c.writable;	// whatever the firmware left on is cleared first
		parity_protection_init();
		EXPECT_EQ(cp0.reg[26][0], c.errctl) << type;
		char head[96];
		snprintf(head, sizeof(head), "Writing ErrCtl register=%08x\nReadback ErrCtl register=%08x\n",
			 c.errctl, c.errctl);
		EXPECT_EQ(log_text, std::string(head) + c.log) << type;
		EXPECT_EQ(warn_count, 0u);
	}
}

INSTANTIATE_TEST_SUITE_P(Parity, ErrCtl, ::testing::ValuesIn(errctl_cases),
			 [](const auto &info) { return std::string(info.param.name); });

// A CM3 keeps L1 and L2 checking in step.
struct cm3_case {
	const char *name;
	u32 writable;
	u32 gcr_ectl;
	int l1_wanted, l2_wanted;
	bool on;
};

const cm3_case cm3_cases[] = {
	{ "both_supported", PE, 1, 1, 1, true },
	{ "nol1par", PE, 1, 0, 1, false },
	{ "nol2par", PE, 1, 1, 0, false },
	{ "no_l2_ecc", PE, 0, 1, 1, false },
	{ "no_l1_parity", 0, 1, 1, 1, false },
};

class Cm3 : public ::testing::TestWithParam<cm3_case> {};

TEST_P(Cm3, L1AndL2Agree)
{
	const cm3_case &c = GetParam();

	setup(CPU_TYPE_P5600, c.writable, c.l1_wanted, c.l2_wanted);
	gcr_base = gcr;
	writel(0x0800, gcr + GCR_REV);
	writel(c.gcr_ectl, gcr + GCR_ERR_CONTROL);
	parity_protection_init();

	EXPECT_EQ(cp0.reg[26][0], c.on ? PE : 0u);
	EXPECT_EQ(readl(gcr + GCR_ERR_CONTROL), c.gcr_ectl | (c.on ? 2u : 0u));
	EXPECT_EQ(l1_parity_wanted, c.on);
	EXPECT_EQ(l2_parity_wanted, c.on);
	EXPECT_EQ(log_text, c.on ? "Cache parity protection enabled\n"
				 : "Cache parity protection disabled\n");
	EXPECT_EQ(warn_count, 0u);
	gcr_base = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Parity, Cm3, ::testing::ValuesIn(cm3_cases),
			 [](const auto &info) { return std::string(info.param.name); });

TEST(Parity, Cm3WarnsWhenTheEnableDoesNotStick)
{
	setup(CPU_TYPE_P5600, PE, 1, 1);
	gcr_base = gcr;
	writel(0x0800, gcr + GCR_REV);
	writel(1, gcr + GCR_ERR_CONTROL);
	// The probe sees PE, but the enabling write that follows does not take.
	cp0.on_write = [](unsigned int reg, unsigned int sel) {
		if (reg == 26 && sel == 0 && cp0.writes[26][0] == 2)
			cp0.reg[26][0] = 0;
	};
	parity_protection_init();
	cp0.on_write = nullptr;
	gcr_base = nullptr;
	EXPECT_EQ(warn_count, 1u);
	EXPECT_EQ(log_text, "Cache parity protection enabled\n");
}

TEST(Parity, OlderFamilies)
{
	setup(CPU_TYPE_5KC, ~0u, 1, 1);
	parity_protection_init();
	EXPECT_EQ(cp0.reg[26][0], 0x80000000u);
	EXPECT_EQ(log_text, "Cache parity protection enabled\n");

	setup(CPU_TYPE_20KC, 0, 1, 1);
	cp0.reg[12][0] = 0x10010000;
	parity_protection_init();
	EXPECT_EQ(cp0.reg[12][0], 0x10000000u);
	EXPECT_EQ(log_text, "Enable cache parity protection for MIPS 20KC/25KF CPUs.\n");

	setup(CPU_TYPE_4KC, ~0u, 1, 1);
	parity_protection_init();
	EXPECT_EQ(cp0.writes[26][0], 0u);
	EXPECT_EQ(log_text, "");
}

} // namespace
