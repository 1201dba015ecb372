// Processor bring-up operations for the virtual processing elements (VPEs) of
// one multithreaded core.
#include <arch/smp-ops.h>
#include <vorna/errno.h>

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
