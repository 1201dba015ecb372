// The scheduling entities a task record embeds: the fair, real-time and
// deadline entities and the records they share.
#pragma once

#include <vorna/compiler.h>
#include <vorna/hrtimer.h>
#include <vorna/list.h>
#include <vorna/rbtree.h>
#include <vorna/types.h>

struct cfs_rq;
struct rt_rq;
struct rq;
struct task_struct;

// A weight and its inverse for division by multiplication; an inverse of 0 is
// recomputed (0xffffffff / weight) on first use.
struct load_weight {
	u32 weight;
	u32 weight_inverse;
};

// Decayed load, runnable and utilisation sums of an entity or a queue.
struct alignas(64) sched_avg {
	u64 last_update_time;	// 0 for an entity: attached to no queue
	u64 load_sum;
	u64 runnable_sum;
	u32 util_sum;
	u32 period_fill;	// units of the current period already accounted
	u32 load_avg;
	u32 runnable_avg;
	u32 util_avg;
	u32 util_est;
};

// A fair-class entity: a task, or a group queue inside its parent's queue.
// Virtual times wrap and compare through their signed difference.
struct schedulable_entity {
	load_weight load;
	rb_node tree_node;		// in the queue's timeline, ordered by deadline
	u64 deadline;			// virtual deadline (relative while deadline_relative)
	u64 subtree_min_vruntime;
	u64 subtree_min_slice;
	u64 subtree_max_slice;
	list_head task_link;		// tasks: in the run queue's fair_tasks
	u8 on_queue;
	u8 delayed;			// dequeue delayed until the entity is eligible
	u8 deadline_relative;
	u8 slice_custom;
	u64 exec_start;
	u64 sum_exec_runtime;
	u64 sum_exec_at_pick;
	u64 vruntime;
	s64 saved_lag;
	u64 protect_until;
	u64 slice;
	u64 nr_migrations;
	int depth;
	schedulable_entity *parent;
	cfs_rq *queue_cfs_rq;		// the queue the entity is queued on
	cfs_rq *own_cfs_rq;		// a group's own queue; null for a task
	u32 own_runnable;
	sched_avg avg;
};

// A real-time entity: a task, or a group queue inside its parent's queue.
struct rt_entity {
	list_head queue_link;		// in one of the queue's prio_queues lists
	u32 watchdog_ticks;		// ticks run since the task last woke
	u32 watchdog_jiffy;
	u32 slice_left;			// round-robin ticks left
	u16 counted;
	u16 listed;
	rt_entity *walk_back;
	rt_entity *parent;
	rt_rq *queue_rq;
	rt_rq *own_rq;			// a group's own queue; null for a task
};

// A constant-bandwidth server entity: a budget of max_runtime per period,
// used before rel_deadline. Bandwidths carry 20 fraction bits.
struct dl_entity {
	rb_node tree_node;
	u64 max_runtime;
	u64 rel_deadline;
	u64 period;
	u64 bandwidth;
	u64 density;
	s64 runtime;
	u64 deadline;
	u32 flags;
	u32 throttled : 1;
	u32 yielded : 1;
	u32 awaiting_zero_lag : 1;
	u32 overrun : 1;
	u32 is_server : 1;
	u32 server_active : 1;
	u32 defer : 1;
	u32 defer_armed : 1;
	u32 defer_running : 1;
	hrtimer replenish_timer;
	hrtimer zero_lag_timer;
	rq *server_rq;
	task_struct *(*server_pick)(dl_entity *dl);
	dl_entity *pi_entity;
};
