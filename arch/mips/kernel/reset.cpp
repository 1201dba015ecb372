// Restart, halt and power-off: the machine's last steps.
#include <arch/io.h>
#include <arch/irqflags.h>
#include <arch/mipsregs.h>
#include <vorna/delay.h>
#include <vorna/init.h>
#include <vorna/notifier.h>
#include <vorna/printk.h>
#include <vorna/reboot.h>
#include <vorna/smp.h>

[[noreturn]] static void machine_hang()
{
	local_irq_disable();
	write_c0_status(read_c0_status() & ~ST0_IM);
	for (;;) {
		// A pending timer interrupt would end each wait at once.
		write_c0_compare(read_c0_count() - 1);
		__asm__ __volatile__("wait");
	}
}

static int malta_fpga_restart(notifier_entry *, unsigned long, void *)
{
	// Stand-in: the system-controller reboot driver and its register map do not
	// exist yet; this handler writes the board's FPGA reset register itself.
	writel(0x42, reinterpret_cast<void *>(CKSEG1ADDR(0x1f000500)));
	return NOTIFY_DONE;
}

static notifier_entry malta_fpga_restart_nb = { .callback = malta_fpga_restart, .priority = 128 };
static bool malta_restart_registered;

static int malta_restart_register()
{
	if (malta_restart_registered)
		return 0;
	malta_restart_registered = true;
	return register_restart_handler(&malta_fpga_restart_nb);
}

static int __init malta_restart_init()
{
	return malta_restart_register();
}
early_initcall(malta_restart_init);

void machine_restart(char *command)
{
	smp_send_stop();
	// A panic before the initcalls still restarts the board.
	malta_restart_register();
	do_kernel_restart(command);
	// A handler that resets the board does not return; give a slow one time.
	for (int i = 0; i < 1000; i++)
		udelay(1000);
	pr_emerg("Reboot failed -- System halted\n");
	machine_hang();
}

void machine_halt()
{
	smp_send_stop();
	machine_hang();
}

void machine_power_off()
{
	do_kernel_power_off();
	smp_send_stop();
	machine_hang();
}
