// Kernel threads: tasks that run a kernel function, created by kthreadd on
// request, with the stop and park protocols the thread cooperates with.
#pragma once

#include <vorna/compiler.h>
#include <vorna/list.h>
#include <vorna/spinlock.h>
#include <vorna/timer.h>
#include <vorna/types.h>

struct completion;
struct cpumask;
struct lock_class_key;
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


// Kernel-thread workers: one thread running queued records one at a time, in
// queue order.

struct kthread_work;
using kthread_work_func_t = void (*)(kthread_work *work);

struct kthread_worker {
	unsigned int flags;		// kept from creation; none changes behaviour
	// Guards the worker and the link, worker and canceling fields of its
	// records; taken with interrupts off, as timers queue records.
	raw_spinlock_t lock;
	list_head work_list;		// ready to run, from the head
	list_head delayed_work_list;	// waiting for their timers
	task_struct *task;		// the serving thread
	kthread_work *current_work;	// being run, or null
};

struct kthread_work {
	list_head link;			// empty while not queued
	kthread_work_func_t func;
	kthread_worker *worker;		// the one it was last queued on
	int canceling;			// cancellers in progress; no queueing meanwhile
};

// A record queued on its worker once its timer expires.
struct kthread_delayed_work {
	kthread_work work;
	timer_list timer;
};

void kthread_delayed_work_timer_fn(timer_list *t);

static inline void kthread_init_work(kthread_work *work, kthread_work_func_t fn)
{
	INIT_LIST_HEAD(&work->link);
	work->func = fn;
	work->worker = nullptr;
	work->canceling = 0;
}

static inline void kthread_init_delayed_work(kthread_delayed_work *dwork, kthread_work_func_t fn)
{
	kthread_init_work(&dwork->work, fn);
	// Interrupt-safe: the expiry takes the worker's lock with interrupts off.
	timer_init_key(&dwork->timer, kthread_delayed_work_timer_fn, TMR_IRQSAFE, nullptr, nullptr);
}

// Prepares an embedded worker: empty lists, no thread yet.
void __kthread_init_worker(kthread_worker *worker, const char *name, lock_class_key *key);
#define kthread_init_worker(worker) __kthread_init_worker((worker), "(worker)->lock", nullptr)

// A worker with its thread created stopped (the caller wakes it), named by the
// format; an error pointer: -ENOMEM or the creation's error.
[[nodiscard]] __printf(3, 4) kthread_worker *kthread_create_worker_on_node(unsigned int flags, int node,
									     const char namefmt[], ...);
#define kthread_create_worker(flags, namefmt, ...) \
	kthread_create_worker_on_node(flags, -1, namefmt, ##__VA_ARGS__)
// The same, bound to cpu, whose number is the format's one argument.
[[nodiscard]] kthread_worker *kthread_create_worker_on_cpu(int cpu, unsigned int flags, const char namefmt[]);

// The serving loop, the thread function of a worker's thread (data: the worker).
int kthread_worker_fn(void *worker_ptr);

// Queue at the tail; false when already queued or being cancelled.
bool kthread_queue_work(kthread_worker *worker, kthread_work *work);
// Queue after delay jiffies (at once for 0); false when already queued or
// being cancelled.
bool kthread_queue_delayed_work(kthread_worker *worker, kthread_delayed_work *dwork, unsigned long delay);
// Re-arm with a new delay whatever the state; true when it was pending.
bool kthread_mod_delayed_work(kthread_worker *worker, kthread_delayed_work *dwork, unsigned long delay);

// Waits for the record's queued or running execution.
void kthread_flush_work(kthread_work *work);
// Waits for everything queued on the worker before the call.
void kthread_flush_worker(kthread_worker *worker);

// Takes the record off its queue (and timer) and waits for a running
// execution; true when it was pending.
bool kthread_cancel_work_sync(kthread_work *work);
bool kthread_cancel_delayed_work_sync(kthread_delayed_work *dwork);

// Runs what is queued, stops the thread and frees a created worker.
void kthread_destroy_worker(kthread_worker *worker);
