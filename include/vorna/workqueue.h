// Work queues: callbacks handed over from any context to run later on the
// workers of worker pools (process context, or soft-interrupt context for the
// bottom-half queues).
#pragma once

struct task_struct;
struct device;

#include <vorna/compiler.h>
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
// data is one word: while queued the pool workqueue and its state bits, while
// off-queue the pool it last ran on and the disable count.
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
extern workqueue *system_wq;
extern workqueue *system_percpu_wq;
extern workqueue *system_highpri_wq;
extern workqueue *system_long_wq;
extern workqueue *system_unbound_wq;
extern workqueue *system_dfl_wq;
extern workqueue *system_freezable_wq;
extern workqueue *system_power_efficient_wq;
extern workqueue *system_freezable_power_efficient_wq;
extern workqueue *system_bh_wq;
extern workqueue *system_bh_highpri_wq;

// Flags of alloc_workqueue_noprof.
constexpr unsigned int WQ_BH = 0x1;
constexpr unsigned int WQ_UNBOUND = 0x2;
constexpr unsigned int WQ_FREEZABLE = 0x4;	// recorded only: there is no freezer
constexpr unsigned int WQ_MEM_RECLAIM = 0x8;
constexpr unsigned int WQ_HIGHPRI = 0x10;
constexpr unsigned int WQ_CPU_INTENSIVE = 0x20;
constexpr unsigned int WQ_SYSFS = 0x40;
constexpr unsigned int WQ_POWER_EFFICIENT = 0x80;
constexpr unsigned int WQ_PERCPU = 0x100;
constexpr unsigned int WQ_ORDERED = 0x20000;
constexpr unsigned int WQ_LEGACY = 0x40000;

constexpr int WQ_MAX_ACTIVE = 2048;
constexpr int WQ_DFL_ACTIVE = WQ_MAX_ACTIVE / 2;
constexpr int WQ_DFL_MIN_ACTIVE = 8;
constexpr int WQ_NAME_LEN = 32;

[[nodiscard]] __printf(1, 4) workqueue *alloc_workqueue_noprof(const char *fmt, unsigned int flags, int max_active,
							     ...);
#define alloc_workqueue(...) alloc_workqueue_noprof(__VA_ARGS__)
#define alloc_ordered_workqueue(fmt, flags, ...) \
	alloc_workqueue_noprof(fmt, WQ_UNBOUND | WQ_ORDERED | (flags), 1, ##__VA_ARGS__)
// Destroyed when the device's driver detaches.
[[nodiscard]] __printf(2, 5) workqueue *devm_alloc_workqueue_noprof(device *dev, const char *fmt, unsigned int flags,
								   int max_active, ...);
void destroy_workqueue(workqueue *wq);
void workqueue_set_max_active(workqueue *wq, int max_active);
void workqueue_set_min_active(workqueue *wq, int min_active);

// Queues the item unless it is already pending or disabled; returns whether it
// was queued.
bool queue_work_on(int cpu, workqueue *wq, work_item *work);
bool queue_work_node(int node, workqueue *wq, work_item *work);

static inline bool queue_work(workqueue *wq, work_item *work)
{
	return queue_work_on(WORK_CPU_UNBOUND, wq, work);
}

static inline bool schedule_work(work_item *work)
{
	return queue_work_on(WORK_CPU_UNBOUND, system_wq, work);
}

// Waits until the last queued execution of the item has finished; true when it
// had to wait.
bool flush_work(work_item *work);
// Waits until every item queued on the queue before the call has finished.
void __flush_workqueue(workqueue *wq);
#define flush_workqueue(wq) __flush_workqueue(wq)
// Flushes until the queue is empty; only its own items may queue meanwhile.
void drain_workqueue(workqueue *wq);
void __warn_flushing_systemwide_wq();

// Cancelling: true when the item was pending. The _sync forms also wait for a
// running instance; the disable forms leave the item disabled (queueing fails)
// until as many enables.
bool cancel_work(work_item *work);
bool cancel_work_sync(work_item *work);
bool disable_work(work_item *work);
bool disable_work_sync(work_item *work);
// True when the disable count reached 0.
bool enable_work(work_item *work);

// Bit 0: pending; bit 1: running.
constexpr unsigned int WORK_BUSY_PENDING = 1;
constexpr unsigned int WORK_BUSY_RUNNING = 2;
unsigned int work_busy(work_item *work);
// The item the current worker runs, or null.
work_item *current_work();
bool workqueue_congested(int cpu, workqueue *wq);
bool current_is_workqueue_rescuer();
__printf(1, 2) void set_worker_desc(const char *fmt, ...);

struct execute_work {
	work_item work;
};
// Calls fn at once in process context (0), else queues it (1).
int execute_in_process_context(work_func_t fn, execute_work *ew);
// Runs fn on every online CPU through system_percpu_wq; 0 or -ENOMEM.
int schedule_on_each_cpu(work_func_t fn);
long work_on_cpu_key(int cpu, long (*fn)(void *), void *arg, void *key);
#define work_on_cpu(cpu, fn, arg) work_on_cpu_key(cpu, fn, arg, nullptr)

// Runs this processor's bottom-half work-queue pool (high-priority or ordinary).
void workqueue_softirq_action(bool highpri);

static inline bool work_pending(const work_item *work)
{
	return __atomic_load_n(&work->data, __ATOMIC_RELAXED) & WORK_PENDING;
}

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
bool flush_delayed_work(delayed_work *dwork);
bool cancel_delayed_work(delayed_work *dwork);
bool cancel_delayed_work_sync(delayed_work *dwork);
bool disable_delayed_work(delayed_work *dwork);
bool disable_delayed_work_sync(delayed_work *dwork);
bool enable_delayed_work(delayed_work *dwork);

static inline bool queue_delayed_work(workqueue *wq, delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}

static inline bool mod_delayed_work(workqueue *wq, delayed_work *dwork, unsigned long delay)
{
	return mod_delayed_work_on(WORK_CPU_UNBOUND, wq, dwork, delay);
}

static inline bool schedule_delayed_work(delayed_work *dwork, unsigned long delay)
{
	return queue_delayed_work_on(WORK_CPU_UNBOUND, system_wq, dwork, delay);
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

// False when the item was already pending or is disabled.
bool queue_rcu_work(workqueue *wq, rcu_work *rwork);
// Waits for the grace period of a pending item and for the item itself; true when
// it had to wait.
bool flush_rcu_work(rcu_work *rwork);

// The scheduler's notes to a worker's pool: the worker blocks, runs again, or
// a tick passed while it ran.
void wq_worker_sleeping(task_struct *task);
void wq_worker_running(task_struct *task);
void wq_worker_tick(task_struct *task);

// Hot-plug steps of the per-CPU pools.
int workqueue_prepare_cpu(unsigned int cpu);
int workqueue_online_cpu(unsigned int cpu);
int workqueue_offline_cpu(unsigned int cpu);

// A worker's name as the command-name view shows it; other tasks' comm.
void wq_worker_comm(char *buf, size_t size, task_struct *task);
// The work-queue line of a task dump for a worker.
void print_worker_info(const char *log_lvl, task_struct *task);
void show_all_workqueues();
void show_one_workqueue(workqueue *wq);
