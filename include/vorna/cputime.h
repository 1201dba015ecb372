// Processor time of tasks and processes: the tick's charges and the adjusted
// user and system times that processes read.
#pragma once

#include <vorna/spinlock.h>
#include <vorna/types.h>

struct task_struct;

// The last user and system times reported for a thread or a process, which
// later reports never undercut.
struct cputime_snapshot {
	u64 utime;
	u64 stime;
	raw_spinlock_t lock;
};

// A run-time sample: system and user time charged by ticks, and the measured
// total run time, in ns.
struct task_cputime {
	u64 stime;
	u64 utime;
	u64 sum_exec_runtime;
};

// Splits the sample's run time in the proportion of its tick samples, never
// reporting less than the snapshot did; updates the snapshot.
void cputime_adjust(const task_cputime *curr, cputime_snapshot *prev, u64 *ut, u64 *st);
void task_cputime_adjusted(task_struct *p, u64 *ut, u64 *st);
void thread_group_cputime(task_struct *p, task_cputime *times);
void thread_group_cputime_adjusted(task_struct *p, u64 *ut, u64 *st);
