// The scheduler core on two run queues in a test program: both processors
// possible, online and active, each with an idle task of its own, and the
// calling thread runs as a task of processor 0 (or 1, after env_run_on). What
// the core sends to other processors and reads from the clock is recorded and
// set here.
#pragma once

#include <arch/thread_info.h>
#include <vorna/smp.h>
#include <vorna/types.h>

struct task_struct;
struct rq;

// Room for a task record (checked where the record is known).
constexpr unsigned long ENV_TASK_SIZE = 4096;

// A task record with its thread record, in the fair class, on processor cpu,
// allowed on both processors.
struct env_task {
	thread_info ti;
	task_struct *task;

	explicit env_task(int cpu = 0);
	env_task(const env_task &) = delete;

private:
	alignas(64) unsigned char record[ENV_TASK_SIZE];
};

// Fresh run queues, masks and records; the calling thread becomes a task of
// processor 0 (running there, as its run queue's current task).
void env_reset();
// Moves the calling thread's task to cpu (it then runs there).
void env_run_on(int cpu);
task_struct *env_current();

// The scheduler clock the core reads.
extern u64 env_clock;

// Reschedule interrupts and call-queue entries sent to each processor.
extern int env_resched_ipis[2];
extern lockless_list_node *env_queued[2];
// Asynchronous cross-CPU calls sent to each processor (never run here).
extern int env_async_calls[2];
