// Per-processor stopper threads ("migration/%u"), which run handed-over work
// ahead of every other task, and stop_machine, which holds every online
// processor with interrupts off while one function runs.
#pragma once

#include <vorna/list.h>

struct cpumask;
struct cpu_stop_done;
struct task_struct;

using cpu_stop_fn_t = int (*)(void *arg);

// One queued request, owned by the requester (often on its stack).
struct cpu_stop_request {
	list_head link;			// on the stopper's request list
	cpu_stop_fn_t fn;
	unsigned long caller;		// where it was queued from, for diagnostics
	void *arg;
	cpu_stop_done *done;		// signalled when fn returned; null: nobody waits
};

// Runs fn(arg) in cpu's stopper and waits for it: fn's result, or -ENOENT when
// that stopper does not take requests. A request for the calling processor
// runs before the call returns.
int stop_one_cpu(unsigned int cpu, cpu_stop_fn_t fn, void *arg);
// Queues fn(arg) in cpu's stopper without waiting; work_buf must stay valid
// until fn has run. False when that stopper does not take requests.
bool stop_one_cpu_nowait(unsigned int cpu, cpu_stop_fn_t fn, void *arg, cpu_stop_request *work_buf);

// Runs fn(data) on every processor of cpus (the first online one when null)
// while all online processors spin with interrupts disabled: the last non-zero
// result of fn, or 0; -ENOENT when no stopper takes requests.
int stop_machine(cpu_stop_fn_t fn, void *data, const cpumask *cpus);
// The same for a caller that keeps processors from going down; they never do
// here, so the two are one.
int stop_machine_cpuslocked(cpu_stop_fn_t fn, void *data, const cpumask *cpus);

// Task dumps: the work a stopper thread runs now and who queued it.
void print_stop_info(const char *log_lvl, task_struct *task);
