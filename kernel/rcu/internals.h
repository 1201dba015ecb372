// RCU internals shared by the flavours of this folder: grace-period sequence
// numbers and the segmented callback lists.
#pragma once

#include <vorna/compiler.h>
#include <vorna/panic.h>
#include <vorna/rcupdate.h>
#include <vorna/types.h>

// Boot steps shared by the flavours (the update services).
int rcu_set_runtime_mode();
int rcu_init_tasks_generic();
void rcupdate_announce_bootup_oddness();
void rcu_test_sync_prims();
void rcu_early_boot_tests();
// Tasks-trace RCU's quiescent-state hook for a task at a context switch, a
// user or idle tick, a soft-interrupt end or a yield point.
struct task_struct;
void rcu_tasks_trace_qs(task_struct *t);

// The record every callback list links: the object's embedded head.
using rcu_callback = rcu_head;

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

// A simple list of callbacks taken out of a segmented one.
struct rcu_cblist {
	rcu_callback *head;
	rcu_callback **tail;
	long len;
};

void rcu_cblist_init(rcu_cblist *rclp);
rcu_callback *rcu_cblist_dequeue(rcu_cblist *rclp);

// The four segments of a segmented list, oldest first.
enum {
	RCU_DONE_TAIL = 0,	// grace period ended: ready to invoke
	RCU_WAIT_TAIL = 1,	// waiting for gp_seq[RCU_WAIT_TAIL]
	RCU_NEXT_READY_TAIL = 2,	// waiting for the later gp_seq[RCU_NEXT_READY_TAIL]
	RCU_NEXT_TAIL = 3,	// no grace period assigned yet
	RCU_CBLIST_NSEGS = 4,
};

constexpr u8 SEGCBLIST_ENABLED = 0x1;

struct rcu_segcblist {
	rcu_callback *head;
	rcu_callback **tails[RCU_CBLIST_NSEGS];
	unsigned long gp_seq[RCU_CBLIST_NSEGS];
	long len;
	long seglen[RCU_CBLIST_NSEGS];
	u8 flags;
};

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
