// The Malta device-tree shim on the board's own tree as dtc compiles it: the
// memory description from the monitor's sizes and the command line, the
// interrupt patch for boards without a GIC, and the trees it refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include <arch/io.h>
#include <arch/mips-boards/malta.h>
#include <arch/setup.h>
#include <test_support.h>
#include <vorna/libfdt.h>

namespace {

std::vector<char> load(const char *name)
{
	std::ifstream in(std::string(MALTA_DTB_DIR) + "/" + name, std::ios::binary);
	return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::map<std::string, std::string> env;
u32 memmap_reg;
bool gic;

const char *fake_getenv(const char *name)
{
	auto it = env.find(name);
	return it == env.end() ? nullptr : it->second.c_str();
}
u32 fake_memmap() { return memmap_reg; }
bool fake_gic() { return gic; }

std::vector<u32> cells(const void *fdt, const char *path, const char *prop)
{
	int len;
	const void *v = fdt_getprop(fdt, fdt_path_offset(fdt, path), prop, &len);
	std::vector<u32> out;
	for (int i = 0; v && i + 4 <= len; i += 4)
		out.push_back(fdt32_ld(static_cast<const char *>(v) + i));
	return out;
}

class MaltaDtShim : public testing::Test {
protected:
	std::vector<char> tree = load("malta.dtb");
	std::vector<char> buf = std::vector<char>(16 << 10);
	std::string cmdline;

	void SetUp() override
	{
		ASSERT_EQ(fdt_check_header(tree.data()), 0);
		env.clear();
		memmap_reg = 0;
		gic = true;
		test_log_clear();
	}

	void *shim(int scon = MALTA_SCON_GT64120)
	{
		malta_dt_board board = {fake_getenv, cmdline.c_str(), scon, fake_memmap, fake_gic};
		return malta_dt_shim_board(tree.data(), buf.data(), int(buf.size()), &board);
	}
};

struct memory_case {
	const char *name;
	const char *ememsize, *memsize, *cmdline;
	int scon;
	u32 memmap;
	std::vector<u32> reg, usable;
	unsigned long phys_memsize;
	const char *warning;
};

const memory_case memory_cases[] = {
	{"memsize 128 MiB", nullptr, "0x08000000", "", MALTA_SCON_GT64120, 0,
	 {0, 0x07fff000}, {0, 0x07fff000}, 0x07fff000, nullptr},
	{"512 MiB, layout 0", nullptr, "0x20000000", "", MALTA_SCON_GT64120, 0,
	 {0, 0x10000000, 0x90000000, 0x0ffff000}, {0, 0x10000000, 0x90000000, 0x0ffff000}, 0x1ffff000, nullptr},
	{"768 MiB, layout 1", nullptr, "0x30000000", "", MALTA_SCON_ROCIT, 1u << 16,
	 {0, 0x10000000, 0x20000000, 0x0ffff000}, {0, 0x10000000, 0x20000000, 0x0ffff000}, 0x2ffff000, nullptr},
	{"512 MiB, layout 1: the rest hides behind I/O", nullptr, "0x20000000", "", MALTA_SCON_ROCIT, 1u << 16,
	 {0, 0x10000000}, {0, 0x10000000}, 0x1ffff000, nullptr},
	{"ROCit layout 0", nullptr, "0x20000000", "", MALTA_SCON_ROCIT, 0,
	 {0, 0x10000000, 0x90000000, 0x0ffff000}, {0, 0x10000000, 0x90000000, 0x0ffff000}, 0x1ffff000, nullptr},
	{"memsize=64M with 128 MiB installed", nullptr, "0x08000000", "console=ttyS0 memsize=64M", MALTA_SCON_GT64120, 0,
	 {0, 0x07fff000}, {0, 0x04000000}, 0x07fff000, nullptr},
	{"command line above the installed size raises it", nullptr, "0x04000000", "memsize=128M", MALTA_SCON_GT64120, 0,
	 {0, 0x08000000}, {0, 0x08000000}, 0x08000000, nullptr},
	{"the later command-line word wins", nullptr, "0x08000000", "ememsize=32M memsize=16M", MALTA_SCON_GT64120, 0,
	 {0, 0x07fff000}, {0, 0x01000000}, 0x07fff000, nullptr},
	{"ememsize before memsize", "0x20000000", "0x08000000", "", MALTA_SCON_GT64120, 0,
	 {0, 0x10000000, 0x90000000, 0x0ffff000}, {0, 0x10000000, 0x90000000, 0x0ffff000}, 0x1ffff000, nullptr},
	{"unreadable ememsize falls back to memsize", "lots", "134217728", "", MALTA_SCON_GT64120, 0,
	 {0, 0x07fff000}, {0, 0x07fff000}, 0x07fff000, "Failed to read the 'ememsize' env variable 'lots'"},
	{"no size at all: 32 MiB", nullptr, nullptr, "", MALTA_SCON_GT64120, 0,
	 {0, 0x01fff000}, {0, 0x01fff000}, 0x01fff000,
	 "The bootloader didn't provide memsize: defaulting to 32MB"},
};

TEST_F(MaltaDtShim, MemoryDescription)
{
	for (const memory_case &c : memory_cases) {
		SCOPED_TRACE(c.name);
		SetUp();
		if (c.ememsize)
			env["ememsize"] = c.ememsize;
		if (c.memsize)
			env["memsize"] = c.memsize;
		cmdline = c.cmdline;
		memmap_reg = c.memmap;

		void *fdt = shim(c.scon);
		ASSERT_EQ(fdt, buf.data());
		EXPECT_EQ(fdt_check_header(fdt), 0);
		EXPECT_EQ(cells(fdt, "/memory", "reg"), c.reg);
		EXPECT_EQ(cells(fdt, "/memory", "vorna,usable-memory"), c.usable);
		EXPECT_EQ(phys_memsize, c.phys_memsize);
		int len;
		EXPECT_STREQ(static_cast<const char *>(fdt_getprop(fdt, fdt_path_offset(fdt, "/memory"), "device_type", &len)),
			     "memory");
		if (c.warning)
			EXPECT_NE(std::string(test_log_text()).find(c.warning), std::string::npos) << test_log_text();
		else
			EXPECT_STREQ(test_log_text(), "");
	}
}

TEST_F(MaltaDtShim, AnExistingMemoryNodeIsKept)
{
	env["memsize"] = "0x08000000";
	void *fdt = shim();
	tree.assign(static_cast<char *>(fdt), static_cast<char *>(fdt) + fdt_totalsize(fdt));
	env["memsize"] = "0x20000000";
	fdt = shim();
	EXPECT_EQ(cells(fdt, "/memory", "reg"), (std::vector<u32>{0, 0x07fff000}));
}

TEST_F(MaltaDtShim, WithoutGicTheI8259CascadesToCpuLine2)
{
	env["memsize"] = "0x08000000";
	gic = false;
	void *fdt = shim();
	EXPECT_EQ(fdt_node_offset_by_compatible(fdt, -1, "mti,gic"), -FDT_ERR_NOTFOUND);
	EXPECT_EQ(fdt_node_offset_by_compatible(fdt, -1, "mti,gic-timer"), -FDT_ERR_NOTFOUND);
	EXPECT_EQ(fdt_path_offset(fdt, "/interrupt-controller@1bdc0000"), -FDT_ERR_NOTFOUND);
	EXPECT_EQ(cells(fdt, "/interrupt-controller@20", "interrupt-parent"), std::vector<u32>{1});
	EXPECT_EQ(cells(fdt, "/interrupt-controller@20", "interrupts"), std::vector<u32>{2});
	// The rest of the tree is untouched.
	EXPECT_GE(fdt_path_offset(fdt, "/isa/rtc@70"), 0);
	EXPECT_EQ(fdt_get_phandle(fdt, fdt_path_offset(fdt, "/interrupt-controller")), 1u);
	EXPECT_STREQ(test_log_text(), "");
}

TEST_F(MaltaDtShim, WithGicTheInterruptTreeStays)
{
	env["memsize"] = "0x08000000";
	void *fdt = shim();
	EXPECT_GE(fdt_node_offset_by_compatible(fdt, -1, "mti,gic-timer"), 0);
	EXPECT_EQ(cells(fdt, "/interrupt-controller@20", "interrupt-parent"), std::vector<u32>{2});
	EXPECT_EQ(cells(fdt, "/interrupt-controller@20", "interrupts"), (std::vector<u32>{0, 3, 4}));
}

TEST_F(MaltaDtShim, ANonMaltaTreeIsReturnedAsItIs)
{
	tree = load("walk.dtb");
	std::vector<char> before = tree;
	EXPECT_EQ(shim(), tree.data());
	EXPECT_EQ(tree, before);
}

TEST_F(MaltaDtShim, BrokenTreesPanic)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	tree[0] = 0;
	EXPECT_EXIT({ dup2(2, 1); shim(); }, testing::ExitedWithCode(2), "Corrupt DT");

	tree = load("malta.dtb");
	env["memsize"] = "0x08000000";
	memmap_reg = 2u << 16;
	EXPECT_EXIT({ dup2(2, 1); shim(MALTA_SCON_ROCIT); }, testing::ExitedWithCode(2),
		    "Unsupported physical memory map v2 detected");

	// The copy does not fit the working buffer.
	buf.resize(tree.size() - 8);
	EXPECT_EXIT({ dup2(2, 1); shim(); }, testing::ExitedWithCode(2), "Unable to open FDT: -3");
}

} // namespace

// The board-facing entry point, on the registers and monitor of malta_dtshim_env.cpp.
extern char fake_env_memsize[16];
extern int fake_scon;
extern u8 fake_rocit_gen1[4];
extern u8 fake_biu[0x200];

TEST(MaltaDtShimBoard, ReadsTheMonitorAndTheRocitRegisters)
{
	std::vector<char> tree = load("malta.dtb");
	strcpy(fake_env_memsize, "0x30000000");
	strcpy(fw_cmdline, "console=ttyS0,38400n8r");
	fake_scon = MALTA_SCON_ROCIT;
	fake_rocit_gen1[1] = 0x01;		// bit 16: memory-map layout 1
	fake_biu[0x110 + 3] = 0x04;		// a GIC is fitted

	void *fdt = malta_dt_shim(tree.data());
	ASSERT_NE(fdt, tree.data());
	EXPECT_EQ(cells(fdt, "/memory", "reg"), (std::vector<u32>{0, 0x10000000, 0x20000000, 0x0ffff000}));
	// The shim switched the GIC on and kept it.
	EXPECT_EQ(fake_biu[0x110 + 3], 0x0c);
	EXPECT_GE(fdt_node_offset_by_compatible(fdt, -1, "mti,gic"), 0);

	// Without one, the cascade moves to the processor.
	fake_biu[0x110 + 3] = 0;
	fdt = malta_dt_shim(tree.data());
	EXPECT_EQ(fdt_node_offset_by_compatible(fdt, -1, "mti,gic"), -FDT_ERR_NOTFOUND);
	EXPECT_EQ(cells(fdt, "/interrupt-controller@20", "interrupts"), std::vector<u32>{2});
}
