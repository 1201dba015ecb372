// What a task's user frame says about the system call it is in: the number,
// the arguments and the result, as the o32 entry leaves them.
#pragma once

#include <arch/ptrace.h>
#include <arch/thread_info.h>
#include <arch/unistd.h>
#include <vorna/sched_task.h>

static inline pt_regs *task_pt_regs(const task_struct *p)
{
	return stack_pt_regs(p->stack);
}

// The call in progress: for the indirect call, the one it makes.
static inline long syscall_get_nr(const task_struct *p, const pt_regs *)
{
	return task_thread_info(p)->ti_syscall;
}

// The six arguments of the call in progress. Arguments 5-8 are the words the
// entry copied from the user stack; the indirect call's own first argument is
// the number, so its arguments start one later.
static inline void syscall_get_arguments(const task_struct *, const pt_regs *regs, unsigned long args[6])
{
	unsigned int first = regs->regs[2] == NR_O32_BASE ? 1 : 0;

	for (unsigned int k = 0; k < 6; k++) {
		unsigned int j = first + k;
		args[k] = j < 4 ? regs->regs[4 + j] : regs->arg_save[j];
	}
}

// The result as the handler returned it: a failure (a3 set) as a negative
// error number.
static inline long syscall_get_return_value(const task_struct *, const pt_regs *regs)
{
	long v0 = static_cast<long>(regs->regs[2]);

	return regs->regs[7] ? -v0 : v0;
}

// The negative error number of a failed call, 0 after a success.
static inline long syscall_get_error(const task_struct *, const pt_regs *regs)
{
	return regs->regs[7] ? -static_cast<long>(regs->regs[2]) : 0;
}

// Makes the call return error (a negative error number) or, when error is 0, val.
static inline void syscall_set_return_value(const task_struct *, pt_regs *regs, int error, long val)
{
	if (error) {
		regs->regs[2] = static_cast<unsigned long>(-error);
		regs->regs[7] = 1;
	} else {
		regs->regs[2] = static_cast<unsigned long>(val);
		regs->regs[7] = 0;
	}
}
