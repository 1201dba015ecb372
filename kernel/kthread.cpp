// Kernel threads. Every one is forked by kthreadd, so that it starts from a
// clean context (no user memory, signals ignored, every processor allowed)
// rather than from the context of whoever asked for it.
#include <arch/uaccess.h>
#include <vorna/binfmts.h>
#include <vorna/cgroup.h>
#include <vorna/bitops.h>
#include <vorna/completion.h>
#include <vorna/cpuhotplug.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/jiffies.h>
#include <vorna/kernel.h>
#include <vorna/kthread.h>
#include <vorna/list.h>
#include <vorna/mutex.h>
#include <vorna/panic.h>
#include <vorna/preempt.h>
#include <vorna/sched.h>
#include <vorna/sched_param.h>
#include <vorna/sched_task.h>
#include <vorna/signal.h>
#include <vorna/slab.h>
#include <vorna/spinlock.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>

#include "internals.h"

// kthread.flags bits.
enum : unsigned long {
	KTHREAD_PER_CPU = 0,		// bound to one processor, re-bound on unpark
	KTHREAD_SHOULD_STOP = 1,
	KTHREAD_SHOULD_PARK = 2,
};

// The record every kernel thread carries, in its task's worker_data.
struct kthread {
	unsigned long flags;		// KTHREAD_* bits, changed atomically
	unsigned int cpu;		// the processor of a per-CPU thread
	int node;			// preferred memory node; -1 for none
	int started;			// woken for the first time
	int result;			// the exit code kthread_stop returns
	int (*threadfn)(void *);
	void *data;
	completion parked;		// signalled each time the thread parks
	completion exited;		// the task's vfork_completion
	char *full_name;		// the name before it was cut to comm
	task_struct *task;
	list_head affinity_link;	// on kthread_affinity_list
	cpumask *preferred_affinity;
};

// A creation request, queued for kthreadd by the requester.
struct kthread_create_request {
	char *full_name;
	int (*threadfn)(void *);
	void *data;
	int node;
	task_struct *result;		// the new task or an error pointer
	// The requester's on-stack completion; whoever exchanges it for null
	// first owns the request.
	completion *done;
	list_head list;
};

static DEFINE_SPINLOCK(kthread_create_lock);
static LIST_HEAD(kthread_create_list);
task_struct *kthreadd_task;

// Threads whose preferred processors are recomputed when a processor comes online.
static LIST_HEAD(kthread_affinity_list);
static DEFINE_MUTEX(kthread_affinity_lock);

static kthread *to_kthread(task_struct *k)
{
	WARN_ON(!(k->flags & TASK_KTHREAD));
	return static_cast<kthread *>(k->worker_data);
}

// For code that may meet a task that is not a kernel thread, or one whose
// record is not there yet.
static kthread *__to_kthread(task_struct *p)
{
	if (!(p->flags & TASK_KTHREAD))
		return nullptr;
	return static_cast<kthread *>(p->worker_data);
}

bool set_kthread_struct(task_struct *p)
{
	if (WARN_ON_ONCE(to_kthread(p)))
		return false;
	auto *k = static_cast<kthread *>(kzalloc(sizeof(kthread), GFP_KERNEL));
	if (!k)
		return false;
	init_completion(&k->exited);
	init_completion(&k->parked);
	INIT_LIST_HEAD(&k->affinity_link);
	// The exit path completes it, which is what kthread_stop waits for.
	p->vfork_completion = &k->exited;
	k->task = p;
	k->node = -1;
	p->worker_data = k;
	return true;
}

void free_kthread_struct(task_struct *k)
{
	kthread *kt = __to_kthread(k);

	if (!kt)
		return;
	k->worker_data = nullptr;
	kfree(kt->full_name);
	kfree(kt);
}

bool kthread_should_stop()
{
	return test_bit(KTHREAD_SHOULD_STOP, &to_kthread(get_current())->flags);
}

static bool __kthread_should_park(task_struct *k)
{
	return test_bit(KTHREAD_SHOULD_PARK, &to_kthread(k)->flags);
}

bool kthread_should_park()
{
	return __kthread_should_park(get_current());
}

bool kthread_should_stop_or_park()
{
	kthread *self = __to_kthread(get_current());

	if (!self)
		return false;
	return self->flags & (1ul << KTHREAD_SHOULD_STOP | 1ul << KTHREAD_SHOULD_PARK);
}

bool kthread_freezable_should_stop(bool *was_frozen)
{
	// There is no freezer: a thread is never frozen.
	if (was_frozen)
		*was_frozen = false;
	return kthread_should_stop();
}

int (*kthread_func(task_struct *task))(void *)
{
	kthread *k = __to_kthread(task);

	return k ? k->threadfn : nullptr;
}

void *kthread_data(task_struct *task)
{
	return to_kthread(task)->data;
}

void *kthread_probe_data(task_struct *task)
{
	kthread *k = __to_kthread(task);
	unsigned long data = 0;

	if (!k)
		return nullptr;
	// The record may be half built or gone: a fault reads as no data.
	if (__get_kernel_nofault_word(&data, reinterpret_cast<unsigned long>(&k->data)))
		return nullptr;
	return reinterpret_cast<void *>(data);
}

void get_kthread_comm(char *buf, size_t buf_size, task_struct *tsk)
{
	kthread *k = __to_kthread(tsk);

	if (!k || !k->full_name) {
		strscpy(buf, tsk->comm, buf_size);
		return;
	}
	strscpy(buf, k->full_name, buf_size);
}

int tsk_fork_get_node(task_struct *)
{
	return -1;
}

static void __kthread_parkme(kthread *self)
{
	for (;;) {
		// Parked is a special state: set under prio_lock, so that a racing
		// ordinary wake-up cannot overwrite it.
		unsigned long flags;
		raw_spin_lock_irqsave(&get_current()->prio_lock, flags);
		__atomic_store_n(&get_current()->state, TS_PARKED, __ATOMIC_RELAXED);
		raw_spin_unlock_irqrestore(&get_current()->prio_lock, flags);
		if (!test_bit(KTHREAD_SHOULD_PARK, &self->flags))
			break;
		// Not preempted between telling kthread_park and sleeping, which
		// would make its wait for the parked state spin.
		preempt_disable();
		complete(&self->parked);
		schedule_preempt_disabled();
		preempt_enable();
	}
	__set_current_state(TS_RUNNING);
}

void kthread_parkme()
{
	__kthread_parkme(to_kthread(get_current()));
}

void kthread_do_exit(kthread *k, long result)
{
	k->result = static_cast<int>(result);
	if (list_empty(&k->affinity_link))
		return;
	mutex_lock(&kthread_affinity_lock);
	list_del(&k->affinity_link);
	mutex_unlock(&kthread_affinity_lock);
	kfree(k->preferred_affinity);
	k->preferred_affinity = nullptr;
}

void kthread_exit(long result)
{
	do_exit(result);
}

void kthread_complete_and_exit(completion *comp, long code)
{
	if (comp)
		complete(comp);
	kthread_exit(code);
}

// The housekeeping set of kernel threads: every possible processor (no CPU
// isolation here).
static const cpumask *kthread_housekeeping_mask()
{
	return cpu_possible_mask;
}

// The processors a thread should run on: its preferred ones (or those of its
// node) that are housekeeping processors, or all housekeeping ones.
static void kthread_fetch_affinity(kthread *k, cpumask *mask)
{
	const cpumask *pref;

	if (k->preferred_affinity) {
		pref = k->preferred_affinity;
	} else {
		if (WARN_ON_ONCE(k->node == -1))
			return;
		// One memory node: it holds every processor.
		pref = cpu_possible_mask;
	}
	cpumask_and(mask, pref, kthread_housekeeping_mask());
	if (cpumask_empty(mask))
		cpumask_copy(mask, kthread_housekeeping_mask());
}

static void kthread_affine_node()
{
	kthread *k = to_kthread(get_current());
	cpumask *affinity;

	WARN_ON_ONCE(kthread_is_per_cpu(get_current()));
	if (k->node == -1)
		return;
	affinity = static_cast<cpumask *>(kzalloc(sizeof(*affinity), GFP_KERNEL));
	if (!affinity)
		return;
	mutex_lock(&kthread_affinity_lock);
	WARN_ON_ONCE(!list_empty(&k->affinity_link));
	list_add_tail(&k->affinity_link, &kthread_affinity_list);
	kthread_fetch_affinity(k, affinity);
	set_cpus_allowed_ptr(get_current(), affinity);
	mutex_unlock(&kthread_affinity_lock);
	kfree(affinity);
}

// The first code of every new kernel thread; arg is its creation request.
static int kthread_start(void *arg)
{
	auto *create = static_cast<kthread_create_request *>(arg);
	kthread *self = to_kthread(get_current());
	int (*threadfn)(void *) = create->threadfn;
	void *data = create->data;
	int ret;

	// The requester may have been killed meanwhile: then nobody takes the
	// thread, and this side frees the request.
	completion *done = __atomic_exchange_n(&create->done, nullptr, __ATOMIC_SEQ_CST);
	if (!done) {
		kfree(create->full_name);
		kfree(create);
		kthread_exit(-EINTR);
	}
	self->full_name = create->full_name;
	self->threadfn = threadfn;
	self->data = data;

	// kthreadd's policy and priority are not inherited.
	sched_param param = {};
	sched_setscheduler_nocheck(get_current(), SCHED_NORMAL, &param);

	// Hand the stopped thread to the requester and sleep until started.
	__set_current_state(TS_UNINTERRUPTIBLE);
	create->result = get_current();
	preempt_disable();
	complete(done);
	schedule_preempt_disabled();
	preempt_enable();

	self->started = 1;
	if (!(get_current()->flags & TASK_NO_SETAFFINITY) && !self->preferred_affinity)
		kthread_affine_node();

	ret = -EINTR;
	if (!test_bit(KTHREAD_SHOULD_STOP, &self->flags)) {
		cgroup_kthread_ready();
		__kthread_parkme(self);
		ret = threadfn(data);
	}
	kthread_exit(ret);
}

static void create_kthread(kthread_create_request *create)
{
	int pid = kernel_thread(kthread_start, create, create->full_name, CLONE_FS | CLONE_FILES | SIGCHLD);

	if (pid >= 0)
		return;
	// The fork failed; the request goes back to its requester, unless that
	// one is gone already and left it to be freed here.
	completion *done = __atomic_exchange_n(&create->done, nullptr, __ATOMIC_SEQ_CST);
	kfree(create->full_name);
	if (!done) {
		kfree(create);
		return;
	}
	create->result = ERR_PTR<task_struct>(pid);
	complete(done);
}

task_struct *__kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
				      const char namefmt[], va_list args)
{
	DECLARE_COMPLETION_ONSTACK(done);
	task_struct *task;
	auto *create = static_cast<kthread_create_request *>(kmalloc(sizeof(kthread_create_request), GFP_KERNEL));

	if (!create)
		return ERR_PTR<task_struct>(-ENOMEM);
	create->threadfn = threadfn;
	create->data = data;
	create->node = node;
	create->done = &done;
	create->full_name = kvasprintf(GFP_KERNEL, namefmt, args);
	if (!create->full_name) {
		kfree(create);
		return ERR_PTR<task_struct>(-ENOMEM);
	}

	spin_lock(&kthread_create_lock);
	list_add_tail(&create->list, &kthread_create_list);
	spin_unlock(&kthread_create_lock);
	wake_up_process(kthreadd_task);

	// Killed while waiting: the request is left to kthreadd or the new
	// thread, unless one of them has already taken it and is about to
	// complete, in which case the completion must outlive that.
	if (unlikely(wait_for_completion_killable(&done))) {
		if (__atomic_exchange_n(&create->done, nullptr, __ATOMIC_SEQ_CST))
			return ERR_PTR<task_struct>(-EINTR);
		wait_for_completion(&done);
	}
	task = create->result;
	kfree(create);
	return task;
}

task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node, const char namefmt[], ...)
{
	va_list args;

	va_start(args, namefmt);
	task_struct *task = __kthread_create_on_node(threadfn, data, node, namefmt, args);
	va_end(args);
	return task;
}

static void __kthread_bind_mask(task_struct *p, const cpumask *mask, unsigned int state)
{
	unsigned long flags;

	if (!wait_task_inactive(p, state)) {
		WARN_ON(1);
		return;
	}
	// Under prio_lock: a racing wake-up must not place the task first.
	raw_spin_lock_irqsave(&p->prio_lock, flags);
	do_set_cpus_allowed(p, mask);
	p->flags |= TASK_NO_SETAFFINITY;
	raw_spin_unlock_irqrestore(&p->prio_lock, flags);
}

static void __kthread_bind(task_struct *p, unsigned int cpu, unsigned int state)
{
	__kthread_bind_mask(p, cpumask_of(cpu), state);
}

void kthread_bind_mask(task_struct *p, const cpumask *mask)
{
	kthread *k = to_kthread(p);

	WARN_ON_ONCE(k->started);
	__kthread_bind_mask(p, mask, TS_UNINTERRUPTIBLE);
}

void kthread_bind(task_struct *p, unsigned int cpu)
{
	kthread *k = to_kthread(p);

	WARN_ON_ONCE(k->started);
	__kthread_bind(p, cpu, TS_UNINTERRUPTIBLE);
}

task_struct *kthread_create_on_cpu(int (*threadfn)(void *data), void *data, unsigned int cpu,
				   const char *namefmt)
{
	task_struct *p = kthread_create_on_node(threadfn, data, 0, namefmt, cpu);

	if (IS_ERR(p))
		return p;
	kthread_bind(p, cpu);
	to_kthread(p)->cpu = cpu;
	return p;
}

void kthread_set_per_cpu(task_struct *k, int cpu)
{
	kthread *kt = __to_kthread(k);

	if (!kt)
		return;
	WARN_ON_ONCE(!(k->flags & TASK_NO_SETAFFINITY));
	if (cpu < 0) {
		clear_bit(KTHREAD_PER_CPU, &kt->flags);
		return;
	}
	kt->cpu = cpu;
	set_bit(KTHREAD_PER_CPU, &kt->flags);
}

bool kthread_is_per_cpu(task_struct *p)
{
	kthread *kt = __to_kthread(p);

	if (!kt)
		return false;
	return test_bit(KTHREAD_PER_CPU, &kt->flags);
}

int kthread_affine_preferred(task_struct *p, const cpumask *mask)
{
	kthread *k = to_kthread(p);
	unsigned long flags;

	if (!wait_task_inactive(p, TS_UNINTERRUPTIBLE) || k->started) {
		WARN_ON(1);
		return -EINVAL;
	}
	WARN_ON_ONCE(k->preferred_affinity);
	auto *affinity = static_cast<cpumask *>(kzalloc(sizeof(cpumask), GFP_KERNEL));
	if (!affinity)
		return -ENOMEM;
	k->preferred_affinity = static_cast<cpumask *>(kzalloc(sizeof(cpumask), GFP_KERNEL));
	if (!k->preferred_affinity) {
		kfree(affinity);
		return -ENOMEM;
	}

	mutex_lock(&kthread_affinity_lock);
	cpumask_copy(k->preferred_affinity, mask);
	WARN_ON_ONCE(!list_empty(&k->affinity_link));
	list_add_tail(&k->affinity_link, &kthread_affinity_list);
	kthread_fetch_affinity(k, affinity);
	// The task has not run: applying the set under prio_lock is enough.
	raw_spin_lock_irqsave(&p->prio_lock, flags);
	do_set_cpus_allowed(p, affinity);
	raw_spin_unlock_irqrestore(&p->prio_lock, flags);
	mutex_unlock(&kthread_affinity_lock);
	kfree(affinity);
	return 0;
}

// A processor came online: re-apply the preferred processors of every thread.
static int kthreads_online_cpu(unsigned int)
{
	int ret = 0;
	auto *affinity = static_cast<cpumask *>(kzalloc(sizeof(cpumask), GFP_KERNEL));

	if (!affinity)
		return -ENOMEM;
	mutex_lock(&kthread_affinity_lock);
	for (kthread *k : list_entries<&kthread::affinity_link>(&kthread_affinity_list)) {
		if (WARN_ON_ONCE((k->task->flags & TASK_NO_SETAFFINITY) || kthread_is_per_cpu(k->task))) {
			ret = -EINVAL;
			continue;
		}
		kthread_fetch_affinity(k, affinity);
		set_cpus_allowed_ptr(k->task, affinity);
	}
	mutex_unlock(&kthread_affinity_lock);
	kfree(affinity);
	return ret;
}

static int kthreads_init()
{
	return cpuhp_setup_state(CPUHP_AP_KTHREADS_ONLINE, "kthreads:online", kthreads_online_cpu, nullptr);
}
early_initcall(kthreads_init);

void kthread_unpark(task_struct *k)
{
	kthread *kt = to_kthread(k);

	if (!test_bit(KTHREAD_SHOULD_PARK, &kt->flags))
		return;
	// A per-CPU thread may have been parked while its processor went away:
	// bind it to that processor again before it runs.
	if (test_bit(KTHREAD_PER_CPU, &kt->flags))
		__kthread_bind(k, kt->cpu, TS_PARKED);
	clear_bit(KTHREAD_SHOULD_PARK, &kt->flags);
	// Only a parked thread is woken: one that has not parked yet sees the
	// bit clear on its own.
	wake_up_state(k, TS_PARKED);
}

int kthread_park(task_struct *k)
{
	kthread *kt = to_kthread(k);

	if (WARN_ON(k->flags & TASK_EXITING))
		return -ENOSYS;
	if (WARN_ON_ONCE(test_bit(KTHREAD_SHOULD_PARK, &kt->flags)))
		return -EBUSY;
	set_bit(KTHREAD_SHOULD_PARK, &kt->flags);
	if (k != get_current()) {
		wake_up_process(k);
		// Parked is signalled before the thread sleeps: wait for it to
		// be off its processor too.
		wait_for_completion(&kt->parked);
		WARN_ON_ONCE(!wait_task_inactive(k, TS_PARKED));
	}
	return 0;
}

int kthread_stop(task_struct *k)
{
	kthread *kt;
	int ret;

	// The record must outlive the thread's exit: the reference keeps it.
	get_task_struct(k);
	kt = to_kthread(k);
	set_bit(KTHREAD_SHOULD_STOP, &kt->flags);
	kthread_unpark(k);
	set_notify_signal(k);
	wake_up_process(k);
	wait_for_completion(&kt->exited);
	ret = kt->result;
	put_task_struct(k);
	return ret;
}

int kthread_stop_put(task_struct *k)
{
	int ret = kthread_stop(k);

	put_task_struct(k);
	return ret;
}

int kthreadd(void *)
{
	task_struct *tsk = get_current();

	// Every thread forked from here inherits this clean context.
	set_task_comm(tsk, "kthreadd");
	ignore_signals(tsk);
	set_cpus_allowed_ptr(tsk, kthread_housekeeping_mask());
	tsk->flags |= TASK_NOFREEZE;
	cgroup_init_kthreadd();

	for (;;) {
		set_current_state(TS_INTERRUPTIBLE);
		if (list_empty(&kthread_create_list))
			schedule();
		__set_current_state(TS_RUNNING);

		spin_lock(&kthread_create_lock);
		while (!list_empty(&kthread_create_list)) {
			auto *create = container_of(kthread_create_list.next, &kthread_create_request::list);
			list_del_init(&create->list);
			spin_unlock(&kthread_create_lock);
			create_kthread(create);
			spin_lock(&kthread_create_lock);
		}
		spin_unlock(&kthread_create_lock);
	}
	return 0;
}

// Kernel-thread workers.

void __kthread_init_worker(kthread_worker *worker, const char *name, lock_class_key *key)
{
	(void)name;
	(void)key;
	memset(worker, 0, sizeof(*worker));
	raw_spin_lock_init(&worker->lock);
	INIT_LIST_HEAD(&worker->work_list);
	INIT_LIST_HEAD(&worker->delayed_work_list);
}

int kthread_worker_fn(void *worker_ptr)
{
	auto *worker = static_cast<kthread_worker *>(worker_ptr);

	WARN_ON(worker->task && worker->task != get_current());
	worker->task = get_current();

	for (;;) {
		set_current_state(TS_INTERRUPTIBLE);
		if (kthread_should_stop()) {
			__set_current_state(TS_RUNNING);
			raw_spin_lock_irq(&worker->lock);
			worker->task = nullptr;
			raw_spin_unlock_irq(&worker->lock);
			return 0;
		}

		kthread_work *work = nullptr;
		raw_spin_lock_irq(&worker->lock);
		if (!list_empty(&worker->work_list)) {
			work = container_of(worker->work_list.next, &kthread_work::link);
			// Unlinked before it runs, so that its callback may queue it again.
			list_del_init(&work->link);
		}
		worker->current_work = work;
		raw_spin_unlock_irq(&worker->lock);

		if (work) {
			__set_current_state(TS_RUNNING);
			work->func(work);
		} else {
			schedule();
		}
		cond_resched();
	}
}

static kthread_worker *__kthread_create_worker_on_node(unsigned int flags, int node, const char namefmt[],
						       va_list args)
{
	auto *worker = static_cast<kthread_worker *>(kzalloc(sizeof(kthread_worker), GFP_KERNEL));

	if (!worker)
		return ERR_PTR<kthread_worker>(-ENOMEM);
	kthread_init_worker(worker);
	task_struct *task = __kthread_create_on_node(kthread_worker_fn, worker, node, namefmt, args);
	if (IS_ERR(task)) {
		kfree(worker);
		return ERR_PTR<kthread_worker>(PTR_ERR(task));
	}
	worker->flags = flags;
	worker->task = task;
	return worker;
}

kthread_worker *kthread_create_worker_on_node(unsigned int flags, int node, const char namefmt[], ...)
{
	va_list args;

	va_start(args, namefmt);
	kthread_worker *worker = __kthread_create_worker_on_node(flags, node, namefmt, args);
	va_end(args);
	return worker;
}

kthread_worker *kthread_create_worker_on_cpu(int cpu, unsigned int flags, const char namefmt[])
{
	kthread_worker *worker = kthread_create_worker_on_node(flags, 0, namefmt, cpu);

	if (!IS_ERR(worker))
		kthread_bind(worker->task, cpu);
	return worker;
}

// Whether queueing must leave the record alone.
static bool queuing_blocked(kthread_worker *worker, kthread_work *work) __must_hold(&worker->lock)
{
	return !list_empty(&work->link) || work->canceling;
}

static void kthread_insert_work_sanity_check(kthread_worker *worker, kthread_work *work)
	__must_hold(&worker->lock)
{
	WARN_ON_ONCE(!list_empty(&work->link));
	// A record serves one worker: its flushes and cancels look only there.
	WARN_ON_ONCE(work->worker && work->worker != worker);
}

// Links the record before pos, waking an idle worker.
static void kthread_insert_work(kthread_worker *worker, kthread_work *work, list_head *pos)
	__must_hold(&worker->lock)
{
	kthread_insert_work_sanity_check(worker, work);
	list_add_tail(&work->link, pos);
	work->worker = worker;
	// A busy worker finds the record on its next pass.
	if (!worker->current_work && worker->task)
		wake_up_process(worker->task);
}

bool kthread_queue_work(kthread_worker *worker, kthread_work *work)
{
	bool ret = false;
	unsigned long flags;

	raw_spin_lock_irqsave(&worker->lock, flags);
	if (!queuing_blocked(worker, work)) {
		kthread_insert_work(worker, work, &worker->work_list);
		ret = true;
	}
	raw_spin_unlock_irqrestore(&worker->lock, flags);
	return ret;
}

void kthread_delayed_work_timer_fn(timer_list *t)
{
	auto *dwork = container_of(t, &kthread_delayed_work::timer);
	kthread_work *work = &dwork->work;
	kthread_worker *worker = work->worker;
	unsigned long flags;

	if (WARN_ON_ONCE(!worker))
		return;
	raw_spin_lock_irqsave(&worker->lock, flags);
	WARN_ON_ONCE(work->worker != worker);
	WARN_ON_ONCE(list_empty(&work->link));
	list_del_init(&work->link);
	// A canceller owns the record now.
	if (!work->canceling)
		kthread_insert_work(worker, work, &worker->work_list);
	raw_spin_unlock_irqrestore(&worker->lock, flags);
}

static void __kthread_queue_delayed_work(kthread_worker *worker, kthread_delayed_work *dwork, unsigned long delay)
	__must_hold(&worker->lock)
{
	timer_list *timer = &dwork->timer;
	kthread_work *work = &dwork->work;

	WARN_ON_ONCE(timer->callback != kthread_delayed_work_timer_fn);
	if (!delay) {
		kthread_insert_work(worker, work, &worker->work_list);
		return;
	}
	kthread_insert_work_sanity_check(worker, work);
	list_add(&work->link, &worker->delayed_work_list);
	work->worker = worker;
	timer->expires = jiffies + delay;
	add_timer(timer);
}

bool kthread_queue_delayed_work(kthread_worker *worker, kthread_delayed_work *dwork, unsigned long delay)
{
	bool ret = false;
	unsigned long flags;

	raw_spin_lock_irqsave(&worker->lock, flags);
	if (!queuing_blocked(worker, &dwork->work)) {
		__kthread_queue_delayed_work(worker, dwork, delay);
		ret = true;
	}
	raw_spin_unlock_irqrestore(&worker->lock, flags);
	return ret;
}

// Stops the record's timer, waiting for a running expiry: the lock is dropped
// meanwhile, and canceling keeps queuers and the expiry off the record.
static void kthread_cancel_delayed_work_timer(kthread_worker *worker, kthread_work *work, unsigned long *flags)
	__must_hold(&worker->lock) __no_lock_analysis
{
	auto *dwork = container_of(work, &kthread_delayed_work::work);

	work->canceling++;
	raw_spin_unlock_irqrestore(&worker->lock, *flags);
	timer_delete_sync(&dwork->timer);
	raw_spin_lock_irqsave(&worker->lock, *flags);
	work->canceling--;
}

// Unlinks a queued or delayed record; true when it was.
static bool __kthread_cancel_work(kthread_work *work)
{
	if (list_empty(&work->link))
		return false;
	list_del_init(&work->link);
	return true;
}

bool kthread_mod_delayed_work(kthread_worker *worker, kthread_delayed_work *dwork, unsigned long delay)
{
	kthread_work *work = &dwork->work;
	unsigned long flags;
	bool ret = false;

	raw_spin_lock_irqsave(&worker->lock, flags);
	if (work->worker) {
		WARN_ON_ONCE(work->worker != worker);
		kthread_cancel_delayed_work_timer(worker, work, &flags);
		// Another canceller is at work: it decides what becomes of the record.
		if (work->canceling) {
			raw_spin_unlock_irqrestore(&worker->lock, flags);
			return true;
		}
		ret = __kthread_cancel_work(work);
	}
	__kthread_queue_delayed_work(worker, dwork, delay);
	raw_spin_unlock_irqrestore(&worker->lock, flags);
	return ret;
}

namespace {

// Queued behind what a flush waits for; completes when it runs.
struct kthread_flush_record {
	kthread_work work;
	completion done;
};

void kthread_flush_work_fn(kthread_work *work)
{
	complete(&container_of(work, &kthread_flush_record::work)->done);
}

void init_flush_record(kthread_flush_record *fwork)
{
	kthread_init_work(&fwork->work, kthread_flush_work_fn);
	init_completion(&fwork->done);
}

// Whether the record waits on the worker's ready list (not on its timer).
bool on_work_list(kthread_worker *worker, kthread_work *work) __must_hold(&worker->lock)
{
	if (list_empty(&work->link))
		return false;
	for (kthread_work *w : list_entries<&kthread_work::link>(&worker->delayed_work_list))
		if (w == work)
			return false;
	return true;
}

}

void kthread_flush_work(kthread_work *work)
{
	kthread_flush_record fwork;
	kthread_worker *worker = work->worker;

	if (!worker)
		return;
	init_flush_record(&fwork);
	raw_spin_lock_irq(&worker->lock);
	WARN_ON_ONCE(work->worker != worker);
	// Right behind the queued record, or ahead of everything when it runs.
	// A record still on its timer is not waited for: the flush record would
	// sit on the timer list with no timer to move it.
	if (on_work_list(worker, work)) {
		kthread_insert_work(worker, &fwork.work, work->link.next);
	} else if (worker->current_work == work) {
		kthread_insert_work(worker, &fwork.work, worker->work_list.next);
	} else {
		raw_spin_unlock_irq(&worker->lock);
		return;
	}
	raw_spin_unlock_irq(&worker->lock);
	wait_for_completion(&fwork.done);
}

void kthread_flush_worker(kthread_worker *worker)
{
	kthread_flush_record fwork;

	init_flush_record(&fwork);
	kthread_queue_work(worker, &fwork.work);
	wait_for_completion(&fwork.done);
}

static bool __kthread_cancel_work_sync(kthread_work *work, bool is_dwork)
{
	kthread_worker *worker = work->worker;
	unsigned long flags;
	bool ret;

	if (!worker)
		return false;
	raw_spin_lock_irqsave(&worker->lock, flags);
	WARN_ON_ONCE(work->worker != worker);
	if (is_dwork)
		kthread_cancel_delayed_work_timer(worker, work, &flags);
	ret = __kthread_cancel_work(work);
	if (worker->current_work == work) {
		// Nobody may queue it again until the running execution is over.
		work->canceling++;
		raw_spin_unlock_irqrestore(&worker->lock, flags);
		kthread_flush_work(work);
		raw_spin_lock_irqsave(&worker->lock, flags);
		work->canceling--;
	}
	raw_spin_unlock_irqrestore(&worker->lock, flags);
	return ret;
}

bool kthread_cancel_work_sync(kthread_work *work)
{
	return __kthread_cancel_work_sync(work, false);
}

bool kthread_cancel_delayed_work_sync(kthread_delayed_work *dwork)
{
	return __kthread_cancel_work_sync(&dwork->work, true);
}

void kthread_destroy_worker(kthread_worker *worker)
{
	task_struct *task = worker->task;

	if (WARN_ON(!task))
		return;
	kthread_flush_worker(worker);
	kthread_stop(task);
	WARN_ON(!list_empty(&worker->delayed_work_list));
	WARN_ON(!list_empty(&worker->work_list));
	kfree(worker);
}
