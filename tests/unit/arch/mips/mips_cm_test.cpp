// Finding the coherence manager and the cluster power controller: GCR blocks in
// host memory stand at the physical addresses CP0 and the GCRs name.
#include <arch/mips-cps.h>
#include <arch/mipsregs.h>
#include <gtest/gtest.h>
#include <vorna/errno.h>

#include <cstring>
#include <vector>

#include "cpu_fixture.h"
#include <arch/cpu-info.h>
#include <arch/irqflags.h>
#include <test_support.h>
#include <vorna/spinlock.h>

// The per-core window locks, to see which one a CPU takes.
extern raw_spinlock_t cm_core_lock[NR_CPUS];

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
	set_gcr_word(GCR_ERROR_CAUSE, 0xd0000000);
	EXPECT_EQ(mips_cm_probe(), -ENODEV);
	EXPECT_EQ(log_text, "GCRs appear to have been moved (expected them at 0x1fbf8000)!\n");
	EXPECT_FALSE(mips_cm_present());
	EXPECT_TRUE(gcr_stores.empty());
	EXPECT_EQ(mips_cpc_probe(), -ENODEV);

	// Later users behave as without a manager: no window, no report.
	log_text.clear();
	mips_cm_lock_other(0, 1, 0, 0);
	EXPECT_EQ(test_locks_held(), 0);
	mips_cm_unlock_other();
	mips_cm_error_report();
	EXPECT_TRUE(gcr_stores.empty());
	EXPECT_EQ(log_text, "");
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

// The core-other window: the selector each manager generation takes, the lock
// held (with interrupts off) until the unlock, and the warnings for a cluster or
// block an older manager cannot select.
TEST_F(CoherenceManager, OtherCoreWindow)
{
	static const struct {
		const char *what;
		u32 rev;
		unsigned int cluster, core, vp, block;
		u32 selector;
		unsigned int warnings;
	} cases[] = {
		{ "CM2: the core", 0x0500, 0, 3, 1, 0, 3u << 16, 0 },
		{ "CM2: no cluster or block", 0x0500, 1, 3, 1, 2, 3u << 16, 2 },
		{ "CM3: core and VP", 0x0800, 0, 2, 5, 0, 0x0205, 0 },
		{ "CM3: no cluster or block", 0x0800, 1, 2, 5, 1, 0x0205, 2 },
		{ "CM3.5: own cluster, a block", 0x0900, 0, 1, 2, 2, 0x42000102, 0 },
		{ "CM3.5: another cluster", 0x0900, 1, 1, 2, 0, 0xc0010102, 0 },
	};

	for (const auto &k : cases) {
		SetUp();
		set_gcr_word(GCR_REV, k.rev);
		ASSERT_EQ(mips_cm_probe(), 0) << k.what;
		gcr_stores.clear();
		warn_count = 0;

		mips_cm_lock_other(k.cluster, k.core, k.vp, k.block);
		EXPECT_EQ(gcr_word(GCR_CL_OTHER), k.selector) << k.what;
		EXPECT_EQ(test_locks_held(), 1) << k.what;
		EXPECT_TRUE(test_irqs_disabled) << k.what;
		mips_cm_unlock_other();
		EXPECT_EQ(test_locks_held(), 0) << k.what;
		EXPECT_FALSE(test_irqs_disabled) << k.what;
		EXPECT_EQ(warn_count, k.warnings) << k.what;
		ASSERT_EQ(gcr_stores.size(), 1u) << k.what;
		EXPECT_EQ(gcr_stores[0].offset, static_cast<unsigned int>(GCR_CL_OTHER)) << k.what;
	}
}

// Below CM3 the selector belongs to the core, so both VPEs of a core take the
// same lock: the second one waits instead of moving the first one's window.
TEST_F(CoherenceManager, OlderManagerLocksTheCore)
{
	set_gcr_word(GCR_REV, 0x0500);
	ASSERT_EQ(mips_cm_probe(), 0);
	cpu_data[0].global_number = 0x0100;	// core 1, VP 0
	cpu_data[1].global_number = 0x0101;	// core 1, VP 1

	mips_cm_lock_other(0, 0, 0, 0);
	EXPECT_TRUE(raw_spin_is_locked(&cm_core_lock[1]));
	EXPECT_FALSE(raw_spin_is_locked(&cm_core_lock[0]));
	mips_cm_unlock_other();
	EXPECT_FALSE(raw_spin_is_locked(&cm_core_lock[1]));
	cpu_data[0].global_number = cpu_data[1].global_number = 0;
}

// What a bus error leaves in the error registers, decoded; each report writes
// the cause back (upper word first) to re-arm the capture.
TEST_F(CoherenceManager, ErrorReport)
{
	static const struct {
		const char *what;
		u32 rev;
		u64 cause, addr, other;
		const char *text;
	} cases[] = {
		{ "CM2 transaction error", 0x0500, 0x2801c0ca, 0x1234, 3,
		  "CM_ERROR=2801c0ca MMIO_WR_ERR <CCA=3 TR=0x04 MCmd=Legacy Write STag=9 SPort=2\n>\n"
		  "CM_ADDR =00001234\n"
		  "CM_OTHER=00000003 COH_WR_ERR\n" },
		{ "CM2 intervention error", 0x0500, 0x88188aaf, 0, 9,
		  "CM_ERROR=88188aaf INTVN_WR_ERR <C3=Exclusive/OK C2=Invalid/Data C1=Invalid/OK C0=Modified/Data "
		  "SC=False MCmd=0x15 SPort=7\n>\n"
		  "CM_ADDR =00000000\n"
		  "CM_OTHER=00000009 0x09\n" },
		{ "CM2 L2 error", 0x0500, 0xd0aa3b5a, 0x80001000, 0,
		  "CM_ERROR=d0aa3b5a L2_CORR <Type=Multi-UC Data RAM single/double ECC error Instr=L2_RD DW=3 Way=5 "
		  "MWay=True Syndrome=0x5a>\n"
		  "CM_ADDR =80001000\n"
		  "CM_OTHER=00000000 None\n" },
		{ "CM3 decode error of zero fields", 0x0800, 0x0800000000000000, 0x1234, 0,
		  "CM_ERROR=800000000000000 MP_REQUEST_DECODE_ERR <Decode Request Error: Type=0, Command=0Command "
		  "Group=0 Destination ID=0CoreID=0 VPID=0 Command=Legacy ReadCommand Group=Normal CCA=0 "
		  "MCP=1Transaction type=ReqNoData Scheduler=0\n>\n"
		  "CM_ADDR =1234\n"
		  "CM_OTHER=0 0x0\n" },
		{ "CM3 tag ECC error", 0x0800, 0x0756000910ca460d, 0, 8,
		  "CM_ERROR=756000910ca460d MP_CORRECTABLE_ECC_ERR <TAG ECC Error: Way=3 (DWORD=171, Sets=72)Bank=1 "
		  "CoreID=3 VPID=2 Command=Coherent Write InvalidateCommand Group=0x8 CCA=6 MCP=1Transaction "
		  "type=IReqNoRespDat Scheduler=1\n>\n"
		  "CM_ADDR =0\n"
		  "CM_OTHER=8 CMBIU_AXI_RESP_ERR\n" },
		{ "CM3 tag ECC error without a way", 0x0800, 0x0600000000000000, 0, 0,
		  "CM_ERROR=600000000000000 MP_CORRECTABLE_ECC_ERR <TAG ECC Error: Way=4294967295 (DWORD=0, "
		  "Sets=0)Bank=0 CoreID=0 VPID=0 Command=Legacy ReadCommand Group=Normal CCA=0 MCP=1Transaction "
		  "type=ReqNoData Scheduler=0\n>\n"
		  "CM_ADDR =0\n"
		  "CM_OTHER=0 0x0\n" },
		{ "CM3 data ECC error", 0x0900, 0x0c00a00000000000, 0, 0,
		  "CM_ERROR=c00a00000000000 MP_UNCORRECTABLE_ECC_ERR <DATA ECC Error: Way=5 (DWORD=0, Sets=0)Bank=0 "
		  "CoreID=0 VPID=0 Command=Legacy ReadCommand Group=Normal CCA=0 MCP=1Transaction type=ReqNoData "
		  "Scheduler=0\n>\n"
		  "CM_ADDR =0\n"
		  "CM_OTHER=0 0x0\n" },
		{ "CM3 error without details", 0x0800, 0x2800000000000000, 0, 0,
		  "CM_ERROR=2800000000000000 RBI_BUS_ERR <>\n"
		  "CM_ADDR =0\n"
		  "CM_OTHER=0 0x0\n" },
		{ "CM3 cause beyond the names", 0x0800, 0xa000000000000000, 0, 0,
		  "CM_ERROR=a000000000000000 0x28 <>\n"
		  "CM_ADDR =0\n"
		  "CM_OTHER=0 0x0\n" },
	};

	for (const auto &k : cases) {
		SetUp();
		set_gcr_word(GCR_REV, k.rev);
		ASSERT_EQ(mips_cm_probe(), 0) << k.what;
		set_gcr_word(GCR_ERROR_CAUSE, u32(k.cause));
		set_gcr_word(GCR_ERROR_CAUSE + 4, u32(k.cause >> 32));
		set_gcr_word(GCR_ERROR_ADDR, u32(k.addr));
		set_gcr_word(GCR_ERROR_MULT, u32(k.other));
		gcr_stores.clear();
		log_text.clear();

		mips_cm_error_report();
		EXPECT_EQ(log_text, k.text) << k.what;
		ASSERT_EQ(gcr_stores.size(), 2u) << k.what;
		EXPECT_EQ(gcr_stores[0].offset, static_cast<unsigned int>(GCR_ERROR_CAUSE + 4)) << k.what;
		EXPECT_EQ(gcr_stores[0].value, u32(k.cause >> 32)) << k.what;
		EXPECT_EQ(gcr_stores[1].offset, static_cast<unsigned int>(GCR_ERROR_CAUSE)) << k.what;
		EXPECT_EQ(gcr_stores[1].value, u32(k.cause)) << k.what;
	}
}

// No cause captured: nothing printed, nothing written back.
TEST_F(CoherenceManager, NoErrorNoReport)
{
	for (u32 rev : { 0x0500u, 0x0800u }) {
		SetUp();
		set_gcr_word(GCR_REV, rev);
		ASSERT_EQ(mips_cm_probe(), 0);
		set_gcr_word(GCR_ERROR_ADDR, 0x1234);
		gcr_stores.clear();
		log_text.clear();
		mips_cm_error_report();
		EXPECT_EQ(log_text, "") << rev;
		EXPECT_TRUE(gcr_stores.empty()) << rev;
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
