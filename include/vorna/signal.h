// Signals: generation, delivery and the calls other subsystems make.
#pragma once

#include <vorna/compiler.h>
#include <vorna/signal_records.h>
#include <vorna/signal_types.h>
#include <vorna/types.h>

struct pid;
struct task_struct;

void signals_init();

// How a forced signal treats the thread's action: keep a handler that can
// run, reset to default first, or reset and freeze it so that it only ends
// the process.
constexpr int FORCE_KEEP_HANDLER = 0;
constexpr int FORCE_DEFAULT_HANDLER = 1;
constexpr int FORCE_EXIT = 2;
int force_sig_info_to_task(siginfo *info, task_struct *t, int handler_mode);

// Forced signals to the current thread (faults, the kernel itself): a blocked
// or ignored signal is unblocked and reset to its default first.
void force_sig(int sig);
void force_fatal_sig(int sig);
void force_sig_fault(int sig, int code, void __user *addr);
// Sends to one thread without a permission check: SENDER_KERNEL when
// privileged, else as if by a user kill.
int send_sig(int sig, task_struct *p, int priv);
int send_sig_info(int sig, siginfo *info, task_struct *p);
// SIGBUS for a memory error at addr (BUS_MCEERR_AR or _AO) to the thread.
int send_sig_mceerr(int code, void __user *addr, short lsb, task_struct *t);
// To the process of a pid record, and to a process group.
int kill_pid(pid *pid, int sig, int priv);
int kill_pgrp(pid *pid, int sig, int priv);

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
// Replaces the current thread's blocked set (SIGKILL and SIGSTOP never
// blocked); the underscore variant keeps the set as given.
void set_current_blocked(sigset *newset);
void __set_current_blocked(const sigset *newset);
int sigprocmask(int how, sigset *set, sigset *oldset);
int do_sigaction(int sig, sigaction *act, sigaction *oact);
// The 128-byte user record: the 32 bytes of info, then zeros; -EFAULT on a fault.
[[nodiscard]] int copy_siginfo_to_user(user_siginfo __user *to, const siginfo *from);
[[nodiscard]] int copy_siginfo_from_user(siginfo *to, const user_siginfo __user *from);
// The alternate stack for the signal-return path and the frame builder.
[[nodiscard]] int restore_altstack(const sigaltstack_record __user *uss);
[[nodiscard]] int __save_altstack(sigaltstack_record __user *uss, unsigned long sp);
// Whether sp lies on the current thread's alternate stack (never while it
// auto-disarms), and the flags sigaltstack reports for it.
bool on_sig_stack(unsigned long sp);
int sas_ss_flags(unsigned long sp);
// For the waiting calls that take a temporary mask (pselect style): installs
// it until the return to user mode; 0, -EINVAL or -EFAULT.
int set_user_sigmask(const sigset __user *umask, size_t sigsetsize);
void copy_siginfo(siginfo *to, const siginfo *from);
// For kernel threads: the current thread's handler of sig.
void kernel_sigaction(int sig, u32 handler);
// "exception-trace": report user faults that end in a fatal signal.
extern int show_unhandled_signals;
