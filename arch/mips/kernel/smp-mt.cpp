// Processor bring-up operations for the virtual processing elements (VPEs) of
// one multithreaded core.
#include <arch/cacheflush.h>
#include <arch/cpu-features.h>
#include <arch/cpu-info.h>
#include <arch/irqflags.h>
#include <arch/mips-gic.h>
#include <arch/mips-mt.h>
#include <arch/mipsmtregs.h>
#include <arch/mipsregs.h>
#include <arch/ptrace.h>
#include <arch/smp-ops.h>
#include <arch/smp.h>
#include <arch/time.h>
#include <vorna/cmdline.h>
#include <vorna/cpu.h>
#include <vorna/init.h>
#include <vorna/jiffies.h>
#include <vorna/printk.h>
#include <vorna/sched_task.h>

namespace {

// Status: the interrupt mask (lines 0-7) and the mode field.
constexpr u32 STATUS_IM = 0x0000ff00;
constexpr u32 STATUS_KSU = 0x00000018;

}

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
	// The software lines and the timer (with the performance counter) reach
	// this VPE directly; with a GIC every hardware line comes through it.
	u32 im = mips_gic_present() ? 0xfcu : 0xc3u;

	write_c0_status((read_c0_status() & ~STATUS_IM) | (im << 8));
}

void vsmp_smp_finish()
{
	// The first tick is eight ticks away, well after the clock-event core has
	// programmed its own.
	write_c0_compare(read_c0_count() + 8 * (mips_hpt_frequency / HZ));
	local_irq_enable();
}

int vsmp_boot_secondary(int cpu, task_struct *idle)
{
	thread_info *gp = task_thread_info(idle);
	unsigned long sp = reinterpret_cast<unsigned long>(gp) + THREAD_SIZE - 32 - sizeof(pt_regs);
	u32 vpflags = dvpe();

	write_c0_mvpcontrol(read_c0_mvpcontrol() | MVPCONTROL_VPC);
	settc(static_cast<unsigned int>(cpu));

	write_tc_c0_tcrestart(reinterpret_cast<unsigned long>(&smp_bootstrap));
	write_tc_c0_tcstatus((read_tc_c0_tcstatus() & ~TCSTATUS_IXMT) | TCSTATUS_A);
	write_tc_c0_tchalt(0);
	write_vpe_c0_vpeconf0(read_vpe_c0_vpeconf0() | VPECONF0_VPA);

	write_tc_gpr_sp(sp);
	write_tc_gpr_gp(reinterpret_cast<unsigned long>(gp));
	// The new VPE fetches its thread's record through its own caches.
	flush_icache_range(reinterpret_cast<unsigned long>(gp), reinterpret_cast<unsigned long>(gp + 1));

	write_c0_mvpcontrol(read_c0_mvpcontrol() & ~MVPCONTROL_VPC);
	evpe(MVPCONTROL_EVP);
	(void)vpflags;
	return 0;
}

// Takes VPE tc as the next processor, ncpu, and gives it a copy of the boot
// VPE's state with interrupts off.
static void vsmp_take_vpe(unsigned int tc, unsigned int *ncpu)
{
	unsigned int cpu = tc ? ++*ncpu : 0;

	if (tc) {
		write_vpe_c0_vpeconf0((read_vpe_c0_vpeconf0() & ~VPECONF0_VPA) | VPECONF0_MVP);
		set_cpu_possible(cpu, true);
		set_cpu_present(cpu, true);
		__cpu_number_map[tc] = static_cast<int>(cpu);
		__cpu_logical_map[cpu] = static_cast<int>(tc);
	}
	write_vpe_c0_vpecontrol(read_vpe_c0_vpecontrol() & ~VPECONTROL_TE);
	if (tc) {
		write_vpe_c0_status((read_c0_status() & ~(STATUS_IM | ST0_IE | STATUS_KSU)) | ST0_CU0);
		write_vpe_c0_config(read_c0_config());
		write_vpe_c0_config7(read_c0_config7());
		write_vpe_c0_cause(0);
		// Count is not copied: QEMU takes a thread-context move to Count as a
		// write of the mover's own, which would set the boot VPE back by the
		// time the move takes. The newcomer's count synchronisation aligns it.
	}
	cpu_set_vpe_id(&cpu_data[cpu], tc);
}

void vsmp_smp_setup()
{
	if (!cpu_has_mipsmt)
		return;

	dvpe();
	dmt();
	write_c0_mvpcontrol(read_c0_mvpcontrol() | MVPCONTROL_VPC);

	u32 mvpconf0 = read_c0_mvpconf0();
	unsigned int nvpe = ((mvpconf0 & MVPCONF0_PVPE) >> MVPCONF0_PVPE_SHIFT) + 1;
	unsigned int ntc = (mvpconf0 & MVPCONF0_PTC) + 1;
	unsigned int ncpu = 0;

	smp_num_siblings = static_cast<int>(nvpe);
	for (unsigned int tc = 0; tc < ntc; tc++) {
		settc(tc);
		if (tc) {
			write_tc_c0_tcbind(tc < nvpe ? tc : nvpe - 1);
			if (tc < nvpe)
				write_vpe_c0_vpeconf0((read_vpe_c0_vpeconf0() & ~VPECONF0_XTC) |
						      (tc << VPECONF0_XTC_SHIFT));
			write_tc_c0_tcstatus((read_tc_c0_tcstatus() & ~(TCSTATUS_A | TCSTATUS_DA)) |
					     TCSTATUS_IXMT);
			write_tc_c0_tchalt(TCHALT_H);
		}
		// A negative limit is no limit; VPEs beyond the processor maps stay
		// halted.
		bool within_limit = smt_limit < 0 || tc < static_cast<unsigned int>(smt_limit);
		if (tc < nvpe && within_limit && tc < NR_CPUS)
			vsmp_take_vpe(tc, &ncpu);
	}

	write_c0_mvpcontrol(read_c0_mvpcontrol() & ~MVPCONTROL_VPC);
	pr_info("Detected %i available secondary CPU(s)\n", ncpu);
}

void vsmp_prepare_cpus(unsigned int max_cpus)
{
	mips_mt_set_cpuoptions();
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
