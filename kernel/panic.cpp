// Panics, oopses, warnings and the taint mask.
#include <arch/irqflags.h>
#include <arch/traps.h>
#include <vorna/console.h>
#include <vorna/debug_locks.h>
#include <vorna/delay.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/kmsg_dump.h>
#include <vorna/kstrtox.h>
#include <vorna/module.h>
#include <vorna/nmi.h>
#include <vorna/notifier.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/reboot.h>
#include <vorna/sched_task.h>
#include <vorna/smp.h>
#include <vorna/spinlock.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>
#include <vorna/sys_info.h>

#include "internals.h"

constexpr int PANIC_TIMER_STEP = 100;	// ms between checks while a panic waits
constexpr int PANIC_BLINK_STEP = 200;	// ms between blink calls

int panic_timeout = 1;
int panic_on_oops = 1;
int panic_on_warn;
unsigned long panic_print;
bool panic_console_replay;
bool crash_kexec_post_notifiers;
int pause_on_oops;
int sysctl_oops_all_cpu_backtrace;
unsigned int sysctl_warn_limit;
atomic_t warn_counter = ATOMIC_INIT(0);
unsigned long panic_on_taint;
bool panic_on_taint_nousertaint;
unsigned long tainted_mask;

atomic_t panic_cpu = ATOMIC_INIT(PANIC_CPU_INVALID);
bool panic_triggering_all_cpu_backtrace;
int oops_in_progress;

ATOMIC_NOTIFIER_HEAD(panic_notifier_list);

static long no_blink(int state)
{
	return 0;
}

long (*panic_blink)(int state);

const taint_flag taint_flags[TAINT_FLAGS_COUNT] = {
	{ 'P', 'G', true, "PROPRIETARY_MODULE" },
	{ 'F', ' ', true, "FORCED_MODULE" },
	{ 'S', ' ', false, "CPU_OUT_OF_SPEC" },
	{ 'R', ' ', false, "FORCED_RMMOD" },
	{ 'M', ' ', false, "MACHINE_CHECK" },
	{ 'B', ' ', false, "BAD_PAGE" },
	{ 'U', ' ', false, "USER" },
	{ 'D', ' ', false, "DIE" },
	{ 'A', ' ', false, "OVERRIDDEN_ACPI_TABLE" },
	{ 'W', ' ', false, "WARN" },
	{ 'C', ' ', true, "CRAP" },
	{ 'I', ' ', false, "FIRMWARE_WORKAROUND" },
	{ 'O', ' ', true, "OOT_MODULE" },
	{ 'E', ' ', true, "UNSIGNED_MODULE" },
	{ 'L', ' ', false, "SOFTLOCKUP" },
	{ 'K', ' ', true, "LIVEPATCH" },
	{ 'X', ' ', true, "AUX" },
	{ 'T', ' ', true, "RANDSTRUCT" },
	{ 'N', ' ', true, "TEST" },
	{ 'J', ' ', true, "FWCTL" },
};

bool panic_try_start()
{
	int old_cpu = PANIC_CPU_INVALID;

	return atomic_try_cmpxchg(&panic_cpu, &old_cpu, raw_smp_processor_id());
}

void panic_reset()
{
	atomic_set(&panic_cpu, PANIC_CPU_INVALID);
}

bool panic_in_progress()
{
	return unlikely(atomic_read(&panic_cpu) != PANIC_CPU_INVALID);
}

bool panic_on_this_cpu()
{
	// A CPU number cannot change under us here: only this CPU could have
	// written its own number.
	return unlikely(atomic_read(&panic_cpu) == raw_smp_processor_id());
}

bool panic_on_other_cpu()
{
	return panic_in_progress() && !panic_on_this_cpu();
}

// Weak: a processor may stop itself in a way of its own.
__weak void panic_smp_self_stop()
{
	for (;;)
		barrier();
}

__weak void nmi_panic_self_stop(pt_regs *regs)
{
	panic_smp_self_stop();
}

void crash_smp_send_stop()
{
	static bool cpus_stopped;

	// The notifiers may already have stopped the others through this path.
	if (cpus_stopped)
		return;
	smp_send_stop();
	cpus_stopped = true;
}

void nmi_panic(pt_regs *regs, const char *msg)
{
	int old_cpu = PANIC_CPU_INVALID;
	int cpu = raw_smp_processor_id();

	if (atomic_try_cmpxchg(&panic_cpu, &old_cpu, cpu))
		panic("%s", msg);
	else if (old_cpu != cpu)
		nmi_panic_self_stop(regs);
}

// Waits ms milliseconds in PANIC_TIMER_STEP steps, calling the blink function
// every PANIC_BLINK_STEP ms plus the time it reports; forever when ms < 0.
static void panic_wait(long ms, long *next_blink, int *state)
{
	for (long i = 0; ms < 0 || i < ms; i += PANIC_TIMER_STEP) {
		if (i >= *next_blink) {
			*state ^= 1;
			i += panic_blink(*state);
			*next_blink = i + PANIC_BLINK_STEP;
		}
		mdelay(PANIC_TIMER_STEP);
	}
	*next_blink = 0;
}

void vpanic(const char *fmt, va_list args)
{
	static char buf[1024];
	long next_blink = 0;
	int state = 0;
	int len;

	// A warning printed from here on must not start a second panic.
	if (panic_on_warn)
		panic_on_warn = 0;

	local_irq_disable();
	// A nested panic on the panicking CPU goes on; any other CPU stops here.
	if (!panic_try_start() && !panic_on_this_cpu())
		panic_smp_self_stop();

	console_verbose();
	bust_spinlocks(1);
	len = vscnprintf(buf, sizeof(buf), fmt, args);
	if (len && buf[len - 1] == '\n')
		buf[len - 1] = '\0';
	pr_emerg("Kernel panic - not syncing: %s\n", buf);

	// An oops report already holds this CPU's backtrace.
	bool backtrace_printed = test_taint(TAINT_DIE) || oops_in_progress > 1;
	if (panic_print & PANIC_PRINT_ALL_CPU_BT) {
		WRITE_ONCE(panic_triggering_all_cpu_backtrace, true);
		if (backtrace_printed)
			trigger_allbutcpu_cpu_backtrace(raw_smp_processor_id());
		else
			trigger_all_cpu_backtrace();
		WRITE_ONCE(panic_triggering_all_cpu_backtrace, false);
	}

	if (!crash_kexec_post_notifiers)
		smp_send_stop();
	else
		crash_smp_send_stop();

	printk_legacy_allow_panic_sync();
	atomic_notifier_call_chain(&panic_notifier_list, 0, buf);
	sys_info(panic_print);
	kmsg_dump_desc(KMSG_DUMP_PANIC, buf);

	console_unblank();
	debug_locks_off();
	console_flush_on_panic(CONSOLE_FLUSH_PENDING);
	if ((panic_print & PANIC_PRINT_CONSOLE_REPLAY) || panic_console_replay)
		console_flush_on_panic(CONSOLE_REPLAY_ALL);

	if (!panic_blink)
		panic_blink = no_blink;

	if (panic_timeout > 0) {
		pr_emerg("Rebooting in %d seconds..\n", panic_timeout);
		panic_wait(panic_timeout * 1000L, &next_blink, &state);
	}
	if (panic_timeout != 0) {
		// "reboot=panic_..." chose the mode of this restart.
		if (panic_reboot_mode != REBOOT_UNDEFINED)
			reboot_mode = panic_reboot_mode;
		emergency_restart();
	}

	pr_emerg("---[ end Kernel panic - not syncing: %s ]---\n", buf);
	// Nothing after the end marker may reach the log.
	suppress_printk = 1;
	console_flush_on_panic(CONSOLE_FLUSH_PENDING);
	nbcon_atomic_flush_unsafe();
	local_irq_enable();
	panic_wait(-1, &next_blink, &state);
	__builtin_unreachable();
}

void panic(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	vpanic(fmt, args);
}

static const char *_print_tainted(bool verbose)
{
	static char buf[160];
	unsigned long mask = READ_ONCE(tainted_mask);
	size_t len;
	bool first = true;

	if (!mask) {
		strscpy(buf, "Not tainted");
		return buf;
	}
	len = scnprintf(buf, sizeof(buf), "Tainted: ");
	for (unsigned int i = 0; i < TAINT_FLAGS_COUNT; i++) {
		const taint_flag *t = &taint_flags[i];
		bool set = mask & (1UL << i);

		if (!verbose) {
			len += scnprintf(buf + len, sizeof(buf) - len, "%c",
					 set ? t->c_true : t->c_false);
		} else if (set) {
			len += scnprintf(buf + len, sizeof(buf) - len, "%s[%c]=%s",
					 first ? "" : ", ", t->c_true, t->desc);
			first = false;
		}
	}
	return buf;
}

const char *print_tainted()
{
	return _print_tainted(false);
}

const char *print_tainted_verbose()
{
	return _print_tainted(true);
}

int test_taint(unsigned int flag)
{
	return !!(READ_ONCE(tainted_mask) & (1UL << flag));
}

unsigned long get_taint()
{
	return READ_ONCE(tainted_mask);
}

void add_taint(unsigned int flag, bool lockdep_ok)
{
	// Only the caller that switches lock debugging off reports it.
	if (lockdep_ok == LOCKDEP_NOW_UNRELIABLE && debug_locks &&
	    __atomic_exchange_n(&debug_locks, 0, __ATOMIC_SEQ_CST))
		pr_warn("Disabling lock debugging due to kernel taint\n");

	unsigned long mask = __atomic_or_fetch(&tainted_mask, 1UL << flag, __ATOMIC_SEQ_CST);
	if (mask & READ_ONCE(panic_on_taint)) {
		// Cleared first so that the panic's own reports cannot panic again.
		WRITE_ONCE(panic_on_taint, 0);
		panic("panic_on_taint set ...");
	}
}

// Keeps the reports of an oops on one CPU from interleaving with another's.
static DEFINE_SPINLOCK(pause_on_oops_lock);
static int pause_on_oops_flag;	// a CPU is printing an oops
static int spin_counter;	// seconds left of a running countdown

static void do_oops_enter_exit()
{
	unsigned long flags;

	if (!pause_on_oops)
		return;

	spin_lock_irqsave(&pause_on_oops_lock, flags);
	if (pause_on_oops_flag == 0) {
		pause_on_oops_flag = 1;
	} else if (!spin_counter) {
		spin_counter = pause_on_oops;
		do {
			spin_unlock(&pause_on_oops_lock);
			mdelay(1000);
			spin_lock(&pause_on_oops_lock);
		} while (--spin_counter);
		pause_on_oops_flag = 0;
	} else {
		while (spin_counter) {
			spin_unlock(&pause_on_oops_lock);
			mdelay(1);
			spin_lock(&pause_on_oops_lock);
		}
	}
	spin_unlock_irqrestore(&pause_on_oops_lock, flags);
}

static void print_oops_end_marker()
{
	pr_warn("---[ end trace %016llx ]---\n", 0ULL);
}

void oops_enter()
{
	nbcon_cpu_emergency_enter();
	debug_locks_off();
	do_oops_enter_exit();
	if (sysctl_oops_all_cpu_backtrace)
		trigger_all_cpu_backtrace();
}

void oops_exit()
{
	do_oops_enter_exit();
	print_oops_end_marker();
	nbcon_cpu_emergency_exit();
	kmsg_dump(KMSG_DUMP_OOPS);
}

void check_panic_on_warn(const char *origin)
{
	unsigned int limit;

	if (panic_on_warn)
		panic("%s: panic_on_warn set ...\n", origin);

	limit = READ_ONCE(sysctl_warn_limit);
	if (atomic_inc_return(&warn_counter) >= static_cast<int>(limit) && limit)
		panic("%s: system warned too often (kernel.warn_limit is %d)", origin, limit);
}

void __warn(const char *file, int line, void *caller, unsigned int taint, pt_regs *regs,
	    warn_args *args)
{
	nbcon_cpu_emergency_enter();

	if (file)
		pr_warn("WARNING: CPU: %d PID: %d at %s:%d %pS\n", raw_smp_processor_id(),
			task_pid_nr(get_current()), file, line, caller);
	else
		pr_warn("WARNING: CPU: %d PID: %d at %pS\n", raw_smp_processor_id(),
			task_pid_nr(get_current()), caller);

	if (args) {
		// WARN_ON passes an empty message: print nothing rather than an empty line.
		va_list probe;
		va_copy(probe, args->args);
		char c;
		bool empty = vsnprintf(&c, 1, args->fmt, probe) == 0;
		va_end(probe);
		if (!empty)
			vprintk(args->fmt, args->args);
	}

	print_modules();
	if (regs)
		show_regs(regs);

	check_panic_on_warn("kernel");

	if (!regs)
		dump_stack();

	print_oops_end_marker();
	add_taint(taint, LOCKDEP_STILL_OK);
	nbcon_cpu_emergency_exit();
}

static void warn_slowpath_vfmt(const char *file, int line, unsigned int taint, void *caller,
			       const char *fmt, va_list ap)
{
	pr_warn(CUT_HERE);
	if (!fmt) {
		__warn(file, line, caller, taint, nullptr, nullptr);
		return;
	}
	warn_args args;
	args.fmt = fmt;
	va_copy(args.args, ap);
	__warn(file, line, caller, taint, nullptr, &args);
	va_end(args.args);
}

void warn_slowpath_fmt(const char *file, int line, unsigned int taint, const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	warn_slowpath_vfmt(file, line, taint, __builtin_return_address(0), fmt, ap);
	va_end(ap);
}

void __warn_printk(const char *file, int line, bool once, const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	warn_slowpath_vfmt(file, line, TAINT_WARN, __builtin_return_address(0), fmt, ap);
	va_end(ap);
}

static int __init set_panic_timeout(char *s)
{
	if (s)
		kstrtoint(s, 0, &panic_timeout);
	return 1;
}
__setup("panic=", set_panic_timeout);

static int __init set_panic_on_warn(char *s)
{
	if (s)
		kstrtoint(s, 0, &panic_on_warn);
	return 1;
}
__setup("panic_on_warn=", set_panic_on_warn);

static int __init set_pause_on_oops(char *s)
{
	if (s)
		kstrtoint(s, 0, &pause_on_oops);
	return 1;
}
__setup("pause_on_oops=", set_pause_on_oops);

static int __init set_panic_print(char *s)
{
	if (s && !kstrtoul(s, 0, &panic_print))
		pr_info_once("Kernel: The 'panic_print' parameter is now deprecated. "
			     "Please use 'panic_sys_info' and 'panic_console_replay' instead.\n");
	return 1;
}
__setup("panic_print=", set_panic_print);

static int __init set_panic_console_replay(char *s)
{
	if (s)
		kstrtobool(s, &panic_console_replay);
	return 1;
}
__setup("panic_console_replay=", set_panic_console_replay);

static int __init set_crash_kexec_post_notifiers(char *s)
{
	if (s)
		kstrtobool(s, &crash_kexec_post_notifiers);
	return 1;
}
__setup("crash_kexec_post_notifiers=", set_crash_kexec_post_notifiers);

static int __init oops_setup(char *s)
{
	if (!s)
		return -EINVAL;
	if (!strcmp(s, "panic"))
		panic_on_oops = 1;
	return 0;
}
early_param("oops", oops_setup);

static int __init panic_on_taint_setup(char *s)
{
	char *comma;

	if (!s)
		return -EINVAL;
	comma = strchr(s, ',');
	if (comma)
		*comma++ = '\0';
	if (kstrtoul(s, 16, &panic_on_taint))
		return -EINVAL;
	// Only the defined flags count; a mask of none of them is a mistake.
	panic_on_taint &= TAINT_FLAGS_MAX;
	if (!panic_on_taint)
		return -EINVAL;
	if (comma && !strcmp(comma, "nousertaint"))
		panic_on_taint_nousertaint = true;
	pr_info("panic_on_taint: bitmask=0x%lx nousertaint_mode=%s\n", panic_on_taint,
		panic_on_taint_nousertaint ? "enabled" : "disabled");
	return 0;
}
early_param("panic_on_taint", panic_on_taint_setup);
