// The Malta device-tree shim: the built-in tree gets the memory the boot
// monitor reports and, on boards without a usable GIC, the i8259 cascade
// moved onto the processor's own interrupt line 2.
#include <arch/io.h>
#include <arch/mips-boards/malta.h>
#include <arch/mips-cm.h>
#include <arch/page.h>
#include <arch/setup.h>
#include <vorna/cmdline.h>
#include <vorna/init.h>
#include <vorna/kernel.h>
#include <vorna/kstrtox.h>
#include <vorna/libfdt.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/string.h>

unsigned long phys_memsize;

// The working copy the shim opens the built-in tree into; boot-only.
static u8 fdt_buf[16 << 10] __initdata __attribute__((aligned(8)));

constexpr unsigned long SZ_256M = 0x10000000;
constexpr unsigned long MALTA_DEFAULT_MEMSIZE = 32ul << 20;

// The second MSC01 core-card controller: its memory-map register, and the
// system configuration register whose bit 2 says a GIC is fitted.
constexpr phys_addr_t ROCIT_CONFIG_GEN1 = 0x1f403004;
constexpr u32 ROCIT_CONFIG_GEN1_MEMMAP_SHIFT = 16;
constexpr u32 ROCIT_CONFIG_GEN1_MEMMAP_MASK = 0xfu << 16;
constexpr phys_addr_t MSC01_BIU_REGS_PHYS = 0x1bc80000;
constexpr unsigned int MSC01_SC_CFG = 0x110;
constexpr u32 MSC01_SC_CFG_GICPRES = 1u << 2;
constexpr u32 MSC01_SC_CFG_GICENA = 1u << 3;
constexpr unsigned int GCR_GIC_STATUS = 0xd0;
constexpr u32 GCR_GIC_STATUS_EX = 1u << 0;

// (start, size) cells for one or two banks. Above 256 MiB the memory continues
// at 0x90000000 in layout 0; layout 1 maps it at 0x20000000, where the first
// 256 MiB behind the I/O region stay hidden.
static unsigned int gen_fdt_mem_array(u32 *mem_array, unsigned long size, unsigned int mem_map)
{
	unsigned int entries = 0;
	unsigned long size_preio = min(size, SZ_256M);

	mem_array[entries++] = cpu_to_fdt32(0);
	mem_array[entries++] = cpu_to_fdt32(u32(size_preio));
	size -= size_preio;
	if (!size)
		return entries;

	if (mem_map == 1) {
		if (size > SZ_256M) {
			mem_array[entries++] = cpu_to_fdt32(0x20000000);
			mem_array[entries++] = cpu_to_fdt32(u32(size - SZ_256M));
		}
	} else {
		mem_array[entries++] = cpu_to_fdt32(0x90000000);
		mem_array[entries++] = cpu_to_fdt32(u32(size));
	}
	return entries;
}

// The first word of the command line that starts with key: "memsize=" inside
// "ememsize=" is not the memsize word.
static const char *cmdline_word(const char *cmdline, const char *key)
{
	for (const char *p = strstr(cmdline, key); p; p = strstr(p + 1, key))
		if (p == cmdline || p[-1] == ' ')
			return p;
	return nullptr;
}

static void append_memory(void *fdt, int root_off, const malta_dt_board *board)
{
	static const char *const var_names[] = {"ememsize", "memsize"};
	unsigned long memsize = 0;
	bool found = false;

	for (const char *name : var_names) {
		const char *var = board->getenv(name);
		if (!var)
			continue;
		if (!kstrtoul(var, 0, &memsize)) {
			found = true;
			break;
		}
		pr_warn("Failed to read the '%s' env variable '%s'\n", name, var);
	}
	if (!found) {
		pr_warn("The bootloader didn't provide memsize: defaulting to 32MB\n");
		memsize = MALTA_DEFAULT_MEMSIZE;
	}
	// The last page of physical memory is never used.
	phys_memsize = memsize - PAGE_SIZE;

	unsigned long ramsize = phys_memsize;
	static const char *const cmdline_vars[] = {"ememsize=", "memsize="};
	for (const char *key : cmdline_vars) {
		const char *p = cmdline_word(board->cmdline, key);
		if (p)
			ramsize = static_cast<unsigned long>(memparse(p + strlen(key), nullptr));
	}
	phys_memsize = max(phys_memsize, ramsize);

	unsigned int mem_map = 0;
	if (board->scon == MALTA_SCON_ROCIT) {
		u32 config = board->read_memmap();
		mem_map = (config & ROCIT_CONFIG_GEN1_MEMMAP_MASK) >> ROCIT_CONFIG_GEN1_MEMMAP_SHIFT;
		if (mem_map > 1)
			panic("Unsupported physical memory map v%u detected", mem_map);
	}

	int mem_off = fdt_add_subnode(fdt, root_off, "memory");
	if (mem_off < 0)
		panic("Unable to add memory node to DT: %d", mem_off);
	int err = fdt_setprop_string(fdt, mem_off, "device_type", "memory");
	if (err)
		panic("Unable to set memory node device_type: %d", err);

	u32 mem_array[4];
	unsigned int entries = gen_fdt_mem_array(mem_array, phys_memsize, mem_map);
	err = fdt_setprop(fdt, mem_off, "reg", mem_array, int(entries * sizeof(u32)));
	if (err)
		panic("Unable to set memory regs property: %d", err);

	entries = gen_fdt_mem_array(mem_array, ramsize, mem_map);
	err = fdt_setprop(fdt, mem_off, "vorna,usable-memory", mem_array, int(entries * sizeof(u32)));
	if (err)
		panic("Unable to set vorna,usable-memory property: %d", err);
}

// Without a GIC the i8259 cascade reaches the processor directly on line 2.
static void remove_gic(void *fdt)
{
	int gic_off = fdt_node_offset_by_compatible(fdt, -1, "mti,gic");
	if (gic_off < 0) {
		pr_warn("malta-dtshim: unable to find DT GIC node: %d\n", gic_off);
		return;
	}
	if (fdt_nop_node(fdt, gic_off))
		pr_warn("malta-dtshim: unable to nop GIC node\n");

	int i8259_off = fdt_node_offset_by_compatible(fdt, -1, "intel,i8259");
	if (i8259_off < 0) {
		pr_warn("malta-dtshim: unable to find DT i8259 node: %d\n", i8259_off);
		return;
	}
	int cpu_off = fdt_node_offset_by_compatible(fdt, -1, "mti,cpu-interrupt-controller");
	if (cpu_off < 0) {
		pr_warn("malta-dtshim: unable to find CPU intc node: %d\n", cpu_off);
		return;
	}
	u32 cpu_phandle = fdt_get_phandle(fdt, cpu_off);
	if (!cpu_phandle) {
		pr_warn("malta-dtshim: unable to get CPU intc phandle\n");
		return;
	}
	int err = fdt_setprop_u32(fdt, i8259_off, "interrupt-parent", cpu_phandle);
	if (err) {
		pr_warn("malta-dtshim: unable to set i8259 interrupt-parent: %d\n", err);
		return;
	}
	err = fdt_setprop_u32(fdt, i8259_off, "interrupts", 2);
	if (err)
		pr_warn("malta-dtshim: unable to set i8259 interrupts: %d\n", err);
}

void *malta_dt_shim_board(void *fdt, void *buf, int bufsize, const malta_dt_board *board)
{
	if (fdt_check_header(fdt))
		panic("Corrupt DT");

	int err = fdt_open_into(fdt, buf, bufsize);
	if (err)
		panic("Unable to open FDT: %d", err);

	int root_off = fdt_path_offset(buf, "/");
	if (root_off < 0)
		panic("No / node in DT");

	int len;
	const char *compat = static_cast<const char *>(fdt_getprop(buf, root_off, "compatible", &len));
	if (!compat)
		panic("No root compatible property in DT: %d", len);

	// Only a Malta tree is ours to patch.
	if (len <= 0 || strncmp(compat, "mti,malta", size_t(len)))
		return fdt;

	if (fdt_path_offset(buf, "/memory") < 0)
		append_memory(buf, root_off, board);

	if (!board->gic_usable())
		remove_gic(buf);

	err = fdt_pack(buf);
	if (err)
		panic("Unable to pack FDT: %d\n", err);
	return buf;
}

static const char *malta_getenv(const char *name)
{
	return fw_getenv(name);
}

static u32 malta_read_memmap()
{
	return readl(ioremap_uncached_boot(ROCIT_CONFIG_GEN1));
}

static bool malta_gic_usable()
{
	if (mips_cm_present() && (read_gcr(GCR_GIC_STATUS) & GCR_GIC_STATUS_EX))
		return true;
	if (malta_scon() == MALTA_SCON_ROCIT) {
		volatile u8 *biu = static_cast<volatile u8 *>(ioremap_uncached_boot(MSC01_BIU_REGS_PHYS));
		u32 sc_cfg = readl(biu + MSC01_SC_CFG);
		if (sc_cfg & MSC01_SC_CFG_GICPRES) {
			// A GIC is fitted: switch it on and keep it in the tree.
			writel(sc_cfg | MSC01_SC_CFG_GICENA, biu + MSC01_SC_CFG);
			return true;
		}
	}
	return false;
}

void *__init malta_dt_shim(void *fdt)
{
	malta_dt_board board = {
		.getenv = malta_getenv,
		.cmdline = fw_cmdline,
		.scon = malta_scon(),
		.read_memmap = malta_read_memmap,
		.gic_usable = malta_gic_usable,
	};

	return malta_dt_shim_board(fdt, fdt_buf, sizeof(fdt_buf), &board);
}
