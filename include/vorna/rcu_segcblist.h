// Segmented RCU callback lists: the records, which flavours outside the RCU
// folder embed (a sleepable domain's per-processor data); the operations are
// the folder's.
#pragma once

#include <vorna/rcupdate.h>
#include <vorna/types.h>

// The record every callback list links: the object's embedded head.
using rcu_callback = rcu_head;

// A simple list of callbacks taken out of a segmented one.
struct rcu_cblist {
	rcu_callback *head;
	rcu_callback **tail;
	long len;
};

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
