// Panics and warnings.
#include <arch/irqflags.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/sprintf.h>

[[noreturn]] void panic(const char *fmt, ...)
{
	// Stand-in: no notifier chain, reboot timeout or stopping of other processors yet;
	// the message is printed and the processor halts.
	static char buf[1024];
	va_list args;

	local_irq_disable();
	va_start(args, fmt);
	vscnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	pr_emerg("Kernel panic - not syncing: %s\n", buf);
	for (;;)
		__asm__ __volatile__("wait");
}

void __warn_printk(const char *file, int line, bool once, const char *fmt, ...)
{
	// Stand-in: no stack dump or taint flags yet.
	va_list args;

	(void)once;
	pr_warn("WARNING: CPU: 0 PID: 0 at %s:%d\n", file, line);
	va_start(args, fmt);
	vprintk(fmt, args);
	va_end(args);
}

bool panic_triggering_all_cpu_backtrace;
int oops_in_progress;

bool panic_in_progress()
{
	// Stand-in: panic() does not claim panic_cpu yet, so no panic is ever seen as
	// in progress; the panicking CPU simply goes on printing.
	return false;
}

bool panic_on_this_cpu()
{
	// Stand-in: panic() does not claim panic_cpu yet (see panic_in_progress).
	return false;
}

bool panic_on_other_cpu()
{
	// Stand-in: panic() does not claim panic_cpu yet (see panic_in_progress).
	return false;
}
