// Process identifiers: allocation of numbers in a namespace, the records'
// reference counts, attaching tasks to them and the lookups between numbers,
// records and tasks.
#include <vorna/capability.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/idr.h>
#include <vorna/init.h>
#include <vorna/kernel.h>
#include <vorna/panic.h>
#include <vorna/pid.h>
#include <vorna/pid_namespace.h>
#include <vorna/printk.h>
#include <vorna/rcupdate.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/signal_records.h>
#include <vorna/slab.h>
#include <vorna/spinlock.h>
#include <vorna/sysctl.h>

#include "internals.h"

pid boot_pid = {
	.count = REFCOUNT_INIT(1),
	.level = 0,
	.lock = {},
	.tasks = {},
	.rcu = {},
	.numbers = { { 0, &init_pid_ns } },
};

pid_namespace init_pid_ns = {
	.idr = IDR_INIT(init_pid_ns.idr),
	.pid_count = PIDNS_OPEN,
	.ns_reaper = &init_task,
	.level = 0,
	.pid_max = PID_MAX_DEFAULT,
};

static int pid_max_floor = PID_MAX_FLOOR;
static int pid_max_ceiling = PID_MAX_DEFAULT;

// Guards every namespace's number map and pid_count.
static DEFINE_SPINLOCK(pid_alloc_lock);

// Records of the initial namespace's level: one number each.
static kmem_cache *pid_cachep;

// "pid_max" of the initial namespace: bounded by the floor and the ceiling.
static const ctl_table pid_sysctl[] = {
	{ "pid_max", &init_pid_ns.pid_max, sizeof(int), 0644, proc_dointvec_minmax, nullptr, &pid_max_floor,
	  &pid_max_ceiling },
};

void pid_idr_init()
{
	int cpus = static_cast<int>(num_possible_cpus());

	init_pid_ns.pid_max = min(pid_max_ceiling, max(init_pid_ns.pid_max, PIDS_PER_CPU_DEFAULT * cpus));
	pid_max_floor = max(pid_max_floor, PIDS_PER_CPU_MIN * cpus);
	pr_info("pid_max: default: %u minimum: %u\n", init_pid_ns.pid_max, pid_max_floor);
	pid_cachep = kmem_cache_create("pid", sizeof(pid), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT,
				       nullptr);
}

static int pid_sysctl_init()
{
	__register_sysctl_init("kernel", pid_sysctl, "pid_sysctl", 1);
	return 0;
}
subsys_initcall(pid_sysctl_init);

// The numbers of p from level `from` up to the namespace's own leave the maps.
static void remove_numbers(pid *p, int from)
{
	for (int i = from; i <= static_cast<int>(p->level); i++)
		idr_remove(&p->numbers[i].ns->idr, p->numbers[i].nr);
}

pid *alloc_pid(pid_namespace *ns, int *set_tid, size_t set_tid_size)
{
	// Nested namespaces come with pid namespaces: each level needs its parent.
	if (ns->level != 0)
		return ERR_PTR<pid>(-EINVAL);
	if (set_tid_size > ns->level + 1)
		return ERR_PTR<pid>(-EINVAL);

	auto *p = static_cast<pid *>(kmem_cache_alloc(pid_cachep, GFP_KERNEL));
	if (!p)
		return ERR_PTR<pid>(-ENOMEM);
	p->level = ns->level;

	int retval = 0;
	int i = static_cast<int>(ns->level);
	pid_namespace *tmp = ns;
	for (; i >= 0; i--) {
		int tid = 0;

		if (set_tid_size) {
			tid = set_tid[ns->level - i];
			retval = -EINVAL;
			if (tid < 1 || tid >= tmp->pid_max)
				goto out_free;
			// Until the namespace has its init, only its init can be asked for.
			if (tid != 1 && !tmp->ns_reaper)
				goto out_free;
			retval = -EPERM;
			if (!capable(CAP_CHECKPOINT_RESTORE) && !capable(CAP_SYS_ADMIN))
				goto out_free;
			set_tid_size--;
		}

		idr_preload(GFP_KERNEL);
		spin_lock_irq(&pid_alloc_lock);
		int nr;
		if (tid) {
			// Reserved, not findable: the record is not whole yet.
			nr = idr_alloc(&tmp->idr, nullptr, tid, tid + 1, GFP_ATOMIC);
			if (nr == -ENOSPC)
				nr = -EEXIST;
		} else {
			int floor = tmp->idr.next > PID_WRAP_FLOOR ? PID_WRAP_FLOOR : 1;
			nr = idr_alloc_cyclic(&tmp->idr, nullptr, floor, tmp->pid_max, GFP_ATOMIC);
		}
		spin_unlock_irq(&pid_alloc_lock);
		idr_preload_end();

		if (nr < 0) {
			// A full map is a temporary shortage to the caller.
			retval = nr == -ENOSPC ? -EAGAIN : nr;
			goto out_free;
		}
		p->numbers[i].nr = nr;
		p->numbers[i].ns = tmp;
	}

	refcount_set(&p->count, 1);
	spin_lock_init(&p->lock);
	for (auto &head : p->tasks)
		INIT_HLIST_HEAD(&head);

	idr_preload(GFP_KERNEL);
	spin_lock_irq(&pid_alloc_lock);
	// A namespace whose init has gone takes no new pids.
	retval = -ENOMEM;
	if (!(ns->pid_count & PIDNS_OPEN)) {
		spin_unlock_irq(&pid_alloc_lock);
		idr_preload_end();
		i = -1;
		goto out_free;
	}
	for (int l = static_cast<int>(p->level); l >= 0; l--) {
		upid *u = &p->numbers[l];
		idr_replace(&u->ns->idr, p, u->nr);
		u->ns->pid_count++;
	}
	spin_unlock_irq(&pid_alloc_lock);
	idr_preload_end();
	return p;

out_free:
	spin_lock_irq(&pid_alloc_lock);
	remove_numbers(p, i + 1);
	// The namespace's first process failed to start: it still gets number 1.
	if (ns->pid_count == PIDNS_OPEN)
		ns->idr.next = 0;
	spin_unlock_irq(&pid_alloc_lock);
	kmem_cache_free(pid_cachep, p);
	return ERR_PTR<pid>(retval);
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

	spin_lock_irqsave(&pid_alloc_lock, flags);
	for (unsigned int i = 0; i <= p->level; i++) {
		upid *u = &p->numbers[i];
		pid_namespace *ns = u->ns;

		switch (--ns->pid_count) {
		case 2:
		case 1:
			// The reaper may wait for its namespace to empty.
			if (ns->ns_reaper)
				wake_up_process(ns->ns_reaper);
			break;
		case PIDNS_OPEN:
			// The namespace's first process never started.
			WARN_ON(ns->ns_reaper);
			ns->pid_count = 0;
			break;
		}
		idr_remove(&ns->idr, u->nr);
	}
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
		kmem_cache_free(pid_cachep, p);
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
	pid **slot = type == PIDKIND_PID ? &task->own_pid : &task->signal->pids[type];
	pid *p = *slot;

	hlist_del_rcu(&task->pid_list_links[type]);
	WRITE_ONCE(*slot, static_cast<pid *>(nullptr));
	// The record stays while any kind still names it.
	for (auto &head : p->tasks)
		if (!hlist_empty(&head))
			return;
	WARN_ON(pids[type]);
	pids[type] = p;
}

task_struct *pid_tasks::pid_link_task(hlist_node *link, int type)
{
	return container_of(reinterpret_cast<hlist_node(*)[PIDKIND_MAX]>(link - type), &task_struct::pid_list_links);
}

task_struct *pid_task(pid *p, int type)
{
	if (!p)
		return nullptr;
	hlist_node *first = __atomic_load_n(&p->tasks[type].first, __ATOMIC_ACQUIRE);
	return first ? pid_tasks::pid_link_task(first, type) : nullptr;
}

task_struct *get_pid_task(pid *p, int type)
{
	rcu_read_lock();
	task_struct *t = pid_task(p, type);
	if (t)
		get_task_struct(t);
	rcu_read_unlock();
	return t;
}

pid *find_pid_ns(int nr, pid_namespace *ns)
{
	return static_cast<pid *>(idr_find(&ns->idr, nr));
}

pid *find_vpid(int nr)
{
	return find_pid_ns(nr, task_active_pid_ns(get_current()));
}

pid *find_get_pid(int nr)
{
	rcu_read_lock();
	pid *p = get_pid(find_vpid(nr));
	rcu_read_unlock();
	return p;
}

pid *find_ge_pid(int nr, pid_namespace *ns)
{
	unsigned long id = static_cast<unsigned long>(nr);

	return static_cast<pid *>(idr_get_next_ul(&ns->idr, &id));
}

task_struct *find_task_by_pid_ns(int nr, pid_namespace *ns)
{
	return pid_task(find_pid_ns(nr, ns), PIDKIND_PID);
}

task_struct *find_task_by_vpid(int nr)
{
	return find_task_by_pid_ns(nr, task_active_pid_ns(get_current()));
}

task_struct *find_get_task_by_vpid(int nr)
{
	rcu_read_lock();
	task_struct *t = find_task_by_vpid(nr);
	if (t)
		get_task_struct(t);
	rcu_read_unlock();
	return t;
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

pid *pidfd_get_pid(unsigned int fd, unsigned int *flags)
{
	// Stand-in: no pid files yet, so no descriptor can be one.
	(void)fd;
	*flags = 0;
	return ERR_PTR<pid>(-EBADF);
}

void do_notify_pidfd(task_struct *task)
{
	// Stand-in: no pid file descriptors yet, so nobody polls one.
	(void)task;
}
