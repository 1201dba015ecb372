#pragma once

#include <vorna/compiler.h>
#include <vorna/signal_records.h>
#include <vorna/types.h>

void signals_init();

// Signal numbers and fault codes of this architecture.
constexpr int SIGILL = 4;
constexpr int SIGTRAP = 5;
constexpr int SIGFPE = 8;
constexpr int SIGBUS = 10;
constexpr int SIGSEGV = 11;
constexpr int SIGKILL = 9;
constexpr int SIGCHLD = 18;
constexpr int SIGSTOP = 23;
constexpr int FPE_INTDIV = 1;
constexpr int FPE_INTOVF = 2;
constexpr int TRAP_BRKPT = 1;
constexpr int TRAP_HWBKPT = 4;
constexpr int SEGV_MAPERR = 1;
constexpr int SEGV_ACCERR = 2;
constexpr int BUS_ADRALN = 1;
constexpr int BUS_ADRERR = 2;

// Sends a signal to the current task that it cannot block or ignore.
void force_sig(int sig);
void force_sig_fault(int sig, int code, void __user *addr);

struct task_struct;
bool signal_pending(task_struct *p);
bool fatal_signal_pending(task_struct *p);
// Sets or clears the current task's signal-pending flag from its queues.
void recalc_sigpending();
// The task neither handles nor ignores sig (and is not being traced).
bool unhandled_signal(task_struct *tsk, int sig);
