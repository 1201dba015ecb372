// Processor bring-up (start_secondary, __cpu_up, the topology maps) and the
// inter-processor interrupts that serve the cross-CPU calls.
#include <arch/cpu-info.h>
#include <arch/cpu-probe.h>
#include <arch/irqflags.h>
#include <arch/mips-cps.h>
#include <arch/mipsregs.h>
#include <arch/pgtable.h>
#include <arch/setup.h>
#include <arch/smp-ops.h>
#include <arch/smp.h>
#include <arch/time.h>
#include <arch/traps.h>
#include <vorna/completion.h>
#include <vorna/cpu.h>
#include <vorna/cpuhotplug.h>
#include <vorna/cpumask.h>
#include <vorna/delay.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/interrupt.h>
#include <vorna/irq.h>
#include <vorna/irqdesc.h>
#include <vorna/irqdomain.h>
#include <vorna/of.h>
#include <vorna/of_irq.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/rcupdate.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/smp.h>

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

// Bring-up: the start of each secondary.

cpumask_t cpu_coherent_mask;

namespace {

// The newcomer is about to synchronise its counter; then it is online.
DECLARE_COMPLETION(cpu_starting);
DECLARE_COMPLETION(cpu_running);

void stop_this_cpu(void *)
{
	set_cpu_online(static_cast<unsigned int>(smp_processor_id()), false);
	calculate_cpu_foreign_map();
	local_irq_disable();
	rcutree_report_cpu_dead();
	// An empty endless loop may be dropped by the compiler as if unreachable:
	// each round must do something it cannot remove.
	for (;;)
		__asm__ __volatile__("wait");
}

}

void smp_prepare_boot_cpu()
{
	if (mp_ops->prepare_boot_cpu)
		mp_ops->prepare_boot_cpu();
	set_cpu_possible(0, true);
	set_cpu_online(0, true);
}

void smp_prepare_cpus(unsigned int max_cpus)
{
	// Kernel threads borrow no initial address space here, so there is no
	// context of one to clear.
	current_thread_info()->cpu = 0;
	mp_ops->prepare_cpus(max_cpus);
	set_cpu_sibling_map(0);
	set_cpu_core_map(0);
	calculate_cpu_foreign_map();
	cpumask_copy(&__cpu_present_mask, cpu_possible_mask);
	cpumask_copy(&cpu_coherent_mask, cpu_possible_mask);
}

void smp_cpus_done(unsigned int max_cpus)
{
	(void)max_cpus;
}

// The IPI descriptors are kept for the senders' fast path.
static int __init mips_smp_ipi_init()
{
	if (num_possible_cpus() == 1)
		return 0;
	mips_smp_ipi_allocate(cpu_possible_mask);
	if (call_virq)
		call_desc = irq_to_desc(call_virq);
	if (sched_virq)
		sched_desc = irq_to_desc(sched_virq);
	return 0;
}
early_initcall(mips_smp_ipi_init);

int __cpu_up(unsigned int cpu, task_struct *tidle)
{
	reinit_completion(&cpu_starting);
	reinit_completion(&cpu_running);
	int err = mp_ops->boot_secondary(static_cast<int>(cpu), tidle);
	if (err)
		return err;

	if (!wait_for_completion_timeout(&cpu_starting, 100)) {
		pr_crit("CPU%u: failed to start\n", cpu);
		return -EIO;
	}
	wait_for_completion(&cpu_running);
	return 0;
}

extern "C" [[noreturn]] void start_secondary()
{
	cpu_probe();
	per_cpu_trap_init(false);

	unsigned int cpu = static_cast<unsigned int>(smp_processor_id());

	// Entries from user mode find this idle task's frame until it first
	// switches away.
	kernel_sp_table[cpu] = reinterpret_cast<unsigned long>(current_thread_info()) + THREAD_SIZE - 32;
	rcutree_report_cpu_starting(cpu);
	r4k_clockevent_init();
	mp_ops->init_secondary();
	cpu_report();
	maar_init();

	calibrate_delay();
	cpu_data[cpu].delay_loops = static_cast<u32>(loops_per_jiffy);

	set_cpu_sibling_map(cpu);
	set_cpu_core_map(cpu);
	cpumask_set_cpu(cpu, &cpu_coherent_mask);
	notify_cpu_starting(cpu);

	complete(&cpu_starting);
	synchronise_count_slave(static_cast<int>(cpu));

	set_cpu_online(cpu, true);
	calculate_cpu_foreign_map();
	complete(&cpu_running);

	WARN_ON_ONCE(read_c0_status() & ST0_IE);
	mp_ops->smp_finish();
	cpu_startup_entry(CPUHP_AP_ONLINE_IDLE);
}

void smp_send_stop()
{
	smp_call_function(stop_this_cpu, nullptr, 0);
}
