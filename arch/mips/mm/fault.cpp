// Page faults raised through the TLB handlers: kernel-window entries copied into
// the running directory, user faults resolved or signalled, and kernel faults
// fixed up or reported.
#include <arch/cpu-features.h>
#include <arch/pgtable.h>
#include <arch/ptrace.h>
#include <arch/thread_info.h>
#include <arch/tlb.h>
#include <arch/traps.h>
#include <vorna/mm.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/ratelimit.h>
#include <vorna/sched_task.h>
#include <vorna/signal.h>
#include <vorna/smp.h>
#include <vorna/uaccess.h>

// The "exception-trace" switch: report user faults that end in SIGSEGV.
int show_unhandled_signals = 1;

// The mapped kernel window; its page tables live in the reference directory only.
constexpr unsigned long VMALLOC_START = 0xc0000000ul;
constexpr unsigned long VMALLOC_END = 0xff7fe000ul;

// The kernel window is mapped in the reference directory; a directory made
// before a mapping appeared there takes the entry on first use. True when the
// access can be retried.
static bool vmalloc_fault(unsigned long address)
{
	unsigned int i = pgd_index(address);
	pgd_t *pgd = reinterpret_cast<pgd_t *>(cpu_pgd_table[raw_smp_processor_id()]);
	unsigned long entry = swapper_pg_dir[i].pgd;

	if (entry == reinterpret_cast<unsigned long>(invalid_pte_table))
		return false;
	if (pgd)
		pgd[i].pgd = entry;
	const pte_t *pte = reinterpret_cast<const pte_t *>(entry) + pte_index(address);
	return pte_val(*pte) & _PAGE_PRESENT;
}

static void report_segv(pt_regs *regs, unsigned long write, unsigned long address)
{
	static DEFINE_RATELIMIT_STATE(ratelimit_state, 5 * 100, 10);
	task_struct *tsk = get_current();
	const int field = 8;

	if (!show_unhandled_signals || !unhandled_signal(tsk, SIGSEGV) ||
	    !___ratelimit(&ratelimit_state, "__do_page_fault"))
		return;
	pr_info("do_page_fault(): sending SIGSEGV to %s for invalid %s %0*lx\n", tsk->comm,
		write ? "write access to" : "read access from", field, address);
	pr_info("epc = %0*lx in", field, regs->c0_epc);
	print_vma_addr(KERN_CONT " ", regs->c0_epc);
	pr_cont("\n");
	pr_info("ra  = %0*lx in", field, regs->regs[31]);
	print_vma_addr(KERN_CONT " ", regs->regs[31]);
	pr_cont("\n");
}

static void no_context(pt_regs *regs, unsigned long address)
{
	task_struct *tsk = get_current();

	if (fixup_exception(regs)) {
		tsk->thread.cp0_baduaddr = address;
		return;
	}
	bust_spinlocks(1);
	printk(KERN_ALERT "CPU %d Unable to handle kernel paging request at virtual address %0*lx, epc == %0*lx, ra == %0*lx\n",
	       raw_smp_processor_id(), 8, address, 8, regs->c0_epc, 8, regs->regs[31]);
	die("Oops", regs);
}

static unsigned long trap_number(const pt_regs *regs) { return (regs->c0_cause >> 2) & 0x1f; }

extern "C" void do_page_fault(pt_regs *regs, unsigned long write, unsigned long address)
{
	task_struct *tsk = get_current();
	mm_struct *mm = tsk ? tsk->mm : nullptr;
	int si_code = SEGV_MAPERR;
	unsigned int flags = FAULT_FLAG_DEFAULT;
	vm_area_struct *vma;
	vm_fault_t fault;

	if (address >= VMALLOC_START && address <= VMALLOC_END) {
		if (vmalloc_fault(address))
			return;
		no_context(regs, address);
		return;
	}

	// In atomic context, or without an address space, only a fixup can help.
	if (!tsk || tsk->pagefault_disabled || current_thread_info()->preempt_count || !mm)
		goto bad_area_nosemaphore;
	if (user_mode(regs))
		flags |= FAULT_FLAG_USER;

retry:
	vma = lock_mm_and_find_vma(mm, address, regs);
	if (!vma)
		goto bad_area_nosemaphore;
	si_code = SEGV_ACCERR;

	if (write) {
		if (!(vma->vm_flags & VM_WRITE))
			goto bad_area;
		flags |= FAULT_FLAG_WRITE;
	} else if (cpu_has_rixi) {
		if (address == regs->c0_epc && !(vma->vm_flags & VM_EXEC))
			goto bad_area;
		if (!(vma->vm_flags & VM_READ) && exception_epc(regs) != address)
			goto bad_area;
	} else if (!(vma->vm_flags & (VM_READ | VM_WRITE | VM_EXEC))) {
		goto bad_area;
	}

	fault = handle_mm_fault(vma, address, flags, regs);
	if ((fault & VM_FAULT_RETRY) &&
	    (fatal_signal_pending(tsk) || (user_mode(regs) && signal_pending(tsk)))) {
		if (!user_mode(regs))
			no_context(regs, address);
		return;
	}
	if (fault & VM_FAULT_COMPLETED)
		return;
	if (fault & VM_FAULT_ERROR) {
		mmap_read_unlock(mm);
		if (fault & VM_FAULT_OOM) {
			if (!user_mode(regs))
				no_context(regs, address);
			else
				pagefault_out_of_memory();
			return;
		}
		if (fault & VM_FAULT_SIGSEGV)
			goto bad_area_nosemaphore;
		if (fault & VM_FAULT_SIGBUS) {
			if (!user_mode(regs)) {
				no_context(regs, address);
				return;
			}
			tsk->thread.cp0_badvaddr = address;
			tsk->thread.trap_nr = trap_number(regs);
			force_sig_fault(SIGBUS, BUS_ADRERR, reinterpret_cast<void __user *>(address));
			return;
		}
		// A poisoned-page marker (a slot swap-off could not read): the access
		// ends in a signal, never in a stopped system.
		if (fault & VM_FAULT_HWPOISON) {
			if (!user_mode(regs)) {
				no_context(regs, address);
				return;
			}
			tsk->thread.cp0_badvaddr = address;
			tsk->thread.trap_nr = trap_number(regs);
			force_sig_fault(SIGBUS, BUS_MCEERR_AR, reinterpret_cast<void __user *>(address));
			return;
		}
		BUG();
	}
	if (fault & VM_FAULT_RETRY) {
		// The memory manager has released the lock.
		flags |= FAULT_FLAG_TRIED;
		goto retry;
	}
	mmap_read_unlock(mm);
	return;

bad_area:
	mmap_read_unlock(mm);
bad_area_nosemaphore:
	if (user_mode(regs)) {
		tsk->thread.cp0_badvaddr = address;
		tsk->thread.error_code = write;
		report_segv(regs, write, address);
		tsk->thread.trap_nr = trap_number(regs);
		force_sig_fault(SIGSEGV, si_code, reinterpret_cast<void __user *>(address));
		return;
	}
	no_context(regs, address);
}
