// Process identifiers: reference-counted pid records, their numbers and the
// tasks that use them.
#pragma once

#include <vorna/list.h>
#include <vorna/rcupdate.h>
#include <vorna/refcount.h>
#include <vorna/types.h>

struct task_struct;
struct pid_namespace;

void pid_idr_init();

// What a pid names for a task (index into pid.tasks and task_struct.pid_list_links).
constexpr int PIDKIND_PID = 0;		// one thread
constexpr int PIDKIND_TGID = 1;		// its process
constexpr int PIDKIND_PGID = 2;		// its process group
constexpr int PIDKIND_SID = 3;		// its session
constexpr int PIDKIND_MAX = 4;

// Numbers below this are handed out only until the allocation cursor first passes it.
constexpr int PID_WRAP_FLOOR = 300;

struct upid {
	int nr;
	pid_namespace *ns;
};

// Stand-in: one number, in the initial namespace; the pid-file fields come with
// the pid allocator.
struct pid {
	refcount_t count;
	unsigned int level;		// depth of the innermost namespace, 0 = initial
	hash_list_head tasks[PIDKIND_MAX];	// users by kind, newest first
	rcu_head rcu;
	upid numbers[1];		// index = namespace level
};

// The boot and idle tasks' pid: number 0, never freed.
extern pid boot_pid;

static inline pid *get_pid(pid *pid)
{
	if (pid)
		refcount_inc(&pid->count);
	return pid;
}
void put_pid(pid *pid);

// The task's pid of a kind: its own for PIDKIND_PID, its process's otherwise.
pid *task_pid_ptr(task_struct *task, int type);
static inline pid *task_pid(task_struct *task) { return task_pid_ptr(task, PIDKIND_PID); }
// The same with a reference, or null.
pid *get_task_pid(task_struct *task, int type);

// The first task using the pid as that kind, or null (under RCU).
task_struct *pid_task(pid *pid, int type);
pid *find_pid_ns(int nr, pid_namespace *ns);
pid *find_vpid(int nr);
// The thread with that number (under RCU, no reference).
task_struct *find_task_by_pid_ns(int nr, pid_namespace *ns);
task_struct *find_task_by_vpid(int nr);

// The pid's number in the namespace, 0 when it is not visible there.
int pid_nr_ns(pid *pid, pid_namespace *ns);
static inline int pid_nr(pid *pid) { return pid ? pid->numbers[0].nr : 0; }
int pid_vnr(pid *pid);
// The task's number of that kind in ns (null: the caller's), 0 when not visible.
int __task_pid_nr_ns(task_struct *task, int type, pid_namespace *ns);
// The namespace of the task's own pid, null once the task has none.
pid_namespace *task_active_pid_ns(task_struct *task);
