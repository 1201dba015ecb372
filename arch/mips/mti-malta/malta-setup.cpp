// Malta memory and device set-up during architecture setup: the device tree,
// the legacy I/O resources, DMA coherency and the PCI clock.
#include <arch/io.h>
#include <arch/mips-boards/malta.h>
#include <arch/mips-cm.h>
#include <arch/setup.h>
#include <vorna/init.h>
#include <vorna/ioport.h>
#include <vorna/printk.h>
#include <vorna/string.h>

bool hw_dma_coherent;

static resource standard_io_resources[] = {
	{ .start = 0x00, .end = 0x1f, .name = "dma1", .flags = RES_IO | RES_BUSY },
	{ .start = 0x40, .end = 0x5f, .name = "timer", .flags = RES_IO | RES_BUSY },
	{ .start = 0x60, .end = 0x6f, .name = "keyboard", .flags = RES_IO },
	{ .start = 0x80, .end = 0x8f, .name = "dma page reg", .flags = RES_IO | RES_BUSY },
	{ .start = 0xc0, .end = 0xdf, .name = "dma2", .flags = RES_IO | RES_BUSY },
};

// Bonito64 registers.
constexpr unsigned int BONITO_BONGENCFG = 0x104;
constexpr unsigned int BONITO_PCIMEMBASECFG = 0x114;
constexpr unsigned int BONITO_PCICACHECTRL = 0x150;
constexpr u32 BONITO_BONGENCFG_DEBUGMODE = 1u << 0;
constexpr u32 BONITO_PCICACHECTRL_CPUCOH_PRES = 0x400;
constexpr u32 BONITO_PCICACHECTRL_CPUCOH_EN = 0x800;
constexpr u32 BONITO_PCICACHECTRL_IOBCCOH_EN = 0x200;
constexpr u32 BONITO_PCIMEMBASECFG_CACHED = 0x00400400;

// The second MSC01 core-card controller: bit 7 is the IOCU switch.
constexpr phys_addr_t ROCIT_CONFIG_GEN0 = 0x1f403000;
constexpr u32 ROCIT_CONFIG_GEN0_PCI_IOCU = 1u << 7;

constexpr unsigned int GCR_CONFIG_NUMIOCU_SHIFT = 8;

// The board's jumper register.
constexpr phys_addr_t MALTA_JMPRS_REG = 0x1f000210;

static u32 bonito_read(unsigned int offset)
{
	return readl(static_cast<volatile u8 *>(bonito_regs) + offset);
}

static void bonito_write(unsigned int offset, u32 value)
{
	writel(value, static_cast<volatile u8 *>(bonito_regs) + offset);
}

static void bonito_coherency_setup()
{
	u32 cfg = bonito_read(BONITO_BONGENCFG);
	if (strstr(fw_cmdline, "debug")) {
		bonito_write(BONITO_BONGENCFG, cfg | BONITO_BONGENCFG_DEBUGMODE);
		pr_info("Enabled Bonito debug mode\n");
	} else {
		bonito_write(BONITO_BONGENCFG, cfg & ~BONITO_BONGENCFG_DEBUGMODE);
	}

	u32 cache = bonito_read(BONITO_PCICACHECTRL);
	if (cache & BONITO_PCICACHECTRL_CPUCOH_PRES) {
		bonito_write(BONITO_PCICACHECTRL, cache | BONITO_PCICACHECTRL_CPUCOH_EN);
		pr_info("Enabled Bonito CPU coherency\n");
		hw_dma_coherent = true;
	}

	cache = bonito_read(BONITO_PCICACHECTRL);
	u32 membase = bonito_read(BONITO_PCIMEMBASECFG);
	if (strstr(fw_cmdline, "iobcuncached")) {
		bonito_write(BONITO_PCICACHECTRL, cache & ~BONITO_PCICACHECTRL_IOBCCOH_EN);
		bonito_write(BONITO_PCIMEMBASECFG, membase & ~BONITO_PCIMEMBASECFG_CACHED);
		pr_info("Disabled Bonito IOBC coherency\n");
	} else {
		bonito_write(BONITO_PCICACHECTRL, cache | BONITO_PCICACHECTRL_IOBCCOH_EN);
		bonito_write(BONITO_PCIMEMBASECFG, membase | BONITO_PCIMEMBASECFG_CACHED);
		pr_info("Enabled Bonito IOBC coherency\n");
	}
}

// I/O coherence units of cluster 0. The boot processor sits in cluster 0 and
// there is only one, so its own registers are cluster 0's.
static unsigned int cm_numiocu()
{
	return (read_gcr(GCR_CONFIG) >> GCR_CONFIG_NUMIOCU_SHIFT) & 0xff;
}

static void plat_setup_iocoherency()
{
	if (board_scon_id == MALTA_SCON_BONITO) {
		bonito_coherency_setup();
	} else if (mips_cm_present() && cm_numiocu()) {
		pr_info("CMP IOCU detected\n");
		if (readl(ioremap_uncached_boot(ROCIT_CONFIG_GEN0)) & ROCIT_CONFIG_GEN0_PCI_IOCU)
			hw_dma_coherent = true;
		else
			pr_crit("IOCU OPERATION DISABLED BY SWITCH - DEFAULTING TO SW IO COHERENCY\n");
	}

	if (hw_dma_coherent)
		pr_info("Hardware DMA cache coherency enabled\n");
	else
		pr_info("Software DMA cache coherency enabled\n");
}

void __init plat_mem_setup()
{
	__dt_setup_arch(malta_dt_shim(const_cast<char *>(malta_fdt_blob)));

	mips_pcibios_init();

	for (resource &res : standard_io_resources)
		insert_resource(&ioport_resource, &res);

	// Unmask the cascade channel of the second DMA controller.
	mb();
	outb(0, 0xd4);

	plat_setup_iocoherency();

	malta_pci_clock_setup(fw_cmdline, sizeof(fw_cmdline),
			      readl(ioremap_uncached_boot(MALTA_JMPRS_REG)));
}
