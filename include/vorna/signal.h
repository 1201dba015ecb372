// Signals: generation, delivery and the calls other subsystems make.
#pragma once

#include <vorna/compiler.h>
#include <vorna/signal_records.h>
#include <vorna/signal_types.h>
#include <vorna/types.h>

struct task_struct;

void signals_init();

// Forced signals to the current thread (faults, the kernel itself): a blocked
// or ignored signal is unblocked and reset to its default first.
void force_sig(int sig);
void force_sig_fault(int sig, int code, void __user *addr);

// Sends to one thread without a permission check: SENDER_KERNEL when
// privileged, else as if by a user kill.
int send_sig(int sig, task_struct *p, int priv);

bool signal_pending(task_struct *p);
bool fatal_signal_pending(task_struct *p);
// Sets or clears the current task's signal-pending flag from its queues.
void recalc_sigpending();
// The task neither handles nor ignores sig (and is not being traced).
bool unhandled_signal(task_struct *tsk, int sig);

// Delivery, for the return path and the frame builder: the next signal to
// handle (false: none; the default actions ran), then the bookkeeping once
// the frame was built (failed: it could not be written).
bool get_signal(signal_delivery *ksig);
void signal_setup_done(int failed, signal_delivery *ksig, int stepping);
// Puts the mask saved by a temporary-mask call back when no handler ran.
void restore_saved_sigmask();
// Replaces the current thread's blocked set; SIGKILL and SIGSTOP are never blocked.
void set_current_blocked(sigset *newset);
int do_sigaction(int sig, sigaction *act, sigaction *oact);
// The 128-byte user record: the 32 bytes of info, then zeros; -EFAULT on a fault.
[[nodiscard]] int copy_siginfo_to_user(user_siginfo __user *to, const siginfo *from);
// The alternate stack for the signal-return path and the frame builder.
[[nodiscard]] int restore_altstack(const sigaltstack_record __user *uss);
[[nodiscard]] int __save_altstack(sigaltstack_record __user *uss, unsigned long sp);
// Whether sp lies on the current thread's alternate stack (never while it
// auto-disarms).
bool on_sig_stack(unsigned long sp);
// "exception-trace": report user faults that end in a fatal signal.
extern int show_unhandled_signals;
