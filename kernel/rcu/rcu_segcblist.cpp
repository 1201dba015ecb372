// Segmented callback lists: one singly linked list cut into four segments by
// end pointers, each segment waiting for its own grace period. The owner
// serialises every operation; nothing here locks or allocates.
#include "internals.h"

void rcu_cblist_init(rcu_cblist *rclp)
{
	rclp->head = nullptr;
	rclp->tail = &rclp->head;
	rclp->len = 0;
}

rcu_callback *rcu_cblist_dequeue(rcu_cblist *rclp)
{
	rcu_callback *rhp = rclp->head;

	if (!rhp)
		return nullptr;
	rclp->len--;
	rclp->head = rhp->next;
	if (!rclp->head)
		rclp->tail = &rclp->head;
	return rhp;
}

void rcu_segcblist_init(rcu_segcblist *rsclp)
{
	rsclp->head = nullptr;
	for (int i = 0; i < RCU_CBLIST_NSEGS; i++) {
		rsclp->tails[i] = &rsclp->head;
		rsclp->seglen[i] = 0;
	}
	WRITE_ONCE(rsclp->len, 0);
	WRITE_ONCE(rsclp->flags, rsclp->flags | SEGCBLIST_ENABLED);
}

long rcu_segcblist_get_seglen(const rcu_segcblist *rsclp, int seg) { return READ_ONCE(rsclp->seglen[seg]); }

long rcu_segcblist_n_segment_cbs(const rcu_segcblist *rsclp)
{
	long len = 0;

	for (int i = RCU_DONE_TAIL; i < RCU_CBLIST_NSEGS; i++)
		len += rcu_segcblist_get_seglen(rsclp, i);
	return len;
}

void rcu_segcblist_add_len(rcu_segcblist *rsclp, long v) { WRITE_ONCE(rsclp->len, rsclp->len + v); }

bool rcu_segcblist_ready_cbs(const rcu_segcblist *rsclp)
{
	return rcu_segcblist_is_enabled(rsclp) && &rsclp->head != READ_ONCE(rsclp->tails[RCU_DONE_TAIL]);
}

bool rcu_segcblist_pend_cbs(const rcu_segcblist *rsclp)
{
	return rcu_segcblist_is_enabled(rsclp) && !rcu_segcblist_restempty(rsclp, RCU_DONE_TAIL);
}

rcu_callback *rcu_segcblist_first_pend_cb(const rcu_segcblist *rsclp)
{
	if (rcu_segcblist_is_enabled(rsclp))
		return *rsclp->tails[RCU_DONE_TAIL];
	return nullptr;
}

namespace {

void seglen_move(rcu_segcblist *rsclp, int from, int to)
{
	if (from == to)
		return;
	WRITE_ONCE(rsclp->seglen[to], rsclp->seglen[to] + rsclp->seglen[from]);
	WRITE_ONCE(rsclp->seglen[from], 0);
}

}

void rcu_segcblist_enqueue(rcu_segcblist *rsclp, rcu_callback *rhp)
{
	rcu_segcblist_add_len(rsclp, 1);
	WRITE_ONCE(rsclp->seglen[RCU_NEXT_TAIL], rsclp->seglen[RCU_NEXT_TAIL] + 1);
	rhp->next = nullptr;
	WRITE_ONCE(*rsclp->tails[RCU_NEXT_TAIL], rhp);
	WRITE_ONCE(rsclp->tails[RCU_NEXT_TAIL], &rhp->next);
}

bool rcu_segcblist_entrain(rcu_segcblist *rsclp, rcu_callback *rhp)
{
	int i;

	if (!rcu_segcblist_n_cbs(rsclp))
		return false;
	rcu_segcblist_add_len(rsclp, 1);
	rhp->next = nullptr;
	// The segment of the last callback: the first non-empty one from the end.
	for (i = RCU_NEXT_TAIL; i > RCU_DONE_TAIL; i--)
		if (!rcu_segcblist_segempty(rsclp, i))
			break;
	WRITE_ONCE(rsclp->seglen[i], rsclp->seglen[i] + 1);
	WRITE_ONCE(*rsclp->tails[i], rhp);
	for (; i <= RCU_NEXT_TAIL; i++)
		WRITE_ONCE(rsclp->tails[i], &rhp->next);
	return true;
}

void rcu_segcblist_extract_done_cbs(rcu_segcblist *rsclp, rcu_cblist *rclp)
{
	if (!rcu_segcblist_ready_cbs(rsclp))
		return;
	rclp->len = rcu_segcblist_get_seglen(rsclp, RCU_DONE_TAIL);
	rcu_callback **old_done = rsclp->tails[RCU_DONE_TAIL];
	*rclp->tail = rsclp->head;
	WRITE_ONCE(rsclp->head, *old_done);
	WRITE_ONCE(*old_done, nullptr);
	rclp->tail = old_done;
	for (int i = RCU_NEXT_TAIL; i >= RCU_DONE_TAIL; i--)
		if (rsclp->tails[i] == old_done)
			WRITE_ONCE(rsclp->tails[i], &rsclp->head);
	WRITE_ONCE(rsclp->seglen[RCU_DONE_TAIL], 0);
}

void rcu_segcblist_insert_done_cbs(rcu_segcblist *rsclp, rcu_cblist *rclp)
{
	if (!rclp->head)
		return;
	WRITE_ONCE(rsclp->seglen[RCU_DONE_TAIL], rsclp->seglen[RCU_DONE_TAIL] + rclp->len);
	*rclp->tail = rsclp->head;
	WRITE_ONCE(rsclp->head, rclp->head);
	for (int i = RCU_DONE_TAIL; i < RCU_CBLIST_NSEGS; i++) {
		if (&rsclp->head != rsclp->tails[i])
			break;
		WRITE_ONCE(rsclp->tails[i], rclp->tail);
	}
	rclp->head = nullptr;
	rclp->tail = &rclp->head;
}

void rcu_segcblist_advance(rcu_segcblist *rsclp, unsigned long seq)
{
	WARN_ON_ONCE(!rcu_segcblist_is_enabled(rsclp));
	if (rcu_segcblist_restempty(rsclp, RCU_DONE_TAIL))
		return;
	if (ulong_cmp_lt(seq, rsclp->gp_seq[RCU_WAIT_TAIL]))
		return;
	WRITE_ONCE(rsclp->tails[RCU_DONE_TAIL], rsclp->tails[RCU_WAIT_TAIL]);
	seglen_move(rsclp, RCU_WAIT_TAIL, RCU_DONE_TAIL);
	if (ulong_cmp_ge(seq, rsclp->gp_seq[RCU_NEXT_READY_TAIL])) {
		WRITE_ONCE(rsclp->tails[RCU_DONE_TAIL], rsclp->tails[RCU_NEXT_READY_TAIL]);
		seglen_move(rsclp, RCU_NEXT_READY_TAIL, RCU_DONE_TAIL);
		WRITE_ONCE(rsclp->tails[RCU_WAIT_TAIL], rsclp->tails[RCU_DONE_TAIL]);
		WRITE_ONCE(rsclp->tails[RCU_NEXT_READY_TAIL], rsclp->tails[RCU_DONE_TAIL]);
		return;
	}
	WRITE_ONCE(rsclp->tails[RCU_WAIT_TAIL], rsclp->tails[RCU_DONE_TAIL]);
	if (rsclp->tails[RCU_WAIT_TAIL] != rsclp->tails[RCU_NEXT_TAIL]) {
		// The later waiters slide down; NEXT_READY stays empty in place.
		WRITE_ONCE(rsclp->tails[RCU_WAIT_TAIL], rsclp->tails[RCU_NEXT_READY_TAIL]);
		seglen_move(rsclp, RCU_NEXT_READY_TAIL, RCU_WAIT_TAIL);
		rsclp->gp_seq[RCU_WAIT_TAIL] = rsclp->gp_seq[RCU_NEXT_READY_TAIL];
	}
}

bool rcu_segcblist_accelerate(rcu_segcblist *rsclp, unsigned long seq)
{
	WARN_ON_ONCE(!rcu_segcblist_is_enabled(rsclp));
	if (rcu_segcblist_restempty(rsclp, RCU_DONE_TAIL))
		return false;
	// Earlier-numbered waiters cannot take the new callbacks in.
	if (!rcu_segcblist_segempty(rsclp, RCU_NEXT_READY_TAIL) &&
	    ulong_cmp_lt(rsclp->gp_seq[RCU_NEXT_READY_TAIL], seq))
		return false;
	if (!rcu_segcblist_segempty(rsclp, RCU_WAIT_TAIL) && ulong_cmp_lt(rsclp->gp_seq[RCU_WAIT_TAIL], seq)) {
		seglen_move(rsclp, RCU_NEXT_TAIL, RCU_NEXT_READY_TAIL);
		WRITE_ONCE(rsclp->tails[RCU_NEXT_READY_TAIL], rsclp->tails[RCU_NEXT_TAIL]);
		rsclp->gp_seq[RCU_NEXT_READY_TAIL] = seq;
		return true;
	}
	seglen_move(rsclp, RCU_NEXT_READY_TAIL, RCU_WAIT_TAIL);
	seglen_move(rsclp, RCU_NEXT_TAIL, RCU_WAIT_TAIL);
	WRITE_ONCE(rsclp->tails[RCU_WAIT_TAIL], rsclp->tails[RCU_NEXT_TAIL]);
	WRITE_ONCE(rsclp->tails[RCU_NEXT_READY_TAIL], rsclp->tails[RCU_NEXT_TAIL]);
	rsclp->gp_seq[RCU_WAIT_TAIL] = seq;
	rsclp->gp_seq[RCU_NEXT_READY_TAIL] = seq;
	return true;
}
