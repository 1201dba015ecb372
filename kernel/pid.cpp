// Process identifiers.
#include <vorna/errno.h>
#include <vorna/kernel.h>
#include <vorna/panic.h>
#include <vorna/pid.h>
#include <vorna/pid_namespace.h>
#include <vorna/rcupdate.h>
#include <vorna/sched_task.h>
#include <vorna/signal_records.h>
#include <vorna/slab.h>
#include <vorna/spinlock.h>

#include "internals.h"

pid boot_pid = {
	.count = REFCOUNT_INIT(1),
	.level = 0,
	.tasks = {},
	.rcu = {},
	.numbers = { { 0, &init_pid_ns } },
};

pid_namespace init_pid_ns = {
	.idr = IDR_INIT(init_pid_ns.idr),
	.pid_count = PIDNS_OPEN,
	.ns_reaper = &init_task,
	.level = 0,
	.pid_max = 32768,
};

// Guards every namespace's number map and pid_count.
static DEFINE_SPINLOCK(pid_alloc_lock);

void pid_idr_init()
{
	// Stand-in: the initial namespace's map needs no set-up, and pid records
	// come from the general caches until the pid allocator has its own.
}

pid *alloc_pid(pid_namespace *ns, int *set_tid, size_t set_tid_size)
{
	// Stand-in: the initial namespace only, no requested numbers; the next free
	// number from the cursor, wrapping to PID_WRAP_FLOOR once it has passed it.
	if (ns != &init_pid_ns || set_tid_size)
		return ERR_PTR<pid>(-EINVAL);
	auto *p = static_cast<pid *>(kzalloc(sizeof(pid), GFP_KERNEL));
	if (!p)
		return ERR_PTR<pid>(-ENOMEM);
	p->level = 0;
	refcount_set(&p->count, 1);
	for (auto &head : p->tasks)
		INIT_HLIST_HEAD(&head);

	p->numbers[0].ns = ns;

	idr_preload(GFP_KERNEL);
	spin_lock_irq(&pid_alloc_lock);
	int nr = -ENOMEM;
	if (ns->pid_count & PIDNS_OPEN) {
		int floor = ns->idr.next > PID_WRAP_FLOOR ? PID_WRAP_FLOOR : 1;
		// Lookups that find the record before its number is set see no tasks on it.
		nr = idr_alloc_cyclic(&ns->idr, p, floor, ns->pid_max, GFP_ATOMIC);
		if (nr >= 0) {
			p->numbers[0].nr = nr;
			ns->pid_count++;
		}
	}
	spin_unlock_irq(&pid_alloc_lock);
	idr_preload_end();
	if (nr < 0) {
		kfree(p);
		// A full map is a temporary shortage to the caller.
		return ERR_PTR<pid>(nr == -ENOSPC ? -EAGAIN : nr);
	}
	return p;
}

static void delayed_put_pid(rcu_head *rhp)
{
	put_pid(container_of(rhp, &pid::rcu));
}

void free_pid(pid *p)
{
	if (p == &boot_pid)
		return;
	unsigned long flags;
	pid_namespace *ns = p->numbers[0].ns;

	spin_lock_irqsave(&pid_alloc_lock, flags);
	idr_remove(&ns->idr, p->numbers[0].nr);
	ns->pid_count--;
	spin_unlock_irqrestore(&pid_alloc_lock, flags);
	call_rcu(&p->rcu, delayed_put_pid);
}

void free_pids(pid *pids[PIDKIND_MAX])
{
	for (int type = PIDKIND_MAX - 1; type >= 0; type--)
		if (pids[type])
			free_pid(pids[type]);
}

void put_pid(pid *p)
{
	if (!p || p == &boot_pid)
		return;
	if (refcount_dec_and_test(&p->count))
		kfree(p);
}

pid *task_pid_ptr(task_struct *task, int type)
{
	return type == PIDKIND_PID ? task->own_pid : task->signal->pids[type];
}

pid *get_task_pid(task_struct *task, int type)
{
	rcu_read_lock();
	pid *p = get_pid(READ_ONCE(type == PIDKIND_PID ? task->own_pid : task->signal->pids[type]));
	rcu_read_unlock();
	return p;
}

void attach_pid(task_struct *task, int type)
{
	hlist_add_head_rcu(&task->pid_list_links[type], &task_pid_ptr(task, type)->tasks[type]);
}

void detach_pid(pid *pids[PIDKIND_MAX], task_struct *task, int type)
{
	pid *p = task_pid_ptr(task, type);

	hlist_del_rcu(&task->pid_list_links[type]);
	if (type == PIDKIND_PID)
		WRITE_ONCE(task->own_pid, nullptr);
	// The record stays while any kind still names it.
	for (auto &head : p->tasks)
		if (!hlist_empty(&head))
			return;
	WARN_ON(pids[type]);
	pids[type] = p;
}

task_struct *pid_task(pid *p, int type)
{
	if (!p)
		return nullptr;
	hlist_node *first = __atomic_load_n(&p->tasks[type].first, __ATOMIC_ACQUIRE);
	if (!first)
		return nullptr;
	return container_of(reinterpret_cast<hlist_node(*)[PIDKIND_MAX]>(first - type),
			    &task_struct::pid_list_links);
}

pid *find_pid_ns(int nr, pid_namespace *ns)
{
	return static_cast<pid *>(idr_find(&ns->idr, nr));
}

pid *find_vpid(int nr)
{
	return find_pid_ns(nr, task_active_pid_ns(get_current()));
}

task_struct *find_task_by_pid_ns(int nr, pid_namespace *ns)
{
	return pid_task(find_pid_ns(nr, ns), PIDKIND_PID);
}

task_struct *find_task_by_vpid(int nr)
{
	return find_task_by_pid_ns(nr, task_active_pid_ns(get_current()));
}

int pid_nr_ns(pid *p, pid_namespace *ns)
{
	if (p && ns->level <= p->level && p->numbers[ns->level].ns == ns)
		return p->numbers[ns->level].nr;
	return 0;
}

int pid_vnr(pid *p)
{
	return pid_nr_ns(p, task_active_pid_ns(get_current()));
}

int __task_pid_nr_ns(task_struct *task, int type, pid_namespace *ns)
{
	rcu_read_lock();
	if (!ns)
		ns = task_active_pid_ns(get_current());
	int nr = ns ? pid_nr_ns(READ_ONCE(type == PIDKIND_PID ? task->own_pid : task->signal->pids[type]), ns) : 0;
	rcu_read_unlock();
	return nr;
}

pid_namespace *task_active_pid_ns(task_struct *task)
{
	pid *p = READ_ONCE(task->own_pid);

	return p ? p->numbers[p->level].ns : nullptr;
}

int task_pid_nr(task_struct *tsk)
{
	return tsk->tid;
}

void do_notify_pidfd(task_struct *task)
{
	// Stand-in: no pid file descriptors yet, so nobody polls one.
	(void)task;
}
