// The device tree as architecture setup uses it: the early scan, the
// machine's name, and the live tree built from a copy.
#include <arch/page.h>
#include <arch/setup.h>
#include <vorna/init.h>
#include <vorna/of_fdt.h>
#include <vorna/printk.h>
#include <vorna/start.h>
#include <vorna/string.h>

char machine_name[64] = "Unknown";

const char *mips_get_machine_name()
{
	return machine_name;
}

void mips_set_machine_name(const char *name)
{
	if (!name)
		return;
	strscpy(machine_name, name, sizeof(machine_name));
	pr_info("MIPS: machine is %s\n", mips_get_machine_name());
	dump_stack_set_arch_desc("%s", mips_get_machine_name());
}

void __init __dt_setup_arch(void *bph)
{
	if (!early_init_dt_scan(bph, __pa(bph), boot_cmdline))
		return;
	mips_set_machine_name(of_flat_dt_get_machine_name());
}

void __init device_tree_init()
{
	unflatten_and_copy_device_tree();
}
