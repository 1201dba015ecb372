// Namespace proxies.
#include <vorna/errno.h>
#include <vorna/nsproxy.h>
#include <vorna/pid_namespace.h>
#include <vorna/sched_task.h>
#include <vorna/slab.h>

#include "internals.h"

nsproxy init_nsproxy = {
	.count = REFCOUNT_INIT(1),
	.pid_space_for_children = &init_pid_ns,
};

kmem_cache *nsproxy_cachep;

void free_nsproxy(nsproxy *ns)
{
	kmem_cache_free(nsproxy_cachep, ns);
}

int copy_namespaces(u64 flags, task_struct *tsk)
{
	// Stand-in: only the initial namespaces exist; a request for new ones is
	// refused, as by a kernel built without them.
	constexpr u64 new_kinds = CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWPID |
				  CLONE_NEWNET | CLONE_NEWCGROUP | CLONE_NEWTIME;

	if (flags & new_kinds)
		return -EINVAL;
	get_nsproxy(tsk->nsproxy);
	return 0;
}

void switch_task_namespaces(task_struct *p, nsproxy *ns)
{
	task_lock(p);
	nsproxy *old = p->nsproxy;
	p->nsproxy = ns;
	task_unlock(p);
	if (old)
		put_nsproxy(old);
}
