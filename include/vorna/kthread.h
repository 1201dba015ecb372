// Kernel threads: tasks that run a kernel function, created by kthreadd on
// request, with the stop and park protocols the thread cooperates with.
#pragma once

#include <vorna/compiler.h>
#include <vorna/types.h>

struct completion;
struct cpumask;
struct task_struct;

// Creates a stopped thread running threadfn(data), named by the format; the
// task, or an error pointer: -ENOMEM, -EINTR when the caller was killed while
// waiting, or the fork's error. The caller starts it with wake_up_process.
__printf(4, 5) task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
						    const char namefmt[], ...);
#define kthread_create(threadfn, data, namefmt, ...) \
	kthread_create_on_node(threadfn, data, -1, namefmt, ##__VA_ARGS__)

// Creates and starts a thread; the task or an error pointer.
#define kthread_run(threadfn, data, namefmt, ...) ({                                     \
	task_struct *__k = kthread_create(threadfn, data, namefmt, ##__VA_ARGS__);        \
	if (!IS_ERR(__k))                                                                 \
		wake_up_process(__k);                                                     \
	__k;                                                                              \
})

// A stopped thread bound to cpu, whose number is the format's one argument.
task_struct *kthread_create_on_cpu(int (*threadfn)(void *data), void *data, unsigned int cpu,
				   const char *namefmt);

// Binding a created thread that has not run yet; user space cannot change it.
void kthread_bind(task_struct *k, unsigned int cpu);
void kthread_bind_mask(task_struct *k, const cpumask *mask);
// Marks a bound thread per-CPU (re-bound to cpu on unpark); a negative cpu clears it.
void kthread_set_per_cpu(task_struct *k, int cpu);
bool kthread_is_per_cpu(task_struct *k);
// The processors a created, not yet started thread prefers; 0 or -EINVAL, -ENOMEM.
int kthread_affine_preferred(task_struct *p, const cpumask *mask);

// Asks the thread to stop, wakes it and waits for its exit; its result.
int kthread_stop(task_struct *k);
// The same, also dropping the caller's own reference to the task.
int kthread_stop_put(task_struct *k);
// Asks the thread to park and waits until it is parked: 0, -EBUSY when a park
// was asked already, -ENOSYS for an exiting thread.
int kthread_park(task_struct *k);
void kthread_unpark(task_struct *k);
// Called by the thread: sleeps parked while a park is asked.
void kthread_parkme();

// The running thread's requests.
bool kthread_should_stop();
bool kthread_should_park();
bool kthread_should_stop_or_park();
bool kthread_freezable_should_stop(bool *was_frozen);

void *kthread_data(task_struct *k);
// kthread_data for diagnostics that may meet a half-built task: null if unreadable.
void *kthread_probe_data(task_struct *k);
int (*kthread_func(task_struct *k))(void *);
// The thread's full name (or comm), cut to size with its terminating NUL.
void get_kthread_comm(char *buf, size_t buf_size, task_struct *tsk);

// The record of a kernel thread (in worker_data), made by process creation
// and, for the boot idle task, by the scheduler; false when it cannot be had.
bool set_kthread_struct(task_struct *p);

// Completes comp when given, then ends the thread with code.
[[noreturn]] void kthread_complete_and_exit(completion *comp, long code);
[[noreturn]] void kthread_exit(long result);

// The thread-creation daemon (process 2) and its task.
int kthreadd(void *unused);
extern task_struct *kthreadd_task;

