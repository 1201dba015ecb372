// RCU sync: a rarely active writer side switches all readers from a fast path
// to a slow path and back, with a grace period at each switch.
#pragma once

#include <vorna/compiler.h>
#include <vorna/rcupdate.h>
#include <vorna/wait.h>

enum rcu_sync_state : int { GP_IDLE = 0, GP_ENTER, GP_PASSED, GP_EXIT, GP_REPLAY };

struct rcu_sync {
	int gp_state;
	int gp_count;
	wait_queue_head gp_wait;	// its lock also guards gp_state and gp_count
	rcu_head cb_head;
};

#define __RCU_SYNC_INITIALIZER(name) { GP_IDLE, 0, __WAIT_QUEUE_HEAD_INITIALIZER((name).gp_wait), {} }

// Readers may take the fast path only while no writer is about.
static inline bool rcu_sync_is_idle(const rcu_sync *rsp) { return READ_ONCE(rsp->gp_state) == GP_IDLE; }

void rcu_sync_init(rcu_sync *rsp);
void rcu_sync_enter(rcu_sync *rsp);
void rcu_sync_exit(rcu_sync *rsp);
void rcu_sync_dtor(rcu_sync *rsp);
