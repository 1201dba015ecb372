// The scheduler's own records: run queues, the class operation table, the
// per-class queues and the flag vocabularies the classes share.
#pragma once

#include <vorna/cpumask.h>
#include <arch/barrier.h>
#include <vorna/completion.h>
#include <vorna/hrtimer.h>
#include <vorna/irq_work.h>
#include <vorna/jiffies.h>
#include <vorna/list.h>
#include <vorna/percpu.h>
#include <vorna/plist.h>
#include <vorna/prandom.h>
#include <vorna/rbtree.h>
#include <vorna/rcupdate.h>
#include <vorna/sched.h>
#include <vorna/sched_entity.h>
#include <vorna/smp.h>
#include <vorna/spinlock.h>
#include <vorna/stop_machine.h>
#include <vorna/types.h>

#include "cpupri.h"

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
extern unsigned int sysctl_sched_migration_cost;	// ns, 500000
extern unsigned int sysctl_sched_nr_migrate;		// tasks per balancing pass, 32
extern int sysctl_resched_latency_warn_ms;
extern int sysctl_resched_latency_warn_once;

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

// Deadline bandwidth admitted to a root domain: bw per processor (all ones:
// unlimited), total_bw summed over the admitted entities.
struct dl_bw {
	raw_spinlock_t lock;
	u64 bw;
	u64 total_bw;
};

// A max-heap of the processors' earliest deadlines: the root is the processor
// best to preempt. elements[] holds the heap positions (dl, cpu) and, indexed
// by processor, that processor's position (index, -1 when absent).
struct cpudl_item {
	u64 dl;
	int cpu;
	int index;
};
struct cpudl {
	raw_spinlock_t lock;
	int size;
	cpumask unused_cpus;		// online, with no deadline entity queued
	cpudl_item *elements;
};

// The processors of one partition: they balance with each other and share the
// real-time and deadline push state. One reference per attached run queue.
struct root_domain {
	atomic_t refcount;
	u8 overload_flag;		// some processor has two or more runnable tasks
	u8 overutilized_flag;		// stays 0: no energy model
	rcu_head rcu;			// frees the record after a grace period
	cpumask span;
	cpumask online;
	cpumask overload_mask;		// processors with pushable real-time tasks
	atomic_t overload_count;	// their number: raised after the bit, dropped before it
	cpupri prio_map;
	cpumask dl_overload_mask;	// processors with pushable deadline tasks
	atomic_t dl_overload_count;
	struct dl_bw dl_bw;
	u64 visit_cookie;
	struct cpudl cpudl;
	// The real-time push chain: one at a time per root domain.
	irq_work push_chain_work;	// hard-interrupt work visiting the overloaded CPUs
	raw_spinlock_t push_lock;	// guards push_target_cpu and push_loop
	int push_loop;			// the generation the running chain has served
	int push_target_cpu;		// the CPU the chain visits, -1 when none runs
	atomic_t push_loop_next;	// the generation pulling CPUs asked for
	atomic_t push_loop_start;	// 1 while a CPU is starting a chain
};

// Domain flags (sched_domain.flags); sd_flag_debug gives each bit's name and
// meta-flags, in bit order.
constexpr int SD_BALANCE_NEWIDLE = 0x0001;
constexpr int SD_BALANCE_EXEC = 0x0002;
constexpr int SD_BALANCE_FORK = 0x0004;
constexpr int SD_BALANCE_WAKE = 0x0008;
constexpr int SD_WAKE_AFFINE = 0x0010;
constexpr int SD_ASYM_CPUCAPACITY = 0x0020;
constexpr int SD_ASYM_CPUCAPACITY_FULL = 0x0040;
constexpr int SD_SHARE_CPUCAPACITY = 0x0080;
constexpr int SD_CLUSTER = 0x0100;
constexpr int SD_SHARE_LLC = 0x0200;
constexpr int SD_SERIALIZE = 0x0400;
constexpr int SD_ASYM_PACKING = 0x0800;
constexpr int SD_PREFER_SIBLING = 0x1000;
constexpr int SD_NUMA = 0x2000;
constexpr int SD_FLAG_COUNT = 14;
// Meta-flags: the flag must also be in the child / in the parent; it means
// nothing in a domain of one group.
constexpr unsigned int META_SHARED_CHILD = 0x1;
constexpr unsigned int META_SHARED_PARENT = 0x2;
constexpr unsigned int META_NEEDS_GROUPS = 0x4;
struct sd_flag_meta {
	unsigned int meta_flags;
	const char *name;
};
extern const sd_flag_meta sd_flag_debug[SD_FLAG_COUNT];
// Every flag that needs groups; the only flags a topology level may bring.
constexpr int DEGENERATE_GROUP_FLAGS = 0x3fef;
constexpr int TOPOLOGY_DOMAIN_FLAGS =
	SD_SHARE_CPUCAPACITY | SD_CLUSTER | SD_SHARE_LLC | SD_ASYM_PACKING | SD_NUMA;
static_assert(TOPOLOGY_DOMAIN_FLAGS == 0x2b80);

struct topology_level;

// What the CPUs of one cache level share (levels with SD_SHARE_LLC only).
struct domain_shared_state {
	atomic_t ref_count;
	atomic_t busy_cpu_count;
	int idle_core_hint;
	int idle_scan_count;
};

// The capacity of a balancing group, shared by the groups of one span.
struct group_capacity {
	atomic_t ref_count;
	unsigned long capacity;		// sum over the members, 1024 = one full CPU
	unsigned long least_capacity;
	unsigned long most_capacity;
	unsigned long next_update;	// jiffies: recomputed after this
	int pinned_imbalance;		// affinity kept the group from being balanced
	int id;				// the CPU whose build slot made the record
	cpumask balance_mask;		// CPUs that balance on the group's behalf
};

// One balancing group of a domain; the groups of a domain form a circle.
struct sched_group {
	sched_group *next;
	atomic_t ref_count;		// domains using the group
	unsigned int cpu_count;
	unsigned int core_count;
	group_capacity *capacity;
	int asym_preferred_cpu;		// SD_ASYM_PACKING domains only
	int flags;			// the child domain's flags; 0 for one CPU
	cpumask span;
};

// One level of a CPU's domain chain, narrowest first (rq.sd). Chains are
// replaced whole and freed after a grace period; read them under RCU.
struct sched_domain {
	sched_domain *parent;		// next wider, or null
	sched_domain *child;		// next narrower, or null
	sched_group *groups;		// the first holds the owning CPU
	unsigned long min_interval;	// ms
	unsigned long longest_interval;	// ms
	unsigned int busy_factor;
	unsigned int imbalance_pct;
	unsigned int cache_nice_tries;
	unsigned int numa_imbalance_allowance;
	int counted_idle;		// counted idle in shared (newly idle balancing)
	int flags;
	int level;			// 0 at the bottom
	unsigned long last_balance;	// jiffies
	unsigned int balance_period;	// ms
	unsigned int failed_balance_count;
	unsigned int newidle_calls;
	unsigned int newidle_successes;
	unsigned int newidle_ratio;
	u64 max_newidle_lb_cost;	// ns
	unsigned long newidle_cost_decay_time;	// jiffies
	const char *name;
	union {
		topology_level *build_level;	// while built: the level's slots
		rcu_head rcu;			// once freed
	};
	domain_shared_state *shared;
	unsigned int span_count;
	cpumask span;
};

static inline cpumask *sched_domain_span(sched_domain *sd) { return &sd->span; }
static inline cpumask *sched_group_span(sched_group *sg) { return &sg->span; }
static inline cpumask *group_balance_mask(sched_group *sg) { return &sg->capacity->balance_mask; }
// The first CPU of the group's balance mask.
int group_balance_cpu(sched_group *sg);

// Per-CPU values recomputed at every attach (none, 1, the CPU itself, none, the
// CPU itself, none, none, none on this platform's one level).
DECLARE_PER_CPU(sched_domain *, llc_domain);
DECLARE_PER_CPU(int, llc_size);
DECLARE_PER_CPU(int, llc_id);
DECLARE_PER_CPU(domain_shared_state *, llc_shared);
DECLARE_PER_CPU(int, share_id);
DECLARE_PER_CPU(sched_domain *, numa_domain);
DECLARE_PER_CPU(sched_domain *, asym_packing_domain);
DECLARE_PER_CPU(sched_domain *, asym_capacity_domain);
extern int asym_capacity_active;
extern int cluster_active;
extern int max_domain_level;

// The domains of a CPU from the narrowest up; the caller holds the RCU read side.
#define for_each_domain(cpu, __sd) \
	for (__sd = rcu_dereference(cpu_rq(cpu)->sd); __sd; __sd = __sd->parent)

// The highest domain of cpu's chain that has flag, walking up only while the
// flag is present (flag a shared-child one); the lowest one that has it.
sched_domain *highest_flag_domain(int cpu, int flag);
sched_domain *lowest_flag_domain(int cpu, int flag);

// A task group's real-time bandwidth: runtime per period on each processor,
// refilled by the period timer.
struct rt_budget {
	raw_spinlock_t lock;
	s64 period;			// ns
	u64 runtime;			// ns; all ones: unlimited
	hrtimer refill_timer;
	int timer_active;
};

// A group of tasks sharing processor time. Stand-in: only the root group
// exists until group scheduling is built; its per-processor arrays are the
// run queues' own queues.
struct task_group {
	schedulable_entity **se;
	cfs_rq **cfs_rq;
	rt_entity **rt_se;
	rt_rq **rt_rq;
	struct rt_budget rt_budget;
	unsigned long shares;
	atomic_t load_avg;		// the group's total load over all processors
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
	cpu_stop_request active_balance_request;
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
	cpu_stop_request push_request;	// push_cpu_stop for a task that re-enabled migration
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
	int (*balance)(rq *rq, rq_lock_state *rf);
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

// Defines name_class_table in the section the linker script places in class order.
#define DEFINE_SCHED_CLASS(name) \
	__attribute__((section(".sched_class." #name), used)) const scheduling_class name##_class_table

static inline bool sched_class_above(const scheduling_class *a, const scheduling_class *b)
{
	return a < b;
}

// Walks the classes from the highest to the lowest (both ends included).
#define for_class_range(sc, from, to) for (const scheduling_class *sc = (from); sc <= (to); sc++)
#define for_each_class(sc) for_class_range(sc, &stop_class_table, &idle_class_table)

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
// Adds other's lock to this_rq's, held: without waiting when it is free,
// nested when this_rq is the lower-numbered, else by dropping this_rq's lock
// and taking both in order. True when this_rq's lock was dropped: what the
// caller chose under it must be checked again.
static inline bool double_lock_balance(rq *this_rq, rq *other) __no_lock_analysis
{
	if (!raw_spin_rq_trylock(other)) {
		if (this_rq->cpu > other->cpu) {
			raw_spin_rq_unlock(this_rq);
			double_rq_lock(this_rq, other);
			return true;
		}
		raw_spin_rq_lock_nested(other, 1);
	}
	// A fresh hold of other: its clock is updated anew.
	other->clock_flags &= CLOCK_SKIP_REQUESTED | CLOCK_SKIP_ACTIVE;
	return false;
}
static inline void double_unlock_balance(rq *this_rq, rq *other) __no_lock_analysis
{
	(void)this_rq;
	raw_spin_rq_unlock(other);
}
rq *__task_rq_lock(task_struct *p, rq_lock_state *rf);
rq *task_rq_lock(task_struct *p, rq_lock_state *rf);
void __task_rq_unlock(rq *rq, rq_lock_state *rf);
void task_rq_unlock(rq *rq, task_struct *p, rq_lock_state *rf);

// With the lock held.
void update_rq_clock(rq *rq);
void resched_curr(rq *rq);
void resched_curr_lazy(rq *rq);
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

// Locking with pinning: the clock flags start each hold fresh.
static inline void rq_lock(rq *rq, rq_lock_state *rf) __no_lock_analysis
{
	raw_spin_rq_lock_nested(rq, 0);
	rq_pin_lock(rq, rf);
}
static inline void rq_lock_irq(rq *rq, rq_lock_state *rf) __no_lock_analysis
{
	local_irq_disable();
	rq_lock(rq, rf);
}
static inline void rq_lock_irqsave(rq *rq, rq_lock_state *rf) __no_lock_analysis
{
	local_irq_save(rf->flags);
	rq_lock(rq, rf);
}
static inline void rq_unlock(rq *rq, rq_lock_state *rf) __no_lock_analysis
{
	rq_unpin_lock(rq, rf);
	raw_spin_rq_unlock(rq);
}
static inline void rq_unlock_irq(rq *rq, rq_lock_state *rf) __no_lock_analysis
{
	rq_unlock(rq, rf);
	local_irq_enable();
}
static inline void rq_unlock_irqrestore(rq *rq, rq_lock_state *rf) __no_lock_analysis
{
	rq_unlock(rq, rf);
	local_irq_restore(rf->flags);
}

// A schedule follows soon: the next clock update under this hold may be skipped.
static inline void rq_clock_skip_update(rq *rq) { rq->clock_flags |= CLOCK_SKIP_REQUESTED; }
static inline void rq_clock_cancel_skipupdate(rq *rq) { rq->clock_flags &= ~CLOCK_SKIP_REQUESTED; }

static inline bool task_current(const rq *rq, const task_struct *p) { return rq->curr == p; }
static inline bool task_on_cpu(const task_struct *p)
{
	return __atomic_load_n(&p->running_on_cpu, __ATOMIC_ACQUIRE);
}
static inline bool test_tsk_need_resched(const task_struct *p)
{
	return __atomic_load_n(&task_thread_info(p)->flags, __ATOMIC_RELAXED) & WORK_NEED_RESCHED;
}
static inline bool is_per_cpu_kthread(const task_struct *p)
{
	return (p->flags & TASK_KTHREAD) && p->allowed_cpu_count == 1;
}

void enqueue_task(rq *rq, task_struct *p, int flags);
// Whether p may run on cpu now (placement and affinity changes).
bool is_cpu_allowed(task_struct *p, int cpu);

// The high-resolution end-of-slice tick (feature "HRTICK", off at boot). The
// timers run from the tick here (no high-resolution mode), so a slice timer
// could not end a slice sooner than the tick does: it is never in use.
static inline bool hrtick_enabled(const rq *rq) { return false; }
void hrtick_start(rq *rq, u64 delay);

// An affinity change, built on the caller's stack.
constexpr unsigned int AFFINITY_CHECK = 0x1;		// refuse tasks that forbid it
constexpr unsigned int AFFINITY_MIGRATE_DISABLE = 0x2;
constexpr unsigned int AFFINITY_MIGRATE_ENABLE = 0x4;
constexpr unsigned int AFFINITY_USER = 0x8;		// also install user_request_mask
struct affinity_request {
	const cpumask *requested_mask;
	cpumask *user_request_mask;
	unsigned int flags;
};
void set_cpus_allowed_common(task_struct *p, affinity_request *ctx);
void __do_set_cpus_allowed(task_struct *p, affinity_request *ctx);
// The general mask change: 0, -EINVAL or -EBUSY; returns once p runs on an
// allowed processor.
int __set_cpus_allowed_ptr(task_struct *p, affinity_request *ctx);

// What a stopper is asked to do for a mask change: move task to target_cpu.
struct affinity_pending;
struct migration_request {
	task_struct *task;
	int target_cpu;
	affinity_pending *pending;
};
// One outstanding move of a task, on the stack of the change that installed
// it; later changes join it instead of queueing another stopper request.
struct affinity_pending {
	atomic_t refs;			// callers waiting for done
	int stopper_queued;		// a stopper request is on its way
	completion done;
	cpu_stop_request stopper_request;
	migration_request arg;
};
int migration_cpu_stop(void *data);
int push_cpu_stop(void *arg);
rq *move_queued_task(rq *rq, rq_lock_state *rf, task_struct *p, int new_cpu);
// task_struct.push_flags: push the task away once it re-enables migration.
constexpr u16 PUSH_ON_ENABLE = 0x1;
// Migration-disable sections of the current task; calls are balanced.
void migrate_disable();
void migrate_enable();
void ___migrate_enable();
// The user-requested mask at fork and when the task goes: 0 or -ENOMEM.
[[nodiscard]] int dup_user_cpus_ptr(task_struct *dst, task_struct *src, int node);
void release_user_cpus_ptr(task_struct *p);
void sched_exec();
int task_can_attach(task_struct *p);
int cpuset_cpumask_can_shrink(const cpumask *cur, const cpumask *trial);
void set_rq_online(rq *rq);
void set_rq_offline(rq *rq);
// Neighbours the hot-plug callbacks call: the balance interval bound and
// leaving tick-less idle balancing.
void update_max_interval();
void nohz_balance_exit_idle(rq *rq);

// Root domains: every run queue starts in the default one; each domain build
// makes a new one for its partition.
extern root_domain def_root_domain;
void init_defrootdomain();
void rq_attach_root(rq *rq, root_domain *rd);
// A reference from outside the domain lock; the last put frees after a grace period.
void sched_get_rd(root_domain *rd);
void sched_put_rd(root_domain *rd);
// A run queue joins or leaves its root domain's online set (classes told).
void set_rq_online(rq *rq);
void set_rq_offline(rq *rq);
// The real-time push chain's visit on one processor.
void rto_push_irq_work_func(irq_work *work);

// Membarrier registration bits, kept in the memory descriptor and mirrored in
// the run queue of the processor running it.
constexpr int MB_PRIVATE_EXPEDITED_READY = 0x01;
constexpr int MB_PRIVATE_EXPEDITED = 0x02;
constexpr int MB_GLOBAL_EXPEDITED_READY = 0x04;
constexpr int MB_GLOBAL_EXPEDITED = 0x08;
constexpr int MB_SYNC_CORE_READY = 0x10;
constexpr int MB_SYNC_CORE = 0x20;
constexpr int MB_RSEQ_READY = 0x40;
constexpr int MB_RSEQ = 0x80;
// Its commands (user ABI); QUERY answers the supported ones.
constexpr int MEMBARRIER_QUERY = 0;
constexpr int MEMBARRIER_GLOBAL = 1;
constexpr int MEMBARRIER_GLOBAL_EXPEDITED = 2;
constexpr int MEMBARRIER_REGISTER_GLOBAL_EXPEDITED = 4;
constexpr int MEMBARRIER_PRIVATE_EXPEDITED = 8;
constexpr int MEMBARRIER_REGISTER_PRIVATE_EXPEDITED = 16;
constexpr int MEMBARRIER_PRIVATE_EXPEDITED_SYNC_CORE = 32;
constexpr int MEMBARRIER_REGISTER_PRIVATE_EXPEDITED_SYNC_CORE = 64;
constexpr int MEMBARRIER_PRIVATE_EXPEDITED_RSEQ = 128;
constexpr int MEMBARRIER_REGISTER_PRIVATE_EXPEDITED_RSEQ = 256;
constexpr int MEMBARRIER_GET_REGISTRATIONS = 512;
constexpr int MEMBARRIER_SUPPORTED = MEMBARRIER_GLOBAL | MEMBARRIER_GLOBAL_EXPEDITED |
				     MEMBARRIER_REGISTER_GLOBAL_EXPEDITED | MEMBARRIER_PRIVATE_EXPEDITED |
				     MEMBARRIER_REGISTER_PRIVATE_EXPEDITED | MEMBARRIER_GET_REGISTRATIONS;
static_assert(MEMBARRIER_SUPPORTED == 0x21f);
// A new program starts unregistered; the current task adopts or drops an
// address space outside a switch; a switch from prev_mm to next_mm.
void membarrier_exec_mmap(mm_struct *mm);
void membarrier_update_current_mm(mm_struct *next_mm);
void membarrier_switch_mm(rq *rq, mm_struct *prev_mm, mm_struct *next_mm);

// One row of the topology table (the table ends with a null mask), with its
// per-CPU build slots while a partition is built.
struct topology_level {
	const cpumask *(*mask)(topology_level *tl, int cpu);
	int (*flags)();
	int numa_level;
	sched_domain **sd;
	domain_shared_state **sds;
	sched_group **sg;
	group_capacity **sgc;
	const char *name;
};
// The table in force; replaced at boot only, before the domains are first built.
extern topology_level *sched_domain_topology;
void set_sched_topology(topology_level *tl);

// Attributes of a partition: -1 takes the boot default.
struct domain_attr {
	int relax_domain_level;
};
extern int default_relax_domain_level;
extern cpumask *current_partitions;
extern int current_partition_count;
extern domain_attr *current_partition_attrs;
extern cpumask fallback_partition;

// The first build, over cpu_map, with sched_domains_mutex held: 0 or -ENOMEM.
int sched_init_domains(const cpumask *cpu_map);
int build_sched_domains(const cpumask *cpu_map, const domain_attr *attr);
// Publishes sd (null: none) as cpu's chain after removing its useless levels,
// in root domain rd.
void cpu_attach_domain(sched_domain *sd, root_domain *rd, int cpu);
// Replaces the partitions with doms_new (from alloc_sched_domains; null: the
// active processors); both arrays pass to this module.
void partition_sched_domains(int ndoms_new, cpumask *doms_new, domain_attr *dattr_new);
cpumask *alloc_sched_domains(unsigned int n);
void free_sched_domains(cpumask *doms, unsigned int n);
// Group capacity from the members' capacities (load balancing keeps it current).
void update_group_capacity(sched_domain *sd, int cpu);
// Marks cpu's domains debug directory for a refresh.
void dirty_sched_domain_sysctl(int cpu);

// The fair class's boot state and hooks the core calls.
void init_cfs_rq(cfs_rq *cfs_rq);
void init_tg_cfs_entry(task_group *tg, cfs_rq *cfs_rq, schedulable_entity *se, int cpu,
		       schedulable_entity *parent);
void init_sched_fair_class();
void sched_init_granularity();
void fair_server_init(rq *rq);
task_struct *pick_next_task_fair(rq *rq, task_struct *prev, rq_lock_state *rf);

// The real-time and deadline queues' boot state.
void init_rt_rq(rt_rq *rt_rq);
void init_tg_rt_entry(task_group *tg, rt_rq *rt_rq, rt_entity *rt_se, int cpu, rt_entity *parent);
void init_dl_rq(dl_rq *dl_rq);
void dl_server_update_idle_time(rq *rq, task_struct *p);

// The global real-time limits, in microseconds (runtime -1: unlimited): the
// share of every processor that real-time and deadline work may use together.
// The round-robin slice is kept in ticks beside its milliseconds.
constexpr u64 RUNTIME_INF = ~0ull;
extern int sysctl_sched_rt_period;
extern int sysctl_sched_rt_runtime;
extern int sysctl_sched_rr_timeslice;
extern unsigned int rr_slice_ticks;
static inline u64 global_rt_period() { return u64(READ_ONCE(sysctl_sched_rt_period)) * NSEC_PER_USEC; }
static inline u64 global_rt_runtime()
{
	int runtime = READ_ONCE(sysctl_sched_rt_runtime);

	return runtime < 0 ? RUNTIME_INF : u64(runtime) * NSEC_PER_USEC;
}
static inline bool rt_bandwidth_enabled() { return READ_ONCE(sysctl_sched_rt_runtime) >= 0; }
void init_rt_bandwidth(rt_budget *rt_b, u64 period, u64 runtime);
void init_sched_rt_class();
// Real-time push and pull (rt.cpp). get_push_task claims rq's stopper push
// (push_cpu_stop) for its running task with a reference on it, or returns
// null; queue_stopper_push queues a claimed one with held's lock dropped
// meanwhile, giving the claim back when no stopper takes it.
task_struct *get_push_task(rq *rq);
void queue_stopper_push(rq *held, rq *rq, task_struct *push_task);
// Of the candidates in mask, the one nearest to cpu through its wake-affine
// domains (this_cpu first when it is a candidate, else -1); -1 for none.
int pick_nearest_cpu(const cpumask *mask, int cpu, int this_cpu);
bool rt_task_fits_capacity(task_struct *p, int cpu);
struct ctl_table;
int sched_rt_handler(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int sched_rr_handler(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
// The sysctl handler's lock on the domain build, and the rebuild after it.
void sched_domains_mutex_lock();
void sched_domains_mutex_unlock();
void rebuild_sched_domains();

// Changing a task's class or priority: dequeue and put back around the change,
// under its run-queue lock (one context per processor).
struct class_change_ctx {
	task_struct *task;
	int flags;			// the dequeue flags; enqueue flags may be added
	bool queued;
	bool running;
};
class_change_ctx *sched_change_begin(task_struct *p, int flags);
void sched_change_end(class_change_ctx *ctx);
void check_class_changing(rq *rq, task_struct *p, const scheduling_class *prev_class);
void check_class_changed(rq *rq, task_struct *p, const scheduling_class *prev_class, int oldprio);
// The class of a priority value: deadline below 0, real-time below 100, else fair.
const scheduling_class *__setscheduler_class(int policy, int prio);
// Every user task back to the normal policy and a nice value of at least 0.
void normalize_rt_tasks();

// Marks the scheduler running (end of sched_init) and ready for two processors.
extern int scheduler_running;
extern bool sched_smp_initialized;
extern bool rt_group_sched_enabled;

constexpr unsigned long SCHED_CAPACITY_SCALE = 1024;
// The round-robin slice: 100 ms in jiffies.
constexpr unsigned int RR_TIMESLICE = 100 * HZ / 1000;

// The 64-bit idle clocks are read without the lock on a 32-bit processor: the
// writer stores the value, then its copy; a reader takes the copy, then the
// value, and retries while they differ (a torn read).
static inline void idle_clock_publish(u64 *value, u64 *copy, u64 v)
{
	WRITE_ONCE(*value, v);
	smp_wmb();
	WRITE_ONCE(*copy, v);
}
static inline u64 idle_clock_read(const u64 *value, const u64 *copy)
{
	u64 v, c;

	do {
		c = READ_ONCE(*copy);
		smp_rmb();
		v = READ_ONCE(*value);
		smp_rmb();
	} while (v != c);
	return v;
}

// Load average: each processor folds its active count every LOAD_FREQ jiffies;
// the averages are computed LOAD_FOLD_WINDOW jiffies after the period's end.
// Fixed point with 11 fraction bits; the decays are 2048 / e^(5 s / 1, 5, 15 min).
constexpr unsigned long LOAD_FREQ = 5 * HZ + 1;
constexpr unsigned long LOAD_FOLD_WINDOW = 10;
constexpr int LOAD_FSHIFT = 11;
constexpr unsigned long LOAD_FIXED_1 = 1ul << LOAD_FSHIFT;
constexpr unsigned long LOAD_EXP_1 = 1884;
constexpr unsigned long LOAD_EXP_5 = 2014;
constexpr unsigned long LOAD_EXP_15 = 2037;
extern unsigned long calc_load_update;
extern unsigned long avenrun[3];
void calc_global_load_tick(rq *this_rq);
// One period of decay towards active, and n periods at once.
unsigned long calc_load(unsigned long load, unsigned long exp, unsigned long active);
unsigned long calc_load_n(unsigned long load, unsigned long exp, unsigned long active, unsigned int n);
// (avenrun[i] + offset) << shift.
void get_avenrun(unsigned long *loads, unsigned long offset, int shift);

// Load tracking and balancing hooks of the fair class.
void init_entity_runnable_average(schedulable_entity *se);
void post_init_entity_util_avg(task_struct *p);
void sched_balance_trigger(rq *rq);
void nohz_run_idle_balance(int cpu);

// The idle kind of a balancing pass.
enum cpu_idle_type { NOT_IDLE, IDLE, NEWLY_IDLE };
// One balancing pass over a domain: the tasks moved; clears *continue_balancing
// when another processor of the group is responsible.
int sched_balance_rq(int this_cpu, rq *this_rq, sched_domain *sd, cpu_idle_type idle,
		     int *continue_balancing);
// The periodic pass over a processor's domains.
void sched_balance_domains(rq *rq, cpu_idle_type idle);
// The longest balance interval, in jiffies.
extern unsigned long max_balance_interval;

// Group classes, busier ones higher.
enum group_class {
	group_has_spare,
	group_fully_busy,
	group_misfit_task,
	group_smt_balance,
	group_asym_packing,
	group_imbalanced,
	group_overloaded,
};
// Statistics of one balancing group.
struct group_lb_stats {
	unsigned long average_load;	// load * 1024 / capacity, where needed
	unsigned long load;
	unsigned long capacity;
	unsigned long util;
	unsigned long runnable;
	unsigned int nr_running;
	unsigned int nr_fair_runnable;
	unsigned int idle_cpu_count;
	unsigned int cpu_count;
	group_class group_class;
	unsigned int asym_packing;
	unsigned int smt_balance;
	unsigned long misfit_load;
};
group_class group_classify(unsigned int imbalance_pct, sched_group *group, group_lb_stats *sgs);

// Fair utilisation of a processor, 0 to 1024: p's own share taken out when
// given; boost counts the runnable average too. sched_cpu_util adds the
// real-time and deadline shares.
unsigned long cpu_util(int cpu, task_struct *p, bool boost);
unsigned long cpu_util_cfs(int cpu);
unsigned long sched_cpu_util(int cpu);
// p's load as seen at the root of its processor's fair hierarchy.
unsigned long task_h_load(task_struct *p);

// Newly-idle balancing tries a domain on a roll d (0..1023) of the
// processor's dice against the domain's success ratio: 0 skips the attempt,
// otherwise the weight a success counts with.
unsigned int sched_newidle_dice(u32 d, unsigned int ratio);
DECLARE_PER_CPU(prandom_state, sched_rnd_state);

// Kick flags (rq.nohz_kick_flags): what a kicked idle processor does for the
// tickless idle ones.
constexpr unsigned int KICK_BALANCE = 0x1;	// balance them
constexpr unsigned int KICK_STATS = 0x2;	// refresh their blocked load
constexpr unsigned int KICK_NEWIDLE = 0x4;	// refresh it before this processor sleeps
constexpr unsigned int KICK_NEXT = 0x8;		// recompute the next balance time
constexpr unsigned int KICK_MASK = KICK_BALANCE | KICK_STATS | KICK_NEXT;
static_assert(KICK_MASK == 0xb);

// The processors in tickless idle, which balance only when kicked.
struct nohz_state_rec {
	cpumask idle_cpu_set;
	atomic_t nr_idle_cpus;
	int blocked_load_pending;	// some of them may still carry blocked load
	int next_update_needed;		// next_balance must be recomputed
	unsigned long next_balance;	// jiffies: their earliest next balance
	unsigned long next_blocked;	// jiffies: the next blocked-load refresh
};
extern nohz_state_rec nohz_state;
// The tick's kick decision on a busy processor; the balance a kicked processor
// runs for the tickless idle ones with the kick flags it took.
void nohz_balancer_kick(rq *rq);
void nohz_idle_balance(rq *this_rq, unsigned int flags);

void init_dl_entity(dl_entity *dl_se);

bool cpus_share_resources(int this_cpu, int that_cpu);
bool cpus_equal_capacity(int this_cpu, int that_cpu);
int select_fallback_rq(int cpu, task_struct *p);

// The yield system call's body: the class moves the task behind its peers.
void do_sched_yield();
// Charges idle (or I/O-wait) time to this processor's counters.
void account_idle_time(u64 ns);
// The tick's charging steps: user time (guest time also counts as user
// time), system time by interrupt level, and system time of one category.
void account_user_time(task_struct *p, u64 ns);
void account_guest_time(task_struct *p, u64 ns);
void account_system_time(task_struct *p, int hardirq_offset, u64 ns);
void account_system_index_time(task_struct *p, u64 ns, int index);

// Debug views (debug.cpp): the letter of a task's state, the rate-limited
// reschedule-latency warning of the tick, and the texts of the debug files.
char task_state_to_char(task_struct *p);
void resched_latency_warn(int cpu, u64 latency);
extern bool sched_debug_verbose;
struct seq_buf;
int sched_feat_show(seq_buf *m, void *data);
ssize_t sched_feat_write(void *data, const char *buf, size_t count);
ssize_t sched_scaling_write(void *data, const char *buf, size_t count);
int sched_debug_show(seq_buf *m, void *data);
// The fair-server files: data is the processor number.
int sched_fair_server_runtime_show(seq_buf *m, void *data);
int sched_fair_server_period_show(seq_buf *m, void *data);
ssize_t sched_fair_server_runtime_write(void *data, const char *buf, size_t count);
ssize_t sched_fair_server_period_write(void *data, const char *buf, size_t count);
// "%lld.%06ld" of ns as milliseconds, the integer part padded to width; a
// value between -1 ms and 0 keeps its sign.
struct split_ns_text {
	char s[32];
};
split_ns_text split_ns(s64 ns, int width = 0);
// The per-task text of /proc/<pid>/sched (ns: the reader's pid namespace) and
// its write hook; the console dump of the show-all-tasks request; the domains
// view after a rebuild (scheduling-domains lock held).
struct pid_namespace;
void proc_sched_show_task(task_struct *p, pid_namespace *ns, seq_buf *m);
void proc_sched_set_task(task_struct *p);
void sysrq_sched_debug_show();
void update_sched_domain_debugfs();
int sched_debug_setup(char *str);
int sched_init_debug();
void schedule_idle();
// Hooks of the idle loop, empty on this platform; the last never returns.
void arch_cpu_idle_prepare();
void arch_cpu_idle_enter();
void arch_cpu_idle_exit();
[[noreturn]] void arch_cpu_idle_dead();
void preempt_schedule_irq();

int available_idle_cpu(int cpu);
task_struct *idle_task(int cpu);
bool single_task_running();

// The hashed heads of the bit and variable waits, set up by sched_init.
void wait_bit_init();

// The attribute record of the scheduling calls (user ABI, the processor's
// byte order): 48 bytes in the first version, 56 with the utilisation bounds.
struct sched_attributes {
	u32 size;
	u32 policy;
	u64 flags;
	s32 nice;
	u32 priority;
	u64 runtime;		// ns; for the fair policies the requested slice (0: default)
	u64 deadline;
	u64 period;
	u32 util_min;
	u32 util_max;
};
static_assert(offsetof(sched_attributes, nice) == 16 && offsetof(sched_attributes, runtime) == 24 &&
	      offsetof(sched_attributes, util_min) == 48 && sizeof(sched_attributes) == 56);

// The request flags a deadline entity keeps.
constexpr u64 SCHED_FLAG_RECLAIM = 0x02;		// may reclaim bandwidth left idle
constexpr u64 SCHED_FLAG_DL_OVERRUN = 0x04;		// signal on a budget overrun
constexpr u64 SCHED_FLAG_KERNEL_ONLY = 0x10000000;	// no parameters, no admission

// The other attribute flags, and the policy word's reset-on-fork bit.
constexpr u64 SCHED_FLAG_RESET_ON_FORK = 0x01;
constexpr u64 SCHED_FLAG_KEEP_POLICY = 0x08;		// sched_setattr: keep the current policy
constexpr u64 SCHED_FLAG_KEEP_PARAMS = 0x10;		// keep the current parameters
constexpr u64 SCHED_FLAG_UTIL_CLAMP_MIN = 0x20;
constexpr u64 SCHED_FLAG_UTIL_CLAMP_MAX = 0x40;
constexpr u64 SCHED_FLAG_UTIL_CLAMP = SCHED_FLAG_UTIL_CLAMP_MIN | SCHED_FLAG_UTIL_CLAMP_MAX;
constexpr u64 SCHED_FLAG_ALL = SCHED_FLAG_RESET_ON_FORK | SCHED_FLAG_RECLAIM | SCHED_FLAG_DL_OVERRUN |
			       SCHED_FLAG_KEEP_POLICY | SCHED_FLAG_KEEP_PARAMS | SCHED_FLAG_UTIL_CLAMP;
static_assert(SCHED_FLAG_ALL == 0x7f);
constexpr u64 SCHED_DL_FLAGS = SCHED_FLAG_RECLAIM | SCHED_FLAG_DL_OVERRUN | SCHED_FLAG_KERNEL_ONLY;
constexpr int SCHED_POLICY_RESET_ON_FORK = 0x40000000;
constexpr u32 SCHED_ATTR_SIZE_VER0 = 48;
constexpr u32 SCHED_ATTR_SIZE_VER1 = 56;
constexpr u32 SCHED_ATTR_SIZE_MAX = 4096;	// a page: larger records are refused
constexpr int MIN_NICE = -20;
constexpr int MAX_NICE = 19;

// The scheduling-call bodies (syscalls.cpp). The one change operation: user
// applies the permission rules, pi takes priority inheritance into account.
int __sched_setscheduler(task_struct *p, const sched_attributes *attr, bool user, bool pi);
int sched_setscheduler(task_struct *p, int policy, const sched_param *param);
// Reads a user attribute record of any known size into attr: 0, -E2BIG (with
// our size written back to the user's size field), -EFAULT or -EINVAL.
int sched_copy_attr(sched_attributes __user *uattr, sched_attributes *attr);
// What the permission rules read of a request and its task.
struct sched_perm_facts {
	int policy;			// requested (the current one for "keep")
	int nice;
	u32 priority;
	bool reset_on_fork;		// requested
	int cur_policy;
	int cur_nice;
	u32 cur_rt_priority;
	bool cur_reset_on_fork;
	unsigned long rlim_nice;	// the task's RLIMIT_NICE and RLIMIT_RTPRIO
	unsigned long rlim_rtprio;
	bool same_owner;		// the caller's effective uid is the task's effective or real one
};
// Whether the request needs CAP_SYS_NICE.
bool sched_change_needs_cap_sys_nice(const sched_perm_facts *f);
// The balance callbacks a class queued under the run-queue lock, taken out
// and run after it is dropped.
balance_callback_record *splice_balance_callbacks(rq *rq);
void do_balance_callbacks(rq *rq, balance_callback_record *head);

// The deadline class (deadline.cpp). Priorities below 0 are deadline ones;
// bandwidths are fractions with 20 fraction bits.
constexpr int MAX_DL_PRIO = 0;
static inline bool dl_prio(int prio) { return prio < MAX_DL_PRIO; }
static inline bool dl_task(const task_struct *p) { return dl_prio(p->prio); }
constexpr unsigned int BW_SHIFT = 20;
constexpr u64 BW_UNIT = 1ull << BW_SHIFT;
// runtime / period with 20 fraction bits (1 << 20 for an unlimited runtime).
u64 to_ratio(u64 period, u64 runtime);
bool __checkparam_dl(const sched_attributes *attr);
void __setparam_dl(task_struct *p, const sched_attributes *attr);
// Admission of a policy or parameter change: 0 admitted, -1 refused.
int sched_dl_overflow(task_struct *p, int policy, const sched_attributes *attr);
extern unsigned int sysctl_sched_dl_period_max;	// microseconds
extern unsigned int sysctl_sched_dl_period_min;
// The deadline side of a change of the global settings: 0 or -EBUSY, then apply.
int sched_dl_global_validate();
void sched_dl_do_global();
void init_dl_bw(struct dl_bw *dl_b);
void init_dl_rq_bw_ratio(dl_rq *dl_rq);
int dl_bw_cpus(int cpu);
bool dl_bw_visited(int cpu, u64 gen);
int dl_bw_alloc(int cpu, u64 dl_bw);
void dl_bw_free(int cpu, u64 dl_bw);
int dl_bw_deactivate(int cpu);
int dl_cpuset_cpumask_can_shrink(const cpumask *cur, const cpumask *trial);
void dl_add_task_root_domain(task_struct *p);
void dl_clear_root_domain(root_domain *rd);
void dl_clear_root_domain_cpu(int cpu);
void init_sched_dl_class();
// The entity rules, with the entity's run-queue lock held.
void update_curr_dl(rq *rq);
void update_curr_dl_se(rq *rq, dl_entity *dl_se, s64 delta);
void replenish_dl_entity(dl_entity *dl_se);
int start_dl_timer(dl_entity *dl_se);
void enqueue_dl_entity(dl_entity *dl_se, int flags);
void __dequeue_dl_entity(dl_entity *dl_se);
void task_contending(dl_entity *dl_se, int flags);
void task_non_contending(dl_entity *dl_se);
u64 dl_scaled_delta_exec(rq *rq, dl_entity *dl_se, s64 delta);
void dl_rq_change_utilization(rq *rq, dl_entity *dl_se, u64 new_bw);
// Deadline servers: a reservation on one processor for a lower class.
void dl_server_init(dl_entity *dl_se, rq *rq, task_struct *(*pick)(dl_entity *dl_se));
void sched_init_dl_servers();
[[nodiscard]] int dl_server_apply_params(dl_entity *dl_se, u64 runtime, u64 period, bool init);
void dl_server_start(dl_entity *dl_se);
void dl_server_stop(dl_entity *dl_se);
void dl_server_update(dl_entity *dl_se, s64 delta);
void __dl_server_attach_root(dl_entity *dl_se, rq *rq);

// The deadline heap of a root domain (cpudeadline.cpp), under its own lock.
[[nodiscard]] int cpudl_init(struct cpudl *cp);
void cpudl_cleanup(struct cpudl *cp);
void cpudl_set(struct cpudl *cp, int cpu, u64 dl);
void cpudl_clear(struct cpudl *cp, int cpu, bool online);
// 1 when a processor suits p: added to later_mask when that is given.
int cpudl_find(struct cpudl *cp, task_struct *p, cpumask *later_mask);

// The fair class (fair.cpp): its operations, and the per-queue machinery that
// the class operations are built from.
enum {
	SCHED_TUNABLESCALING_NONE,
	SCHED_TUNABLESCALING_LOG,
	SCHED_TUNABLESCALING_LINEAR,
};
extern int sysctl_sched_tunable_scaling;
int sched_update_scaling();

// run time * 1024 / weight, through the entity's cached inverse weight.
u64 virtual_delta(u64 delta, schedulable_entity *se);
// The queue's average virtual time, rounded down; moves the reference point to it.
u64 avg_vruntime(cfs_rq *cfs_rq);
bool entity_eligible(cfs_rq *cfs_rq, schedulable_entity *se);
bool slice_protected(schedulable_entity *se);
void __enqueue_entity(cfs_rq *cfs_rq, schedulable_entity *se);
void __dequeue_entity(cfs_rq *cfs_rq, schedulable_entity *se);
// Charges the running task of a real-time or deadline class; the delta.
s64 update_curr_common(rq *rq);
void __setparam_fair(task_struct *p, const sched_attributes *attr);

void enqueue_task_fair(rq *rq, task_struct *p, int flags);
bool dequeue_task_fair(rq *rq, task_struct *p, int flags);
// 1 when the dequeue completed, -1 when it was delayed at the task's own level.
int dequeue_entities(rq *rq, schedulable_entity *se, int flags);
task_struct *pick_task_fair(rq *rq);
void put_prev_task_fair(rq *rq, task_struct *prev, task_struct *next);
void set_next_task_fair(rq *rq, task_struct *p, bool first);
void check_preempt_wakeup_fair(rq *rq, task_struct *p, int wake_flags);
void yield_task_fair(rq *rq);
void task_tick_fair(rq *rq, task_struct *curr, int queued);
void task_dead_fair(task_struct *p);
void prio_changed_fair(rq *rq, task_struct *p, int oldprio);
void reweight_task_fair(rq *rq, task_struct *p, const load_weight *lw);
// Pulls fair work to a processor about to go idle: 1 pulled, -1 a task of a
// higher class arrived, 0 nothing. May drop and retake the run-queue lock.
int sched_balance_newidle(rq *rq, rq_lock_state *rf);

// Load balancing between processors (fair.cpp). A pass pulls fair tasks from
// the busiest group of one domain to the balancing processor, counting what
// it moves in one of these.
enum move_kind : int {
	MOVE_LOAD = 0,
	MOVE_UTIL = 1,
	MOVE_TASKS = 2,
	MOVE_MISFIT = 3,
};

struct domain_balance_stats {
	sched_group *busiest_group;
	sched_group *local;
	unsigned long group_load_total;
	unsigned long capacity_sum;
	unsigned long average_load;
	bool spread_to_siblings;
	group_lb_stats busiest_stats;
	group_lb_stats local_stats;
};

// balance_context.flags
constexpr unsigned int BALANCE_ALL_PINNED = 0x1;
constexpr unsigned int BALANCE_NEED_BREAK = 0x2;
constexpr unsigned int BALANCE_DST_PINNED = 0x4;
constexpr unsigned int BALANCE_SOME_PINNED = 0x8;
constexpr unsigned int BALANCE_ACTIVE = 0x10;

// One balancing pass, on the stack.
struct balance_context {
	sched_domain *domain;
	rq *from_rq;
	int from_cpu;
	int to_cpu;
	rq *to_rq;
	cpumask *dst_group_mask;
	int alternate_to_cpu;
	cpu_idle_type idle;
	long imbalance;
	cpumask *cpus;
	unsigned int flags;
	unsigned int loop;
	unsigned int lock_break_count;
	unsigned int scan_limit;
	move_kind move_kind;
	list_head detached_tasks;
};

int active_load_balance_cpu_stop(void *data);
int can_migrate_task(task_struct *p, balance_context *ctx);
void detach_task(task_struct *p, balance_context *ctx);
void attach_task(rq *rq, task_struct *p);
bool need_active_balance(balance_context *ctx);
void update_sd_lb_stats(balance_context *ctx, domain_balance_stats *sds);
sched_group *sched_balance_find_src_group(balance_context *ctx);
// The steps of the search above, apart for their tests: whether a group
// replaces the busiest so far, and the verdict on gathered statistics.
bool update_sd_pick_busiest(balance_context *ctx, domain_balance_stats *sds, sched_group *sg,
			    group_lb_stats *sgs);
sched_group *find_src_group_of_stats(balance_context *ctx, domain_balance_stats *sds);
void init_sd_lb_stats(domain_balance_stats *sds);
