// Processor state of threads, and backtraces on request.
#include <arch/mipsregs.h>
#include <arch/processor.h>
#include <arch/ptrace.h>
#include <arch/thread_info.h>
#include <vorna/sched_task.h>
#include <vorna/string.h>
#include <vorna/nmi.h>
#include <vorna/printk.h>
#include <vorna/sched.h>
#include <vorna/smp.h>

void arch_trigger_cpumask_backtrace(const cpumask *mask, int exclude_cpu)
{
	// Stand-in: no cross-CPU calls yet; only the caller's own stack is dumped
	// when the mask asks for it.
	int cpu = raw_smp_processor_id();

	if (cpu != exclude_cpu && cpumask_test_cpu(cpu, mask))
		dump_stack();
}

unsigned long mips_stack_top()
{
	// Stand-in: no task carries a signal-frame ABI record or a vDSO yet, so the
	// top is the end of user space, as for a task without an ABI.
	return 0x80000000;
}


int arch_dup_task_struct(task_struct *dst, task_struct *src)
{
	// No DSP state is kept yet, so the record is all there is to copy.
	*dst = *src;
	return 0;
}

// A new task's first switch lands in one of these (entry.S).
extern "C" void ret_from_fork();
extern "C" void ret_from_kernel_thread();

int copy_thread(task_struct *p, const clone_request *args)
{
	thread_info *ti = static_cast<thread_info *>(p->stack);
	// The user frame of every task sits at the same place: ending 32 bytes
	// below the top of its kernel stack.
	auto *childregs = reinterpret_cast<pt_regs *>(static_cast<char *>(p->stack) + THREAD_SIZE - 32) - 1;

	p->thread.saved_status = (read_c0_status() & ~(ST0_CU2 | ST0_CU1)) | ST0_CU0;
	__atomic_fetch_and(&ti->flags, ~(WORK_USEDFPU | WORK_MSA_USED | WORK_MSA_CTX_LIVE | WORK_FPU_BOUND),
			   __ATOMIC_SEQ_CST);

	if (args->thread_fn) {
		// ret_from_kernel_thread calls s0 with s1.
		memset(childregs, 0, sizeof(*childregs));
		p->thread.saved_s[0] = reinterpret_cast<unsigned long>(args->thread_fn);
		p->thread.saved_s[1] = reinterpret_cast<unsigned long>(args->thread_arg);
		p->thread.saved_sp = reinterpret_cast<unsigned long>(childregs);
		p->thread.saved_ra = reinterpret_cast<unsigned long>(ret_from_kernel_thread);
		childregs->c0_status = p->thread.saved_status | ST0_EXL;
		return 0;
	}

	// A user child returns 0 from the same call, with no error flag.
	auto *regs = reinterpret_cast<pt_regs *>(reinterpret_cast<char *>(current_thread_info()) + THREAD_SIZE - 32) - 1;
	*childregs = *regs;
	childregs->regs[7] = 0;
	childregs->regs[2] = 0;
	if (args->stack)
		childregs->regs[29] = args->stack;
	p->thread.saved_sp = reinterpret_cast<unsigned long>(childregs);
	p->thread.saved_ra = reinterpret_cast<unsigned long>(ret_from_fork);
	childregs->c0_status &= ~(ST0_CU2 | ST0_CU1);
	if (args->flags & CLONE_SETTLS)
		ti->tp_value = args->tls;
	return 0;
}

void exit_thread(task_struct *tsk)
{
	// Nothing is kept per thread that needs releasing.
	(void)tsk;
}
