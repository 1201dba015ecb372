// Sleepable RCU: each domain has its own readers, who may sleep inside their
// sections, and its own grace periods, so a slow reader of one domain delays
// only that domain's updaters.
#pragma once

#include <vorna/completion.h>
#include <vorna/mutex.h>
#include <vorna/percpu.h>
#include <vorna/rcu_segcblist.h>
#include <vorna/rcupdate.h>
#include <vorna/spinlock.h>
#include <vorna/timer.h>
#include <vorna/types.h>
#include <vorna/workqueue.h>

struct srcu_struct;

// A reader's counter slot: locks and unlocks counted on one processor.
struct srcu_ctr {
	long srcu_locks;
	long srcu_unlocks;
};

// Reader flavours recorded per processor.
constexpr int SRCU_READ_FLAVOR_NORMAL = 0x1;
constexpr int SRCU_READ_FLAVOR_NMI = 0x2;
constexpr int SRCU_READ_FLAVOR_SLOWGP = 0x8;

struct srcu_node;

struct srcu_data {
	srcu_ctr srcu_ctrs[2];
	int srcu_reader_flavor;
	spinlock_t lock;
	rcu_segcblist srcu_cblist;
	unsigned long srcu_gp_seq_needed;
	unsigned long srcu_gp_seq_needed_exp;
	bool srcu_cblist_invoking;
	timer_list delay_work;
	work_item work;
	rcu_head srcu_barrier_head;
	srcu_node *mynode;
	unsigned long grpmask;
	int cpu;
	srcu_struct *ssp;
};

// A node of the combining tree that spreads a big domain's bookkeeping.
struct srcu_node {
	spinlock_t lock;
	unsigned long srcu_have_cbs[4];
	unsigned long srcu_data_have_cbs[4];
	unsigned long srcu_gp_seq_needed_exp;
	srcu_node *srcu_parent;
	int grplo;
	int grphi;
};

// Update-side record of a domain.
struct srcu_usage {
	srcu_node *node;
	srcu_node *level[1];		// two processors fit one leaf: one level
	int srcu_size_state;
	mutex srcu_cb_mutex;
	spinlock_t lock;
	mutex srcu_gp_mutex;
	unsigned long srcu_gp_seq;
	unsigned long srcu_gp_seq_needed;
	unsigned long srcu_gp_seq_needed_exp;
	unsigned long srcu_gp_start;
	unsigned long srcu_last_gp_end;
	unsigned long srcu_size_jiffies;
	unsigned long srcu_n_lock_retries;
	unsigned long srcu_n_exp_nodelay;
	bool sda_is_static;
	unsigned long srcu_barrier_seq;
	mutex srcu_barrier_mutex;
	completion srcu_barrier_completion;
	atomic_t srcu_barrier_cpu_cnt;
	unsigned long reschedule_jiffies;
	unsigned long reschedule_count;
	delayed_work work;
	srcu_struct *srcu_ssp;
};

struct srcu_struct {
	srcu_ctr __percpu *srcu_ctrp;	// the slot new readers use
	srcu_data __percpu *sda;
	srcu_usage *srcu_sup;
};

// A statically defined domain is finished on its first update-side use; the
// non-zero phase of its needed sequence says it is not yet.
constexpr unsigned long SRCU_GP_SEQ_INITIAL_VAL = 0xfffffe70;
#define DEFINE_STATIC_SRCU(name)                                                         \
	static DEFINE_PER_CPU(srcu_data, name##_srcu_data);                              \
	static srcu_usage name##_srcu_usage = {                                          \
		.srcu_gp_seq = SRCU_GP_SEQ_INITIAL_VAL,                                   \
		.srcu_gp_seq_needed = SRCU_GP_SEQ_INITIAL_VAL - 1,                        \
	};                                                                               \
	static srcu_struct name = { &name##_srcu_data.srcu_ctrs[0], &name##_srcu_data, \
				    &name##_srcu_usage }

void srcu_init();
[[nodiscard]] int init_srcu_struct(srcu_struct *ssp);
void cleanup_srcu_struct(srcu_struct *ssp);

int __srcu_read_lock(srcu_struct *ssp);
void __srcu_read_unlock(srcu_struct *ssp, int idx);
int __srcu_read_lock_nmisafe(srcu_struct *ssp);
void __srcu_read_unlock_nmisafe(srcu_struct *ssp, int idx);
void __srcu_check_read_flavor(srcu_struct *ssp, int read_flavor);

void call_srcu(srcu_struct *ssp, rcu_head *rhp, rcu_callback_t func);
void synchronize_srcu(srcu_struct *ssp);
void synchronize_srcu_expedited(srcu_struct *ssp);
void srcu_barrier(srcu_struct *ssp);
unsigned long get_state_synchronize_srcu(srcu_struct *ssp);
unsigned long start_poll_synchronize_srcu(srcu_struct *ssp);
bool poll_state_synchronize_srcu(srcu_struct *ssp, unsigned long cookie);
unsigned long srcu_batches_completed(srcu_struct *ssp);
void srcutorture_get_gp_data(srcu_struct *ssp, int *flags, unsigned long *gp_seq);
// Diagnostic print of a domain's state; with sizing policy 2 it also asks for the tree.
void srcu_torture_stats_print(srcu_struct *ssp, const char *tt, const char *tf);

static inline int srcu_read_lock(srcu_struct *ssp)
{
	__srcu_check_read_flavor(ssp, SRCU_READ_FLAVOR_NORMAL);
	return __srcu_read_lock(ssp);
}

static inline void srcu_read_unlock(srcu_struct *ssp, int idx) { __srcu_read_unlock(ssp, idx); }

static inline int srcu_read_lock_nmisafe(srcu_struct *ssp)
{
	__srcu_check_read_flavor(ssp, SRCU_READ_FLAVOR_NMI);
	return __srcu_read_lock_nmisafe(ssp);
}

static inline void srcu_read_unlock_nmisafe(srcu_struct *ssp, int idx)
{
	__srcu_read_unlock_nmisafe(ssp, idx);
}
