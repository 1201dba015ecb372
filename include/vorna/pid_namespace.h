// Pid namespaces: the numbering a task's processes see.
#pragma once

#include <vorna/idr.h>
#include <vorna/types.h>

struct task_struct;

// Namespaces nest at most this deep (and clone3 asks for at most this many numbers).
constexpr unsigned int MAX_PID_NS_LEVEL = 32;

// In pid_count while the namespace accepts new pids.
constexpr unsigned int PIDNS_OPEN = 0x80000000;

// Stand-in: the initial namespace only; nesting, the per-level caches and the
// namespace header come with pid namespaces.
struct pid_namespace {
	idr idr;			// number -> pid, under pid_alloc_lock
	unsigned int pid_count;		// pids allocated here, | PIDNS_OPEN
	task_struct *ns_reaper;		// adopts the namespace's orphans
	unsigned int level;		// 0 for the initial namespace
	int pid_max;			// numbers are below this
};

extern pid_namespace init_pid_ns;

// The reboot system call in a namespace other than the initial one: restart,
// halt and power-off end the namespace (0 means the caller goes on, which the
// initial namespace alone does); other commands -EINVAL.
int reboot_pid_ns(pid_namespace *pid_ns, int cmd);
