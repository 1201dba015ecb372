#pragma once

struct task_struct;

#include <vorna/list.h>
#include <vorna/rcupdate.h>
#include <vorna/timer.h>
#include <vorna/types.h>

void workqueue_init_early();
// Start-up once threads can be created: the workers of the early queues.
void workqueue_init();
// Start-up once every processor is up: the queues' processor topology.
void workqueue_init_topology();

struct work_item;
using work_func_t = void (*)(work_item *work);

// A callback record handed to a work queue to run later in process context.
struct work_item {
	u32 data;
	list_head entry;
	work_func_t func;
};

constexpr u32 WORK_PENDING = 1u << 0;
// No pool, not pending, not disabled.
constexpr u32 WORK_DATA_INIT = 0xffe00000u;
// Any CPU (the number of CPUs).
constexpr int WORK_CPU_UNBOUND = 2;

static inline void INIT_WORK(work_item *work, work_func_t func)
{
	work->data = WORK_DATA_INIT;
	work->entry.next = &work->entry;
	work->entry.prev = &work->entry;
	work->func = func;
}

struct workqueue;
extern workqueue *system_unbound_wq;
extern workqueue *system_percpu_wq;

// Queues the item unless it is already pending; returns whether it was queued.
bool queue_work_on(int cpu, workqueue *wq, work_item *work);
bool queue_work_node(int node, workqueue *wq, work_item *work);
// Takes a pending item off its queue and waits for a running one; true when it
// was pending.
bool cancel_work_sync(work_item *work);
// The item the current worker runs, or null.
work_item *current_work();

// Runs this processor's bottom-half work-queue pool (high-priority or ordinary).
void workqueue_softirq_action(bool highpri);

static inline bool work_pending(const work_item *work)
{
	return __atomic_load_n(&work->data, __ATOMIC_RELAXED) & WORK_PENDING;
}

// Flags of alloc_workqueue_noprof.
constexpr unsigned int WQ_UNBOUND = 0x2;
constexpr unsigned int WQ_MEM_RECLAIM = 0x8;

constexpr int WQ_MAX_ACTIVE = 2048;
constexpr int WQ_DFL_ACTIVE = WQ_MAX_ACTIVE / 2;

[[nodiscard]] workqueue *alloc_workqueue_noprof(const char *fmt, unsigned int flags, int max_active, ...);
#define alloc_workqueue(...) alloc_workqueue_noprof(__VA_ARGS__)
void workqueue_set_min_active(workqueue *wq, int min_active);

// Waits until the last queued execution of the item has finished; true when it
// had to wait.
bool flush_work(work_item *work);

// A work item queued when its timer expires.
struct delayed_work {
	work_item work;
	timer_list timer;
	workqueue *wq;
	int cpu;
};

void delayed_work_timer_fn(timer_list *timer);

static inline void INIT_DELAYED_WORK(delayed_work *dwork, work_func_t func)
{
	INIT_WORK(&dwork->work, func);
	timer_init_key(&dwork->timer, delayed_work_timer_fn, TMR_IRQSAFE, nullptr, nullptr);
	dwork->wq = nullptr;
	dwork->cpu = WORK_CPU_UNBOUND;
}

static inline delayed_work *to_delayed_work(work_item *work)
{
	return container_of(work, &delayed_work::work);
}

static inline bool delayed_work_pending(const delayed_work *dwork) { return work_pending(&dwork->work); }

// False when the item was already pending (its delay is then left alone).
bool queue_delayed_work_on(int cpu, workqueue *wq, delayed_work *dwork, unsigned long delay);
// Queues the item or changes the delay of a pending one; true when it was pending.
bool mod_delayed_work_on(int cpu, workqueue *wq, delayed_work *dwork, unsigned long delay);
// Takes a pending item off its timer or queue and waits for a running one; true
// when it was pending.
bool cancel_delayed_work_sync(delayed_work *dwork);

static inline bool queue_delayed_work(workqueue *wq, delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}

// A work item queued only after an RCU grace period.
struct rcu_work {
	work_item work;
	rcu_head rcu;
	workqueue *wq;
};

static inline void INIT_RCU_WORK(rcu_work *rwork, work_func_t func)
{
	INIT_WORK(&rwork->work, func);
	rwork->wq = nullptr;
}

static inline rcu_work *to_rcu_work(work_item *work) { return container_of(work, &rcu_work::work); }

// False when the item was already pending.
bool queue_rcu_work(workqueue *wq, rcu_work *rwork);
// Waits for the grace period of a pending item and for the item itself; true when
// it had to wait.
bool flush_rcu_work(rcu_work *rwork);

// The scheduler's notes to a worker's pool: the worker blocks, runs again, or
// a tick passed while it ran.
void wq_worker_sleeping(task_struct *task);
void wq_worker_running(task_struct *task);
void wq_worker_tick(task_struct *task);
