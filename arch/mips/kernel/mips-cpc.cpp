// Cluster power controller: finding, enabling and mapping its registers.
#include <arch/cpu-info.h>
#include <arch/mips-cps.h>
#include <vorna/errno.h>
#include <vorna/preempt.h>
#include <vorna/smp.h>
#include <vorna/spinlock.h>
#include <vorna/threads.h>

volatile void *cpc_regs;

// Guards each core's other-core CPC window, with the interrupt state saved by its holder.
raw_spinlock_t cpc_core_lock[NR_CPUS];
unsigned long cpc_core_lock_flags[NR_CPUS];

static phys_addr_t mips_cpc_phys_base()
{
	u32 base;

	if (!mips_cm_present() || !(read_gcr(GCR_CPC_STATUS) & GCR_CPC_STATUS_EX))
		return 0;

	// Firmware may already have placed and enabled the controller.
	base = read_gcr(GCR_CPC_BASE);
	if (base & GCR_CPC_BASE_CPCEN)
		return base & GCR_CPC_BASE_CPCBASE;

	// Otherwise enable it at the board's address.
	base = mips_cpc_default_phys_base();
	if (!base)
		return 0;
	write_gcr64(GCR_CPC_BASE, base | GCR_CPC_BASE_CPCEN);
	return base;
}

int mips_cpc_probe()
{
	phys_addr_t addr;

	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		raw_spin_lock_init(&cpc_core_lock[cpu]);

	addr = mips_cpc_phys_base();
	if (!addr)
		return -ENODEV;

	// The uncached segment reaches only the first 512 MiB.
	if (addr >= 0x20000000u || MIPS_CPC_SIZE > 0x20000000u - addr)
		return -ENXIO;
	cpc_regs = ioremap_uncached_boot(addr);
	return 0;
}

// The selector is one register per core, shared by the core's VPEs: the lock
// is the running core's.
static unsigned int cpc_lock_index()
{
	return (current_cpu_data.global_number & MIPS_GLOBALNUMBER_CORE) >> MIPS_GLOBALNUMBER_CORE_SHIFT;
}

void mips_cpc_lock_other(unsigned int core)
{
	if (mips_cm_revision() >= CM_REV_CM3)
		return;

	// The lock is the core we run on: stay here until the unlock.
	preempt_disable();
	unsigned int idx = cpc_lock_index();
	raw_spin_lock_irqsave(&cpc_core_lock[idx], cpc_core_lock_flags[idx]);
	mb();
	writel(core << CPC_CL_OTHER_CORENUM_SHIFT, static_cast<volatile char *>(cpc_regs) + CPC_CL_OTHER);
	mb();
}

void mips_cpc_unlock_other()
{
	if (mips_cm_revision() >= CM_REV_CM3)
		return;

	unsigned int idx = cpc_lock_index();
	raw_spin_unlock_irqrestore(&cpc_core_lock[idx], cpc_core_lock_flags[idx]);
	preempt_enable();
}
