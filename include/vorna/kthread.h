// Kernel threads: tasks that run a kernel function until asked to stop.
#pragma once

#include <vorna/compiler.h>
#include <vorna/types.h>

struct task_struct;

// Creates a stopped thread running fn(data), named by the format; the task or an
// error pointer. The caller starts it with wake_up_process.
__printf(4, 5) task_struct *kthread_create_on_node(int (*fn)(void *data), void *data, int node,
						    const char *namefmt, ...);
// Whether the running kernel thread was asked to stop.
bool kthread_should_stop();
// Whether the running kernel thread was asked to stop or to park.
bool kthread_should_stop_or_park();
// Asks the thread to stop, wakes it, waits for its exit and drops one reference.
int kthread_stop_put(task_struct *k);
