// The signal records of a process: its handler table and its signal state,
// shared by its threads.
#pragma once

#include <vorna/atomic.h>
#include <vorna/list.h>
#include <vorna/pid.h>
#include <vorna/cputime.h>
#include <vorna/refcount.h>
#include <vorna/seqlock.h>
#include <vorna/spinlock.h>
#include <vorna/signal_types.h>
#include <vorna/types.h>
#include <vorna/wait.h>

struct task_struct;
struct ucounts;

// Process signal-state flags (signal_state.flags).
constexpr unsigned int SIGSTATE_STOPPED = 0x1;
constexpr unsigned int SIGSTATE_CONTINUED = 0x2;
constexpr unsigned int SIGSTATE_GROUP_EXIT = 0x4;
constexpr unsigned int SIGSTATE_CLD_STOPPED = 0x10;
constexpr unsigned int SIGSTATE_CLD_CONTINUED = 0x20;
constexpr unsigned int SIGSTATE_UNKILLABLE = 0x40;	// the init of a pid namespace
constexpr unsigned int SIGSTATE_CLD_MASK = SIGSTATE_CLD_STOPPED | SIGSTATE_CLD_CONTINUED;
constexpr unsigned int SIGSTATE_STOP_MASK = SIGSTATE_CLD_MASK | SIGSTATE_STOPPED | SIGSTATE_CONTINUED;
static_assert(SIGSTATE_STOP_MASK == 0x33);

// The handler table of a process, shared by threads created with CLONE_SIGHAND.
struct signal_handlers {
	spinlock_t handler_lock;	// the signal lock, taken with interrupts off
	refcount_t count;		// threads sharing the table
	wait_queue_head signalfd_wqh;	// woken whenever a signal is queued to a user of the table
	sigaction action[NSIGNALS];	// index signal - 1
};

// A queued information record of a pending signal.
constexpr unsigned int QUEUED_PREALLOC = 0x1;	// embedded in a POSIX timer, never freed to the cache
struct sigqueue {
	list_head list;
	unsigned int flags;		// QUEUED_*
	siginfo info;
	::ucounts *ucounts;		// charged for RLIMIT_SIGPENDING, or null
};

// Collects the process-group and session signals sent while a fork runs.
struct fork_watcher {
	list_head link;			// in signal_state.fork_watchers
	sigset signal;
};

// The signal and exit state of a process, shared by its threads.
struct signal_state {
	refcount_t share_count;		// threads that still hold the record
	atomic_t live;			// threads not yet exiting
	int thread_total;		// threads in the group
	atomic_t unsynced_threads;	// threads not yet through the group-exit step
	list_head thread_list;		// every thread, through task_struct.thread_link
	wait_queue_head wait_chldexit;	// the process's wait calls
	task_struct *next_target_thread;	// where the search for a thread to wake starts
	sigpending group_pending;	// process-wide pending signals
	list_head fork_watchers;	// fork_watcher records of forks in progress
	int group_exit_value;		// status of a group exit; during a group stop, its signal
	int exit_waiters;		// threads exec or a group exit still waits for
	task_struct *exec_leader;	// set while exec kills the other threads
	unsigned int stop_count;	// threads that still have to stop in this group stop
	unsigned int flags;		// SIGSTATE_*
	void *dump_state;		// non-null while a core dump runs
	hlist_head ignored_timers;	// periodic POSIX timers whose signal was ignored
	pid *pids[PIDKIND_MAX];		// TGID, PGID and SID pids (entry 0 unused)
	// Times of the threads that have exited, folded in under stats_seq
	// (written with stats_lock held), and the last adjusted report.
	u64 utime;
	u64 stime;
	u64 sum_sched_runtime;
	seqcount_t stats_seq;
	spinlock_t stats_lock;
	cputime_snapshot prev_cputime;

	// Process statistics, under stats_seq: the exited threads' counts, and
	// those of reaped children and their descendants (children_*).
	u64 guest_time;
	u64 children_utime;
	u64 children_stime;
	u64 children_gtime;
	unsigned long voluntary_switches, involuntary_switches;
	unsigned long children_voluntary_switches, children_involuntary_switches;
	unsigned long minor_faults, major_faults;
	unsigned long children_minor_faults, children_major_faults;
	unsigned long in_blocks, out_blocks;
	unsigned long children_in_blocks, children_out_blocks;
	unsigned long max_rss, children_max_rss;	// pages
	// Orphans go to the nearest ancestor that asked to adopt them.
	u8 is_subreaper : 1;
	u8 subreaper_ancestor : 1;	// some ancestor is a subreaper
};
