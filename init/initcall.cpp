// Running one initcall (the blacklist, "initcall_debug" and the repair of a
// preemption or interrupt state left behind), and starting the init program.
#include <arch/irqflags.h>
#include <vorna/binfmts.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/kallsyms.h>
#include <vorna/list.h>
#include <vorna/moduleparam.h>
#include <vorna/panic.h>
#include <vorna/preempt.h>
#include <vorna/printk.h>
#include <vorna/random.h>
#include <vorna/sched_task.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>
#include <vorna/string_helpers.h>
#include <vorna/timekeeping.h>

#include "internals.h"

bool initcall_debug;
define_kernel_param(initcall_debug, "initcall_debug", param_ops_bool, &initcall_debug, 0644, -1, 0);

bool initcall_blacklisted(initcall_t fn)
{
	char name[KSYM_SYMBOL_LEN];

	// The common case, no blacklist, costs no symbol lookup.
	if (list_empty(&initcall_blacklist_entries))
		return false;
	sprint_symbol_no_offset(name, reinterpret_cast<unsigned long>(fn));
	// A module's function prints as "name [module]": the bare name is what counts.
	strreplace(name, ' ', '\0');
	for (blacklist_entry *entry : list_entries<&blacklist_entry::next>(&initcall_blacklist_entries)) {
		if (!strcmp(name, entry->buf)) {
			printk(KERN_DEBUG "initcall %s blacklisted\n", name);
			return true;
		}
	}
	return false;
}

static int do_trace_initcall(initcall_t fn)
{
	printk(KERN_DEBUG "calling  %pS @ %i\n", fn, task_pid_nr(get_current()));
	ktime_t start = ktime_get();
	int ret = fn();
	ktime_t delta = ktime_get() - start;
	printk(KERN_DEBUG "initcall %pS returned %d after %lld usecs\n", fn, ret,
	       static_cast<long long>(delta / 1000));
	return ret;
}

int do_one_initcall(initcall_t fn)
{
	int count = preempt_count();
	char msgbuf[64];
	int ret;

	if (initcall_blacklisted(fn))
		return -EPERM;
	ret = initcall_debug ? do_trace_initcall(fn) : fn();

	// A broken initcall must not leave the rest of start-up running with
	// preemption or interrupts off: say so and put the state back.
	msgbuf[0] = '\0';
	if (preempt_count() != count) {
		strscpy(msgbuf, "preemption imbalance ");
		preempt_count_set(count);
	}
	if (irqs_disabled()) {
		strlcat(msgbuf, "disabled interrupts ", sizeof(msgbuf));
		local_irq_enable();
	}
	WARN(msgbuf[0], "initcall %pS returned with %s\n", fn, msgbuf);

	// Latent entropy: no compiler plugin feeds it here, so the input is empty.
	add_device_randomness(nullptr, 0);
	return ret;
}

int run_init_process(const char *init_filename)
{
	init_argv[0] = init_filename;
	pr_info("Run %s as init process\n", init_filename);
	printk(KERN_DEBUG "  with arguments:\n");
	for (const char *const *p = init_argv; *p; p++)
		printk(KERN_DEBUG "    %s\n", *p);
	printk(KERN_DEBUG "  with environment:\n");
	for (const char *const *p = init_envp; *p; p++)
		printk(KERN_DEBUG "    %s\n", *p);
	return kernel_execve(init_filename, init_argv, init_envp);
}

int try_to_run_init_process(const char *init_filename)
{
	int ret = run_init_process(init_filename);

	if (ret && ret != -ENOENT)
		pr_err("Starting init: %s exists but couldn't execute it (error %d)\n", init_filename, ret);
	return ret;
}
