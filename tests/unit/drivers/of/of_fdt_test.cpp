// The early scan, reserved memory and unflattening, on trees dtc compiles at
// build time (the board's own among them) and on the real boot memory map.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <arch/page.h>
#include <arch/mips-boards/malta.h>
#include <test_support.h>
#include <vorna/crc32.h>
#include <vorna/initrd.h>
#include <vorna/libfdt.h>
#include <vorna/memblock.h>
#include <vorna/of.h>
#include <vorna/of_fdt.h>
#include <vorna/of_reserved_mem.h>
#include <warn_record.h>

#include "of_env.h"

namespace {

constexpr phys_addr_t ALL = ~phys_addr_t(0);
constexpr size_t RAM = 16 << 20;

std::vector<char> load(const char *name)
{
	std::ifstream in(std::string(OF_DTB_DIR) + "/" + name, std::ios::binary);
	std::vector<char> v((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
	// Room for edits behind the blob.
	v.resize(v.size() + 4096);
	EXPECT_EQ(fdt_open_into(v.data(), v.data(), int(v.size())), 0) << name;
	return v;
}

bool log_has(const char *text) { return strstr(test_log_text(), text); }

int count_in_log(const char *text)
{
	int n = 0;
	for (const char *p = strstr(test_log_text(), text); p; p = strstr(p + 1, text))
		n++;
	return n;
}

struct range {
	phys_addr_t base, size;
	u32 flags;
	bool operator==(const range &o) const { return base == o.base && size == o.size && flags == o.flags; }
};

std::ostream &operator<<(std::ostream &os, const range &r)
{
	return os << std::hex << "{" << r.base << ", " << r.size << ", " << r.flags << "}";
}

std::vector<range> list(const memblock_list &l)
{
	std::vector<range> out;
	for (unsigned long i = 0; i < l.cnt; i++)
		out.push_back({l.regions[i].base, l.regions[i].size, l.regions[i].flags});
	return out;
}

class OfFdt : public testing::Test {
protected:
	std::vector<u8> ram = std::vector<u8>(RAM);
	std::vector<char> blob;
	char cmdline[4096] = "untouched";

	void SetUp() override
	{
		test_phys_base = ram.data();
		memblock_remove(0, ALL);
		memblock_phys_free(0, ALL);
		memblock_set_current_limit(ALL);
		of_boot_fdt = nullptr;
		of_root = of_chosen = of_aliases_node = of_stdout_node = nullptr;
		of_stdout_options = nullptr;
		of_chosen_offset = -1;
		initrd_start_va = initrd_end_va = 0;
		initrd_below_ok = false;
		seed_len = 0;
		earlycon_node = -1;
		test_log_clear();
		warn_count = 0;
	}

	bool scan(const char *name)
	{
		blob = load(name);
		return early_init_dt_scan(blob.data(), 0x100000, cmdline);
	}
};

TEST_F(OfFdt, ChosenGivesCommandLineRamDiskAndSeed)
{
	ASSERT_TRUE(scan("early.dtb"));
	EXPECT_STREQ(cmdline, "console=ttyS0 root=/dev/ramquiet");
	EXPECT_EQ(of_root_addr_cells, 1);
	EXPECT_EQ(of_root_size_cells, 1);
	EXPECT_EQ(of_chosen_offset, fdt_path_offset(blob.data(), "/chosen"));
	EXPECT_EQ(initrd_start_va, 0x80800000ul);
	EXPECT_EQ(initrd_end_va, 0x80900000ul);
	EXPECT_TRUE(initrd_below_ok);

	// The seed went to the pool and is gone from the blob, whose CRC follows.
	ASSERT_EQ(seed_len, 8u);
	EXPECT_EQ(seed_bytes[7], 8);
	EXPECT_EQ(fdt_getprop(blob.data(), of_chosen_offset, "rng-seed", nullptr), nullptr);
	EXPECT_EQ(memmem(blob.data(), fdt_totalsize(blob.data()), "\1\2\3\4\5\6\7\10", 8), nullptr);
	EXPECT_EQ(of_boot_fdt_crc, crc32_be(~0u, blob.data(), fdt_totalsize(blob.data())));
	std::vector<char> original = load("early.dtb");
	EXPECT_NE(of_boot_fdt_crc, crc32_be(~0u, original.data(), fdt_totalsize(original.data())));
	EXPECT_STREQ(of_flat_dt_get_machine_name(), "Early board");
}

TEST_F(OfFdt, LongBootargsAreCutAndAppendIsBounded)
{
	std::vector<char> orig = load("early.dtb");
	blob.assign(orig.size() + 8192, 0);
	ASSERT_EQ(fdt_open_into(orig.data(), blob.data(), int(blob.size())), 0);
	std::string longargs(5000, 'a');
	ASSERT_EQ(fdt_setprop_string(blob.data(), fdt_path_offset(blob.data(), "/chosen"), "bootargs",
				     longargs.c_str()), 0);
	ASSERT_TRUE(early_init_dt_scan(blob.data(), 0, cmdline));
	EXPECT_EQ(strlen(cmdline), 4095u);
	EXPECT_EQ(cmdline[4094], 'a');
}

TEST_F(OfFdt, InitrdEndBelowStartIsIgnored)
{
	blob = load("early.dtb");
	int chosen = fdt_path_offset(blob.data(), "/chosen");
	u32 low = cpu_to_fdt32(0x00700000);
	ASSERT_EQ(fdt_setprop(blob.data(), chosen, "vorna,initrd-end", &low, 4), 0);
	ASSERT_TRUE(early_init_dt_scan(blob.data(), 0, cmdline));
	EXPECT_EQ(initrd_start_va, 0ul);
	EXPECT_FALSE(initrd_below_ok);
}

TEST_F(OfFdt, MemoryBanksReachTheBootMemoryMap)
{
	ASSERT_TRUE(scan("early.dtb"));
	EXPECT_EQ(list(memblock.memory), (std::vector<range>{
		{0x0, 0x04000000, MEMBLOCK_NONE},
		{0x08002000, 0x2000, MEMBLOCK_NONE},		// 0x08001800 + 0x3000, page-trimmed
		{0x20000000, 0x100000, MEMBLOCK_NONE},		// "vorna,usable-memory" over "reg"
		{0xf0000000, 0x0fffffff, MEMBLOCK_HOTPLUG},	// clipped to end at 0xffffffff
	}));
	EXPECT_TRUE(log_has("OF: fdt: Ignoring memory block 0x1000 - 0x1800"));
	EXPECT_TRUE(log_has("OF: fdt: Ignoring memory range 0x100000000 - 0x110000000"));
}

TEST_F(OfFdt, UsableMemoryRangeCapsTheMap)
{
	blob = load("early.dtb");
	const u32 cap[] = {cpu_to_fdt32(0), cpu_to_fdt32(0x02000000), cpu_to_fdt32(0x30000000),
			   cpu_to_fdt32(0x1000)};
	ASSERT_EQ(fdt_setprop(blob.data(), fdt_path_offset(blob.data(), "/chosen"), "vorna,usable-memory-range",
			      cap, sizeof(cap)), 0);
	ASSERT_TRUE(early_init_dt_scan(blob.data(), 0, cmdline));
	EXPECT_EQ(list(memblock.memory), (std::vector<range>{
		{0x0, 0x02000000, MEMBLOCK_NONE},
		{0x30000000, 0x1000, MEMBLOCK_NONE},
	}));
}

TEST_F(OfFdt, RootWithoutCellsWarnsTwiceAndUsesOne)
{
	blob = load("early.dtb");
	const u32 two = cpu_to_fdt32(2);
	ASSERT_EQ(fdt_setprop(blob.data(), 0, "#size-cells", &two, 4), 0);
	ASSERT_EQ(fdt_nop_property(blob.data(), 0, "#size-cells"), 0);
	ASSERT_EQ(fdt_nop_property(blob.data(), 0, "#address-cells"), 0);
	of_root_size_cells = of_root_addr_cells = 3;
	ASSERT_TRUE(early_init_dt_verify(blob.data(), 0));
	EXPECT_EQ(of_root_addr_cells, 1);
	EXPECT_EQ(of_root_size_cells, 1);
	EXPECT_EQ(warn_count, 2u);
	EXPECT_NE(strstr(warn_text, "No '#address-cells' in root node"), nullptr) << warn_text;
}

TEST_F(OfFdt, BrokenHeaderIsNotScanned)
{
	blob = load("early.dtb");
	blob[3] = 0;
	EXPECT_FALSE(early_init_dt_scan(blob.data(), 0, cmdline));
	EXPECT_EQ(of_boot_fdt, nullptr);
	EXPECT_STREQ(cmdline, "untouched");
	EXPECT_FALSE(early_init_dt_scan(nullptr, 0, cmdline));
}

TEST_F(OfFdt, FlatQueries)
{
	ASSERT_TRUE(scan("early.dtb"));
	const void *fdt = blob.data();
	EXPECT_EQ(of_fdt_is_compatible(fdt, 0, "MTI,Malta"), 2);
	EXPECT_EQ(of_fdt_is_compatible(fdt, 0, "vnd,early"), 1);
	EXPECT_EQ(of_fdt_is_compatible(fdt, 0, "mti"), 0);

	struct { const char *path; u64 addr; } xlate[] = {
		{"/uart@1000", 0x1000}, {"/isa/rtc@70", 0x18000070}, {"/nobus/dev@10", OF_BAD_ADDR},
		{"/flatbus/dev@20", 0x20}, {"/chosen", OF_BAD_ADDR},
	};
	for (auto &x : xlate)
		EXPECT_EQ(of_flat_dt_translate_address(fdt_path_offset(fdt, x.path)), x.addr) << x.path;
	EXPECT_TRUE(log_has("OF: fdt: warning: device tree node 'chosen' has no address."));

	u64 a, s;
	EXPECT_TRUE(of_flat_dt_get_addr_size(fdt_path_offset(fdt, "/uart@1000"), "reg", &a, &s));
	EXPECT_EQ(s, 8u);
	EXPECT_FALSE(of_flat_dt_get_addr_size(fdt_path_offset(fdt, "/memory@0"), "reg", &a, &s));
	int entries;
	EXPECT_NE(of_flat_dt_get_addr_size_prop(fdt_path_offset(fdt, "/memory@0"), "reg", &entries), nullptr);
	EXPECT_EQ(entries, 4);
	EXPECT_EQ(of_get_flat_dt_phandle(fdt_path_offset(fdt, "/isa/rtc@70")), 7u);
}

const void *next_machine(const char *const **compat)
{
	static const char *const first[] = {"vnd,other", "mti,malta", nullptr};	// score 2
	static const char *const second[] = {"vnd,early", nullptr};		// score 1
	static const char *const third[] = {"VND,EARLY", nullptr};		// ties: first wins
	static int calls;
	static const char *const *lists[] = {first, second, third};
	if (calls == 3) {
		calls = 0;
		return nullptr;
	}
	*compat = lists[calls];
	return lists[calls++];
}

TEST_F(OfFdt, MachineMatchPrefersTheEarlierCompatible)
{
	ASSERT_TRUE(scan("early.dtb"));
	const void *best = of_flat_dt_match_machine(nullptr, next_machine);
	const char *const *list = static_cast<const char *const *>(best);
	ASSERT_NE(list, nullptr);
	EXPECT_STREQ(list[0], "vnd,early");
	EXPECT_TRUE(log_has("OF: fdt: Machine model: Early board"));
}

TEST_F(OfFdt, StdoutPathStartsTheEarlyConsole)
{
	ASSERT_TRUE(scan("early.dtb"));
	EXPECT_EQ(early_init_dt_scan_chosen_stdout(), 0);
	EXPECT_EQ(earlycon_node, fdt_path_offset(blob.data(), "/uart@1000"));
	EXPECT_STREQ(earlycon_options, "115200n8");

	earlycon_result = -ENXIO;
	EXPECT_EQ(early_init_dt_scan_chosen_stdout(), -ENODEV);
	earlycon_result = 0;

	int chosen = fdt_path_offset(blob.data(), "/chosen");
	ASSERT_EQ(fdt_setprop_string(blob.data(), chosen, "stdout-path", "serial9"), 0);
	EXPECT_EQ(early_init_dt_scan_chosen_stdout(), 0);
	EXPECT_TRUE(log_has("OF: fdt: earlycon: stdout-path serial9 not found"));
	ASSERT_EQ(fdt_nop_property(blob.data(), chosen, "stdout-path"), 0);
	EXPECT_EQ(early_init_dt_scan_chosen_stdout(), -ENOENT);
}

TEST_F(OfFdt, TheBoardTreeThroughTheShim)
{
	std::vector<char> tree = load("malta.dtb");
	std::vector<char> buf(16 << 10);
	malta_dt_board board = {
		[](const char *name) -> const char * { return strcmp(name, "memsize") ? nullptr : "0x20000000"; },
		"console=ttyS0 memsize=256M", MALTA_SCON_GT64120, [] { return 0u; }, [] { return true; },
	};
	void *fdt = malta_dt_shim_board(tree.data(), buf.data(), int(buf.size()), &board);
	ASSERT_TRUE(early_init_dt_scan(fdt, 0, cmdline));
	EXPECT_STREQ(cmdline, "untouched");	// no /chosen in the board's tree
	EXPECT_EQ(of_chosen_offset, -1);
	EXPECT_STREQ(of_flat_dt_get_machine_name(), "mti,malta");
	// "vorna,usable-memory" (256 MiB from the command line) wins over "reg" (512 MiB).
	EXPECT_EQ(list(memblock.memory), (std::vector<range>{{0x0, 0x10000000, MEMBLOCK_NONE}}));
}

TEST_F(OfFdt, ReservedMemoryRegions)
{
	ASSERT_TRUE(scan("rsv.dtb"));
	early_init_fdt_reserve_self();
	early_init_fdt_scan_reserved_mem();

	EXPECT_TRUE(log_has("OF: reserved mem: Reserved memory: invalid reg property in 'badreg@400000', skipping node."));
	EXPECT_TRUE(log_has("OF: reserved mem: Reserved memory: failed to reserve memory for node 'taken@100000': base 0x00100000, size 0 MiB"));
	EXPECT_TRUE(log_has("OF: reserved mem: invalid size property in 'badsize' node."));
	EXPECT_TRUE(log_has("OF: reserved mem: node dma compatible matching fail"));
	EXPECT_TRUE(log_has("OF: reserved mem: 0x00f00000..0x00ffffff (1024 KiB) map reusable pool"));

	int n;
	reserved_mem_region *rows = of_reserved_mem_table(&n);
	ASSERT_EQ(n, 3);	// the dynamic ones, in order; a failed set-up still counts
	EXPECT_STREQ(rows[0].name, "pool");
	EXPECT_EQ(rows[0].base, 0x00f00000u);	// top-down, 64-byte aligned
	EXPECT_STREQ(rows[1].name, "ranged");
	EXPECT_EQ(rows[1].base, 0x006fe000u);	// inside its range, from the top
	EXPECT_STREQ(rows[2].name, "dma");

	u32 blob_end = 0x100000 + fdt_totalsize(blob.data());
	EXPECT_EQ(list(memblock.reserved), (std::vector<range>{
		{0x00100000, blob_end - 0x100000 > 0x18000 ? blob_end - 0x100000 : 0x18000, MEMBLOCK_NONE},
		{0x00300000, 0x1000, MEMBLOCK_NONE},
		{0x00310000, 0x1000, MEMBLOCK_NONE},
		{0x006fe000, 0x2000, MEMBLOCK_RSRV_KERN},
		{0x00700000, 0x1000, MEMBLOCK_NONE},	// the blob's reservation block
		{0x00f00000, 0x100000, MEMBLOCK_RSRV_KERN},	// the dma region went back
	}));
	EXPECT_EQ(list(memblock.memory), (std::vector<range>{
		{0x0, 0x200000, MEMBLOCK_NONE},
		{0x200000, 0x1000, MEMBLOCK_NOMAP},
		{0x201000, 0x00dff000, MEMBLOCK_NONE},
	}));

	// Unflattening records the single-entry fixed regions and checks overlaps.
	test_log_clear();
	unflatten_device_tree();
	rows = of_reserved_mem_table(&n);
	ASSERT_EQ(n, 7);
	for (int i = 1; i < n; i++)
		EXPECT_LE(rows[i - 1].base, rows[i].base);
	EXPECT_EQ(count_in_log("OVERLAP DETECTED!"), 2);
	EXPECT_TRUE(log_has("fixed@100000 (0x00100000--0x00110000) overlaps with overlap@108000 (0x00108000--0x00118000)"));

	ASSERT_NE(of_root, nullptr);
	reserved_mem_region *fixed = of_reserved_mem_lookup(of_find_node_by_path("/reserved-memory/fixed@100000"));
	ASSERT_NE(fixed, nullptr);
	EXPECT_EQ(fixed->size, 0x10000u);
	EXPECT_EQ(of_reserved_mem_lookup(of_find_node_by_path("/reserved-memory/twice@300000")), nullptr);
}

TEST_F(OfFdt, ReservedMemoryWithForeignCellsIsIgnored)
{
	blob = load("rsv.dtb");
	const u32 two = cpu_to_fdt32(2);
	ASSERT_EQ(fdt_setprop(blob.data(), fdt_path_offset(blob.data(), "/reserved-memory"), "#size-cells", &two, 4), 0);
	ASSERT_TRUE(early_init_dt_scan(blob.data(), 0, cmdline));
	EXPECT_EQ(fdt_scan_reserved_mem(), -EINVAL);
	EXPECT_TRUE(log_has("OF: reserved mem: Reserved memory: unsupported node format, ignoring"));
	EXPECT_EQ(memblock.reserved.cnt, 0u);
}

// Unflattening with an allocator of our own, outside boot memory.
void *host_alloc(u64 size, u64 align)
{
	return aligned_alloc(size_t(align), size_t((size + align - 1) & ~(align - 1)));
}

struct tree_block {
	void *mem;
	~tree_block() { free(mem); }
};

std::string child_names(const device_node *np)
{
	std::string out;
	for (const device_node *c = np->child; c; c = c->sibling)
		out += std::string(c->full_name) + " ";
	return out;
}

TEST_F(OfFdt, UnflattenTheBoardTree)
{
	blob = load("malta.dtb");
	device_node *root;
	tree_block t{__unflatten_device_tree(blob.data(), nullptr, &root, host_alloc, false)};
	ASSERT_NE(t.mem, nullptr);
	EXPECT_STREQ(root->full_name, "");
	EXPECT_STREQ(root->name, "");
	EXPECT_EQ(root->parent, nullptr);
	EXPECT_EQ(child_names(root), "interrupt-controller interrupt-controller@1bdc0000 interrupt-controller@20 "
				     "flash@1e000000 system-controller@1f000000 isa ");

	// Properties in blob order, pointing into the blob; "name" made up last.
	const device_node *gic = root->child->sibling;
	std::string props;
	for (const property *pp = gic->properties; pp; pp = pp->next)
		props += std::string(pp->name) + " ";
	EXPECT_EQ(props, "compatible reg interrupt-controller #interrupt-cells interrupt-parent phandle name ");
	EXPECT_STREQ(gic->name, "interrupt-controller");
	EXPECT_EQ(gic->phandle, 2u);
	int len;
	const void *reg = of_get_property(gic, "reg", &len);
	EXPECT_EQ(len, 8);
	EXPECT_GE(static_cast<const char *>(reg), blob.data());
	EXPECT_LT(static_cast<const char *>(reg), blob.data() + blob.size());
	EXPECT_EQ(fdt32_ld(reg), 0x1bdc0000u);
	EXPECT_STREQ(gic->child->name, "timer");
	EXPECT_EQ(gic->child->parent, gic);
	EXPECT_EQ(root->child->phandle, 1u);
	EXPECT_EQ(root->child->sibling->sibling->phandle, 4u);

	const device_node *isa = root->child->sibling->sibling->sibling->sibling->sibling;
	EXPECT_STREQ(isa->child->full_name, "rtc@70");
	EXPECT_STREQ(isa->child->name, "rtc");
	EXPECT_TRUE(of_node_name_eq(isa->child, "rtc"));
	EXPECT_FALSE(of_node_name_eq(isa->child, "rtc@70"));
	EXPECT_STREQ(static_cast<const char *>(of_get_property(isa->child, "name", &len)), "rtc");
	EXPECT_EQ(len, 4);

	// As firmware nodes: named by their path component, "/" before all but the
	// root's, and the parents walked up to the root.
	fwnode_handle *rtc = of_fwnode_handle(isa->child);
	EXPECT_STREQ(fwnode_get_name(rtc), "rtc@70");
	EXPECT_STREQ(fwnode_get_name_prefix(rtc), "/");
	EXPECT_STREQ(fwnode_get_name(of_fwnode_handle(root)), "");
	EXPECT_STREQ(fwnode_get_name_prefix(of_fwnode_handle(root)), "");
	EXPECT_EQ(fwnode_count_parents(rtc), 2u);
	EXPECT_EQ(fwnode_count_parents(of_fwnode_handle(root)), 0u);
	EXPECT_EQ(fwnode_get_nth_parent(rtc, 0), rtc);
	EXPECT_EQ(fwnode_get_nth_parent(rtc, 1), of_fwnode_handle(const_cast<device_node *>(isa)));
	EXPECT_EQ(fwnode_get_nth_parent(rtc, 2), of_fwnode_handle(root));
	EXPECT_EQ(fwnode_get_nth_parent(rtc, 3), nullptr);
}

TEST_F(OfFdt, PhandleSpellings)
{
	blob = load("early.dtb");
	device_node *root;
	tree_block t{__unflatten_device_tree(blob.data(), nullptr, &root, host_alloc, false)};
	ASSERT_NE(t.mem, nullptr);
	of_root = root;
	EXPECT_EQ(of_find_node_by_path("/uart@1000")->phandle, 5u);	// the first in blob order
	EXPECT_EQ(of_find_node_by_path("/isa/rtc@70")->phandle, 8u);	// "ibm,phandle" always
}

TEST_F(OfFdt, DeepNestingIsCutWithOneWarning)
{
	blob.assign(16 << 10, 0);
	std::vector<char> empty(of_empty_root_fdt, of_empty_root_fdt + sizeof(of_empty_root_fdt));
	ASSERT_EQ(fdt_open_into(empty.data(), blob.data(), int(blob.size())), 0);
	int node = 0;
	for (int depth = 1; depth <= 70; depth++) {
		node = fdt_add_subnode(blob.data(), node, "n");
		ASSERT_GE(node, 0);
	}
	device_node *root;
	tree_block t{__unflatten_device_tree(blob.data(), nullptr, &root, host_alloc, false)};
	ASSERT_NE(t.mem, nullptr);
	int deepest = 0;
	for (const device_node *np = root; np->child; np = np->child)
		deepest++;
	EXPECT_EQ(deepest, 62);
	EXPECT_EQ(warn_count, 1u);
}

TEST_F(OfFdt, InvalidHeaderGivesNoTree)
{
	blob = load("malta.dtb");
	blob[0] = 0;
	device_node *root = reinterpret_cast<device_node *>(1);
	EXPECT_EQ(__unflatten_device_tree(blob.data(), nullptr, &root, host_alloc, false), nullptr);
	EXPECT_EQ(root, nullptr);
	EXPECT_TRUE(log_has("OF: fdt: Invalid device tree blob header"));
}

TEST_F(OfFdt, BootUnflatteningWorksOnACopy)
{
	ASSERT_TRUE(scan("early.dtb"));
	// Its banks reach far beyond the memory this test backs.
	memblock_set_current_limit(RAM);
	void *original = of_boot_fdt;
	unflatten_and_copy_device_tree();
	ASSERT_NE(of_boot_fdt, original);
	EXPECT_EQ(memcmp(of_boot_fdt, original, fdt_totalsize(original)), 0);
	// The copy and the tree live in boot memory; the board's blob may go.
	memset(blob.data(), 0, blob.size());

	ASSERT_NE(of_root, nullptr);
	EXPECT_EQ(of_chosen, of_find_node_by_path("/chosen"));
	EXPECT_EQ(of_stdout_node, of_find_node_by_path("/uart@1000"));
	EXPECT_STREQ(of_stdout_options, "115200n8");
	const char *opts;
	EXPECT_EQ(of_find_node_opts_by_path("serial10:x", &opts), of_find_node_by_path("/isa/rtc@70"));
	EXPECT_STREQ(opts, "x");
	EXPECT_EQ(of_find_node_by_path("/isa/rtc"), nullptr);
	EXPECT_EQ(of_find_node_by_path("ethernet/x"), nullptr);
	EXPECT_EQ(of_find_node_by_path("loop"), nullptr);	// "loop" names itself
	EXPECT_EQ(of_alias_get_id(of_stdout_node, "serial"), 0);
	EXPECT_EQ(of_alias_get_id(of_find_node_by_path("/isa/rtc@70"), "serial"), 10);
	EXPECT_EQ(of_alias_get_id(of_stdout_node, "ethernet"), -ENODEV);
	EXPECT_STREQ(static_cast<const char *>(of_get_property(of_find_node_by_path("/chosen"), "bootargs", nullptr)),
		     "console=ttyS0 root=/dev/ram");
}

TEST_F(OfFdt, WithoutABlobTheTreeIsAnEmptyRoot)
{
	memblock_add(0, RAM);
	unflatten_device_tree();
	ASSERT_NE(of_root, nullptr);
	EXPECT_EQ(of_root->child, nullptr);
	int len;
	const void *ac = of_get_property(of_root, "#address-cells", &len);
	ASSERT_NE(ac, nullptr);
	EXPECT_EQ(fdt32_ld(ac), 2u);
	EXPECT_EQ(fdt32_ld(of_get_property(of_root, "#size-cells", nullptr)), 2u);
	EXPECT_EQ(of_boot_fdt_crc, crc32_be(~0u, of_empty_root_fdt, sizeof(of_empty_root_fdt)));
}

} // namespace
