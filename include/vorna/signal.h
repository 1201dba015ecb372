#pragma once

#include <vorna/atomic.h>
#include <vorna/compiler.h>
#include <vorna/list.h>
#include <vorna/pid.h>
#include <vorna/refcount.h>
#include <vorna/spinlock.h>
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

// Process signal-state flags (signal_state.flags).
constexpr unsigned int SIGSTATE_GROUP_EXIT = 0x4;
constexpr unsigned int SIGSTATE_UNKILLABLE = 0x40;	// the init of a pid namespace

// Stand-in: the lock and the count; the actions come with signal delivery.
struct signal_handlers {
	spinlock_t handler_lock;	// the signal lock, taken with interrupts off
	refcount_t count;		// threads sharing the table
};

// Stand-in: the counters, the thread list and the pids that creation and exit
// keep; pending signals, stops and limits come with signal delivery.
struct signal_state {
	refcount_t share_count;		// threads that still hold the record
	atomic_t live;			// threads not yet exiting
	int thread_total;		// threads in the group
	atomic_t unsynced_threads;	// threads not yet through the group-exit step
	list_head thread_list;		// every thread, through task_struct.thread_link
	unsigned int flags;		// SIGSTATE_*
	pid *pids[PIDKIND_MAX];		// TGID, PGID and SID pids (entry 0 unused)
};
