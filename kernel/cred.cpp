#include <vorna/panic.h>
#include <vorna/cred.h>
#include <vorna/errno.h>
#include <vorna/sched_task.h>

#include "internals.h"

void cred_init()
{
	// Stand-in: no credential cache yet.
}

// Referenced by the boot task's two pointers.
cred init_cred = { .usage = ATOMIC_INIT(2), .uid = 0, .gid = 0, .euid = 0, .egid = 0, .ucounts = &init_ucounts };

const cred *current_cred()
{
	// Stand-in: no per-task credentials yet; every task runs with the initial ones.
	return &init_cred;
}

kuid_t current_fsuid()
{
	// Stand-in: no file-system ids in the credentials yet; the effective ids serve.
	return current_cred()->euid;
}

kgid_t current_fsgid()
{
	// Stand-in: no file-system ids in the credentials yet; the effective ids serve.
	return current_cred()->egid;
}

bool in_group_p(kgid_t gid)
{
	// Stand-in: no supplementary groups yet; the file-system group alone.
	return gid == current_fsgid();
}

void put_cred(const cred *c)
{
	// Stand-in: only the initial record exists, and it is never freed.
	WARN_ON_ONCE(atomic_dec_return(&const_cast<cred *>(c)->usage) <= 0);
}

int copy_creds(task_struct *p, u64 clone_flags)
{
	// Stand-in: no prepare_creds or user namespaces yet; the child shares the
	// parent's record.
	if (clone_flags & CLONE_NEWUSER)
		return -EINVAL;
	get_cred(p->subjective_cred);
	p->objective_cred = get_cred(p->subjective_cred);
	return 0;
}

void exit_creds(task_struct *p)
{
	const cred *real = p->objective_cred;
	const cred *own = p->subjective_cred;

	p->objective_cred = nullptr;
	p->subjective_cred = nullptr;
	put_cred(real);
	put_cred(own);
}
