// Architecture setup's memory map: "mem", "memmap", "rd_start" and "rd_size"
// through the early option pass, then the kernel and RAM-disk reservations and
// the low/high memory boundaries, on the real boot memory map.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include <arch/page.h>
#include <arch/setup.h>
#include <test_support.h>
#include <vorna/initrd.h>
#include <vorna/memblock.h>
#include <vorna/mm.h>
#include <vorna/moduleparam.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/root_dev.h>
#include <vorna/start.h>
#include <vorna/string.h>

#include "init/internals.h"

// What the passes need from start-up and the allocators.
const char *init_argv[MAX_INIT_ARGS + 2];
const char *init_envp[MAX_INIT_ENVS + 2];
const char *rdinit_program;
const char *init_program;
const char *init_args_overflow;
const char *init_args_overflow_word;
bool slab_is_available() { return false; }
void add_taint(unsigned int, bool) {}
page *pfn_to_page(unsigned long pfn) { return reinterpret_cast<page *>(0x10000 + pfn * 32); }
void memblock_free_pages(page *, unsigned long, unsigned int) {}
void reserve_bootmem_region(phys_addr_t, phys_addr_t, int) {}
void totalram_pages_add(long) {}
void reset_all_zones_managed_pages() {}

// The built-in parameter table must not be empty for the ordinary pass to link.
static int setup_mem_param;
define_kernel_param(setup_mem_param, "setup_mem.param", param_ops_int, &setup_mem_param, 0644, -1, 0);

namespace {

constexpr phys_addr_t MiB = 1 << 20;
constexpr phys_addr_t KERNEL_START = 0x100000;
constexpr phys_addr_t KERNEL_END = 0x300000;
constexpr unsigned long NO_PFN = 0xdeadbeef;

alignas(4096) u8 ram[4096];

class SetupMem : public ::testing::Test {
protected:
	std::string line;

	void SetUp() override
	{
		test_phys_base = ram;
		memblock_remove(0, ~phys_addr_t(0));
		memblock_phys_free(0, ~phys_addr_t(0));
		initrd_start_va = initrd_end_va = 0;
		initrd_below_ok = false;
		root_dev = 0;
		user_mem_map = false;
		usermem = false;
		low_mem_start_pfn = low_mem_end_pfn = mem_end_pfn = NO_PFN;
		high_mem_start_pfn = high_mem_end_pfn = 0;
		test_log_clear();
	}

	// The board's memory, then the early pass over a command line.
	void boot(phys_addr_t ram_size, const std::string &text)
	{
		if (ram_size)
			memblock_add(0, ram_size);
		line = text;
		parse_early_options(line.data());
	}

	bool logged(const char *text) const
	{
		return std::string(test_log_text()).find(text) != std::string::npos;
	}

	bool reserved(phys_addr_t base, phys_addr_t size) const
	{
		for (unsigned long i = 0; i < memblock.reserved.cnt; i++) {
			const memblock_range &r = memblock.reserved.regions[i];
			if (r.base <= base && base + size <= r.base + r.size)
				return true;
		}
		return false;
	}
};

// QEMU writes the start sign-extended to 64 bits; the address is its low half.
// Cached, uncached and physical forms name the same RAM disk, in either order.
TEST_F(SetupMem, RamDiskWordsGiveACachedAddress)
{
	static const char *const lines[] = {
		"rd_start=0xffffffff87fe0000 rd_size=4096",
		"rd_size=4096 rd_start=0x87fe0000",
		"rd_start=0xa7fe0000 rd_size=4K",
		"rd_start=0x07fe0000 rd_size=0x1000",
	};
	for (const char *text : lines) {
		SetUp();
		boot(128 * MiB - 4096, text);
		bootmem_init(KERNEL_START, KERNEL_END);
		EXPECT_EQ(initrd_start_va, 0x87fe0000ul) << text;
		EXPECT_EQ(initrd_end_va, 0x87fe1000ul) << text;
		EXPECT_TRUE(initrd_below_ok) << text;
		EXPECT_EQ(root_dev, ROOT_DEV_RAM0) << text;
		EXPECT_TRUE(reserved(0x07fe0000, 4096)) << text;
		EXPECT_TRUE(logged("Initial ramdisk at: 0x87fe0000 (4096 bytes)\n")) << text;
	}
}

TEST_F(SetupMem, UnusableRamDisksAreDropped)
{
	struct {
		const char *text;
		const char *msg;
		bool root_ram0;
	} cases[] = {
		{ "", "Initrd not found or empty - disabling initrd\n", false },
		{ "rd_start=0x87fe0000", "Initrd not found or empty - disabling initrd\n", false },
		{ "rd_start=0x87fe0100 rd_size=4096", "initrd start must be page aligned\n", false },
		// Ends past the last page of low memory.
		{ "rd_start=0x87fff000 rd_size=8192", "Initrd extends beyond end of memory - disabling initrd\n",
		  true },
	};
	for (auto &c : cases) {
		SetUp();
		boot(128 * MiB - 4096, c.text);
		bootmem_init(KERNEL_START, KERNEL_END);
		EXPECT_TRUE(logged(c.msg)) << c.text << "\n" << test_log_text();
		EXPECT_EQ(initrd_start_va, 0ul) << c.text;
		EXPECT_EQ(initrd_end_va, 0ul) << c.text;
		EXPECT_FALSE(initrd_below_ok) << c.text;
		EXPECT_EQ(root_dev, c.root_ram0 ? ROOT_DEV_RAM0 : 0u) << c.text;
		EXPECT_EQ(memblock.reserved.total_size, KERNEL_END - KERNEL_START) << c.text;
	}
}

// A bare word carries no value: the handler refuses it, nothing changes.
TEST_F(SetupMem, BareWordsAreMalformed)
{
	boot(128 * MiB, "rd_start rd_size mem memmap");
	EXPECT_EQ(initrd_start_va, 0ul);
	EXPECT_EQ(initrd_end_va, 0ul);
	for (const char *name : { "rd_start", "rd_size", "mem", "memmap" })
		EXPECT_TRUE(logged((std::string("Malformed early option '") + name + "'").c_str())) << name;
	EXPECT_TRUE(logged("mem parameter is empty, do nothing\n"));
	EXPECT_FALSE(user_mem_map);
	EXPECT_EQ(memblock.memory.total_size, 128 * MiB);
}

TEST_F(SetupMem, MemReplacesTheBoardMemory)
{
	boot(128 * MiB, "mem=64M");
	EXPECT_TRUE(user_mem_map);
	ASSERT_EQ(memblock.memory.cnt, 1ul);
	EXPECT_EQ(memblock.memory.regions[0].base, 0u);
	EXPECT_EQ(memblock.memory.regions[0].size, 64 * MiB);
	bootmem_init(KERNEL_START, KERNEL_END);
	EXPECT_EQ(low_mem_end_pfn, 0x4000ul);
	EXPECT_EQ(mem_end_pfn, 0x4000ul);
	EXPECT_EQ(high_mem_start_pfn, 0ul);
}

// The gap between the regions is a hole; everything from frame 0x20000 on is
// high memory.
TEST_F(SetupMem, TwoMemWordsMakeHighMemory)
{
	boot(128 * MiB, "mem=64M mem=64M@0x90000000");
	ASSERT_EQ(memblock.memory.cnt, 2ul);
	EXPECT_EQ(memblock.memory.regions[1].base, 0x90000000u);
	bootmem_init(KERNEL_START, KERNEL_END);
	EXPECT_EQ(low_mem_start_pfn, 0ul);
	EXPECT_EQ(low_mem_end_pfn, 0x20000ul);
	EXPECT_EQ(high_mem_start_pfn, 0x20000ul);
	EXPECT_EQ(high_mem_end_pfn, 0x94000ul);
	EXPECT_EQ(mem_end_pfn, 0x94000ul);
}

TEST_F(SetupMem, LargeMemoryIsSplitAt512M)
{
	boot(768 * MiB, "");
	bootmem_init(KERNEL_START, KERNEL_END);
	EXPECT_EQ(low_mem_end_pfn, 0x20000ul);
	EXPECT_EQ(high_mem_start_pfn, 0x20000ul);
	EXPECT_EQ(high_mem_end_pfn, 0x30000ul);
	EXPECT_FALSE(user_mem_map);
}

TEST_F(SetupMem, Memmap)
{
	boot(128 * MiB, "memmap=1M$0x8000000 memmap=2M@0x9000000 memmap=exactmap");
	EXPECT_TRUE(user_mem_map);
	EXPECT_EQ(memblock.memory.total_size, 131 * MiB);
	EXPECT_TRUE(reserved(0x8000000, MiB));
	EXPECT_FALSE(reserved(0x9000000, 1));
	EXPECT_TRUE(logged("\"memmap=exactmap\" invalid on MIPS\n"));
	EXPECT_FALSE(logged("Malformed early option"));

	struct {
		const char *text;
		const char *msg;
	} bad[] = {
		{ "memmap=1M#0x8000000", "\"memmap=nn#ss\" (force ACPI data) invalid on MIPS\n" },
		{ "memmap=1M%0x8000000", "\"memmap\" invalid format!\n" },
		{ "memmap=x", "Malformed early option 'memmap'" },
		{ "memmap=1M@0x8000000junk", "Malformed early option 'memmap'" },
	};
	for (auto &c : bad) {
		SetUp();
		boot(128 * MiB, c.text);
		EXPECT_TRUE(logged(c.msg)) << c.text;
		EXPECT_TRUE(logged("Malformed early option 'memmap'")) << c.text;
		EXPECT_FALSE(user_mem_map) << c.text;
	}
}

TEST_F(SetupMem, KernelAndMemoryBelowRamAreReserved)
{
	memblock_add(16 * MiB, 64 * MiB);
	bootmem_init(16 * MiB + KERNEL_START, 16 * MiB + KERNEL_END);
	EXPECT_TRUE(reserved(16 * MiB + KERNEL_START, KERNEL_END - KERNEL_START));
	EXPECT_TRUE(reserved(0, 16 * MiB));
	EXPECT_TRUE(logged("Wasting 147456 bytes for tracking 4096 unused pages\n"));
	EXPECT_EQ(low_mem_end_pfn, 0x5000ul);
}

TEST(SetupMemDeath, NoLowMemoryPanics)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_DEATH(
		{
			dup2(2, 1);
			test_phys_base = ram;
			memblock_add(0x20000000, 64 * MiB);
			bootmem_init(0x20000000 + KERNEL_START, 0x20000000 + KERNEL_END);
		},
		"Incorrect memory mapping !!!");
}

} // namespace
