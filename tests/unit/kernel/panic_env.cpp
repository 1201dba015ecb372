// The services a panic and a warning call, recorded in a trace so that tests can
// check what was called, in which order, and how long the panic waited.
#include <test_support.h>
#include <vorna/console.h>
#include <vorna/cpumask.h>
#include <vorna/kmsg_dump.h>
#include <vorna/module.h>
#include <vorna/nmi.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/reboot.h>
#include <vorna/sched_task.h>
#include <vorna/smp.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>
#include <vorna/sys_info.h>

#include "panic_env.h"
#include "panic_host.h"

bool console_no_auto_verbose;
int suppress_printk;
cpumask __cpu_online_mask;

char panic_trace[1024];
unsigned long panic_waited_us;

void trace(const char *fmt, ...)
{
	size_t len = strlen(panic_trace);
	va_list args;

	va_start(args, fmt);
	vscnprintf(panic_trace + len, sizeof(panic_trace) - len, fmt, args);
	va_end(args);
}

// Hands the log, the trace and the time waited to the parent, then ends the child.
void child_finish(int status, const char *how)
{
	char tail[128];

	child_write(test_log_text());
	snprintf(tail, sizeof(tail), "|trace:%s|waited:%lu ms|%s", panic_trace,
		 panic_waited_us / 1000, how);
	child_write(tail);
	child_exit(status);
}

void smp_send_stop() { trace("stop "); }
void arch_trigger_cpumask_backtrace(const cpumask *mask, int exclude_cpu)
{
	trace("bt(%d) ", exclude_cpu);
}
void kmsg_dump_desc(kmsg_dump_reason reason, const char *desc)
{
	trace("dump(%d,%s) ", reason, desc ? desc : "-");
}
void sys_info(unsigned long mask) { trace("info(%lx) ", mask); }
void console_flush_on_panic(int mode) { trace("flush(%d) ", mode); }
void printk_legacy_allow_panic_sync() { trace("legacy "); }
void nbcon_atomic_flush_unsafe() { trace("unsafe "); }
void nbcon_cpu_emergency_enter() { trace("<"); }
void nbcon_cpu_emergency_exit() { trace(">"); }
void console_unblank() {}
void wake_up_klogd() {}
void print_modules() {}
void show_regs(pt_regs *regs) { trace("regs "); }
void dump_stack() { trace("stack "); }
void __udelay(unsigned long usecs) { panic_waited_us += usecs; }
int task_pid_nr(task_struct *tsk) { return 1; }

enum reboot_mode reboot_mode = REBOOT_COLD;
enum reboot_mode panic_reboot_mode = REBOOT_UNDEFINED;

void emergency_restart()
{
	child_finish(CHILD_RESTARTED, "restarted");
}

void panic_smp_self_stop()
{
	child_finish(CHILD_SELF_STOPPED, "self-stopped");
}
