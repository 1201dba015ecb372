// Process-wide settings: priorities and resource limits.
#include <vorna/pid.h>
#include <vorna/rcupdate.h>
#include <vorna/rlimit.h>
#include <vorna/sched_task.h>
#include <vorna/syscalls.h>

#include "internals.h"

// The initial limits (soft, hard) of the memory limits; the others start at 0
// here until the limits are kept.
static constexpr struct {
	unsigned int limit;
	unsigned long cur, max;
} initial_rlimits[] = {
	{ RLIMIT_DATA, RLIM_INFINITY, RLIM_INFINITY },
	{ RLIMIT_STACK, 8388608, RLIM_INFINITY },
	{ RLIMIT_AS, RLIM_INFINITY, RLIM_INFINITY },
	{ RLIMIT_MEMLOCK, 8388608, 8388608 },
};

unsigned long task_rlimit(const task_struct *p, unsigned int limit)
{
	// Stand-in: no resource limits yet; every process has the initial ones,
	// and those of the nice and real-time priority limits are 0.
	(void)p;
	if (limit == RLIMIT_SIGPENDING)
		return thread_limit / 2;
	for (const auto &r : initial_rlimits)
		if (r.limit == limit)
			return r.cur;
	return 0;
}

unsigned long task_rlimit_max(const task_struct *p, unsigned int limit)
{
	// Stand-in: the initial hard limits, as for task_rlimit.
	(void)p;
	for (const auto &r : initial_rlimits)
		if (r.limit == limit)
			return r.max;
	return 0;
}

// Identity calls, numbered as the caller's pid namespace sees them.
long sys_getpid(void)
{
	return __task_pid_nr_ns(get_current(), PIDKIND_TGID, nullptr);
}

long sys_gettid(void)
{
	return __task_pid_nr_ns(get_current(), PIDKIND_PID, nullptr);
}

long sys_getppid(void)
{
	// The parent may exit and be released meanwhile: its record stays
	// until the read side ends.
	rcu_read_lock();
	long nr = __task_pid_nr_ns(READ_ONCE(get_current()->birth_parent), PIDKIND_TGID, nullptr);
	rcu_read_unlock();
	return nr;
}
