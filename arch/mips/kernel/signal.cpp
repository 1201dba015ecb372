// Signal delivery on the way back to user mode: the o32 signal frames on the
// user stack, the calls that return from a handler, the settling of
// interrupted system calls, and the rest of the resume work.
#include <arch/abi.h>
#include <arch/cpu-features.h>
#include <arch/cpu-info.h>
#include <arch/ptrace.h>
#include <arch/sigcontext.h>
#include <arch/thread_info.h>
#include <arch/traps.h>
#include <vorna/bitops.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/mm.h>
#include <vorna/preempt.h>
#include <vorna/restart_record.h>
#include <vorna/sched_task.h>
#include <vorna/signal.h>
#include <vorna/string.h>
#include <vorna/syscalls.h>
#include <vorna/task_work.h>
#include <vorna/uaccess.h>

#include "internals.h"

#ifdef VORNA_HOSTED
// Host and target test builds of this file run without the DSP extension.
static void save_dsp(task_struct *) {}
static void restore_dsp(const task_struct *) {}
#else
#include <arch/dsp.h>
#include <arch/irqflags.h>
#endif

namespace {

constexpr unsigned long USER_LIMIT = 0x80000000ul;

// [addr, addr + size) lies wholly in user space.
bool user_range_ok(unsigned long addr, unsigned long size)
{
	return addr < USER_LIMIT && size <= USER_LIMIT - addr;
}

template <typename T> bool user_range_ok(T __user *p, unsigned long size)
{
	return user_range_ok(reinterpret_cast<unsigned long>(p), size);
}

// The DSP control register fields a context carries.
constexpr unsigned long DSP_CONTROL_MASK = 0x3f;

} // namespace

// Clears the pending exceptions of the FP control word *csr: every enabled
// exception whose cause bit is set, and the unimplemented-operation cause, which
// cannot be disabled. True when there was one.
bool fpcsr_pending(u32 *csr)
{
	u32 mask = ((*csr << 5) & 0x1f000) | 0x20000;

	if (!(*csr & mask))
		return false;
	*csr &= ~mask;
	return true;
}

int setup_sigcontext(pt_regs *regs, sigcontext __user *sc)
{
	u64 gregs[33];
	unsigned long err = 0;

	gregs[0] = regs->c0_epc;
	gregs[1] = 0;
	for (int i = 1; i < 32; i++)
		gregs[1 + i] = regs->regs[i];
	err |= copy_to_user(&sc->sc_pc, gregs, sizeof(gregs));

	u64 hilo[2] = { regs->hi, regs->lo };
	err |= copy_to_user(&sc->sc_mdhi, hilo, sizeof(hilo));

	if (cpu_has_dsp) {
		task_struct *t = get_current();

		preempt_disable();
		save_dsp(t);
		u32 acc[6];
		for (int i = 0; i < 6; i++)
			acc[i] = static_cast<u32>(t->thread.dsp_regs[i]);
		u32 control = static_cast<u32>(t->thread.dsp_control & DSP_CONTROL_MASK);
		preempt_enable();
		err |= copy_to_user(&sc->sc_hi1, acc, sizeof(acc));
		err |= copy_to_user(&sc->sc_dsp, &control, sizeof(control));
	}

	u32 used_math = 0;
	if (get_current()->flags & TASK_USED_MATH) {
		unsigned long flags = current_thread_info()->flags;

		used_math = USED_FP;
		if (!(flags & WORK_32BIT_FPREGS))
			used_math |= USED_FR1;
		if (flags & WORK_HYBRID_FPREGS)
			used_math |= USED_HYBRID_FPRS;
	}
	err |= copy_to_user(&sc->sc_used_math, &used_math, sizeof(used_math));
	// There is no FPU support, so a task never has FP registers to save.
	return err ? -EFAULT : 0;
}

int restore_sigcontext(pt_regs *regs, sigcontext __user *sc)
{
	u64 gregs[33];
	u64 hilo[2];
	unsigned long err = 0;

	// A call interrupted by the handler cannot be continued any more.
	get_current()->restart_record.fn = do_no_restart_syscall;

	err |= copy_from_user(gregs, &sc->sc_pc, sizeof(gregs));
	err |= copy_from_user(hilo, &sc->sc_mdhi, sizeof(hilo));
	if (!err) {
		regs->c0_epc = static_cast<u32>(gregs[0]);
		// Register 0 and the status word are never taken from user memory.
		for (int i = 1; i < 32; i++)
			regs->regs[i] = static_cast<u32>(gregs[1 + i]);
		regs->hi = static_cast<u32>(hilo[0]);
		regs->lo = static_cast<u32>(hilo[1]);
	}

	if (cpu_has_dsp) {
		u32 acc[6];
		u32 control;

		err |= copy_from_user(acc, &sc->sc_hi1, sizeof(acc));
		err |= copy_from_user(&control, &sc->sc_dsp, sizeof(control));
		if (!err) {
			task_struct *t = get_current();

			preempt_disable();
			for (int i = 0; i < 6; i++)
				t->thread.dsp_regs[i] = acc[i];
			t->thread.dsp_control = control & DSP_CONTROL_MASK;
			restore_dsp(t);
			preempt_enable();
		}
	}
	if (err)
		return -EFAULT;

	u32 used_math;
	if (copy_from_user(&used_math, &sc->sc_used_math, sizeof(used_math)))
		return -EFAULT;
	task_struct *t = get_current();
	if (used_math & USED_FP)
		t->flags |= TASK_USED_MATH;
	else
		t->flags &= ~TASK_USED_MATH;

	int sig = 0;
	if (used_math & USED_FP) {
		u32 csr;

		if (copy_from_user(&csr, &sc->sc_fpc_csr, sizeof(csr)))
			return -EFAULT;
		if (fpcsr_pending(&csr)) {
			// Raised now rather than by the first FP instruction after return.
			if (copy_to_user(&sc->sc_fpc_csr, &csr, sizeof(csr)))
				return -EFAULT;
			sig = SIGFPE;
		}
	}
	if (used_math & USED_EXTCONTEXT) {
		u32 magic;
		auto __user *ext = reinterpret_cast<extcontext __user *>(
			reinterpret_cast<char __user *>(sc) + SIGCONTEXT_EXTCONTEXT);

		if (copy_from_user(&magic, &ext->magic, sizeof(magic)))
			return -EFAULT;
		if (magic == MSA_EXTCONTEXT_MAGIC)
			sig = SIGSYS;	// no MSA support
		else if (magic != END_EXTCONTEXT_MAGIC)
			return -EINVAL;
	}
	return sig;
}

void __user *get_sigframe(signal_delivery *ksig, pt_regs *regs, size_t frame_size)
{
	task_struct *t = get_current();
	unsigned long sp = regs->regs[29];

	// A frame that would overflow the alternate stack is refused: writing
	// it fails.
	if (on_sig_stack(sp) && !on_sig_stack(sp - frame_size))
		return reinterpret_cast<void __user *>(~0ul);

	// Room for the handler's argument save area above the frame.
	sp -= 32;
	if ((ksig->ka.sa_flags & SA_ONSTACK) && t->altstack_size && !on_sig_stack(sp))
		sp = t->altstack_base + t->altstack_size;

	unsigned long line = cpu_data[0].icache.line_size;
	if (line)
		sp = (sp - frame_size) & ~(line - 1);
	else
		sp -= frame_size;
	return reinterpret_cast<void __user *>(sp);
}

// Points the handler call at the frame: a0 the signal, a1 and a2 its other
// arguments, sp the frame, ra the trampoline and the handler in t9 and EPC.
static void enter_handler(pt_regs *regs, signal_delivery *ksig, unsigned long frame, unsigned long a1,
			  unsigned long a2, unsigned long trampoline)
{
	unsigned long handler = ksig->ka.sa_handler;

	regs->regs[4] = ksig->sig;
	regs->regs[5] = a1;
	regs->regs[6] = a2;
	regs->regs[29] = frame;
	regs->regs[31] = trampoline;
	regs->regs[25] = handler;
	regs->c0_epc = handler;
}

int setup_frame(void *sig_return, signal_delivery *ksig, pt_regs *regs, sigset *set)
{
	auto __user *frame = static_cast<sigframe __user *>(get_sigframe(ksig, regs, sizeof(sigframe)));

	if (!user_range_ok(frame, sizeof(*frame)))
		return -EFAULT;
	if (setup_sigcontext(regs, &frame->sf_sc) || copy_to_user(&frame->sf_mask, set, sizeof(*set)))
		return -EFAULT;

	enter_handler(regs, ksig, reinterpret_cast<unsigned long>(frame), 0,
		      reinterpret_cast<unsigned long>(&frame->sf_sc),
		      reinterpret_cast<unsigned long>(sig_return));
	return 0;
}

int setup_rt_frame(void *sig_return, signal_delivery *ksig, pt_regs *regs, sigset *set)
{
	auto __user *frame =
		static_cast<rt_sigframe __user *>(get_sigframe(ksig, regs, sizeof(rt_sigframe)));

	if (!user_range_ok(frame, sizeof(*frame)))
		return -EFAULT;
	if (copy_siginfo_to_user(&frame->rs_info, &ksig->info))
		return -EFAULT;

	u32 zero[2] = { 0, 0 };
	if (copy_to_user(&frame->rs_uc.uc_flags, zero, sizeof(zero)))
		return -EFAULT;
	if (__save_altstack(&frame->rs_uc.uc_stack, regs->regs[29]))
		return -EFAULT;
	if (setup_sigcontext(regs, &frame->rs_uc.uc_mcontext))
		return -EFAULT;
	if (copy_to_user(&frame->rs_uc.uc_sigmask, set, sizeof(*set)))
		return -EFAULT;

	enter_handler(regs, ksig, reinterpret_cast<unsigned long>(frame),
		      reinterpret_cast<unsigned long>(&frame->rs_info),
		      reinterpret_cast<unsigned long>(&frame->rs_uc),
		      reinterpret_cast<unsigned long>(sig_return));
	return 0;
}

// The ABI of every program this kernel runs.
const mips_abi mips_abi_o32 = {
	.vdso = &vdso_image_record,
	.setup_frame = setup_frame,
	.setup_rt_frame = setup_rt_frame,
	.restart = 4253,	// restart_syscall
	.off_sc_fpregs = __builtin_offsetof(sigcontext, sc_fpregs),
	.off_sc_fpc_csr = __builtin_offsetof(sigcontext, sc_fpc_csr),
	.off_sc_used_math = __builtin_offsetof(sigcontext, sc_used_math),
};

void mips_install_o32_abi()
{
	unsigned long *flags = &current_thread_info()->flags;

	get_current()->thread.abi = &mips_abi_o32;
	// o32 programs run with 32-bit FP registers, never in hybrid mode.
	__atomic_fetch_or(flags, WORK_32BIT_FPREGS, __ATOMIC_SEQ_CST);
	__atomic_fetch_and(flags, ~WORK_HYBRID_FPREGS, __ATOMIC_SEQ_CST);
}

// The call is re-issued: the syscall instruction again, with the number and
// the fourth argument it had at entry (regs[0] and the k0 slot keep them).
static void restart_call(pt_regs *regs, unsigned long nr)
{
	regs->regs[2] = nr;
	regs->regs[7] = regs->regs[26];
	regs->c0_epc -= 4;
}

void settle_syscall_no_handler(pt_regs *regs, const mips_abi *abi)
{
	if (!regs->regs[0])
		return;
	switch (regs->regs[2]) {
	case ERESTARTNOHAND:
	case ERESTARTSYS:
	case ERESTARTNOINTR:
		restart_call(regs, regs->regs[0]);
		break;
	case ERESTART_RESTARTBLOCK:
		restart_call(regs, abi->restart);
		break;
	}
	regs->regs[0] = 0;
}

void settle_syscall_for_handler(pt_regs *regs, unsigned int sa_flags)
{
	if (!regs->regs[0])
		return;
	switch (regs->regs[2]) {
	case ERESTART_RESTARTBLOCK:
	case ERESTARTNOHAND:
		regs->regs[2] = EINTR;
		break;
	case ERESTARTSYS:
		if (!(sa_flags & SA_RESTART)) {
			regs->regs[2] = EINTR;
			break;
		}
		[[fallthrough]];
	case ERESTARTNOINTR:
		restart_call(regs, regs->regs[0]);
		break;
	}
	regs->regs[0] = 0;
}

static const mips_abi *current_abi()
{
	const mips_abi *abi = get_current()->thread.abi;

	return abi ? abi : &mips_abi_o32;
}

static void handle_signal(signal_delivery *ksig, pt_regs *regs)
{
	const mips_abi *abi = current_abi();
	// The frame carries the mask to restore: the one a temporary-mask call
	// saved, else the blocked set.
	task_struct *t = get_current();
	sigset *oldset = (current_thread_info()->flags & WORK_RESTORE_SIGMASK) ? &t->restore_mask : &t->blocked;

	settle_syscall_for_handler(regs, ksig->ka.sa_flags);

	unsigned long vdso = t->mm->context.vdso_base;
	int ret;
	if (ksig->ka.sa_flags & SA_SIGINFO)
		ret = abi->setup_rt_frame(reinterpret_cast<void *>(vdso + abi->vdso->off_rt_sigreturn), ksig,
					  regs, oldset);
	else
		ret = abi->setup_frame(reinterpret_cast<void *>(vdso + abi->vdso->off_sigreturn), ksig, regs,
				       oldset);
	signal_setup_done(ret, ksig, 0);
}

void arch_do_signal_or_restart(pt_regs *regs)
{
	signal_delivery ksig;

	if (get_signal(&ksig)) {
		handle_signal(&ksig, regs);
		return;
	}
	settle_syscall_no_handler(regs, current_abi());
	// No handler frame carries the saved mask: put it back now.
	restore_saved_sigmask();
}

// The return path and the calls that leave through it exist only in the kernel.
#ifdef __KERNEL__
extern "C" void do_notify_resume(pt_regs *regs, void *unused, u32 thread_info_flags)
{
	(void)unused;
	local_irq_enable();

	if (thread_info_flags & (WORK_SIGPENDING | WORK_NOTIFY_SIGNAL))
		arch_do_signal_or_restart(regs);

	if (thread_info_flags & WORK_NOTIFY_RESUME) {
		// Other CPUs set bits of the same word.
		__atomic_fetch_and(&current_thread_info()->flags, ~WORK_NOTIFY_RESUME, __ATOMIC_SEQ_CST);
		task_work_run();
		// No memory or block control group charges or throttles a task yet.
	}
}

extern "C" long sys_sigreturn(void)
{
	pt_regs *regs = current_pt_regs();
	auto __user *frame = reinterpret_cast<sigframe __user *>(regs->regs[29]);
	sigset blocked;

	if (!user_range_ok(frame, sizeof(*frame)) ||
	    copy_from_user(&blocked, &frame->sf_mask, sizeof(blocked))) {
		force_sig(SIGSEGV);
		syscall_exit_direct(regs);
	}
	set_current_blocked(&blocked);

	int sig = restore_sigcontext(regs, &frame->sf_sc);
	if (sig < 0)
		force_sig(SIGSEGV);
	else if (sig)
		force_sig(sig);
	syscall_exit_direct(regs);
}

extern "C" long sys_rt_sigreturn(void)
{
	pt_regs *regs = current_pt_regs();
	auto __user *frame = reinterpret_cast<rt_sigframe __user *>(regs->regs[29]);
	sigset blocked;

	if (!user_range_ok(frame, sizeof(*frame)) ||
	    copy_from_user(&blocked, &frame->rs_uc.uc_sigmask, sizeof(blocked))) {
		force_sig(SIGSEGV);
		syscall_exit_direct(regs);
	}
	set_current_blocked(&blocked);

	int sig = restore_sigcontext(regs, &frame->rs_uc.uc_mcontext);
	if (sig < 0) {
		force_sig(SIGSEGV);
		syscall_exit_direct(regs);
	}
	if (sig)
		force_sig(sig);
	if (restore_altstack(&frame->rs_uc.uc_stack))
		force_sig(SIGSEGV);
	syscall_exit_direct(regs);
}
#endif

extern "C" long sys_sigaction(int sig, const mips_old_sigaction __user *act, mips_old_sigaction __user *oact)
{
	sigaction new_ka, old_ka;
	mips_old_sigaction rec;

	if (act) {
		if (!user_range_ok(act, sizeof(*act)) || copy_from_user(&rec, act, sizeof(rec)))
			return -EFAULT;
		memset(&new_ka, 0, sizeof(new_ka));
		new_ka.sa_flags = rec.sa_flags;
		new_ka.sa_handler = rec.sa_handler;
		new_ka.sa_mask.sig[0] = rec.sa_mask[0];
	}

	int ret = do_sigaction(sig, act ? &new_ka : nullptr, oact ? &old_ka : nullptr);
	if (!ret && oact) {
		memset(&rec, 0, sizeof(rec));
		rec.sa_flags = old_ka.sa_flags;
		rec.sa_handler = old_ka.sa_handler;
		rec.sa_mask[0] = old_ka.sa_mask.sig[0];
		if (!user_range_ok(oact, sizeof(*oact)) || copy_to_user(oact, &rec, sizeof(rec)))
			return -EFAULT;
	}
	return ret;
}

extern "C" long sys_sigsuspend(sigset __user *uset)
{
	return sys_rt_sigsuspend(uset, sizeof(sigset));
}

// The architecture's signal initialiser: nothing to set up.
static int signal_setup()
{
	return 0;
}
arch_initcall(signal_setup);
