// Per-entity load tracking: geometrically decaying load, runnable and
// utilisation averages of fair entities, fair queues and the real-time and
// deadline activity of a run queue. Time runs in units of 1024 ns; a period is
// 1024 units, and a contribution n periods old weighs y^n with y^32 = 1/2.
#pragma once

#include "sched.h"

// The largest sum a record can reach (1024 per period, decayed for ever), and
// the smallest divider: the maximum less the unfinished current period.
constexpr u32 LOAD_AVG_MAX = 47742;
constexpr u32 PELT_MIN_DIVIDER = LOAD_AVG_MAX - 1024;
// Periods after which any 64-bit value has decayed to nothing (63 half-lives).
constexpr u32 LOAD_AVG_MAX_N = 2016;

// The estimate's top bit: not updated since the task was queued.
constexpr u32 UTIL_AVG_UNCHANGED = 0x80000000;

// Action flags of update_load_avg.
constexpr int UPDATE_TG = 0x1;		// update the group's total load
constexpr int SKIP_AGE_LOAD = 0x2;	// do not age the entity
constexpr int DO_ATTACH = 0x4;
constexpr int DO_DETACH = 0x8;

// The divider of a record: the maximum sum reachable at its place in the period.
static inline u32 get_pelt_divider(const sched_avg *avg) { return PELT_MIN_DIVIDER + avg->period_fill; }

u64 decay_load(u64 val, u64 n);
u32 __accumulate_pelt_segments(u64 periods, u32 d1, u32 d3);

// Each reports 1 when a period boundary was crossed and the averages recomputed.
int __update_load_avg_se(u64 now, cfs_rq *cfs_rq, schedulable_entity *se);
int __update_load_avg_blocked_se(u64 now, schedulable_entity *se);
int __update_load_avg_cfs_rq(u64 now, cfs_rq *cfs_rq);
int update_rt_rq_load_avg(u64 now, rq *rq, int running);
int update_dl_rq_load_avg(u64 now, rq *rq, int running);
bool update_other_load_avgs(rq *rq);

// The load-tracking clocks: the run queue's less the time it lost to saturation.
u64 rq_clock_pelt(rq *rq);
u64 cfs_rq_clock_pelt(cfs_rq *cfs_rq);

void update_load_avg(cfs_rq *cfs_rq, schedulable_entity *se, int flags);
void attach_entity_load_avg(cfs_rq *cfs_rq, schedulable_entity *se);
void detach_entity_load_avg(cfs_rq *cfs_rq, schedulable_entity *se);
void attach_entity_cfs_rq(schedulable_entity *se);
void detach_entity_cfs_rq(schedulable_entity *se);
void propagate_entity_cfs_rq(schedulable_entity *se);
void remove_entity_load_avg(schedulable_entity *se);
// Ages an entity's averages to its queue's last update, without the queue.
void sync_entity_load_avg(schedulable_entity *se);
// The weight of an entity changes: its load average follows (the queue's
// share is taken out before and put back after, with the lock held).
void dequeue_load_avg(cfs_rq *cfs_rq, schedulable_entity *se);
void enqueue_load_avg(cfs_rq *cfs_rq, schedulable_entity *se);
void reweight_load_avg(schedulable_entity *se);
void migrate_task_rq_fair(task_struct *p, int new_cpu);
void set_task_rq_fair(schedulable_entity *se, cfs_rq *prev, cfs_rq *next);
void sched_balance_update_blocked_averages(int cpu);
