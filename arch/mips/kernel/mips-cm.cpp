// Coherence manager: finding and mapping its global configuration registers.
#include <arch/cpu-features.h>
#include <arch/mips-cm.h>
#include <arch/mipsregs.h>
#include <vorna/errno.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/spinlock.h>
#include <vorna/threads.h>

volatile void *gcr_base;
volatile void *cm_l2sync_base;
int cm_is64;

// Guards each core's other-core register window against other users on that CPU.
raw_spinlock_t cm_core_lock[NR_CPUS];
unsigned long cm_core_lock_flags[NR_CPUS];

// The uncached segment reaches only the first 512 MiB of physical memory; a
// window beyond it cannot be mapped at boot.
static volatile void *cm_map(phys_addr_t phys, unsigned long size)
{
	if (phys >= 0x20000000u || size > 0x20000000u - phys)
		return nullptr;
	return ioremap_uncached_boot(phys);
}

phys_addr_t mips_cm_phys_base()
{
	if (!(read_c0_config() & MIPS_CONF_M))
		return 0;
	if (!(read_c0_config2() & MIPS_CONF2_M))
		return 0;
	if (!(read_c0_config3() & MIPS_CONF3_CMGCR))
		return 0;
	// CMGCRBase holds physical address bits 35-15 in its bits 31-11.
	return (read_c0_cmgcrbase() << 4) & ~0x7fffu;
}

phys_addr_t mips_cm_l2sync_phys_base()
{
	u32 base = read_gcr(GCR_L2_ONLY_SYNC_BASE);

	if (base & GCR_L2_ONLY_SYNC_BASE_EN)
		return base & GCR_L2_ONLY_SYNC_BASE_SYNCBASE;
	// Default to the 4 KiB just above the GCRs.
	return mips_cm_phys_base() + MIPS_CM_GCR_SIZE;
}

static void mips_cm_probe_l2sync()
{
	phys_addr_t addr = mips_cm_l2sync_phys_base();

	if (addr & 0xfffu)
		panic("CM L2-only sync region at 0x%08x is not page aligned", static_cast<unsigned int>(addr));
	if (!addr)
		return;
	write_gcr64(GCR_L2_ONLY_SYNC_BASE, addr | GCR_L2_ONLY_SYNC_BASE_EN);
	cm_l2sync_base = cm_map(addr, MIPS_CM_L2SYNC_SIZE);
}

int mips_cm_probe()
{
	phys_addr_t addr;
	u32 base;

	// The board's device-tree set-up probes first; the second call finds it done.
	if (gcr_base)
		return 0;

	addr = mips_cm_phys_base();
	if (addr & 0x7fffu)
		panic("CM GCRs at 0x%08x are not 32 KiB aligned", static_cast<unsigned int>(addr));
	if (!addr)
		return -ENODEV;

	gcr_base = cm_map(addr, MIPS_CM_GCR_SIZE);
	if (!gcr_base)
		return -ENXIO;

	// A block that does not report its own address is not the manager we were told about.
	base = read_gcr(GCR_BASE);
	if ((base & GCR_BASE_GCRBASE) != addr) {
		pr_err("GCRs appear to have been moved (expected them at 0x%08lx)!\n",
		       static_cast<unsigned long>(addr));
		gcr_base = nullptr;
		return -ENODEV;
	}

	// Requests outside any region go to memory, and no region redirects anything.
	write_gcr64(GCR_BASE, read_gcr64(GCR_BASE) & ~u64(GCR_BASE_CMDEFTGT));
	for (unsigned int i = 0; i < 4; i++) {
		write_gcr64(GCR_REG_BASE(i), 0xffff0000u);
		write_gcr64(GCR_REG_MASK(i), 0xffff0000u);
	}

	if (((read_gcr(GCR_REV) & GCR_REV_MAJOR) >> GCR_REV_MAJOR_SHIFT) >= 6)
		mips_cm_probe_l2sync();

	cm_is64 = 0;
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		raw_spin_lock_init(&cm_core_lock[cpu]);
	return 0;
}
