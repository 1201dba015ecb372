// Page faults raised through the TLB handlers.
#include <arch/ptrace.h>
#include <arch/thread_info.h>
#include <arch/traps.h>
#include <vorna/mm.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/sched_task.h>
#include <vorna/signal.h>
#include <vorna/smp.h>

extern "C" void do_page_fault(pt_regs *regs, unsigned long write, unsigned long address)
{
	task_struct *tsk = get_current();
	int si_code = SEGV_MAPERR;

	// Without an address space, or in atomic context, only a fixup can help.
	if (current_thread_info()->preempt_count || !tsk || !tsk->mm)
		goto bad_area;

	if (!lock_mm_and_find_vma(tsk->mm, address, regs))
		goto bad_area;
	// Resolving faults inside mappings arrives with the memory manager's
	// fault handler; until then a mapped address is an access error.
	si_code = SEGV_ACCERR;

bad_area:
	if (user_mode(regs)) {
		force_sig_fault(SIGSEGV, si_code, reinterpret_cast<void __user *>(address));
		return;
	}
	if (fixup_exception(regs))
		return;
	bust_spinlocks(1);
	printk(KERN_ALERT "CPU %d Unable to handle kernel paging request at virtual address %0*lx, epc == %0*lx, ra == %0*lx\n",
	       raw_smp_processor_id(), 8, address, 8, regs->c0_epc, 8, regs->regs[31]);
	die("Oops", regs);
	(void)write;
}
