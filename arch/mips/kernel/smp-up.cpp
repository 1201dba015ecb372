// Processor bring-up operations of a machine with one processor.
#include <arch/smp-ops.h>
#include <vorna/panic.h>
#include <vorna/printk.h>

void up_send_ipi_single(int cpu, unsigned int action)
{
	panic(KERN_ERR "%s called", __func__);
}

void up_send_ipi_mask(const cpumask *mask, unsigned int action)
{
	panic(KERN_ERR "%s called", __func__);
}

void up_init_secondary()
{
}

void up_smp_finish()
{
}

int up_boot_secondary(int cpu, task_struct *idle)
{
	return 0;
}

void up_smp_setup()
{
}

void up_prepare_cpus(unsigned int max_cpus)
{
}

const smp_operations up_smp_ops = {
	.send_ipi_single = up_send_ipi_single,
	.send_ipi_mask = up_send_ipi_mask,
	.init_secondary = up_init_secondary,
	.smp_finish = up_smp_finish,
	.boot_secondary = up_boot_secondary,
	.smp_setup = up_smp_setup,
	.prepare_cpus = up_prepare_cpus,
	.prepare_boot_cpu = nullptr,
};
