// Flushing a whole queue with flush colours: items carry the colour that was
// current when they were queued, and a flush waits only for the colour it
// closed. Flushers queue up in colour order; the first one hands the role on
// as colours drain, and flushers beyond the sixteen colours wait on the
// overflow list until one is free.
#include <vorna/panic.h>

#include "workqueue_internal.h"

int work_next_color(int color)
{
	return (color + 1) % WORK_NR_COLORS;
}

void pwq_dec_flush_color(pool_workqueue *pwq, int color)
{
	pwq->nr_in_flight[color]--;
	if (likely(pwq->flush_color != color))
		return;
	if (pwq->nr_in_flight[color])
		return;
	// This pool workqueue is done with the colour being flushed.
	pwq->flush_color = -1;
	if (__atomic_sub_fetch(&pwq->wq->nr_pwqs_to_flush, 1, __ATOMIC_SEQ_CST) == 0)
		complete(&pwq->wq->first_flusher->done);
}

bool flush_workqueue_prep_pwqs(workqueue *wq, int flush_color, int work_color)
{
	pool_workqueue *locked = nullptr;
	bool wait = false;

	if (flush_color >= 0) {
		WARN_ON_ONCE(__atomic_load_n(&wq->nr_pwqs_to_flush, __ATOMIC_RELAXED));
		// Held until every pool workqueue is set up, so that none
		// completes the flusher early.
		__atomic_store_n(&wq->nr_pwqs_to_flush, 1, __ATOMIC_SEQ_CST);
	}
	for (pool_workqueue *pwq : list_entries<&pool_workqueue::pwqs_node>(&wq->pwqs)) {
		// Consecutive pool workqueues of one pool share one lock hold.
		if (!locked || locked->pool != pwq->pool) {
			if (locked)
				pwq_unlock(locked);
			locked = pwq;
			pwq_lock(locked);
		}
		if (flush_color >= 0) {
			WARN_ON_ONCE(pwq->flush_color != -1);
			if (pwq->nr_in_flight[flush_color]) {
				pwq->flush_color = flush_color;
				__atomic_add_fetch(&wq->nr_pwqs_to_flush, 1, __ATOMIC_SEQ_CST);
				wait = true;
			}
		}
		if (work_color >= 0) {
			WARN_ON_ONCE(work_color != work_next_color(pwq->work_color));
			pwq->work_color = work_color;
		}
	}
	if (locked)
		pwq_unlock(locked);
	if (flush_color >= 0 && __atomic_sub_fetch(&wq->nr_pwqs_to_flush, 1, __ATOMIC_SEQ_CST) == 0)
		complete(&wq->first_flusher->done);
	return wait;
}

bool wq_flusher_start(workqueue *wq, wq_flusher *f)
{
	int next_color;

	mutex_lock(&wq->mutex);
	next_color = work_next_color(wq->work_color);
	if (next_color != wq->flush_color) {
		// A colour is free: this flush closes the current one.
		WARN_ON_ONCE(!list_empty(&wq->flusher_overflow));
		f->flush_color = wq->work_color;
		wq->work_color = next_color;
		if (!wq->first_flusher) {
			WARN_ON_ONCE(wq->flush_color != f->flush_color);
			wq->first_flusher = f;
			if (!flush_workqueue_prep_pwqs(wq, wq->flush_color, wq->work_color)) {
				// Nothing of that colour in flight.
				wq->flush_color = next_color;
				wq->first_flusher = nullptr;
				mutex_unlock(&wq->mutex);
				return false;
			}
		} else {
			WARN_ON_ONCE(wq->flush_color == f->flush_color);
			list_add_tail(&f->list, &wq->flusher_queue);
			flush_workqueue_prep_pwqs(wq, -1, wq->work_color);
		}
	} else {
		// Every colour is taken: wait until the cascade frees one.
		list_add_tail(&f->list, &wq->flusher_overflow);
	}
	wq_check_flush_dependency(wq);
	mutex_unlock(&wq->mutex);
	return true;
}

void wq_flusher_finish(workqueue *wq, wq_flusher *f)
{
	// Only the first flusher goes on, to hand its role on.
	if (READ_ONCE(wq->first_flusher) != f)
		return;
	mutex_lock(&wq->mutex);
	if (wq->first_flusher != f)
		goto out_unlock;
	WRITE_ONCE(wq->first_flusher, nullptr);
	WARN_ON_ONCE(!list_empty(&f->list));
	WARN_ON_ONCE(wq->flush_color != f->flush_color);

	for (;;) {
		// Complete every flusher waiting for the colour just drained.
		for (wq_flusher *next : list_entries<&wq_flusher::list>(&wq->flusher_queue)) {
			if (next->flush_color != wq->flush_color)
				break;
			list_del_init(&next->list);
			complete(&next->done);
		}
		WARN_ON_ONCE(!list_empty(&wq->flusher_overflow) && wq->flush_color != work_next_color(wq->work_color));
		wq->flush_color = work_next_color(wq->flush_color);

		// A colour came free: the overflow flushers take the current one.
		if (!list_empty(&wq->flusher_overflow)) {
			for (wq_flusher *over : list_entries<&wq_flusher::list>(&wq->flusher_overflow))
				over->flush_color = wq->work_color;
			wq->work_color = work_next_color(wq->work_color);
			list_splice_tail_init(&wq->flusher_overflow, &wq->flusher_queue);
			flush_workqueue_prep_pwqs(wq, -1, wq->work_color);
		}
		if (list_empty(&wq->flusher_queue)) {
			WARN_ON_ONCE(wq->flush_color != wq->work_color);
			break;
		}
		// The next flusher becomes the first and waits for its colour.
		wq_flusher *next = list_first_entry(&wq->flusher_queue, wq_flusher, list);
		WARN_ON_ONCE(wq->flush_color == wq->work_color);
		WARN_ON_ONCE(wq->flush_color != next->flush_color);
		list_del_init(&next->list);
		wq->first_flusher = next;
		if (flush_workqueue_prep_pwqs(wq, wq->flush_color, -1))
			break;
		// Nothing of that colour left: it is done as well.
		wq->first_flusher = nullptr;
	}
out_unlock:
	mutex_unlock(&wq->mutex);
}

void __flush_workqueue(workqueue *wq)
{
	wq_flusher this_flusher = { LIST_HEAD_INIT(this_flusher.list), -1, COMPLETION_INITIALIZER(this_flusher.done) };

	if (WARN_ON(!wq_online))
		return;
	if (!wq_flusher_start(wq, &this_flusher))
		return;
	wait_for_completion(&this_flusher.done);
	wq_flusher_finish(wq, &this_flusher);
}
