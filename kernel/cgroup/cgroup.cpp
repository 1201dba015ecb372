#include <vorna/cgroup.h>

void cgroup_init_early()
{
	// Stand-in: no control groups yet; nothing to set up.
}

int cgroup_init()
{
	// Stand-in: no control groups yet; nothing to register.
	return 0;
}

// Stand-in: no control groups yet; every task belongs to the root, so creation,
// exit and release have nothing to move or count.
void cgroup_fork(task_struct *p) { (void)p; }
int cgroup_can_fork(task_struct *p, clone_request *args)
{
	(void)p;
	(void)args;
	return 0;
}
void cgroup_cancel_fork(task_struct *p, clone_request *args)
{
	(void)p;
	(void)args;
}
void cgroup_post_fork(task_struct *p, clone_request *args)
{
	(void)p;
	(void)args;
}
void cgroup_exit(task_struct *p) { (void)p; }
void cgroup_release(task_struct *p) { (void)p; }
void cgroup_free(task_struct *p) { (void)p; }

void cgroup_init_kthreadd()
{
	// Stand-in: no control groups yet, so nothing can migrate a task.
}

void cgroup_kthread_ready()
{
	// Stand-in: no control groups yet, so nothing can migrate a task.
}
