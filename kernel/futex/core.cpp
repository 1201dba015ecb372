// Futexes.
#include <vorna/errno.h>
#include <vorna/futex.h>

long do_futex(u32 __user *uaddr, int op, u32 val, u64 *timeout, u32 __user *uaddr2, u32 val2, u32 val3)
{
	// Stand-in: no futex calls yet, so nobody can wait on a word: a wake
	// finds no waiters, anything else is not supported.
	(void)uaddr;
	(void)val;
	(void)timeout;
	(void)uaddr2;
	(void)val2;
	(void)val3;
	return op == FUTEX_WAKE ? 0 : -ENOSYS;
}

void futex_exit_release(task_struct *tsk)
{
	// Stand-in: no robust or priority-inheritance futexes yet; nothing to release.
	(void)tsk;
}

void futex_exec_release(task_struct *tsk)
{
	// Stand-in: no robust or priority-inheritance futexes yet; nothing to release.
	(void)tsk;
}

void futex_exit_recursive(task_struct *tsk)
{
	// Stand-in: no futex state yet; nothing to mark.
	(void)tsk;
}
