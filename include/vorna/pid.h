// Process identifiers: reference-counted pid records, their numbers and the
// tasks that use them.
#pragma once

#include <vorna/list.h>
#include <vorna/rcupdate.h>
#include <vorna/refcount.h>
#include <vorna/spinlock.h>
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
// The initial namespace's bound on numbers ("pid_max") and its limits; at
// boot it grows to PIDS_PER_CPU_DEFAULT per possible CPU, the floor to
// PIDS_PER_CPU_MIN per CPU.
constexpr int PID_MAX_DEFAULT = 32768;
constexpr int PID_MAX_FLOOR = 301;
constexpr int PIDS_PER_CPU_DEFAULT = 1024;
constexpr int PIDS_PER_CPU_MIN = 8;

struct upid {
	int nr;
	pid_namespace *ns;
};

// Pid-file flags: one thread rather than a process; non-blocking; and, inside
// the kernel, a pid that need not have tasks attached yet.
constexpr unsigned int PIDFD_THREAD = 0x400;
constexpr unsigned int PIDFD_NONBLOCK = 0x80;
constexpr unsigned int PIDFD_GONE = 0x1000;

// One number per namespace level, from the initial namespace down to the one
// the pid was made in. The pid file system's part and the pollers' queue come
// with pid files.
struct pid {
	refcount_t count;
	unsigned int level;		// depth of the innermost namespace, 0 = initial
	spinlock_t lock;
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
// The same with a reference, or null.
task_struct *get_pid_task(pid *pid, int type);
// The tasks using the pid as that kind (under task_list_lock or RCU):
//   for (task_struct *t : pid_tasks(pgrp, PIDKIND_PGID)) ...
class pid_tasks {
public:
	class iterator {
	public:
		iterator(hlist_node *n, int t) : pos(n), type(t), next(follow(n)) {}
		task_struct *operator*() const { return pid_link_task(pos, type); }
		iterator &operator++()
		{
			pos = next;
			next = follow(pos);
			return *this;
		}
		bool operator!=(const iterator &other) const { return pos != other.pos; }

	private:
		static hlist_node *follow(hlist_node *n)
		{
			return n ? __atomic_load_n(&n->next, __ATOMIC_ACQUIRE) : nullptr;
		}
		hlist_node *pos;
		int type;
		hlist_node *next;
	};

	pid_tasks(pid *p, int t) : head(p ? &p->tasks[t] : nullptr), type(t) {}
	iterator begin() const
	{
		return iterator(head ? __atomic_load_n(&head->first, __ATOMIC_ACQUIRE) : nullptr, type);
	}
	iterator end() const { return iterator(nullptr, type); }
	// The task whose pid_list_links[type] is link.
	static task_struct *pid_link_task(hlist_node *link, int type);

private:
	const hash_list_head *head;
	int type;
};
pid *find_pid_ns(int nr, pid_namespace *ns);
pid *find_vpid(int nr);
// find_vpid with a reference, or null.
pid *find_get_pid(int nr);
// The pid with the smallest number >= nr in ns, or null (under RCU).
pid *find_ge_pid(int nr, pid_namespace *ns);
// The thread with that number (under RCU, no reference).
task_struct *find_task_by_pid_ns(int nr, pid_namespace *ns);
task_struct *find_task_by_vpid(int nr);
// The same with a reference, or null.
task_struct *find_get_task_by_vpid(int nr);

// The pid's number in the namespace, 0 when it is not visible there.
int pid_nr_ns(pid *pid, pid_namespace *ns);
static inline int pid_nr(pid *pid) { return pid ? pid->numbers[0].nr : 0; }
int pid_vnr(pid *pid);
// The task's number of that kind in ns (null: the caller's), 0 when not visible.
int __task_pid_nr_ns(task_struct *task, int type, pid_namespace *ns);
// The namespace of the task's own pid, null once the task has none.
pid_namespace *task_active_pid_ns(task_struct *task);
static inline int task_pid_vnr(task_struct *task) { return __task_pid_nr_ns(task, PIDKIND_PID, nullptr); }
static inline int task_tgid_vnr(task_struct *task) { return __task_pid_nr_ns(task, PIDKIND_TGID, nullptr); }

// The referenced pid of pid file fd and its open flags, or an error pointer.
pid *pidfd_get_pid(unsigned int fd, unsigned int *flags);
