// Process tracing: the system-call hooks of the entry code.
#include <arch/ptrace.h>
#include <arch/thread_info.h>

long syscall_trace_enter(pt_regs *)
{
	// Stand-in: no tracer, seccomp or audit yet; the call runs as asked.
	return current_thread_info()->ti_syscall;
}

void syscall_trace_leave(pt_regs *)
{
	// Stand-in: no tracer, seccomp or audit yet; nothing reports the exit.
}
