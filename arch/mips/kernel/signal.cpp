// Signal delivery on the way back to user mode.
#include <arch/ptrace.h>
#include <arch/traps.h>

extern "C" void do_notify_resume(pt_regs *regs, void *unused, u32 thread_info_flags)
{
	// Stand-in: no signal frames yet; nothing is delivered.
	(void)regs;
	(void)unused;
	(void)thread_info_flags;
}
