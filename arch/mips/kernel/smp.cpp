#include <arch/cpu-info.h>
#include <arch/irqflags.h>
#include <arch/mips-cps.h>
#include <arch/smp-ops.h>
#include <vorna/cpumask.h>
#include <vorna/delay.h>
#include <vorna/init.h>
#include <vorna/interrupt.h>
#include <vorna/irq.h>
#include <vorna/irqdomain.h>
#include <vorna/of.h>
#include <vorna/of_irq.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/smp.h>
#include <vorna/topology.h>

const smp_operations *mp_ops;

void register_smp_ops(const smp_operations *ops)
{
	if (mp_ops)
		pr_warn("Overriding previously set SMP ops\n");
	mp_ops = ops;
}

// Inter-processor interrupts: the reschedule and call-function requests travel
// on two lines of the board's IPI domain (on an MT core, the two software
// interrupt lines of the target VPE).
cpumask cpu_coherent_mask;
unsigned int call_virq, sched_virq;
irq_desc *call_desc, *sched_desc;

// A CPU that is not in the coherent domain yet is powered up by its core's
// power controller; one that does not get there in this long is reported.
constexpr unsigned int CPC_PWRUP_LIMIT_US = 1000000;
constexpr unsigned int CPC_PWRUP_STEP_US = 10;

static void mips_smp_power_up(unsigned int cpu)
{
	unsigned int core = (cpu_data[cpu].global_number & MIPS_GLOBALNUMBER_CORE) >> MIPS_GLOBALNUMBER_CORE_SHIFT;
	unsigned int vp = cpu_data[cpu].global_number & MIPS_GLOBALNUMBER_VP;

	for (unsigned int waited = 0; !cpumask_test_cpu(cpu, &cpu_coherent_mask); waited += CPC_PWRUP_STEP_US) {
		if (waited >= CPC_PWRUP_LIMIT_US) {
			pr_err("CPU%u: core %u did not power up\n", cpu, core);
			return;
		}
		mips_cm_lock_other(0, core, vp, 0);
		mips_cpc_lock_other(core);
		write_cpc_co_cmd(CPC_CMD_PWRUP);
		mips_cpc_unlock_other();
		mips_cm_unlock_other();
		udelay(CPC_PWRUP_STEP_US);
	}
}

void mips_smp_send_ipi_mask(const cpumask *mask, unsigned int action)
{
	unsigned long flags;
	unsigned int cpu;

	local_irq_save(flags);
	switch (action) {
	case SMP_CALL_FUNCTION:
		__ipi_send_mask(call_desc, mask);
		break;
	case SMP_RESCHEDULE_YOURSELF:
		__ipi_send_mask(sched_desc, mask);
		break;
	default:
		BUG();
	}

	// A target on another core may be powered down: it must come up to take it.
	if (mips_cpc_present()) {
		for_each_cpu(cpu, mask)
			if (!cpus_are_siblings(cpu, smp_processor_id()))
				mips_smp_power_up(cpu);
	}
	local_irq_restore(flags);
}

void mips_smp_send_ipi_single(int cpu, unsigned int action)
{
	mips_smp_send_ipi_mask(cpumask_of(static_cast<unsigned int>(cpu)), action);
}

// The pending reschedule is acted on at interrupt return.
static irqreturn_t ipi_resched_interrupt(int, void *)
{
	return IRQ_CLAIMED;
}

static irqreturn_t ipi_call_interrupt(int, void *)
{
	generic_smp_call_function_single_interrupt();
	return IRQ_CLAIMED;
}

static void smp_ipi_init_one(unsigned int virq, const char *name, irq_handler_t handler)
{
	irq_set_handler(virq, handle_percpu_irq);
	int ret = request_irq(virq, handler, IRQR_PERCPU | IRQR_COND_ONESHOT, name, nullptr);
	BUG_ON(ret);
}

int mips_smp_ipi_allocate(const cpumask *mask)
{
	irq_domain *ipidomain = nullptr;
	device_node *node = of_root ? of_irq_find_parent(of_root) : nullptr;

	if (node)
		ipidomain = irq_find_matching_fwnode(of_fwnode_handle(node), DOMAIN_BUS_IPI);
	// A tree without an interrupt parent for its root: any IPI domain will do.
	if (!ipidomain)
		ipidomain = irq_find_matching_fwnode(nullptr, DOMAIN_BUS_IPI);

	// Without one, there must be nobody to interrupt.
	if (!ipidomain) {
		BUG_ON(num_present_cpus() > 1);
		return 0;
	}

	int virq = irq_reserve_ipi(ipidomain, mask);
	BUG_ON(virq <= 0);
	if (!call_virq)
		call_virq = static_cast<unsigned int>(virq);

	virq = irq_reserve_ipi(ipidomain, mask);
	BUG_ON(virq <= 0);
	if (!sched_virq)
		sched_virq = static_cast<unsigned int>(virq);

	if (ipidomain->flags & IRQ_DOMAIN_FLAG_IPI_PER_CPU) {
		unsigned int cpu;

		for_each_cpu(cpu, mask) {
			smp_ipi_init_one(call_virq + cpu, "IPI call", ipi_call_interrupt);
			smp_ipi_init_one(sched_virq + cpu, "IPI resched", ipi_resched_interrupt);
		}
	} else {
		smp_ipi_init_one(call_virq, "IPI call", ipi_call_interrupt);
		smp_ipi_init_one(sched_virq, "IPI resched", ipi_resched_interrupt);
	}
	return 0;
}

static int __init mips_smp_ipi_init()
{
	if (num_possible_cpus() == 1)
		return 0;

	mips_smp_ipi_allocate(cpu_possible_mask);
	call_desc = irq_to_desc(call_virq);
	sched_desc = irq_to_desc(sched_virq);
	return 0;
}
early_initcall(mips_smp_ipi_init);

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

const cpumask *topology_sibling_cpumask(unsigned int cpu)
{
	// Stand-in: no topology maps yet; every CPU is its own only sibling.
	return cpumask_of(cpu);
}
