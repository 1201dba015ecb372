// Futexes: waiting on and waking user-space words.
#pragma once

#include <vorna/compiler.h>
#include <vorna/types.h>

struct task_struct;

constexpr int FUTEX_WAKE = 1;

// The futex operation op on the word at uaddr; for FUTEX_WAKE the number of
// waiters woken (at most val).
long do_futex(u32 __user *uaddr, int op, u32 val, u64 *timeout, u32 __user *uaddr2, u32 val2, u32 val3);
// Releases the task's robust and priority-inheritance futexes at exit, and
// when it executes a new program.
void futex_exit_release(task_struct *tsk);
void futex_exec_release(task_struct *tsk);
// A task that faulted while exiting is done with futex clean-up.
void futex_exit_recursive(task_struct *tsk);
