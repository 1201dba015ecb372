// Tree RCU's records: the global state, the tree of nodes that combines the
// processors' quiescent-state reports, and each processor's data. With at most
// two processors the tree is one node, root and leaf at once; the walks are
// still written for a tree.
#pragma once

#include <vorna/atomic.h>
#include <vorna/cache.h>
#include <vorna/completion.h>
#include <vorna/irq_work.h>
#include <vorna/kthread.h>
#include <vorna/list.h>
#include <vorna/mutex.h>
#include <vorna/percpu.h>
#include <vorna/spinlock.h>
#include <vorna/swait.h>
#include <vorna/workqueue.h>

#include "internals.h"

constexpr int RCU_NUM_LVLS = 1;
constexpr int NUM_RCU_NODES = 1;
constexpr int RCU_FANOUT_LEAF = 16;
constexpr long RCU_DEFAULT_BLIMIT = 10;
constexpr long DEFAULT_RCU_QHIMARK = 10000;
constexpr long DEFAULT_RCU_QLOMARK = 100;
constexpr long DEFAULT_RCU_QOVLD = 2 * DEFAULT_RCU_QHIMARK;
constexpr long DEFAULT_MAX_RCU_BLIMIT = 10000;
constexpr int RCU_SYNC_SEPARATORS = 5;
constexpr int RCU_JIFFIES_FQS_DIV = 256;

// gp_flags.
constexpr u16 RCU_GP_FLAG_INIT = 0x1;
constexpr u16 RCU_GP_FLAG_FQS = 0x2;
constexpr u16 RCU_GP_FLAG_OVLD = 0x4;

// gp_state.
enum : u16 {
	RCU_GP_IDLE = 0,
	RCU_GP_WAIT_GPS = 1,
	RCU_GP_DONE_GPS = 2,
	RCU_GP_ONOFF = 3,
	RCU_GP_INIT = 4,
	RCU_GP_WAIT_FQS = 5,
	RCU_GP_DOING_FQS = 6,
	RCU_GP_CLEANUP = 7,
	RCU_GP_CLEANED = 8,
};

// core_thread_status.
enum {
	RCU_KTHREAD_STOPPED = 0,
	RCU_KTHREAD_RUNNING = 1,
	RCU_KTHREAD_WAITING = 2,
	RCU_KTHREAD_OFFCPU = 3,
	RCU_KTHREAD_YIELDING = 4,
};

struct rcu_node;

// The work record of one expedited grace period run on the worker.
struct rcu_exp_work {
	unsigned long rew_s;
	kthread_work rew_work;
};

struct rcu_node {
	raw_spinlock_t lock;
	unsigned long gp_seq;
	unsigned long gp_seq_needed;
	unsigned long completedqs;
	unsigned long qsmask;
	unsigned long rcu_gp_init_mask;
	unsigned long qsmaskinit;
	unsigned long qsmaskinitnext;
	unsigned long exp_qsmask;
	unsigned long exp_qsmaskinit;
	unsigned long exp_qsmaskinitnext;
	kthread_worker *exp_worker;
	unsigned long cb_overload_mask;
	unsigned long fully_online_mask;
	unsigned long parent_bit;
	int cpu_lo;
	int cpu_hi;
	u8 group_index;
	u8 level;
	bool wait_blocked_tasks;
	rcu_node *parent;
	// Readers never block in this flavour: the list stays empty and the
	// cursors null; the expedited one is still tested.
	list_head blocked_tasks;
	list_head *gp_tasks;
	list_head *exp_tasks;
	list_head *boost_tasks;
	mutex kthread_mutex;
	unsigned long n_boosts;
	raw_spinlock_t fqs_lock __aligned(SMP_CACHE_BYTES);
	raw_spinlock_t exp_node_lock __aligned(SMP_CACHE_BYTES);
	unsigned long exp_seq_requested;
	swait_queue_head exp_wq[4];
	rcu_exp_work exp_work;
	bool exp_flush_needed;
	raw_spinlock_t poll_lock;
	unsigned long exp_seq_poll_req;
	work_item exp_poll_work;
};

// CPU time figures of one processor at a scan, for stall reports.
struct rcu_snap_record {
	unsigned long gp_seq;
	u64 cputime_irq;
	u64 cputime_softirq;
	u64 cputime_system;
	u64 nr_hardirqs;
	unsigned int nr_softirqs;
	u64 nr_csw;
	unsigned long jiffies;
};

struct rcu_cpu_data {
	unsigned long gp_seq;
	unsigned long gp_seq_needed;
	u8 no_qs_norm;
	u8 no_qs_exp;
	bool needs_qs;
	bool been_online;
	bool gp_wrap;
	long gp_wrap_count;
	bool start_reported;
	rcu_node *leaf;
	unsigned long leaf_bit;
	unsigned long gp_ticks;
	work_item strict_gp_work;
	rcu_segcblist callbacks;
	long qlen_at_fqs_check;
	unsigned long cbs_invoked;
	unsigned long fqs_count_snap;
	long batch_limit;
	int watch_snap;
	bool need_heavy_qs;
	bool urgent_qs;
	bool forced_tick;
	bool forced_tick_exp;
	unsigned long barrier_snap;
	rcu_callback barrier_cb;
	int exp_watch_snap;
	task_struct *core_thread;
	unsigned int core_thread_status;
	char core_work_pending;
	unsigned long core_thread_activity;
	unsigned int rcu_softirq_snap;
	irq_work stall_iw;
	bool stall_iw_pending;
	unsigned long stall_iw_gp_seq;
	unsigned long offline_gp_seq;
	u16 offline_gp_state;
	unsigned long online_gp_seq;
	u16 online_gp_state;
	unsigned long last_resched_kick;
	unsigned long last_tick_time;
	rcu_snap_record cputime_snap;
	int cpu;
};

// An entry of the synchronous waiters' list: a waiter's record or a separator.
struct rcu_sync_entry {
	rcu_sync_entry *next;
};

struct rcu_sync_separator {
	rcu_sync_entry link;
	int inuse;
};

struct rcu_state {
	rcu_node node[NUM_RCU_NODES];
	rcu_node *level[RCU_NUM_LVLS + 1];
	int ncpus_seen;
	int online_cpu_count;

	unsigned long gp_seq __aligned(SMP_CACHE_BYTES);
	unsigned long gp_max;
	task_struct *gp_task;
	swait_queue_head gp_wq;
	u16 gp_flags;
	u16 gp_state;
	unsigned long gp_wake_time;
	unsigned long gp_wake_seq;
	unsigned long gp_seq_polled;
	unsigned long polled_snap_normal;
	unsigned long polled_snap_exp;

	mutex barrier_serial_mutex;
	atomic_t barrier_pending;
	completion barrier_done;
	unsigned long barrier_seq;
	raw_spinlock_t barrier_spin;

	mutex exp_start_mutex;
	mutex exp_done_mutex;
	unsigned long exp_seq;
	atomic_t exp_cpus_left;
	swait_queue_head expedited_wq;
	int exp_ncpus_snap;

	u8 cb_overload;
	u8 cb_overload_next;
	unsigned long next_fqs_time;
	unsigned long kick_time;
	unsigned long fqs_count;
	unsigned long gp_start;
	unsigned long gp_end_time;
	unsigned long gp_activity;
	unsigned long gp_req_activity;
	unsigned long stall_time;
	int stall_skip_scans;
	unsigned long resched_time;
	unsigned long fqs_count_at_gp_start;
	const char *name;
	char abbr;

	raw_spinlock_t online_lock __aligned(SMP_CACHE_BYTES);

	rcu_sync_entry *sync_waiters;
	rcu_sync_entry *sync_wait_tail;
	rcu_sync_entry *sync_done_tail;
	rcu_sync_separator sync_separators[RCU_SYNC_SEPARATORS];
	work_item sync_cleanup_work;
	atomic_t sync_cleanups_pending;
};

extern rcu_state rcu_state;
DECLARE_PER_CPU(rcu_cpu_data, rcu_data);

static inline rcu_node *rcu_get_root() { return &rcu_state.node[0]; }
static inline bool rcu_is_leaf_node(const rcu_node *rnp) { return rnp->level == RCU_NUM_LVLS - 1; }
#define rcu_for_each_node_breadth_first(rnp) \
	for ((rnp) = &rcu_state.node[0]; (rnp) < &rcu_state.node[NUM_RCU_NODES]; (rnp)++)
#define rcu_for_each_leaf_node(rnp) \
	for ((rnp) = rcu_state.level[RCU_NUM_LVLS - 1]; (rnp) < &rcu_state.node[NUM_RCU_NODES]; (rnp)++)
#define for_each_leaf_node_possible_cpu(rnp, cpu) \
	for ((cpu) = (rnp)->cpu_lo; (cpu) <= (rnp)->cpu_hi; (cpu)++) \
		if (cpu_possible(cpu))
static inline unsigned long leaf_node_cpu_bit(const rcu_node *rnp, int cpu) { return 1ul << (cpu - rnp->cpu_lo); }

// Settings shared by the tree's files.
extern unsigned long jiffies_till_first_fqs;
extern unsigned long jiffies_till_next_fqs;
extern unsigned long jiffies_to_sched_qs;
extern bool use_softirq;
constexpr int RCU_CPU_STALL_TIMEOUT = 60;
extern int rcu_cpu_stall_timeout;
extern int rcu_exp_cpu_stall_timeout;
extern int rcu_cpu_stall_suppress;
extern int rcu_cpu_stall_suppress_at_boot;
extern int rcu_cpu_stall_cputime;
extern bool rcu_kick_kthreads;
extern workqueue *rcu_gp_wq;
extern kthread_worker *rcu_exp_gp_kworker;
extern unsigned long gp_wrap_lag;

// The tree's inner operations across its files.
void rcu_report_qs_rnp(unsigned long mask, rcu_node *rnp, unsigned long gps, unsigned long flags);
void rcu_gp_kthread_wake();
bool rcu_start_this_gp(rcu_node *rnp_start, rcu_cpu_data *rdp, unsigned long gp_seq_req);
void rcu_force_quiescent_state();
void rcu_qs();
bool rcu_is_cpu_rrupt_from_idle();
void rcu_watching_gp_wrap_check(rcu_cpu_data *rdp);
int rcu_watching_snap_recheck_diff(rcu_cpu_data *rdp, int snap);
bool rcu_rdp_cpu_online(const rcu_cpu_data *rdp);
void rcu_poll_gp_seq_start_unlocked(unsigned long *snap);
void rcu_poll_gp_seq_end_unlocked(unsigned long *snap);
void rcu_poll_gp_seq_start(unsigned long *snap);
void rcu_poll_gp_seq_end(unsigned long *snap);
void rcu_report_exp_rdp(rcu_cpu_data *rdp);
void sync_rcu_do_polled_gp(work_item *wp);
void rcu_spawn_one_exp_par_gp_kworker(rcu_node *rnp);
void rcu_exp_gp_init_node(rcu_node *rnp);
unsigned long rcu_exp_jiffies_till_stall_check();

void rcu_init_geometry();

// The steps of one grace period as the thread runs them; the host tests drive
// them without the thread.
bool rcu_gp_init();
void rcu_gp_fqs_loop();
void rcu_gp_cleanup();

// Stall warnings.
void rcu_check_cpu_stall(rcu_cpu_data *rdp);
void rcu_iw_handler(irq_work *iwp);
void panic_on_rcu_stall();
bool rcu_stall_is_suppressed();
void rcu_snap_cputime(rcu_cpu_data *rdp);
