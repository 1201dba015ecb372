#include <arch/smp-ops.h>
#include <vorna/errno.h>
#include <vorna/printk.h>
#include <vorna/smp.h>

const smp_operations *mp_ops;

void register_smp_ops(const smp_operations *ops)
{
	if (mp_ops)
		pr_warn("Overriding previously set SMP ops\n");
	mp_ops = ops;
}

void mips_smp_send_ipi_single(int cpu, unsigned int action)
{
	// Stand-in: no secondary processor is online yet, so there is nobody to interrupt.
}

void mips_smp_send_ipi_mask(const cpumask *mask, unsigned int action)
{
	// Stand-in: no secondary processor is online yet, so there is nobody to interrupt.
}

void smp_send_reschedule(int cpu)
{
	mp_ops->send_ipi_single(cpu, SMP_RESCHEDULE_YOURSELF);
}

void arch_send_call_function_single_ipi(int cpu)
{
	mp_ops->send_ipi_single(cpu, SMP_CALL_FUNCTION);
}

void arch_send_call_function_ipi_mask(const cpumask *mask)
{
	mp_ops->send_ipi_mask(mask, SMP_CALL_FUNCTION);
}

void smp_prepare_boot_cpu()
{
	// Stand-in: no secondary-CPU support yet.
}

void smp_prepare_cpus(unsigned int max_cpus)
{
	// Stand-in: no secondary-CPU support yet; there is nothing to prepare.
	(void)max_cpus;
}

extern "C" [[noreturn]] void start_secondary()
{
	// Stand-in: secondary processors are never released yet; one that arrives idles.
	for (;;)
		__asm__ __volatile__("wait");
}

void smp_send_stop()
{
	// Stand-in: no secondary processor is online yet, so there is nobody to stop.
}

int __cpu_up(unsigned int cpu, task_struct *tidle)
{
	// Stand-in: secondary processors cannot be started yet.
	return -ENOSYS;
}

void smp_cpus_done(unsigned int max_cpus)
{
	// Nothing to finish on this board once the secondary processors are up.
}
