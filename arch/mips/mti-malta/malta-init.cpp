// Malta board start-up: find the core card and system controller, program the
// controller and open the legacy I/O-port window, then start the serial
// console the boot monitor describes.
#include <arch/cacheflush.h>
#include <arch/cpu-features.h>
#include <arch/io.h>
#include <arch/mips-boards/malta.h>
#include <arch/mips-cps.h>
#include <arch/setup.h>
#include <arch/smp-ops.h>
#include <arch/traps.h>
#include <vorna/init.h>
#include <vorna/printk.h>
#include <vorna/serial_core.h>
#include <vorna/string.h>

unsigned long mips_io_port_base;

int board_core_id;
int board_scon_id;

volatile void *bonito_regs;
volatile void *bonito_pcicfg_regs;
volatile void *gt64120_regs;
volatile void *msc01_pci_regs;

void (*board_free_init_pages_hook)(unsigned long start, unsigned long end);

// GT-64120 registers.
constexpr unsigned int GT_PCI0IOLD = 0x048;	// I/O low decode: physical base >> 21
constexpr unsigned int GT_PCI0IOREMAP = 0x0f0;
constexpr unsigned int GT_PCI0_CMD = 0xc00;	// byte-swapping controls

// Bonito64 registers.
constexpr unsigned int BONITO_BONGENCFG = 0x104;
constexpr unsigned int BONITO_PCIMEMBASECFG = 0x114;
constexpr u32 BONITO_BONGENCFG_BYTESWAP = 0x4040;
constexpr u32 BONITO_PCIMEMBASECFG_CACHED = 0x00400400;

// MSC01 PCI controller registers.
constexpr unsigned int MSC01_PCI_SC2PIOBASL = 0x0248;	// physical base of the I/O window
constexpr unsigned int MSC01_PCI_P2SCMSKL = 0x0308;
constexpr unsigned int MSC01_PCI_P2SCMAPL = 0x0318;
constexpr unsigned int MSC01_PCI_HEAD4 = 0x2020;	// BAR0 as the PCI bus sees it
constexpr unsigned int MSC01_PCI_BAR0 = 0x2220;
constexpr unsigned int MSC01_PCI_CFG = 0x2380;
constexpr unsigned int MSC01_PCI_SWAP = 0x2388;
constexpr u32 MSC01_PCI_CFG_EN = 1u << 15;
constexpr u32 MSC01_PCI_CFG_MAXRTRY = 0xfff;

constexpr unsigned long IO_WINDOW_SIZE = IO_SPACE_LIMIT + 1;

static u32 reg_read(volatile void *base, unsigned int offset)
{
	return readl(static_cast<volatile u8 *>(base) + offset);
}

static void reg_write(volatile void *base, unsigned int offset, u32 value)
{
	writel(value, static_cast<volatile u8 *>(base) + offset);
}

static volatile void *map_window(phys_addr_t phys, unsigned long size)
{
	return static_cast<volatile void *>(ioremap_prot(phys, size, _CACHE_UNCACHED));
}

static u32 malta_revision()
{
	return readl(map_window(MALTA_REVISION_REG, 4));
}

static int scon_from_core(int core)
{
	switch (core) {
	case 0: case 1: case 4: case 8:
		return MALTA_SCON_GT64120;
	case 5: case 7: case 10:
		return MALTA_SCON_SOCIT;
	case MALTA_CORID_CORE_EMUL_BON: case 2: case 3:
		return MALTA_SCON_BONITO;
	default:
		return MALTA_SCON_ROCIT;
	}
}

int malta_scon()
{
	u32 rev = malta_revision();
	int scon = malta_revision_sconid(rev);

	// No emulation-card check here, so that card reads as the second MSC01 controller.
	return scon ? scon : scon_from_core(malta_revision_corid(rev));
}

static volatile void *gt64120_setup()
{
	gt64120_regs = map_window(GT64120_REGS_PHYS, 0x2000);

	// No byte swapping: the processor's order reaches the PCI bus as it is.
	reg_write(gt64120_regs, GT_PCI0_CMD, 0);

	// A remap that overlaps the decode would move the I/O window away from it.
	u32 iold = reg_read(gt64120_regs, GT_PCI0IOLD);
	u32 remap = reg_read(gt64120_regs, GT_PCI0IOREMAP);
	if (iold & remap)
		reg_write(gt64120_regs, GT_PCI0IOREMAP, remap & ~iold);

	// The controller's registers are little-endian.
	phys_addr_t io = __builtin_bswap32(iold) << 21;
	return map_window(io, IO_WINDOW_SIZE);
}

static volatile void *bonito_setup()
{
	bonito_pcicfg_regs = map_window(BONITO_PCICFG_PHYS, 0x80000);

	// PCI memory is reached uncached, and bytes are swapped for a big-endian processor.
	reg_write(bonito_regs, BONITO_PCIMEMBASECFG,
		  reg_read(bonito_regs, BONITO_PCIMEMBASECFG) & ~BONITO_PCIMEMBASECFG_CACHED);
	reg_write(bonito_regs, BONITO_BONGENCFG,
		  reg_read(bonito_regs, BONITO_BONGENCFG) | BONITO_BONGENCFG_BYTESWAP);
	return map_window(BONITO_PCIIO_PHYS, IO_WINDOW_SIZE);
}

static volatile void *msc01_setup(phys_addr_t regs)
{
	msc01_pci_regs = map_window(regs, 0x2000);

	// Reprogram with the controller disabled; the saved configuration re-enables it.
	mb();
	u32 cfg = reg_read(msc01_pci_regs, MSC01_PCI_CFG);
	reg_write(msc01_pci_regs, MSC01_PCI_CFG, cfg & ~MSC01_PCI_CFG_EN);
	wmb();
	// Swap bytes of I/O, memory and BAR0 accesses.
	reg_write(msc01_pci_regs, MSC01_PCI_SWAP, 0x00050001);
	wmb();
	reg_write(msc01_pci_regs, MSC01_PCI_BAR0, 0xf0000008);
	wmb();
	reg_write(msc01_pci_regs, MSC01_PCI_HEAD4, 8);
	wmb();
	reg_write(msc01_pci_regs, MSC01_PCI_P2SCMSKL, 0xf0000000);
	wmb();
	reg_write(msc01_pci_regs, MSC01_PCI_P2SCMAPL, 0);
	wmb();
	// An unlimited retry count could hang the bus; keep it just below.
	if ((cfg & MSC01_PCI_CFG_MAXRTRY) == MSC01_PCI_CFG_MAXRTRY)
		cfg = (cfg & ~MSC01_PCI_CFG_MAXRTRY) | 0xffe;
	reg_write(msc01_pci_regs, MSC01_PCI_CFG, cfg);
	wmb();

	return map_window(reg_read(msc01_pci_regs, MSC01_PCI_SC2PIOBASL), IO_WINDOW_SIZE);
}

// The board's early console option, kept for plat_earlycon_fallback.
static char malta_earlycon[MALTA_CONSOLE_WORD_SIZE] __initdata;
static bool malta_earlycon_deferred __initdata;

static void malta_console_setup()
{
	malta_tty_settings tty;
	char buf[MALTA_CONSOLE_WORD_SIZE];

	malta_parse_modetty(fw_getenv("modetty0"), &tty);

	malta_earlycon_options(malta_earlycon, sizeof(malta_earlycon), &tty);
	if (strstr(fw_cmdline, "earlycon="))
		malta_earlycon_deferred = true;
	else
		setup_earlycon(malta_earlycon);

	if (!strstr(fw_cmdline, "console=")) {
		malta_console_word(buf, sizeof(buf), &tty);
		if (malta_cmdline_append(fw_cmdline, sizeof(fw_cmdline), buf))
			pr_info("Config serial console:%s\n", buf);
		else
			pr_warn("Command line full, serial console not configured:%s\n", buf);
	}
}

// The command line named its own early console. If the early options started
// none (a malformed or unknown one), the board's takes over, so that the log
// and the refusal reach the serial port instead of nowhere.
void __init plat_earlycon_fallback()
{
	if (malta_earlycon_deferred && !setup_earlycon(malta_earlycon))
		pr_warn("No early console from the command line, using %s\n", malta_earlycon);
}

void prom_init()
{
	volatile void *io_window;

	bonito_regs = map_window(BONITO_REGS_PHYS, 0x40000);

	u32 rev = malta_revision();
	board_core_id = malta_revision_corid(rev);
	if (board_core_id == MALTA_CORID_CORE_EMUL) {
		u32 id = reg_read(bonito_regs, 0);
		board_core_id = id == BONITO_ID_A || id == BONITO_ID_B ? MALTA_CORID_CORE_EMUL_BON
								      : MALTA_CORID_CORE_EMUL_MSC;
	}

	board_scon_id = malta_revision_sconid(rev);
	if (!board_scon_id)
		board_scon_id = scon_from_core(board_core_id);

	switch (board_scon_id) {
	case MALTA_SCON_GT64120:
		io_window = gt64120_setup();
		break;
	case MALTA_SCON_BONITO:
		io_window = bonito_setup();
		break;
	case MALTA_SCON_SOCIT:
	case MALTA_SCON_ROCIT:
		io_window = msc01_setup(MSC01_PCI_REGS_PHYS);
		break;
	case MALTA_SCON_SOCITSC:
	case MALTA_SCON_SOCITSCP:
		io_window = msc01_setup(MSC01_PCI_REGS_SC_PHYS);
		break;
	default:
		// An unknown controller: there is no console to say so, nor a safe way on.
		for (;;)
			barrier();
	}

	mips_io_port_base = reinterpret_cast<unsigned long>(io_window);
	board_nmi_setup = mips_nmi_setup;
	board_ejtag_setup = mips_ejtag_setup;

	fw_init_cmdline();
	fw_meminit();

	malta_console_setup();

	mips_cpc_probe();

	register_smp_ops(cpu_has_mipsmt ? &vsmp_smp_ops : &up_smp_ops);
}

void fw_meminit()
{
	board_free_init_pages_hook = nullptr;
}

static void install_vector(unsigned long offset, unsigned long veic_offset, const char *vector)
{
	auto *base = reinterpret_cast<char *>(static_cast<uintptr_t>(
		CKSEG0ADDR(cpu_has_veic ? veic_offset : offset)));

	memcpy(base, vector, 0x80);
	flush_icache_range(reinterpret_cast<unsigned long>(base),
			   reinterpret_cast<unsigned long>(base) + 0x80);
}

void mips_nmi_setup()
{
	install_vector(0x380, 0xa80, except_vec_nmi);
}

void mips_ejtag_setup()
{
	install_vector(0x300, 0xa00, except_vec_ejtag_debug);
}
