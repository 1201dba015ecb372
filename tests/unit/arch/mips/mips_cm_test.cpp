// Finding the coherence manager and the cluster power controller: GCR blocks in
// host memory stand at the physical addresses CP0 and the GCRs name.
#include <arch/mips-cps.h>
#include <arch/mipsregs.h>
#include <gtest/gtest.h>
#include <vorna/errno.h>

#include <cstring>
#include <vector>

#include "cpu_fixture.h"

namespace {

constexpr phys_addr_t GCR_PHYS = 0x1fbf8000;

alignas(8) u8 gcr[0x8000];
alignas(8) u8 l2sync[0x1000];
alignas(8) u8 cpc[0x8000];
alignas(8) u8 cpc_fw[0x8000];

struct store {
	unsigned int offset;
	u32 value;
};
std::vector<store> gcr_stores;

u32 gcr_word(unsigned int offset)
{
	return readl(gcr + offset);
}

// Seeds a register as the hardware would, without counting as a kernel store.
void set_gcr_word(unsigned int offset, u32 v)
{
	auto hook = host_io_write_hook;

	host_io_write_hook = nullptr;
	writel(v, gcr + offset);
	host_io_write_hook = hook;
}

class CoherenceManager : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_reset();
		memset(gcr, 0, sizeof(gcr));
		memset(cpc, 0, sizeof(cpc));
		gcr_base = nullptr;
		cm_l2sync_base = nullptr;
		cpc_regs = nullptr;
		gcr_stores.clear();
		host_io_write_hook = [](const volatile void *addr, u32 value, unsigned int width) {
			auto p = static_cast<const volatile u8 *>(addr);
			if (p >= gcr && p < gcr + sizeof(gcr))
				gcr_stores.push_back({ static_cast<unsigned int>(p - gcr), value });
		};

		// QEMU's P5600: Config3.CMGCR set, GCRs at 0x1fbf8000, a CM3 with a CPC.
		cp0.reg[16][0] = 0x80048482;
		cp0.reg[16][1] = 0xfea3519b;
		cp0.reg[16][2] = 0x80000000;
		cp0.reg[16][3] = 0xbf0030a0;
		cp0.reg[15][3] = GCR_PHYS >> 4;
		set_gcr_word(GCR_BASE, GCR_PHYS | 2);
		set_gcr_word(GCR_REV, 0x0800);
		set_gcr_word(GCR_CPC_STATUS, GCR_CPC_STATUS_EX);
	}

	void TearDown() override { host_io_write_hook = nullptr; }
};

TEST_F(CoherenceManager, Found)
{
	EXPECT_EQ(mips_cm_phys_base(), GCR_PHYS);
	ASSERT_EQ(mips_cm_probe(), 0);
	EXPECT_EQ(gcr_base, static_cast<volatile void *>(gcr));
	EXPECT_TRUE(mips_cm_present());
	EXPECT_EQ(mips_cm_revision(), 0x0800u);
	EXPECT_EQ(cm_is64, 0);

	// Default target memory, regions off.
	EXPECT_EQ(gcr_word(GCR_BASE), GCR_PHYS);
	for (unsigned int i = 0; i < 4; i++) {
		EXPECT_EQ(gcr_word(GCR_REG_BASE(i)), 0xffff0000u) << i;
		EXPECT_EQ(gcr_word(GCR_REG_BASE(i) + 4), 0u) << i;
		EXPECT_EQ(gcr_word(GCR_REG_MASK(i)), 0xffff0000u) << i;
		EXPECT_EQ(gcr_word(GCR_REG_MASK(i) + 4), 0u) << i;
	}
	// The L2-only sync region goes just above the GCRs and is mapped there.
	EXPECT_EQ(gcr_word(GCR_L2_ONLY_SYNC_BASE), (GCR_PHYS + 0x8000) | 1);
	EXPECT_EQ(cm_l2sync_base, static_cast<volatile void *>(l2sync));

	// Each 64-bit register is written upper word first.
	for (size_t i = 0; i < gcr_stores.size(); i++) {
		if (gcr_stores[i].offset % 8 == 0) {
			ASSERT_GT(i, 0u);
			EXPECT_EQ(gcr_stores[i - 1].offset, gcr_stores[i].offset + 4);
		}
	}

	// The second call finds the work done.
	size_t stores = gcr_stores.size();
	EXPECT_EQ(mips_cm_probe(), 0);
	EXPECT_EQ(gcr_stores.size(), stores);
}

TEST_F(CoherenceManager, FirmwarePlacedL2Sync)
{
	set_gcr_word(GCR_L2_ONLY_SYNC_BASE, 0x1fc10001);
	ASSERT_EQ(mips_cm_probe(), 0);
	EXPECT_EQ(mips_cm_l2sync_phys_base(), 0x1fc10000u);
	EXPECT_EQ(gcr_word(GCR_L2_ONLY_SYNC_BASE), 0x1fc10001u);
	EXPECT_EQ(cm_l2sync_base, nullptr);	// nothing of ours stands at 0x1fc10000
}

TEST_F(CoherenceManager, OlderManagerHasNoL2Sync)
{
	set_gcr_word(GCR_REV, 0x0500);
	ASSERT_EQ(mips_cm_probe(), 0);
	EXPECT_EQ(gcr_word(GCR_L2_ONLY_SYNC_BASE), 0u);
	EXPECT_EQ(cm_l2sync_base, nullptr);
}

TEST_F(CoherenceManager, Absent)
{
	static const struct {
		const char *what;
		unsigned int sel;
		u32 clear;
	} cases[] = {
		{ "Config3.CMGCR", 3, MIPS_CONF3_CMGCR },
		{ "Config2.M", 2, MIPS_CONF2_M },
		{ "Config0.M", 0, MIPS_CONF_M },
	};

	for (const auto &k : cases) {
		SetUp();
		cp0.reg[16][k.sel] &= ~k.clear;
		EXPECT_EQ(mips_cm_phys_base(), 0u) << k.what;
		EXPECT_EQ(mips_cm_probe(), -ENODEV) << k.what;
		EXPECT_FALSE(mips_cm_present()) << k.what;
		EXPECT_EQ(mips_cm_revision(), 0u) << k.what;
		EXPECT_TRUE(gcr_stores.empty()) << k.what;
		EXPECT_EQ(mips_cpc_probe(), -ENODEV) << k.what;
		EXPECT_FALSE(mips_cpc_present()) << k.what;
	}
}

TEST_F(CoherenceManager, Moved)
{
	set_gcr_word(GCR_BASE, 0x1f000000);
	EXPECT_EQ(mips_cm_probe(), -ENODEV);
	EXPECT_EQ(log_text, "GCRs appear to have been moved (expected them at 0x1fbf8000)!\n");
	EXPECT_FALSE(mips_cm_present());
	EXPECT_TRUE(gcr_stores.empty());
	EXPECT_EQ(mips_cpc_probe(), -ENODEV);
}

TEST_F(CoherenceManager, OutOfReach)
{
	// Above the 512 MiB the uncached segment reaches.
	cp0.reg[15][3] = 0x3fbf8000 >> 4;
	EXPECT_EQ(mips_cm_probe(), -ENXIO);
	EXPECT_FALSE(mips_cm_present());
}

TEST_F(CoherenceManager, PowerControllerEnabledAtTheBoardAddress)
{
	ASSERT_EQ(mips_cm_probe(), 0);
	gcr_stores.clear();
	EXPECT_EQ(mips_cpc_probe(), 0);
	EXPECT_EQ(cpc_regs, static_cast<volatile void *>(cpc));
	EXPECT_TRUE(mips_cpc_present());
	ASSERT_EQ(gcr_stores.size(), 2u);
	EXPECT_EQ(gcr_stores[0].offset, static_cast<unsigned int>(GCR_CPC_BASE + 4));
	EXPECT_EQ(gcr_stores[0].value, 0u);
	EXPECT_EQ(gcr_stores[1].offset, static_cast<unsigned int>(GCR_CPC_BASE));
	EXPECT_EQ(gcr_stores[1].value, 0x1bde0001u);
}

TEST_F(CoherenceManager, PowerControllerLeftByFirmware)
{
	ASSERT_EQ(mips_cm_probe(), 0);
	set_gcr_word(GCR_CPC_BASE, 0x1bd00001);
	gcr_stores.clear();
	EXPECT_EQ(mips_cpc_probe(), 0);
	EXPECT_EQ(cpc_regs, static_cast<volatile void *>(cpc_fw));
	EXPECT_TRUE(gcr_stores.empty());
}

TEST_F(CoherenceManager, PowerControllerMissing)
{
	static const struct {
		const char *what;
		u32 status;
		u32 base;
		int result;
	} cases[] = {
		{ "not implemented", 0, 0, -ENODEV },
		{ "enabled at 0", GCR_CPC_STATUS_EX, GCR_CPC_BASE_CPCEN, -ENODEV },
		{ "out of reach", GCR_CPC_STATUS_EX, 0x3bde0001, -ENXIO },
	};

	for (const auto &k : cases) {
		SetUp();
		ASSERT_EQ(mips_cm_probe(), 0) << k.what;
		set_gcr_word(GCR_CPC_STATUS, k.status);
		set_gcr_word(GCR_CPC_BASE, k.base);
		EXPECT_EQ(mips_cpc_probe(), k.result) << k.what;
		EXPECT_FALSE(mips_cpc_present()) << k.what;
	}
}

} // namespace

// The register windows this test puts at physical addresses.
void *ioremap_uncached_boot(phys_addr_t phys)
{
	switch (phys) {
	case GCR_PHYS:
		return gcr;
	case GCR_PHYS + 0x8000:
		return l2sync;
	case 0x1bde0000:
		return cpc;
	case 0x1bd00000:
		return cpc_fw;
	default:
		return nullptr;
	}
}
