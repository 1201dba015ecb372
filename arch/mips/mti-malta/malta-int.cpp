// The Malta board's interrupts: the i8259 numbers kept free, the system
// controller's acknowledge cycle as the i8259 poll, the controllers of the
// device tree, the processor timer's and performance counter's numbers, and
// the fatal CoreHi interrupt.
#include <arch/cpu-features.h>
#include <arch/i8259.h>
#include <arch/io.h>
#include <arch/irq.h>
#include <arch/mips-boards/malta.h>
#include <arch/mips-gic.h>
#include <arch/ptrace.h>
#include <arch/thread_info.h>
#include <arch/time.h>
#include <arch/traps.h>
#include <vorna/interrupt.h>
#include <vorna/irq.h>
#include <vorna/irqchip.h>
#include <vorna/memblock.h>
#include <vorna/printk.h>

// GT-64120 registers: interrupt acknowledge, interrupt cause, CPU error address.
constexpr unsigned int GT_PCI0_IACK_OFS = 0xc34;
constexpr unsigned int GT_INTRCAUSE_OFS = 0xc18;
constexpr unsigned int GT_CPUERR_ADDRLO_OFS = 0x070;
constexpr unsigned int GT_CPUERR_ADDRHI_OFS = 0x078;
// Bonito64 registers.
constexpr unsigned int BONITO_PCIMAP_CFG = 0x118;
constexpr unsigned int BONITO_INTISR = 0x13c, BONITO_INTEN = 0x138, BONITO_INTPOL = 0x12c;
constexpr unsigned int BONITO_INTEDGE = 0x124, BONITO_INTSTEER = 0x128, BONITO_PCICMD = 0x004;
constexpr unsigned int BONITO_PCIBADADDR = 0x158, BONITO_PCIMSTAT = 0x15c;
// MSC01 PCI interrupt acknowledge.
constexpr unsigned int MSC01_PCI_IACK = 0x620;

static u32 reg32(volatile void *base, unsigned int offset)
{
	return readl(static_cast<volatile u8 *>(base) + offset);
}

// Little-endian controller registers on the big-endian bus.
static u32 gt_read(unsigned int offset)
{
	return readl_le(static_cast<volatile u8 *>(gt64120_regs) + offset);
}

int mips_pcibios_iack()
{
	int irq;

	switch (board_scon_id) {
	case MALTA_SCON_SOCIT:
	case MALTA_SCON_ROCIT:
	case MALTA_SCON_SOCITSC:
	case MALTA_SCON_SOCITSCP:
		irq = int(reg32(msc01_pci_regs, MSC01_PCI_IACK) & 0xff);
		break;
	case MALTA_SCON_GT64120:
		irq = int(gt_read(GT_PCI0_IACK_OFS) & 0xff);
		break;
	case MALTA_SCON_BONITO: {
		volatile u8 *regs = static_cast<volatile u8 *>(bonito_regs);
		// The acknowledge cycle is a configuration read through the map window.
		writel(0x20000, regs + BONITO_PCIMAP_CFG);
		(void)readl(regs + BONITO_PCIMAP_CFG);
		mb();
		(void)readl(reinterpret_cast<volatile void *>(CKSEG1ADDR(0)));
		irq = int(readl(bonito_pcicfg_regs) & 0xff);
		mb();
		(void)readl(reinterpret_cast<volatile void *>(CKSEG1ADDR(0)));
		writel(0, regs + BONITO_PCIMAP_CFG);
		break;
	}
	default:
		pr_emerg("Unknown system controller.\n");
		return -1;
	}
	return irq;
}

static int mips_cpu_timer_irq;
static int mips_cpu_perf_irq;

static void mips_timer_dispatch()
{
	do_IRQ(unsigned(mips_cpu_timer_irq));
}

static void mips_perf_dispatch()
{
	do_IRQ(unsigned(mips_cpu_perf_irq));
}

int get_c0_compare_int()
{
	if (cpu_has_veic) {
		set_vi_handler(MSC01E_INT_CPUCTR, mips_timer_dispatch);
		mips_cpu_timer_irq = MSC01E_INT_BASE + MSC01E_INT_CPUCTR;
	} else if (mips_gic_present()) {
		mips_cpu_timer_irq = gic_get_c0_compare_int();
	} else {
		mips_cpu_timer_irq = int(MIPS_CPU_IRQ_BASE) + cp0_compare_irq;
	}
	return mips_cpu_timer_irq;
}

int get_c0_perfcount_int()
{
	if (cpu_has_veic) {
		set_vi_handler(MSC01E_INT_PERFCTR, mips_perf_dispatch);
		mips_cpu_perf_irq = MSC01E_INT_BASE + MSC01E_INT_PERFCTR;
	} else if (mips_gic_present()) {
		mips_cpu_perf_irq = gic_get_c0_perfcount_int();
	} else if (cp0_perfcount_irq >= 0) {
		mips_cpu_perf_irq = int(MIPS_CPU_IRQ_BASE) + cp0_perfcount_irq;
	} else {
		mips_cpu_perf_irq = -1;
	}
	return mips_cpu_perf_irq;
}

[[noreturn]] static void corehi_report()
{
	pt_regs *regs = current_thread_info()->ti_regs;

	pr_emerg("CoreHI interrupt, shouldn't happen, we die here!\n");
	pr_emerg("epc\t : %08lx\nStatus: %08lx\nCause : %08lx\nbadVaddr : %08lx\n", regs->c0_epc,
		 regs->c0_status, regs->c0_cause, regs->c0_badvaddr);

	switch (board_scon_id) {
	case MALTA_SCON_GT64120: {
		u32 intrcause = gt_read(GT_INTRCAUSE_OFS);
		u32 datalo = gt_read(GT_CPUERR_ADDRLO_OFS);
		u32 datahi = gt_read(GT_CPUERR_ADDRHI_OFS);
		pr_emerg("GT_INTRCAUSE = %08x\n", intrcause);
		pr_emerg("GT_CPUERR_ADDR = %02x%08x\n", datahi, datalo);
		break;
	}
	case MALTA_SCON_BONITO: {
		// Every register first: a print in between could change them.
		u32 intisr = reg32(bonito_regs, BONITO_INTISR), inten = reg32(bonito_regs, BONITO_INTEN);
		u32 intpol = reg32(bonito_regs, BONITO_INTPOL), intedge = reg32(bonito_regs, BONITO_INTEDGE);
		u32 intsteer = reg32(bonito_regs, BONITO_INTSTEER), pcicmd = reg32(bonito_regs, BONITO_PCICMD);
		u32 badaddr = reg32(bonito_regs, BONITO_PCIBADADDR), mstat = reg32(bonito_regs, BONITO_PCIMSTAT);
		pr_emerg("BONITO_INTISR = %08x\n", intisr);
		pr_emerg("BONITO_INTEN = %08x\n", inten);
		pr_emerg("BONITO_INTPOL = %08x\n", intpol);
		pr_emerg("BONITO_INTEDGE = %08x\n", intedge);
		pr_emerg("BONITO_INTSTEER = %08x\n", intsteer);
		pr_emerg("BONITO_PCICMD = %08x\n", pcicmd);
		pr_emerg("BONITO_PCIBADADDR = %08x\n", badaddr);
		pr_emerg("BONITO_PCIMSTAT = %08x\n", mstat);
		break;
	}
	default:
		// MSC01 boards: their controller's dispatcher is not part of this
		// system, so only the frame is shown.
		break;
	}
	die("CoreHi interrupt", regs);
}

unsigned int corehi_handler(int irq, void *cookie)
{
	(void)irq;
	(void)cookie;
	corehi_report();
}

void corehi_irqdispatch()
{
	corehi_report();
}


void arch_init_irq()
{
	// The controllers start in tree order with the i8259 pair last: anything
	// allocated before it could take one of its numbers.
	if (__irq_alloc_descs(0, 0, 16, NUMA_NO_NODE, nullptr, nullptr) < 0)
		pr_warn("Cannot reserve i8259 virqs at IRQ%d\n", 0);

	i8259_set_poll(mips_pcibios_iack);
	irqchip_init();

	unsigned int corehi_irq = MIPS_CPU_IRQ_BASE + MIPSCPU_INT_COREHI;
	if (!mips_gic_present() && cpu_has_veic) {
		set_vi_handler(MSC01E_INT_COREHI, corehi_irqdispatch);
		corehi_irq = MSC01E_INT_BASE + MSC01E_INT_COREHI;
	}
	if (request_irq(corehi_irq, corehi_handler, IRQR_NO_THREAD, "CoreHi", nullptr))
		pr_err("Failed to request irq %d (CoreHi)\n", corehi_irq);
}
