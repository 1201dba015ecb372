// Stack dumps.
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/sched_task.h>
#include <vorna/smp.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>
#include <vorna/utsname.h>

static char dump_stack_arch_desc_str[128];

void dump_stack_set_arch_desc(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	vsnprintf(dump_stack_arch_desc_str, sizeof(dump_stack_arch_desc_str), fmt, args);
	va_end(args);
}

void dump_stack_print_info(const char *log_lvl)
{
	const char *version = init_uts_ns.name.version;
	int vlen = 0;
	while (version[vlen] && version[vlen] != ' ')
		vlen++;
	task_struct *tsk = get_current();

	printk("%sCPU: %d UID: %u PID: %d Comm: %.20s %s%s %s %.*s %s %s\n", log_lvl,
	       raw_smp_processor_id(), 0u, task_pid_nr(tsk), tsk->comm, "", print_tainted(),
	       init_uts_ns.name.release, vlen, version, "(none)", "");
	if (print_tainted()[0] && strcmp(print_tainted(), "Not tainted"))
		printk("%s%s\n", log_lvl, print_tainted_verbose());
	if (dump_stack_arch_desc_str[0])
		printk("%sHardware name: %s\n", log_lvl, dump_stack_arch_desc_str);
}

void show_regs_print_info(const char *log_lvl)
{
	dump_stack_print_info(log_lvl);
}

void dump_stack_lvl(const char *log_lvl)
{
	dump_stack_print_info(log_lvl);
	show_stack(nullptr, nullptr, log_lvl);
}

void dump_stack()
{
	dump_stack_lvl(KERN_DEFAULT);
}
