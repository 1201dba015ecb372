// Test images only, a boot of its own: "ktest_restart" or "ktest_restart=CMD"
// restarts through kernel_restart once start-up is done. A restart handler
// ahead of the board's reports whether the other CPUs were stopped before the
// handlers ran, then lets the board's handler reset.
#include <vorna/cpumask.h>
#include <vorna/delay.h>
#include <vorna/init.h>
#include <vorna/notifier.h>
#include <vorna/printk.h>
#include <vorna/reboot.h>
#include <vorna/smp.h>

static bool restart_wanted;
static char *restart_command;

static int __init ktest_restart_setup(char *str)
{
	if (*str == '=')
		restart_command = str + 1;
	else if (*str)
		return 0;
	restart_wanted = true;
	return 1;
}
__setup("ktest_restart", ktest_restart_setup);

static int report_stopped_cpus(notifier_entry *, unsigned long, void *)
{
	// The stop call is not waited for: give it a moment.
	for (int i = 0; i < 1000 && num_online_cpus() > 1; i++)
		udelay(1000);
	// A stopped CPU must stay stopped: give one that runs on into other code
	// time to fault before the report.
	mdelay(50);
	if (num_online_cpus() == 1)
		pr_emerg("ktest_restart: other CPUs stopped, restarting on CPU%d\n", smp_processor_id());
	else
		pr_emerg("ktest_restart: %u CPUs still online\n", num_online_cpus());
	return NOTIFY_DONE;
}

static notifier_entry report_nb = { .callback = report_stopped_cpus, .priority = 192 };

static int __init ktest_restart()
{
	if (!restart_wanted)
		return 0;
	if (register_restart_handler(&report_nb))
		pr_err("ktest_restart: cannot register the report handler\n");
	kernel_restart(restart_command);
}
late_initcall(ktest_restart);
