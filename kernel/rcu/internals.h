// RCU internals shared by the flavours of this folder: grace-period sequence
// numbers, the segmented callback lists and the update-side services.
#pragma once

#include <vorna/compiler.h>
#include <vorna/completion.h>
#include <vorna/panic.h>
#include <vorna/rcu_segcblist.h>
#include <vorna/rcupdate.h>
#include <vorna/types.h>

// Sequence counters are 32 bits wide (host test builds have wider longs): the
// arithmetic wraps at 32 bits and the signed 32-bit difference orders two.
static inline unsigned long rcu_seq_wrap32(unsigned long v) { return static_cast<u32>(v); }
static inline bool ulong_cmp_ge(unsigned long a, unsigned long b) { return static_cast<s32>(a - b) >= 0; }
static inline bool ulong_cmp_lt(unsigned long a, unsigned long b) { return static_cast<s32>(a - b) < 0; }

// Grace-period sequence numbers: the low two bits are the state (0 idle, 1 in
// progress), the rest counts grace periods.
constexpr unsigned long RCU_SEQ_CTR_SHIFT = 2;
constexpr unsigned long RCU_SEQ_STATE_MASK = (1ul << RCU_SEQ_CTR_SHIFT) - 1;
// The value a counter starts at: -300 grace periods, so that it wraps early.
constexpr unsigned long RCU_SEQ_START = static_cast<u32>(-300 << RCU_SEQ_CTR_SHIFT);
static_assert(RCU_SEQ_START == 0xfffffb50ul);

static inline unsigned long rcu_seq_ctr(unsigned long s) { return s >> RCU_SEQ_CTR_SHIFT; }
static inline int rcu_seq_state(unsigned long s) { return s & RCU_SEQ_STATE_MASK; }

static inline unsigned long rcu_seq_started(unsigned long s) { return rcu_seq_wrap32(s + 1); }
static inline unsigned long rcu_seq_endval(unsigned long s) { return rcu_seq_wrap32((s | RCU_SEQ_STATE_MASK) + 1); }
// The value whose arrival proves a full grace period since s was read.
static inline unsigned long rcu_seq_snap_val(unsigned long s)
{
	return rcu_seq_wrap32((s + 2 * RCU_SEQ_STATE_MASK + 1) & ~RCU_SEQ_STATE_MASK);
}
static inline bool rcu_seq_done(unsigned long s, unsigned long snap) { return ulong_cmp_ge(s, snap); }
static inline bool rcu_seq_completed_gp(unsigned long old, unsigned long cur)
{
	return ulong_cmp_lt(old, cur & ~RCU_SEQ_STATE_MASK);
}
static inline bool rcu_seq_new_gp(unsigned long old, unsigned long cur)
{
	return ulong_cmp_lt((old + RCU_SEQ_STATE_MASK) & ~RCU_SEQ_STATE_MASK, cur);
}
// Whether the grace period wanted by the snapshot req has started at s.
static inline bool rcu_seq_started_req(unsigned long s, unsigned long req)
{
	return ulong_cmp_lt((req - 1) & ~RCU_SEQ_STATE_MASK, s);
}

// A normal polled cookie c has completed unless the counter lies within the
// two grace periods leading up to it; 1 is always complete.
static inline bool rcu_poll_cookie_done(unsigned long polled, unsigned long c)
{
	return c == 1 || rcu_seq_wrap32(polled - c) <= rcu_seq_wrap32(-2 * (RCU_SEQ_STATE_MASK + 1) - 1);
}

// Counters written by one side and read by others: the in-place forms. The
// full barriers keep the updates of the grace period on their side of the
// change.
static inline void rcu_seq_start(unsigned long *sp)
{
	WRITE_ONCE(*sp, rcu_seq_started(*sp));
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	WARN_ON_ONCE(rcu_seq_state(*sp) != 1);
}
static inline void rcu_seq_end(unsigned long *sp)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	WARN_ON_ONCE(!rcu_seq_state(*sp));
	WRITE_ONCE(*sp, rcu_seq_endval(*sp));
}
// A new phase within the running grace period, by the counter's owner.
static inline void rcu_seq_set_state(unsigned long *sp, int newstate)
{
	WRITE_ONCE(*sp, (*sp & ~RCU_SEQ_STATE_MASK) + newstate);
}
static inline unsigned long rcu_seq_snap(const unsigned long *sp)
{
	unsigned long s = __atomic_load_n(sp, __ATOMIC_RELAXED);

	// The snapshot is ordered after what the caller did before it.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return rcu_seq_snap_val(s);
}
static inline unsigned long rcu_seq_current(const unsigned long *sp)
{
	return __atomic_load_n(sp, __ATOMIC_ACQUIRE);
}

void rcu_cblist_init(rcu_cblist *rclp);
rcu_callback *rcu_cblist_dequeue(rcu_cblist *rclp);

static inline long rcu_segcblist_n_cbs(const rcu_segcblist *rsclp) { return READ_ONCE(rsclp->len); }
static inline bool rcu_segcblist_empty(const rcu_segcblist *rsclp) { return !READ_ONCE(rsclp->head); }
static inline bool rcu_segcblist_is_enabled(const rcu_segcblist *rsclp)
{
	return READ_ONCE(rsclp->flags) & SEGCBLIST_ENABLED;
}
// Whether every segment after seg is empty.
static inline bool rcu_segcblist_restempty(const rcu_segcblist *rsclp, int seg)
{
	return !READ_ONCE(*READ_ONCE(rsclp->tails[seg]));
}
// Whether segment seg (not the first) holds callbacks.
static inline bool rcu_segcblist_segempty(const rcu_segcblist *rsclp, int seg)
{
	if (seg == RCU_DONE_TAIL)
		return &rsclp->head == rsclp->tails[RCU_DONE_TAIL];
	return rsclp->tails[seg - 1] == rsclp->tails[seg];
}

void rcu_segcblist_init(rcu_segcblist *rsclp);
long rcu_segcblist_get_seglen(const rcu_segcblist *rsclp, int seg);
long rcu_segcblist_n_segment_cbs(const rcu_segcblist *rsclp);
void rcu_segcblist_add_len(rcu_segcblist *rsclp, long v);
bool rcu_segcblist_ready_cbs(const rcu_segcblist *rsclp);
bool rcu_segcblist_pend_cbs(const rcu_segcblist *rsclp);
rcu_callback *rcu_segcblist_first_pend_cb(const rcu_segcblist *rsclp);
void rcu_segcblist_enqueue(rcu_segcblist *rsclp, rcu_callback *rhp);
bool rcu_segcblist_entrain(rcu_segcblist *rsclp, rcu_callback *rhp);
void rcu_segcblist_extract_done_cbs(rcu_segcblist *rsclp, rcu_cblist *rclp);
void rcu_segcblist_insert_done_cbs(rcu_segcblist *rsclp, rcu_cblist *rclp);
void rcu_segcblist_advance(rcu_segcblist *rsclp, unsigned long seq);
bool rcu_segcblist_accelerate(rcu_segcblist *rsclp, unsigned long seq);


// Growth of a sleepable domain's combining tree, one step per grace-period end.
enum {
	SRCU_SIZE_SMALL = 0,
	SRCU_SIZE_ALLOC = 1,
	SRCU_SIZE_WAIT_BARRIER = 2,
	SRCU_SIZE_WAIT_CALL = 3,
	SRCU_SIZE_WAIT_CBS1 = 4,
	SRCU_SIZE_WAIT_CBS2 = 5,
	SRCU_SIZE_WAIT_CBS3 = 6,
	SRCU_SIZE_WAIT_CBS4 = 7,
	SRCU_SIZE_BIG = 8,
};

// The RCU grace-period work queue, where sleepable domains drive their grace periods.
struct workqueue;
extern workqueue *rcu_gp_wq;


extern int rcu_expedited;
extern int rcu_normal;
bool rcu_gp_is_normal();
bool rcu_gp_is_expedited();
void rcu_expedite_gp();
void rcu_unexpedite_gp();
bool rcu_inkernel_boot_has_ended();
void rcu_set_runtime_mode();
void rcupdate_announce_bootup_oddness();
// Boot-time self tests: there are none.
void rcu_test_sync_prims();
void rcu_early_boot_tests();

// Tasks-trace RCU: its boot steps and the stall settings announced at boot.
constexpr int RCU_TASK_STALL_TIMEOUT = 60000;
extern int rcu_task_stall_timeout;
extern int rcu_task_stall_info_mult;
void tasks_cblist_init_generic();
int rcu_init_tasks_generic();
// The tasks flavours' part of the tree's thread dump.
void show_rcu_tasks_gp_kthreads();
// A quiescent-state point: a task inside a tasks-trace section joins its
// processor's blocked list.
struct task_struct;
void tasks_trace_note_qs(task_struct *t);

// Waiting for the grace periods of several flavours at once.
struct rcu_synchronize {
	rcu_head head;
	completion completion;
	unsigned long oldstate[2];	// the tree flavour's diagnostics
};
using call_rcu_func_t = void (*)(rcu_head *head, rcu_callback_t func);
void wakeme_after_rcu(rcu_head *head);
void __wait_rcu_gp(bool checktiny, unsigned int state, int n, call_rcu_func_t *crcu_array,
		   rcu_synchronize *rs_array);
