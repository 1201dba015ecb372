// Processor bring-up operations for the virtual processing elements (VPEs) of
// one multithreaded core.
#include <arch/mips-mt.h>
#include <arch/smp-ops.h>
#include <vorna/cmdline.h>
#include <vorna/errno.h>
#include <vorna/init.h>

int smt_limit = -1;
int vpe_limit;
int tc_limit;

static int __init maxvpes(char *str)
{
	get_option(&str, &vpe_limit);
	return 1;
}
__setup("maxvpes=", maxvpes);

static int __init maxtcs(char *str)
{
	get_option(&str, &tc_limit);
	return 1;
}
__setup("maxtcs=", maxtcs);

static int __init early_nosmt(char *)
{
	smt_limit = 1;
	return 0;
}
early_param("nosmt", early_nosmt);

// A bare "smt" reads no number; a limit of 0 still leaves the boot processor.
static int __init early_smt(char *s)
{
	get_option(&s, &smt_limit);
	if (!smt_limit)
		smt_limit = 1;
	return 0;
}
early_param("smt", early_smt);

void vsmp_init_secondary()
{
	// Stand-in: no secondary processor is started yet, so none arrives here.
}

void vsmp_smp_finish()
{
	// Stand-in: no secondary processor is started yet, so none arrives here.
}

int vsmp_boot_secondary(int cpu, task_struct *idle)
{
	// Stand-in: secondary VPEs cannot be started yet.
	return -ENOSYS;
}

void vsmp_smp_setup()
{
	// Stand-in: the VPEs are not configured yet; the boot processor runs alone.
}

void vsmp_prepare_cpus(unsigned int max_cpus)
{
	// Stand-in: the multithreading options are not applied yet.
}

const smp_operations vsmp_smp_ops = {
	.send_ipi_single = mips_smp_send_ipi_single,
	.send_ipi_mask = mips_smp_send_ipi_mask,
	.init_secondary = vsmp_init_secondary,
	.smp_finish = vsmp_smp_finish,
	.boot_secondary = vsmp_boot_secondary,
	.smp_setup = vsmp_smp_setup,
	.prepare_cpus = vsmp_prepare_cpus,
	.prepare_boot_cpu = nullptr,
};
