#include <vorna/errno.h>
#include <vorna/kernel.h>
#include <vorna/kthread.h>

#include "internals.h"

task_struct *kthread_create_on_node(int (*fn)(void *data), void *data, int node, const char *namefmt, ...)
{
	// Stand-in: no kernel threads yet; creation fails, so callers that need a
	// thread report -ENOSYS.
	return ERR_PTR<task_struct>(-ENOSYS);
}

bool kthread_should_stop()
{
	// Stand-in: no kernel threads yet, so no thread is ever asked to stop.
	return false;
}

bool kthread_should_stop_or_park()
{
	// Stand-in: no kernel threads yet, so none is asked to stop or park.
	return false;
}

int kthread_stop_put(task_struct *k)
{
	// Stand-in: no kernel threads yet; no task can have been created to stop.
	return -ENOSYS;
}

bool set_kthread_struct(task_struct *p)
{
	// Stand-in: no kernel-thread records yet; the thread runs without one.
	(void)p;
	return true;
}

void free_kthread_struct(task_struct *k)
{
	// Stand-in: no kernel-thread records yet, so there is none to free.
	(void)k;
}

void kthread_do_exit(kthread *k, long result)
{
	// Stand-in: no kernel-thread records yet, so no result is kept.
	(void)k;
	(void)result;
}
