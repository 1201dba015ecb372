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
#include <vorna/types.h>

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
	// Times of the threads that have exited, folded in under stats_seq
	// (written with stats_lock held), and the last adjusted report.
	u64 utime;
	u64 stime;
	u64 sum_sched_runtime;
	seqcount_t stats_seq;
	spinlock_t stats_lock;
	cputime_snapshot prev_cputime;
};
