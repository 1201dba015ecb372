// Cache parity and ECC checking, switched on or off once at trap set-up.
#include <arch/cpu-info.h>
#include <arch/cpu.h>
#include <arch/mips-cm.h>
#include <arch/mipsregs.h>
#include <arch/traps.h>
#include <vorna/init.h>
#include <vorna/panic.h>
#include <vorna/printk.h>

int l1_parity_wanted = 1;
int l2_parity_wanted = 1;

namespace {

constexpr u32 ERRCTL_PE = 1u << 31;	// L1 parity enable
constexpr u32 ERRCTL_L2P = 1u << 23;	// L2 parity enable
constexpr unsigned int GCR_ERR_CONTROL = 0x0038;
constexpr u32 GCR_ERR_CONTROL_L2_ECC_SUPPORT = 1u << 0;
constexpr u32 GCR_ERR_CONTROL_L2_ECC_EN = 1u << 1;

const char *state(bool on) { return on ? "enabled" : "disabled"; }

// With a CM3 the L1 and L2 settings are kept in step: one is not checked without the other.
void parity_protection_init_cm3()
{
	l1_parity_wanted &= l2_parity_wanted;
	l2_parity_wanted = l1_parity_wanted;

	write_c0_errctl(ERRCTL_PE);
	bool l1_supported = read_c0_errctl() & ERRCTL_PE;
	u32 gcr_ectl = read_gcr(GCR_ERR_CONTROL);
	bool l2_supported = gcr_ectl & GCR_ERR_CONTROL_L2_ECC_SUPPORT;
	if (!l1_supported || !l2_supported)
		l1_parity_wanted = l2_parity_wanted = 0;

	write_c0_errctl(l1_parity_wanted ? ERRCTL_PE : 0);
	WARN_ON(!!(read_c0_errctl() & ERRCTL_PE) != !!l1_parity_wanted);

	if (l2_parity_wanted)
		gcr_ectl |= GCR_ERR_CONTROL_L2_ECC_EN;
	else
		gcr_ectl &= ~GCR_ERR_CONTROL_L2_ECC_EN;
	write_gcr(GCR_ERR_CONTROL, gcr_ectl);
	gcr_ectl = read_gcr(GCR_ERR_CONTROL);
	WARN_ON(!!(gcr_ectl & GCR_ERR_CONTROL_L2_ECC_EN) != !!l2_parity_wanted);

	pr_info("Cache parity protection %s\n", state(l1_parity_wanted));
}

// The 24K family and its descendants share one ErrCtl layout; which of the two
// enables exist is found by writing each and reading it back.
void parity_protection_init_errctl()
{
	u32 errctl = read_c0_errctl() & ~(ERRCTL_PE | ERRCTL_L2P);

	write_c0_errctl(errctl | ERRCTL_PE);
	bool l1_present = read_c0_errctl() & ERRCTL_PE;
	write_c0_errctl(errctl | ERRCTL_L2P);
	bool l2_present = read_c0_errctl() & ERRCTL_L2P;

	if (l1_present && l2_present) {
		// With both present, L2P means "L2 differs from L1".
		if (l1_parity_wanted)
			errctl |= ERRCTL_PE;
		if (l1_parity_wanted ^ l2_parity_wanted)
			errctl |= ERRCTL_L2P;
	} else if (l1_present) {
		if (l1_parity_wanted)
			errctl |= ERRCTL_PE;
	} else if (l2_present) {
		if (l2_parity_wanted)
			errctl |= ERRCTL_L2P;
	}

	pr_info("Writing ErrCtl register=%08lx\n", static_cast<unsigned long>(errctl));
	write_c0_errctl(errctl);
	errctl = read_c0_errctl();
	pr_info("Readback ErrCtl register=%08lx\n", static_cast<unsigned long>(errctl));

	if (l1_present)
		pr_info("Cache parity protection %s\n", state(errctl & ERRCTL_PE));
	if (l2_present) {
		if (l1_present && l1_parity_wanted)
			errctl ^= ERRCTL_L2P;
		pr_info("L2 cache parity protection %s\n", state(errctl & ERRCTL_L2P));
	}
}

} // namespace

void __init parity_protection_init()
{
	if (mips_cm_revision() >= CM_REV_CM3) {
		parity_protection_init_cm3();
		return;
	}

	switch (boot_cpu_data.cpu_type) {
	case CPU_TYPE_24K:
	case CPU_TYPE_34K:
	case CPU_TYPE_1004K:
	case CPU_TYPE_74K:
	case CPU_TYPE_1074K:
	case CPU_TYPE_INTERAPTIV:
	case CPU_TYPE_PROAPTIV:
	case CPU_TYPE_P5600:
	case CPU_TYPE_P6600:
	case CPU_TYPE_QEMU_GENERIC:
		parity_protection_init_errctl();
		break;
	case CPU_TYPE_5KC:
	case CPU_TYPE_5KE:
	case CPU_TYPE_LOONGSON32:
		write_c0_errctl(0x80000000);
		pr_info("Cache parity protection %s\n", state(read_c0_errctl() & 0x80000000));
		break;
	case CPU_TYPE_20KC:
	case CPU_TYPE_25KF:
		pr_info("Enable cache parity protection for MIPS 20KC/25KF CPUs.\n");
		write_c0_status(read_c0_status() & ~(1u << 16));
		break;
	default:
		break;
	}
}
