// The scheduler's own records: run queues, the class operation table, the
// per-class queues and the flag vocabularies the classes share.
#pragma once

#include <vorna/cpumask.h>
#include <vorna/hrtimer.h>
#include <vorna/list.h>
#include <vorna/percpu.h>
#include <vorna/plist.h>
#include <vorna/rbtree.h>
#include <vorna/sched.h>
#include <vorna/sched_entity.h>
#include <vorna/smp.h>
#include <vorna/spinlock.h>
#include <vorna/types.h>

struct mm_struct;
struct rq;
struct task_group;

// Enqueue flags (class slot 0) and dequeue flags (slot 1); the low four bits
// mean the same in both directions.
constexpr int ENQ_WAKEUP = 0x001;	// the task became runnable
constexpr int ENQ_RESTORE = 0x002;	// re-queue after a save
constexpr int ENQ_MOVE = 0x004;		// position need not be kept
constexpr int ENQ_NOCLOCK = 0x008;	// clock already updated
constexpr int ENQ_HEAD = 0x010;		// queue at the front
constexpr int ENQ_REPLENISH = 0x020;	// replenish deadline runtime
constexpr int ENQ_MIGRATED = 0x040;	// the task changed processor
constexpr int ENQ_INITIAL = 0x080;	// first enqueue of a new task
constexpr int ENQ_MIGRATING = 0x100;	// moved between run queues
constexpr int ENQ_DELAYED = 0x200;	// re-queue of a delayed task
constexpr int ENQ_SELECTED = 0x400;	// the class chose the processor

constexpr int DEQ_SLEEP = 0x001;	// the task blocks
constexpr int DEQ_SAVE = 0x002;		// temporary removal to change attributes
constexpr int DEQ_MOVE = 0x004;
constexpr int DEQ_NOCLOCK = 0x008;
constexpr int DEQ_SPECIAL = 0x010;	// blocking in a special state
constexpr int DEQ_MIGRATING = 0x100;	// the task leaves for another run queue
constexpr int DEQ_DELAYED = 0x200;	// complete a delayed dequeue
constexpr int DEQ_THROTTLE = 0x800;	// the task's group queue is throttled

static_assert(ENQ_WAKEUP == DEQ_SLEEP && ENQ_RESTORE == DEQ_SAVE && ENQ_MOVE == DEQ_MOVE &&
	      ENQ_NOCLOCK == DEQ_NOCLOCK);

// Wake flags (class slots 4 and 10).
constexpr int WAKE_EXEC = 0x02;		// placement at exec
constexpr int WAKE_FORK = 0x04;		// first wake of a new task
constexpr int WAKE_TTWU = 0x08;		// a wake-up
constexpr int WAKE_SYNC = 0x10;		// the waker will sleep soon
constexpr int WAKE_MIGRATED = 0x20;	// the task changed processor
constexpr int WAKE_CURRENT_CPU = 0x40;	// prefer the waker's processor
constexpr int WAKE_SELECTED = 0x80;	// the class chose the processor

// task_struct.queued_state
constexpr int ON_RQ_QUEUED = 1;
constexpr int ON_RQ_MIGRATING = 2;

// rq.clock_flags
constexpr u32 CLOCK_SKIP_REQUESTED = 0x1;
constexpr u32 CLOCK_SKIP_ACTIVE = 0x2;
constexpr u32 CLOCK_UPDATED = 0x4;

// Scheduling policies.
constexpr unsigned int SCHED_NORMAL = 0;
constexpr unsigned int SCHED_FIFO = 1;
constexpr unsigned int SCHED_RR = 2;
constexpr unsigned int SCHED_BATCH = 3;
constexpr unsigned int SCHED_IDLE = 5;
constexpr unsigned int SCHED_DEADLINE = 6;

// Priorities: below 0 deadline, 0..99 real-time, 100..139 normal (120 + nice).
constexpr int MAX_RT_PRIO = 100;
constexpr int DEFAULT_PRIO = 120;
constexpr int MAX_PRIO = 140;
constexpr int NICE_TO_PRIO(int nice) { return DEFAULT_PRIO + nice; }
constexpr int PRIO_TO_NICE(int prio) { return prio - DEFAULT_PRIO; }

// Scheduler feature bits; the word's boot value is 0x05f0e7df.
enum sched_feature : unsigned int {
	PLACE_LAG,
	PLACE_DEADLINE_INITIAL,
	PLACE_REL_DEADLINE,
	RUN_TO_PARITY,
	PREEMPT_SHORT,
	NEXT_BUDDY,
	PICK_BUDDY,
	CACHE_HOT_BUDDY,
	DELAY_DEQUEUE,
	DELAY_ZERO,
	WAKEUP_PREEMPTION,
	HRTICK,
	HRTICK_DL,
	NONTASK_CAPACITY,
	TTWU_QUEUE,
	SIS_UTIL,
	WARN_DOUBLE_CLOCK,
	RT_PUSH_IPI,
	RT_RUNTIME_SHARE,
	LB_MIN,
	ATTACH_AGE_LOAD,
	WA_IDLE,
	WA_WEIGHT,
	WA_BIAS,
	UTIL_EST,
	LATENCY_WARN,
	NI_RANDOM,
	SCHED_FEAT_NR,
};
constexpr u32 SCHED_FEAT_BOOT = 0x05f0e7df;
extern u32 sysctl_sched_features;
static inline bool sched_feat(sched_feature f) { return sysctl_sched_features & (1u << f); }

// Tunables.
extern unsigned int sysctl_sched_base_slice;		// ns, 700000 times the scaling factor
constexpr u64 sysctl_sched_migration_cost = 500000;	// ns

// The fair queue of a run queue or of a task group on one processor.
struct cfs_rq {
	load_weight load;		// sum of the queued entities' weights
	u32 nr_queued;			// entities queued here, running and delayed ones included
	u32 h_nr_queued;		// tasks queued anywhere below
	u32 h_nr_runnable;		// of those, the ones not delayed
	u32 h_nr_idle;
	s64 weighted_key_sum;		// sum of (vruntime - zero_vruntime) * weight over timeline
	u64 weight_sum;
	u64 zero_vruntime;		// reference virtual time
	rb_root_cached timeline;	// queued entities but the running one, by deadline
	schedulable_entity *running_entity;
	schedulable_entity *next_buddy;
	sched_avg avg;
	u64 avg_update_copy;
	struct alignas(64) {
		spinlock_t lock;
		int nr;
		u32 load_avg;
		u32 util_avg;
		u32 runnable_avg;
	} removed;
	u64 tg_contrib_stamp;
	u32 tg_load_avg_contrib;
	int propagate_pending;
	int pending_runnable_sum;
	u32 hier_load;
	u64 hier_load_stamp;
	schedulable_entity *hier_load_next;
	rq *owner_rq;
	int on_leaf_list;
	list_head leaf_link;
	task_group *group;
	int idle;
};

// The real-time queue: one first-in-first-out list per priority value.
struct rt_rq {
	u32 prio_bitmap[4];		// bit v: list v is non-empty; bit 100 always set
	list_head prio_queues[MAX_RT_PRIO];
	u32 rt_nr_running;
	u32 rr_count;
	int top_prio;			// 99 when nothing is queued
	int highest_pushable_prio;
	bool overload_flag;
	priority_list pushable_list;
	int queued_on_rq;
	int rt_throttled;
	u64 rt_time;
	u64 rt_runtime;			// per period; all ones: unlimited
	raw_spinlock_t runtime_lock;
	u32 nr_boosted;
	rq *owner_rq;
	task_group *group;
};

// The deadline queue.
struct dl_rq {
	rb_root_cached tree;		// queued entities by deadline
	u32 dl_nr_running;
	u64 earliest_curr;
	u64 earliest_next;
	bool overload_flag;
	rb_root_cached pushable_tree;
	u64 active_bw;
	u64 assigned_bw;
	u64 spare_bw;
	u64 usable_bw;
	u64 usable_ratio;
};

// A set of processors that balance with each other; one default domain here.
struct root_domain {
	atomic_t refcount;
	u8 overload_flag;		// some processor has two or more runnable tasks
	cpumask span;
	cpumask online;
};

// A group of tasks sharing processor time. Stand-in: only the root group
// exists until group scheduling is built; its per-processor arrays are the
// run queues' own queues.
struct task_group {
	schedulable_entity **se;
	cfs_rq **cfs_rq;
	rt_entity **rt_se;
	rt_rq **rt_rq;
	unsigned long shares;
	list_head list;
	task_group *parent;
	list_head siblings;
	list_head children;
};
extern task_group root_task_group;

struct sched_domain;

// Work a class leaves for after the run-queue lock is dropped (push and pull).
struct balance_callback_record {
	balance_callback_record *next;
	void (*func)(rq *rq);
};
extern balance_callback_record noop_balance_callback;

// One per processor, in per-processor data.
struct rq {
	raw_spinlock_t lock;
	u32 nr_running;			// runnable tasks of all classes, the running one included
	unsigned long blocked_load_tick;
	u32 blocked_load_pending;
	cross_cpu_call nohz_kick_call;
	u32 tick_stopped;
	atomic_t nohz_kick_flags;
	u32 wakeups_pending;		// a remote waker queued a task on the wake list
	u64 nr_switches;
	cfs_rq fair_rq;
	rt_rq rt;
	dl_rq dl;
	dl_entity fair_server;
	list_head leaf_cfs_list;
	list_head *leaf_cfs_insert;
	u32 nr_uninterruptible;
	task_struct *curr;
	dl_entity *dl_server;
	task_struct *idle;
	task_struct *stop;
	unsigned long next_balance;
	mm_struct *mm_to_drop;
	u32 clock_flags;
	u64 clock;
	u64 clock_task;
	u64 clock_load_track;
	unsigned long saturated_idle_time;
	u64 clock_load_track_idle;
	u64 clock_at_idle;
	// Written after their values: a reader on another processor detects a torn read.
	u64 clock_load_track_idle_copy;
	u64 clock_at_idle_copy;
	atomic_t nr_iowait;
	u64 resched_seen_ns;
	int resched_pending_ticks;
	int barrier_state;
	root_domain *root_dom;
	sched_domain *sd;
	unsigned long cpu_capacity;
	balance_callback_record *pending_balance_callbacks;
	u8 tickless_balance_kick;
	u8 idle_when_checked;
	unsigned long misfit_load;
	int active_balance_pending;
	int push_target_cpu;
	int cpu;
	int online;
	list_head fair_tasks;
	sched_avg rt_load_signal;
	sched_avg dl_load_signal;
	u64 idle_since;
	u64 avg_idle;
	u64 max_idle_balance_cost;
	unsigned long load_update_due;
	long load_active;
	cross_cpu_call hrtick_call;
	hrtimer hires_tick_timer;
	ktime_t hires_tick_expiry;
	u32 migrate_disabled_tasks;
	u32 push_queued;
	cpumask temp_cpu_mask;
	cross_cpu_call unthrottle_call;
	list_head unthrottle_list;
};

DECLARE_PER_CPU(rq, runqueues);

static inline rq *cpu_rq(int cpu) { return per_cpu_ptr(&runqueues, cpu); }
static inline rq *this_rq() { return this_cpu_ptr(&runqueues); }
static inline int task_cpu(const task_struct *p) { return task_thread_info(p)->cpu; }
static inline rq *task_rq(const task_struct *p) { return cpu_rq(task_cpu(p)); }
static inline int cpu_of(const rq *rq) { return rq->cpu; }

// What the run-queue lock operations save: the interrupt state (irqsave
// variants) and the clock flags across a temporary unpin.
struct rq_lock_state {
	unsigned long flags;
	u32 clock_flags;
};

struct affinity_request;

// The class operation table: 28 slots, a null slot is tested by its callers.
struct scheduling_class {
	void (*enqueue_task)(rq *rq, task_struct *p, int flags);
	bool (*dequeue_task)(rq *rq, task_struct *p, int flags);
	void (*yield_task)(rq *rq);
	bool (*yield_to_task)(rq *rq, task_struct *p);
	void (*wakeup_preempt)(rq *rq, task_struct *p, int flags);
	int (*balance)(rq *rq, task_struct *prev, rq_lock_state *rf);
	task_struct *(*pick_task)(rq *rq);
	task_struct *(*pick_next_task)(rq *rq, task_struct *prev);
	void (*put_prev_task)(rq *rq, task_struct *p, task_struct *next);
	void (*set_next_task)(rq *rq, task_struct *p, bool first);
	int (*select_task_rq)(task_struct *p, int cpu, int flags);
	void (*migrate_task_rq)(task_struct *p, int new_cpu);
	void (*task_woken)(rq *rq, task_struct *p);
	void (*set_cpus_allowed)(task_struct *p, affinity_request *ctx);
	void (*rq_online)(rq *rq);
	void (*rq_offline)(rq *rq);
	rq *(*find_lock_rq)(task_struct *p, rq *rq);
	void (*task_tick)(rq *rq, task_struct *p, int queued);
	void (*task_fork)(task_struct *p);
	void (*task_dead)(task_struct *p);
	void (*before_switched_to)(rq *rq, task_struct *p);
	void (*switched_from)(rq *rq, task_struct *p);
	void (*switched_to)(rq *rq, task_struct *p);
	void (*reweight_task)(rq *rq, task_struct *p, const load_weight *lw);
	void (*prio_changed)(rq *rq, task_struct *p, int oldprio);
	unsigned int (*get_rr_interval)(rq *rq, task_struct *p);
	void (*update_curr)(rq *rq);
	void (*task_change_group)(task_struct *p);
};

// The five tables lie contiguously in priority order (the linker script keeps
// them so); a class is above another when its table comes first.
extern const scheduling_class stop_class_table;
extern const scheduling_class deadline_class_table;
extern const scheduling_class realtime_class_table;
extern const scheduling_class fair_class_table;
extern const scheduling_class idle_class_table;

static inline bool sched_class_above(const scheduling_class *a, const scheduling_class *b)
{
	return a < b;
}

// A pick_next_task result asking the core to start the pick again.
#define RETRY_TASK (reinterpret_cast<task_struct *>(~0ul))

// Weights and inverses by nice + 20.
extern const u32 sched_prio_to_weight[40];
extern const u32 sched_prio_to_wmult[40];
constexpr u32 WEIGHT_IDLEPRIO = 3;
constexpr u32 WMULT_IDLEPRIO = 0x55555555;
constexpr u32 NICE_0_LOAD = 1024;

static inline bool task_on_rq_queued(const task_struct *p)
{
	return __atomic_load_n(&p->queued_state, __ATOMIC_ACQUIRE) == ON_RQ_QUEUED;
}
static inline bool task_on_rq_migrating(const task_struct *p)
{
	return __atomic_load_n(&p->queued_state, __ATOMIC_ACQUIRE) == ON_RQ_MIGRATING;
}

// Run-queue locking; every holder runs with interrupts disabled.
void raw_spin_rq_lock_nested(rq *rq, int subclass);
bool raw_spin_rq_trylock(rq *rq);
void raw_spin_rq_unlock(rq *rq);
void rq_pin_lock(rq *rq, rq_lock_state *rf);
void rq_unpin_lock(rq *rq, rq_lock_state *rf);
void rq_repin_lock(rq *rq, rq_lock_state *rf);
void double_rq_lock(rq *rq1, rq *rq2);
void double_rq_unlock(rq *rq1, rq *rq2);
rq *__task_rq_lock(task_struct *p, rq_lock_state *rf);
rq *task_rq_lock(task_struct *p, rq_lock_state *rf);
void __task_rq_unlock(rq *rq, rq_lock_state *rf);
void task_rq_unlock(rq *rq, task_struct *p, rq_lock_state *rf);

// With the lock held.
void update_rq_clock(rq *rq);
void resched_curr(rq *rq);
void resched_curr_lazy(rq *rq);
void resched_cpu(int cpu);
void activate_task(rq *rq, task_struct *p, int flags);
void deactivate_task(rq *rq, task_struct *p, int flags);
bool dequeue_task(rq *rq, task_struct *p, int flags);
void wakeup_preempt(rq *rq, task_struct *p, int flags);
void set_load_weight(task_struct *p, bool update);
void add_nr_running(rq *rq, unsigned int count);
void sub_nr_running(rq *rq, unsigned int count);
void set_task_cpu(task_struct *p, unsigned int new_cpu);

// The clock readers' check: updated, or told to skip, under this lock hold.
void assert_clock_updated(rq *rq);
static inline u64 rq_clock(rq *rq)
{
	assert_clock_updated(rq);
	return rq->clock;
}
static inline u64 rq_clock_task(rq *rq)
{
	assert_clock_updated(rq);
	return rq->clock_task;
}

// The fair class's boot state and hooks the core calls.
void init_cfs_rq(cfs_rq *cfs_rq);
void init_sched_fair_class();
void sched_init_granularity();

// The hashed heads of the bit and variable waits, set up by sched_init.
void wait_bit_init();
