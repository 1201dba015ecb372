// What the RCU flavours share among themselves (and with their tests, which
// include this file by path).
#pragma once

#include <vorna/compiler.h>
#include <vorna/completion.h>
#include <vorna/rcupdate.h>
#include <vorna/types.h>

// Grace-period sequence numbers: the two low bits are the phase (0 idle), the
// rest counts grace periods; every comparison is wrap-safe.
constexpr unsigned int RCU_SEQ_CTR_SHIFT = 2;
constexpr unsigned long RCU_SEQ_STATE_MASK = (1ul << RCU_SEQ_CTR_SHIFT) - 1;

static inline bool ULONG_CMP_GE(unsigned long a, unsigned long b) { return static_cast<long>(a - b) >= 0; }
static inline bool ULONG_CMP_LT(unsigned long a, unsigned long b) { return static_cast<long>(a - b) < 0; }

static inline unsigned long rcu_seq_ctr(unsigned long s) { return s >> RCU_SEQ_CTR_SHIFT; }
static inline int rcu_seq_state(unsigned long s) { return static_cast<int>(s & RCU_SEQ_STATE_MASK); }

// The phase is changed only by the sequence's owner, under its lock.
static inline void rcu_seq_set_state(unsigned long *sp, int newstate)
{
	WRITE_ONCE(*sp, (*sp & ~RCU_SEQ_STATE_MASK) + newstate);
}

// Start and end a grace period: full barriers keep the grace period's accesses inside.
static inline void rcu_seq_start(unsigned long *sp)
{
	WRITE_ONCE(*sp, *sp + 1);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}

static inline unsigned long rcu_seq_endval(unsigned long *sp) { return (*sp | RCU_SEQ_STATE_MASK) + 1; }

static inline void rcu_seq_end(unsigned long *sp)
{
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	WRITE_ONCE(*sp, rcu_seq_endval(sp));
}

// The value that marks the end of a full grace period started after now.
static inline unsigned long rcu_seq_snap(unsigned long *sp)
{
	unsigned long s = (READ_ONCE(*sp) + 2 * RCU_SEQ_STATE_MASK + 1) & ~RCU_SEQ_STATE_MASK;

	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	return s;
}

static inline unsigned long rcu_seq_current(unsigned long *sp) { return READ_ONCE(*sp); }

static inline bool rcu_seq_done(unsigned long *sp, unsigned long s) { return ULONG_CMP_GE(READ_ONCE(*sp), s); }

// The cookie of a grace period that has always already completed.
constexpr unsigned long RCU_GET_STATE_COMPLETED = 1;
unsigned long get_completed_synchronize_rcu();

// Boot phases of RCU.
constexpr int RCU_SCHEDULER_INACTIVE = 0;
constexpr int RCU_SCHEDULER_INIT = 1;
constexpr int RCU_SCHEDULER_RUNNING = 2;
extern int rcu_scheduler_active;

extern int rcu_expedited;
extern int rcu_normal;
bool rcu_gp_is_normal();
bool rcu_gp_is_expedited();
void rcu_expedite_gp();
void rcu_unexpedite_gp();
bool rcu_inkernel_boot_has_ended();
void rcu_set_runtime_mode();
void rcupdate_announce_bootup_oddness();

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
