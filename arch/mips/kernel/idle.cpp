// The idle wait of the processors: which wait routine (wait.S) the processor uses.
#include <arch/cpu-features.h>
#include <arch/cpu-info.h>
#include <arch/cpu.h>
#include <arch/idle.h>
#include <arch/mipsregs.h>
#include <vorna/cpu.h>
#include <vorna/init.h>
#include <vorna/printk.h>

bool wait_disabled;

static int __init wait_disable(char *)
{
	wait_disabled = true;
	return 1;
}
__setup("nowait", wait_disable);

void (*cpu_wait)();

static void (*wait_for_type(const cpu_info_record &c))()
{
	switch (c.cpu_type) {
	case CPU_TYPE_24K:
	case CPU_TYPE_34K:
	case CPU_TYPE_1004K:
	case CPU_TYPE_M14KC:
	case CPU_TYPE_M14KEC:
	case CPU_TYPE_INTERAPTIV:
	case CPU_TYPE_P5600:
	case CPU_TYPE_PROAPTIV:
	case CPU_TYPE_1074K:
	case CPU_TYPE_M5150:
	case CPU_TYPE_QEMU_GENERIC:
		// Config7.WII: the core wakes from wait on interrupts it has disabled.
		if (read_c0_config7() & (1u << 31))
			return r4k_wait_irqoff;
		return r4k_wait;
	case CPU_TYPE_74K:
		if ((c.processor_id & 0xff) >= 0x44)
			return r4k_wait_irqoff;
		return r4k_wait;
	case CPU_TYPE_NEVADA:
	case CPU_TYPE_4KC:
	case CPU_TYPE_4KEC:
	case CPU_TYPE_4KSC:
	case CPU_TYPE_PR4450:
	case CPU_TYPE_BMIPS3300:
	case CPU_TYPE_XBURST:
	case CPU_TYPE_LOONGSON32:
	case CPU_TYPE_5KC:
	case CPU_TYPE_5KE:
	case CPU_TYPE_25KF:
	case CPU_TYPE_OCTEON:
	case CPU_TYPE_OCTEON_PLUS:
	case CPU_TYPE_OCTEON2:
	case CPU_TYPE_OCTEON3:
		return r4k_wait;
	case CPU_TYPE_R49XX:
		return r4k_wait_irqoff;
	case CPU_TYPE_RM7000:
		return rm7k_wait_irqoff;
	case CPU_TYPE_ALCHEMY:
		return au1k_wait;
	case CPU_TYPE_LOONGSON64:
		if ((c.processor_id & 0xffff) >= 0x6308 || ((c.processor_id >> 8) & 0xff) == 0x61)
			return r4k_wait;
		return nullptr;
	default:
		return nullptr;
	}
}

void __init check_wait()
{
	if (wait_disabled) {
		printk("Wait instruction disabled.\n");
		return;
	}
	if (cpu_has_mips32r6) {
		cpu_wait = r4k_wait_irqoff;
		return;
	}
	cpu_wait = wait_for_type(boot_cpu_data);
}

void __cpuidle arch_cpu_idle()
{
	// Without a wait routine the idle loop polls.
	if (cpu_wait)
		cpu_wait();
}
