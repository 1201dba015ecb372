// Update-side services shared by the RCU flavours: whether grace periods are
// expedited, the boot phases and the end of in-kernel boot.
#define pr_fmt(fmt) "rcu: " fmt
#include <vorna/atomic.h>
#include <vorna/init.h>
#include <vorna/kvfree_rcu.h>
#include <vorna/printk.h>
#include <vorna/rcupdate.h>

#include "internals.h"

// The boot-time 1 keeps grace periods expedited until in-kernel boot ends.
static atomic_t rcu_expedited_nesting = ATOMIC_INIT(1);
static bool rcu_boot_ended;

bool rcu_gp_is_normal()
{
	// Stand-in: the "rcupdate." switches do not exist yet; nothing forces
	// normal grace periods.
	return false;
}

bool rcu_gp_is_expedited()
{
	// Stand-in: the "rcupdate.rcu_expedited" switch does not exist yet; the
	// nesting alone decides.
	return atomic_read(&rcu_expedited_nesting);
}

void rcu_expedite_gp()
{
	// Stand-in: the nesting without the switches that go with it.
	atomic_inc(&rcu_expedited_nesting);
}

void rcu_unexpedite_gp()
{
	// Stand-in: the nesting without the switches that go with it.
	atomic_dec(&rcu_expedited_nesting);
}

void rcu_end_inkernel_boot()
{
	// Stand-in: drops the boot-time nesting; there is no
	// "rcu_normal_after_boot" switch yet.
	rcu_unexpedite_gp();
	WRITE_ONCE(rcu_boot_ended, true);
}

bool rcu_inkernel_boot_has_ended()
{
	// Stand-in: set by the stand-in end of in-kernel boot.
	return READ_ONCE(rcu_boot_ended);
}

int rcu_set_runtime_mode()
{
	// Stand-in: the update services are not built yet; the run-time phase
	// and the kfree batching that waits for it.
	rcu_scheduler_active = RCU_SCHEDULER_RUNNING;
	kfree_rcu_scheduler_running();
	return 0;
}

int rcu_init_tasks_generic()
{
	// Stand-in: tasks-trace RCU is not built yet; nothing to start.
	return 0;
}

// Tasks-trace set-up first, then the run-time phase, at the core level.
core_initcall(rcu_init_tasks_generic);
core_initcall(rcu_set_runtime_mode);

void rcupdate_announce_bootup_oddness()
{
	// Stand-in: the update services' settings do not exist yet; only the
	// line that is always printed.
	pr_info("\tTracing variant of Tasks RCU enabled.\n");
}

void rcu_test_sync_prims()
{
	// Stand-in: no boot-time self-tests.
}

void rcu_early_boot_tests()
{
	// Stand-in: no boot-time self-tests.
}

unsigned long get_completed_synchronize_rcu()
{
	// Stand-in: the update services are not built yet; the cookie that
	// always counts as completed.
	return RCU_GET_STATE_COMPLETED;
}

void rcu_tasks_trace_qs(task_struct *t)
{
	// Stand-in: tasks-trace RCU is not built yet; no task is in a
	// tasks-trace read-side section to note.
	(void)t;
}
