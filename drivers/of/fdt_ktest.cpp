// The built-in tree on the board itself: the shim's copy and the live tree
// built from it, read big-endian as the kernel reads them.
#include <arch/mips-boards/malta.h>
#include <vorna/ktest.h>
#include <vorna/libfdt.h>
#include <vorna/of.h>
#include <vorna/of_fdt.h>
#include <vorna/string.h>

// The live tree of the test goes here rather than into boot memory.
static char tree_pool[8192] __attribute__((aligned(8)));
static size_t tree_used;

static void *pool_alloc(u64 size, u64 align)
{
	size_t at = (tree_used + size_t(align) - 1) & ~size_t(align - 1);
	if (at + size > sizeof(tree_pool))
		return nullptr;
	tree_used = at + size_t(size);
	return tree_pool + at;
}

static void *shimmed()
{
	return malta_dt_shim(const_cast<char *>(malta_fdt_blob));
}

static void builtin_blob()
{
	KTEST_EXPECT(fdt_check_header(malta_fdt_blob) == 0);
	KTEST_EXPECT(fdt_totalsize(malta_fdt_blob) == u32(malta_fdt_blob_end - malta_fdt_blob));
	KTEST_EXPECT(fdt_node_offset_by_compatible(malta_fdt_blob, -1, "mti,gic") > 0);
}

static void shim_memory()
{
	void *fdt = shimmed();
	KTEST_EXPECT(fdt != malta_fdt_blob);
	KTEST_EXPECT(fdt_check_header(fdt) == 0);
	int mem = fdt_path_offset(fdt, "/memory");
	KTEST_EXPECT(mem > 0);
	int len;
	const u32 *reg = static_cast<const u32 *>(fdt_getprop(fdt, mem, "reg", &len));
	// QEMU's monitor reports the 256 MiB of every configuration.
	KTEST_EXPECT(reg && len == 8 && reg[0] == 0 && reg[1] == 0x0ffff000);
	KTEST_EXPECT(phys_memsize == 0x0ffff000);

	// The cascade goes through the GIC exactly when the tree keeps one.
	int i8259 = fdt_node_offset_by_compatible(fdt, -1, "intel,i8259");
	const u32 *irq = static_cast<const u32 *>(fdt_getprop(fdt, i8259, "interrupts", &len));
	bool has_gic = fdt_node_offset_by_compatible(fdt, -1, "mti,gic") >= 0;
	KTEST_EXPECT(irq && (has_gic ? len == 12 : len == 4 && *irq == 2));
}

static void unflatten()
{
	device_node *root;
	tree_used = 0;
	KTEST_EXPECT(__unflatten_device_tree(shimmed(), nullptr, &root, pool_alloc, false));
	if (!root)
		return;
	KTEST_EXPECT(!strcmp(root->full_name, "") && !root->parent);
	// The shim's memory node went in first, before the board's own nodes.
	const device_node *memory = root->child;
	KTEST_EXPECT(memory && !strcmp(memory->full_name, "memory") && memory->parent == root);
	const device_node *cpu_intc = memory ? memory->sibling : nullptr;
	KTEST_EXPECT(cpu_intc && cpu_intc->phandle == 1 && !strcmp(cpu_intc->name, "interrupt-controller"));
	const device_node *last = root->child;
	while (last && last->sibling)
		last = last->sibling;
	KTEST_EXPECT(last && !strcmp(last->full_name, "isa") && !strcmp(last->child->name, "rtc"));
	const u32 *cells = static_cast<const u32 *>(of_get_property(root, "#address-cells", nullptr));
	KTEST_EXPECT(cells && *cells == 1);
}

KTEST_SUITE(fdt, "fdt",
	{"builtin blob", builtin_blob},
	{"shim memory", shim_memory},
	{"unflatten", unflatten});
