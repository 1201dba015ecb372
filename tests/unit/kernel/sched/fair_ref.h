// A brute-force reference for one fair queue: an array of entities, averages and
// eligibility from exact integer sums over every counted entity, picks by scanning.
// Virtual times are kept as exact signed offsets from a fixed origin (the kernel's
// values are origin + offset modulo 2^64), so comparisons here never wrap.
// Run time is converted to virtual time by the function the test hands in (the
// kernel's, checked against exact division on its own).
#pragma once

#include <vorna/types.h>

namespace fref {

constexpr u64 TICK_NS = 10000000;
constexpr int POLICY_NORMAL = 0, POLICY_BATCH = 3, POLICY_IDLE = 5;

// Flag values of the run-queue interface.
constexpr int ENQ_WAKEUP = 0x1, ENQ_RESTORE = 0x2, ENQ_MIGRATED = 0x40, ENQ_INITIAL = 0x80,
	      ENQ_DELAYED = 0x200;
constexpr int DEQ_SLEEP = 0x1, DEQ_SAVE = 0x2, DEQ_SPECIAL = 0x10, DEQ_DELAYED = 0x200;
constexpr int WAKE_FORK = 0x4, WAKE_TTWU = 0x8;

struct ent {
	u32 weight = 1024;
	u32 inv = 0;			// cached inverse weight (0: not yet computed)
	int policy = POLICY_NORMAL;
	bool on_queue = false;
	bool in_tree = false;
	bool delayed = false;
	bool rel = false;		// deadline holds a difference, not an offset
	bool custom = false;
	s64 v = 0, deadline = 0, protect_until = 0, saved_lag = 0;
	u64 slice = 0;
	u64 seq = 0;			// order of insertion among equal deadlines
	s64 exec_start = 0;
	u64 sum_exec = 0, sum_at_pick = 0;
	int queued_state = 0;		// the task's: 0 off the run queue, 1 on it
};

using vdelta_fn = u64 (*)(u64 delta, u32 weight, u32 inv);

struct queue {
	ent *ents = nullptr;
	int n = 0;
	ent *curr = nullptr;		// the running entity
	ent *buddy = nullptr;
	u32 nr_queued = 0, h_queued = 0, h_runnable = 0, h_idle = 0;
	u32 nr_running = 0;		// the run queue's count
	s64 zero = 0;			// the last average taken
	u64 seq = 0;
	s64 clock = 0;			// task clock
	u64 base_slice = 700000;
	bool resched = false;		// reschedule requested for the current task
	vdelta_fn vd = nullptr;
	bool overflow = false;		// the exact sums left 64 bits: the sequence is too wild

	// Averages, eligibility and slice bounds.
	bool counts(const ent &e) const { return e.in_tree || (&e == curr && e.on_queue); }
	s64 avg();
	bool eligible(s64 v);
	u64 min_slice();
	u64 max_slice();
	s64 clamped_lag(const ent &e, s64 V);
	ent *leftmost();

	// The per-queue machinery.
	void insert(ent &e);
	void remove(ent &e) { e.in_tree = false; }
	void update_entity_lag(ent &e) { e.saved_lag = clamped_lag(e, avg()); }
	void place(ent &e, int flags);
	bool update_deadline(ent &e);
	bool slice_protected(const ent &e) const { return e.v < e.protect_until; }
	void protect_start(ent &e);
	void protect_narrow(ent &e);
	void protect_cancel(ent &e);
	void update_curr();
	ent *pick_eevdf(bool protect);
	void reweight(ent &e, u32 weight, u32 inv);
	u64 vdelta(u64 delta, const ent &e) { return vd(delta, e.weight, e.inv); }

	// The class operations on one flat queue.
	void enqueue(ent &e, int flags);
	void requeue_delayed(ent &e);
	bool dequeue_step(ent &e, int flags);
	int dequeue_entities(ent &e, int flags);
	void set_next(ent &e, bool first);
	void put_prev(ent &e);
	ent *pick_task();
	// cur is the running fair task's entity.
	void wakeup_preempt(ent &cur, ent &pse, int wake_flags);
	void yield(ent &cur);

private:
	s64 mul(s64 a, s64 b);
	s64 add(s64 a, s64 b);
};

}
