// Services every RCU flavour shares on the update side: the expedite switches,
// the boot phases, waiting for several flavours at once, and the boot notes.
#define pr_fmt(fmt) "rcu: " fmt

#include <vorna/atomic.h>
#include <vorna/completion.h>
#include <vorna/init.h>
#include <vorna/kvfree_rcu.h>
#include <vorna/moduleparam.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/rcupdate.h>

#include "internals.h"
#include "tree.h"

int rcu_expedited;
define_kernel_param(rcu_expedited, "rcupdate.rcu_expedited", param_ops_int, &rcu_expedited, 0444, -1, 0);
int rcu_normal;
define_kernel_param(rcu_normal, "rcupdate.rcu_normal", param_ops_int, &rcu_normal, 0644, -1, 0);
static int rcu_normal_after_boot;
define_kernel_param(rcu_normal_after_boot, "rcupdate.rcu_normal_after_boot", param_ops_int,
		    &rcu_normal_after_boot, 0444, -1, 0);

// Starts at 1: every grace period is expedited until in-kernel boot ends.
static atomic_t rcu_expedited_nesting = ATOMIC_INIT(1);
static bool rcu_boot_ended;

int rcu_scheduler_active;

bool rcu_gp_is_normal()
{
	return READ_ONCE(rcu_normal) && READ_ONCE(rcu_scheduler_active) != RCU_SCHEDULER_INIT;
}

bool rcu_gp_is_expedited()
{
	return rcu_expedited || atomic_read(&rcu_expedited_nesting);
}

void rcu_expedite_gp() { atomic_inc(&rcu_expedited_nesting); }

void rcu_unexpedite_gp() { atomic_dec(&rcu_expedited_nesting); }

void rcu_end_inkernel_boot()
{
	rcu_unexpedite_gp();
	if (rcu_normal_after_boot)
		WRITE_ONCE(rcu_normal, 1);
	WRITE_ONCE(rcu_boot_ended, true);
}

bool rcu_inkernel_boot_has_ended() { return READ_ONCE(rcu_boot_ended); }

void rcu_set_runtime_mode()
{
	WRITE_ONCE(rcu_scheduler_active, RCU_SCHEDULER_RUNNING);
	kfree_rcu_scheduler_running();
}

void wakeme_after_rcu(rcu_head *head)
{
	rcu_synchronize *rcu = container_of(head, &rcu_synchronize::head);

	complete(&rcu->completion);
}

void __wait_rcu_gp(bool checktiny, unsigned int state, int n, call_rcu_func_t *crcu_array,
		   rcu_synchronize *rs_array)
{
	// Each flavour is waited for once, and the tree flavour not at all when asked.
	auto skipped = [&](int i) {
		if (checktiny && crcu_array[i] == call_rcu)
			return true;
		for (int j = 0; j < i; j++)
			if (crcu_array[j] == crcu_array[i])
				return true;
		return false;
	};

	if (n < 1)
		return;
	for (int i = 0; i < n; i++) {
		if (skipped(i))
			continue;
		init_completion(&rs_array[i].completion);
		crcu_array[i](&rs_array[i].head, wakeme_after_rcu);
	}
	for (int i = 0; i < n; i++) {
		if (skipped(i))
			continue;
		wait_for_completion_state(&rs_array[i].completion, state);
	}
}

void rcupdate_announce_bootup_oddness()
{
	if (rcu_normal)
		pr_info("\tNo expedited grace period (rcu_normal).\n");
	else if (rcu_normal_after_boot)
		pr_info("\tNo expedited grace period (rcu_normal_after_boot).\n");
	else if (rcu_expedited)
		pr_info("\tAll grace periods are expedited (rcu_expedited).\n");
	if (rcu_cpu_stall_suppress)
		pr_info("\tRCU CPU stall warnings suppressed (rcu_cpu_stall_suppress).\n");
	if (rcu_cpu_stall_timeout != RCU_CPU_STALL_TIMEOUT)
		pr_info("\tRCU CPU stall warnings timeout set to %d (rcu_cpu_stall_timeout).\n",
			rcu_cpu_stall_timeout);
	if (rcu_task_stall_timeout != RCU_TASK_STALL_TIMEOUT)
		pr_info("\tTasks-RCU CPU stall warnings timeout set to %d (rcu_task_stall_timeout).\n",
			rcu_task_stall_timeout);
	int mult = rcu_task_stall_info_mult;
	if (mult <= 0)
		mult = 1;
	else if (mult > 10)
		mult = 10;
	if (mult != rcu_task_stall_info_mult) {
		rcu_task_stall_info_mult = mult;
		pr_info("\tTasks-RCU CPU stall info multiplier clamped to %d (rcu_task_stall_info_mult).\n", mult);
	}
	pr_info("\tTracing variant of Tasks RCU enabled.\n");
}

void rcu_test_sync_prims() {}

void rcu_early_boot_tests() {}

unsigned long get_completed_synchronize_rcu() { return RCU_GET_STATE_COMPLETED; }

// There are no lazy callbacks: asynchronous callers always hurry.
bool rcu_async_should_hurry() { return true; }

void rcu_async_hurry() {}

void rcu_async_relax() {}

// No trace buffer records torture readers.
void do_trace_rcu_torture_read(const char *, rcu_head *, unsigned long, unsigned long, unsigned long) {}

// A tasks-trace reader's exit state is all settled in exit_tasks_rcu_finish.
void exit_tasks_rcu_start() {}

// The core level: the tasks-trace thread first, then the run-time mode.
static int rcu_core_boot()
{
	rcu_init_tasks_generic();
	rcu_set_runtime_mode();
	return 0;
}
core_initcall(rcu_core_boot);
