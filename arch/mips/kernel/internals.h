// Declarations shared inside arch/mips/kernel and with its tests.
#pragma once

#include <vorna/compiler.h>
#include <vorna/types.h>

// Signal frames (signal.cpp).
struct signal_delivery;
struct sigset;
struct mips_abi;
struct pt_regs;
struct sigcontext;
bool fpcsr_pending(u32 *csr);
int setup_sigcontext(pt_regs *regs, sigcontext __user *sc);
int restore_sigcontext(pt_regs *regs, sigcontext __user *sc);
// The user address of a new frame of frame_size bytes, or the always-invalid
// address ~0 when it would overflow the alternate stack the task runs on.
void __user *get_sigframe(signal_delivery *ksig, pt_regs *regs, size_t frame_size);
// An interrupted system call with no handler to run: restarted as it was, or
// through restart_syscall.
void settle_syscall_no_handler(pt_regs *regs, const mips_abi *abi);
// An interrupted system call before a handler runs: restarted (ERESTARTNOINTR,
// or ERESTARTSYS with SA_RESTART) or ended with EINTR.
void settle_syscall_for_handler(pt_regs *regs, unsigned int sa_flags);
int setup_frame(void *sig_return, signal_delivery *ksig, pt_regs *regs, sigset *set);
int setup_rt_frame(void *sig_return, signal_delivery *ksig, pt_regs *regs, sigset *set);
// Delivers the next signal to a handler, or settles the interrupted call.
void arch_do_signal_or_restart(pt_regs *regs);
