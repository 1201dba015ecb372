// A task's numbers for kernel code under test without the pid code: every task
// lives in the initial namespace, where its numbers are its tid and tgid
// (kernel/pid.cpp has the real lookup).
#include <vorna/compiler.h>
#include <vorna/pid.h>
#include <vorna/sched_task.h>

__weak int __task_pid_nr_ns(task_struct *task, int type, pid_namespace *)
{
	return type == PIDKIND_PID ? task->tid : task->tgid;
}
