// The records of the work queues, pools and workers, shared by the files of the
// work-queue code and its in-kernel and host tests.
#pragma once

#include <vorna/completion.h>
#include <vorna/cpumask.h>
#include <vorna/idr.h>
#include <vorna/kthread.h>
#include <vorna/list.h>
#include <vorna/mutex.h>
#include <vorna/spinlock.h>
#include <vorna/timer.h>
#include <vorna/workqueue.h>

// ---- The item's data word ----

constexpr u32 WORK_INACTIVE = 1u << 1;	// on its pool workqueue's inactive list
constexpr u32 WORK_PWQ = 1u << 2;	// queued: the upper bits point at the pool workqueue
constexpr u32 WORK_LINKED = 1u << 3;	// the next item moves with this one (a flush barrier)
constexpr unsigned int WORK_COLOR_SHIFT = 4;
constexpr int WORK_NR_COLORS = 16;
constexpr u32 WORK_COLOR_MASK = (WORK_NR_COLORS - 1) << WORK_COLOR_SHIFT;
constexpr int WORK_NO_COLOR = WORK_NR_COLORS;
constexpr unsigned int WORK_PWQ_SHIFT = 8;	// pool workqueues are aligned to 256 bytes
constexpr u32 WORK_PWQ_MASK = ~((1u << WORK_PWQ_SHIFT) - 1);

constexpr u32 WORK_OFFQ_BH = 1u << 4;	// last ran on a bottom-half pool
constexpr unsigned int WORK_OFFQ_DISABLE_SHIFT = 5;
constexpr unsigned int WORK_OFFQ_DISABLE_BITS = 16;
constexpr u32 WORK_OFFQ_DISABLE_MAX = (1u << WORK_OFFQ_DISABLE_BITS) - 1;
constexpr unsigned int WORK_OFFQ_POOL_SHIFT = WORK_OFFQ_DISABLE_SHIFT + WORK_OFFQ_DISABLE_BITS;
constexpr u32 WORK_OFFQ_POOL_NONE = (1u << (32 - WORK_OFFQ_POOL_SHIFT)) - 1;
static_assert(WORK_OFFQ_POOL_SHIFT == 21 && WORK_OFFQ_POOL_NONE == 0x7ff);
static_assert(WORK_DATA_INIT == WORK_OFFQ_POOL_NONE << WORK_OFFQ_POOL_SHIFT);

// Flags set by the queue itself.
constexpr unsigned int WQ_DESTROYING = 0x8000;
constexpr unsigned int WQ_DRAINING = 0x10000;
constexpr unsigned int WQ_BH_ALLOWED = WQ_BH | WQ_HIGHPRI | WQ_PERCPU;

constexpr int INT_MAX_ACTIVE = 0x7fffffff;

// ---- Attributes and pods ----

enum wq_affn_scope : int {
	WQ_AFFN_DFL,
	WQ_AFFN_CPU,
	WQ_AFFN_SMT,
	WQ_AFFN_CACHE,
	WQ_AFFN_NUMA,
	WQ_AFFN_SYSTEM,
	WQ_AFFN_NR_TYPES,
};

struct workqueue_attrs {
	int nice;
	struct cpumask cpumask;
	struct cpumask __pod_cpumask;
	bool affn_strict;
	wq_affn_scope affn_scope;
	bool ordered;
};

struct wq_pod_type {
	int nr_pods;
	cpumask *pod_cpus;
	int *pod_node;
	int cpu_pod[NR_CPUS];
};

// ---- Pools and workers ----

constexpr unsigned int POOL_BH = 0x1;
constexpr unsigned int POOL_MANAGER_ACTIVE = 0x2;
constexpr unsigned int POOL_DISASSOCIATED = 0x4;

constexpr unsigned int WORKER_DIE = 0x2;
constexpr unsigned int WORKER_IDLE = 0x4;
constexpr unsigned int WORKER_PREP = 0x8;
constexpr unsigned int WORKER_CPU_INTENSIVE = 0x40;
constexpr unsigned int WORKER_UNBOUND = 0x80;
constexpr unsigned int WORKER_REBOUND = 0x100;
constexpr unsigned int WORKER_NOT_RUNNING = WORKER_PREP | WORKER_CPU_INTENSIVE | WORKER_UNBOUND | WORKER_REBOUND;
static_assert(WORKER_NOT_RUNNING == 0x1c8);

constexpr int NR_STD_WORKER_POOLS = 2;	// normal and high priority
constexpr unsigned int BUSY_WORKER_HASH_BITS = 6;
constexpr int WORKER_ID_LEN = 42;
constexpr int WORKER_DESC_LEN = 32;

struct worker;

struct worker_pool {
	raw_spinlock_t lock;
	int cpu;
	int node;
	int id;
	unsigned int flags;
	unsigned long watchdog_ts;
	int nr_running;
	list_head worklist;
	int nr_workers;
	int nr_idle;
	list_head idle_list;
	timer_list idle_timer;
	work_item idle_cull_work;
	timer_list mayday_timer;
	hlist_head busy_hash[1u << BUSY_WORKER_HASH_BITS];
	worker *manager;
	list_head workers;
	ida worker_ida;
	workqueue_attrs *attrs;
	hlist_node hash_node;
	int refcnt;
	rcu_head rcu;
};

struct worker {
	list_head entry;	// in the pool's idle list while idle
	hlist_node hentry;	// in the pool's busy hash while running an item
	work_item *current_work;
	work_func_t current_func;
	struct pool_workqueue *current_pwq;
	u64 current_at;
	int current_color;
	int sleeping;
	list_head scheduled;
	task_struct *task;
	worker_pool *pool;
	list_head node;
	unsigned long last_active;
	unsigned int flags;
	int id;
	char desc[WORKER_DESC_LEN];
	workqueue *rescue_wq;
};

// ---- Pool workqueues and queues ----

enum pwq_stat {
	PWQ_STAT_STARTED,
	PWQ_STAT_COMPLETED,
	PWQ_STAT_CPU_TIME,
	PWQ_STAT_CPU_INTENSIVE,
	PWQ_STAT_CM_WAKEUP,
	PWQ_STAT_REPATRIATED,
	PWQ_STAT_MAYDAY,
	PWQ_STAT_RESCUED,
	PWQ_NR_STATS,
};

struct alignas(1u << WORK_PWQ_SHIFT) pool_workqueue {
	worker_pool *pool;
	workqueue *wq;
	int work_color;
	int flush_color;
	int refcnt;
	int nr_in_flight[WORK_NR_COLORS];
	bool plugged;
	int nr_active;
	list_head inactive_works;
	list_head pending_node;
	list_head pwqs_node;
	list_head mayday_node;
	work_item mayday_cursor;
	u64 stats[PWQ_NR_STATS];
	kthread_work release_work;
	rcu_head rcu;
};

struct wq_flusher {
	list_head list;
	int flush_color;
	completion done;
};

struct wq_node_nr_active {
	int max;
	int nr;		// atomic
	raw_spinlock_t lock;
	list_head pending_pwqs;
};

struct wq_device;

struct workqueue {
	list_head pwqs;
	list_head list;
	mutex mutex;
	int work_color;
	int flush_color;
	int nr_pwqs_to_flush;	// atomic
	wq_flusher *first_flusher;
	list_head flusher_queue;
	list_head flusher_overflow;
	list_head maydays;
	worker *rescuer;
	int nr_drainers;
	int max_active;
	int min_active;
	int saved_max_active;
	int saved_min_active;
	workqueue_attrs *unbound_attrs;
	pool_workqueue *dfl_pwq;
	wq_device *wq_dev;
	char name[WQ_NAME_LEN];
	rcu_head rcu;
	unsigned int flags;
	pool_workqueue **cpu_pwq;	// one per possible CPU
	wq_node_nr_active *node_nr_active[];	// unbound: nodes, then pools without a node
};

struct wq_barrier {
	work_item work;
	completion done;
	task_struct *task;
};

// ---- Shared between the work-queue files ----

// Warns once when the current task's flush may deadlock under memory pressure.
void wq_check_flush_dependency(workqueue *wq);
// Sets the pool workqueues up for a flush of flush_color (-1: none) and moves
// them to work_color (-1: unchanged); whether any had items to wait for.
bool flush_workqueue_prep_pwqs(workqueue *wq, int flush_color, int work_color);
// The colour side of an item's end (pool lock held): completes the first
// flusher once the last pool workqueue of its colour drains.
void pwq_dec_flush_color(pool_workqueue *pwq, int color);
int work_next_color(int color);
// A flush of the whole queue in its two halves: joining (the queue mutex taken
// and dropped; false when nothing was in flight and the flush is done), and,
// once its completion came, handing the first flusher's role on.
bool wq_flusher_start(workqueue *wq, wq_flusher *f);
void wq_flusher_finish(workqueue *wq, wq_flusher *f);

void pwq_lock(pool_workqueue *pwq);
void pwq_unlock(pool_workqueue *pwq);

extern mutex wq_pool_mutex;
extern list_head workqueues;
extern bool wq_online;
extern const char *const wq_affn_names[WQ_AFFN_NR_TYPES];
extern wq_affn_scope wq_affn_dfl;
extern cpumask wq_unbound_cpumask, wq_requested_unbound_cpumask, wq_isolated_cpumask;

void format_worker_id(char *buf, size_t size, worker *worker, worker_pool *pool);
workqueue_attrs *alloc_workqueue_attrs_noprof();
void free_workqueue_attrs(workqueue_attrs *attrs);
void copy_workqueue_attrs(workqueue_attrs *to, const workqueue_attrs *from);
int apply_workqueue_attrs_locked(workqueue *wq, const workqueue_attrs *attrs);
int workqueue_apply_unbound_cpumask(const cpumask *cpumask);
int workqueue_unbound_exclude_cpumask(cpumask *exclude_cpumask);
void wq_update_pod_all(workqueue *wq);

// Test images make worker creation fail with this set.
extern bool wq_fail_create_worker;
// The pool a queue's items go to from this CPU (tests).
worker_pool *wq_cpu_pool(workqueue *wq, int cpu);
