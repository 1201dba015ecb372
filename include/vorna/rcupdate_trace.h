// Tasks-trace RCU: readers are whole tasks that may sleep inside their sections;
// the read side touches only the current task's record.
#pragma once

#include <vorna/compiler.h>
#include <vorna/rcupdate.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>

// need_qs bits of the special word.
constexpr u8 TRC_NEED_QS = 0x1;		// the grace period waits for this reader's exit
constexpr u8 TRC_NEED_QS_CHECKED = 0x2;	// inspected by the current grace period

// The depth a section's exit stores while it decides what to report.
constexpr int TRC_NESTING_EXITING = -0x7fffffff - 1;

void rcu_read_unlock_trace_special(task_struct *t);

static inline void rcu_read_lock_trace()
{
	task_struct *t = get_current();

	WRITE_ONCE(t->trc_reader_nesting, READ_ONCE(t->trc_reader_nesting) + 1);
	// The section's accesses come after the raised depth an inspection reads.
	__atomic_signal_fence(__ATOMIC_SEQ_CST);
}

static inline void rcu_read_unlock_trace()
{
	task_struct *t = get_current();
	int nesting;

	__atomic_signal_fence(__ATOMIC_SEQ_CST);
	nesting = READ_ONCE(t->trc_reader_nesting) - 1;
	// An inspection that sees the exiting depth retries later.
	WRITE_ONCE(t->trc_reader_nesting, TRC_NESTING_EXITING + nesting);
	__atomic_signal_fence(__ATOMIC_SEQ_CST);
	if (likely(!READ_ONCE(t->trc_reader_special.s)) || nesting) {
		WRITE_ONCE(t->trc_reader_nesting, nesting);
		return;
	}
	rcu_read_unlock_trace_special(t);
}

void call_rcu_tasks_trace(rcu_head *rhp, rcu_callback_t func);
void synchronize_rcu_tasks_trace();
void rcu_barrier_tasks_trace();
void exit_tasks_rcu_start();
void exit_tasks_rcu_finish();
// Diagnostics of the grace-period thread.
task_struct *get_rcu_tasks_trace_gp_kthread();
void rcu_tasks_trace_get_gp_data(int *flags, unsigned long *gp_seq);
void show_rcu_tasks_trace_gp_kthread();
void rcu_tasks_trace_torture_stats_print(const char *tt, const char *tf);
