// Priority-inheritance and wound-wait mutexes with real sleeping threads:
// boosting along chains of owners, deadlock and depth limits, the owner word
// between an unlock and the woken waiter's take, and the back-off rules of the
// two wound-wait policies.
#include <arch/processor.h>
#include <arch/timex.h>
#include <vorna/completion.h>
#include <vorna/cpumask.h>
#include <vorna/delay.h>
#include <vorna/errno.h>
#include <vorna/jiffies.h>
#include <vorna/kernel.h>
#include <vorna/ktest.h>
#include <vorna/kthread.h>
#include <vorna/mutex.h>
#include <vorna/printk.h>
#include <vorna/rtmutex.h>
#include <vorna/sched.h>
#include <vorna/smp.h>
#include <vorna/ww_mutex.h>

#include "internals.h"

namespace {

// Polls every millisecond for up to five seconds (a loaded host slows the guest).
template <typename Cond> bool wait_until(Cond cond)
{
	for (int i = 0; i < 5000; i++) {
		if (cond())
			return true;
		msleep(1);
	}
	return cond();
}

bool blocked_on(task_struct *t, rt_mutex *lock)
{
	unsigned long flags;
	bool res;

	raw_spin_lock_irqsave(&t->prio_lock, flags);
	res = t->blocked_on_waiter && t->blocked_on_waiter->lock == lock;
	raw_spin_unlock_irqrestore(&t->prio_lock, flags);
	return res;
}

int prio_of(task_struct *t) { return READ_ONCE(t->prio); }

// One link of a chain: takes hold (if any), waits for go, then blocks on want
// (if any) and lets both go again.
struct link {
	rt_mutex *hold;
	rt_mutex *want;
	completion held;
	completion go;
	int result;
	bool done;
	task_struct *task;
};

int link_fn(void *arg)
{
	auto *l = static_cast<link *>(arg);

	if (l->hold)
		WARN_ON_ONCE(rt_mutex_lock(l->hold));
	complete(&l->held);
	wait_for_completion(&l->go);
	if (l->want) {
		l->result = rt_mutex_lock(l->want);
		if (!l->result)
			rt_mutex_unlock(l->want);
	}
	if (l->hold)
		rt_mutex_unlock(l->hold);
	WRITE_ONCE(l->done, true);
	return ktest_sleep_until_stopped();
}

// Started and holding; fifo: the kernel service threads' real-time priority.
bool start_link(link *l, rt_mutex *hold, rt_mutex *want, bool fifo, const char *name)
{
	l->hold = hold;
	l->want = want;
	l->result = 1;
	l->done = false;
	init_completion(&l->held);
	init_completion(&l->go);
	l->task = kthread_create_on_node(link_fn, l, -1, "%s", name);
	if (IS_ERR(l->task))
		return false;
	if (fifo)
		sched_set_fifo(l->task);
	wake_up_process(l->task);
	wait_for_completion(&l->held);
	return true;
}

// Lets the link block on its wanted lock and waits until it does.
bool block_link(link *l)
{
	complete(&l->go);
	return wait_until([l] { return blocked_on(l->task, l->want); });
}

bool finished(link *l) { return wait_until([l] { return READ_ONCE(l->done); }); }

// A FIFO thread blocking on a lock held by this (fair) thread lifts it to the
// FIFO priority until the unlock, which drops the boost before the wake-up.
void rtmutex_boosts_owner_until_unlock()
{
	DEFINE_RT_MUTEX(lock);
	task_struct *curr = get_current();
	int own = prio_of(curr);
	link f;

	KTEST_ASSERT(own >= 100);
	KTEST_ASSERT_EQ(rt_mutex_lock(&lock), 0);
	KTEST_ASSERT(start_link(&f, nullptr, &lock, true, "ktest-rtm-fifo"));
	KTEST_EXPECT(block_link(&f));
	KTEST_EXPECT(wait_until([&] { return prio_of(curr) == prio_of(f.task); }));
	KTEST_EXPECT(prio_of(f.task) < 100);
	KTEST_EXPECT_EQ(curr->boost_donor, f.task);
	KTEST_EXPECT(!READ_ONCE(f.done));
	rt_mutex_unlock(&lock);
	KTEST_EXPECT_EQ(prio_of(curr), own);
	KTEST_EXPECT_EQ(curr->boost_donor, nullptr);
	KTEST_EXPECT(finished(&f));
	KTEST_EXPECT_EQ(f.result, 0);
	KTEST_EXPECT_EQ(atomic_long_read(&lock.owner), 0);
	kthread_stop(f.task);
}

// A chain of fair owners t1 -> t2 -> ... each blocked on the next one's lock,
// the last (ends[n-1]) holding its lock until released.
struct chain {
	static constexpr int MAX = 4;
	rt_mutex locks[MAX];
	link links[MAX];
	int n;
};

bool build_chain(chain *c, int n)
{
	static const char *const names[] = {"ktest-rtm-c0", "ktest-rtm-c1", "ktest-rtm-c2", "ktest-rtm-c3"};

	c->n = n;
	for (int i = 0; i < n; i++)
		rt_mutex_init(&c->locks[i]);
	// From the end: each link blocks on a lock already held.
	for (int i = n - 1; i >= 0; i--) {
		if (!start_link(&c->links[i], &c->locks[i], i + 1 < n ? &c->locks[i + 1] : nullptr, false,
				names[i]))
			return false;
		if (i + 1 < n && !block_link(&c->links[i]))
			return false;
	}
	return true;
}

// Releases the end of the chain and waits for every link to finish.
bool unwind_chain(chain *c)
{
	bool ok = true;

	complete(&c->links[c->n - 1].go);
	for (int i = 0; i < c->n; i++) {
		ok &= finished(&c->links[i]);
		ok &= c->links[i].result == 0 || !c->links[i].want;
		kthread_stop(c->links[i].task);
	}
	return ok;
}

bool chain_at(chain *c, int prio)
{
	for (int i = 0; i < c->n; i++)
		if (prio_of(c->links[i].task) != prio)
			return false;
	return true;
}

chain the_chain;

void rtmutex_chain_carries_boost_to_its_end()
{
	chain *c = &the_chain;
	link f;

	KTEST_ASSERT(build_chain(c, 3));
	int normal = prio_of(c->links[2].task);
	KTEST_EXPECT(chain_at(c, normal));
	KTEST_ASSERT(start_link(&f, nullptr, &c->locks[0], true, "ktest-rtm-fifo"));
	KTEST_EXPECT(block_link(&f));
	// The end of the chain gets the boost last.
	KTEST_EXPECT(wait_until([&] { return prio_of(c->links[2].task) == prio_of(f.task); }));
	KTEST_EXPECT(chain_at(c, prio_of(f.task)));
	KTEST_EXPECT(!READ_ONCE(f.done));
	KTEST_EXPECT(unwind_chain(c));
	KTEST_EXPECT(finished(&f));
	KTEST_EXPECT_EQ(f.result, 0);
	KTEST_EXPECT(chain_at(c, normal));
	kthread_stop(f.task);
}

// A holds L1 and blocks on L2; B, holding L2 and more urgent, blocks on L1:
// B's walk comes back to a lock B owns.
void rtmutex_cycle_gives_edeadlk()
{
	DEFINE_RT_MUTEX(l1);
	DEFINE_RT_MUTEX(l2);
	link a, b;

	KTEST_ASSERT(start_link(&b, &l2, &l1, true, "ktest-rtm-b"));
	KTEST_ASSERT(start_link(&a, &l1, &l2, false, "ktest-rtm-a"));
	KTEST_EXPECT(block_link(&a));
	complete(&b.go);
	KTEST_EXPECT(finished(&b));
	KTEST_EXPECT_EQ(b.result, -EDEADLK);
	// B let L2 go: A gets it, and the boost B lent it is gone.
	KTEST_EXPECT(finished(&a));
	KTEST_EXPECT_EQ(a.result, 0);
	KTEST_EXPECT(prio_of(a.task) >= 100);
	KTEST_EXPECT(!rt_mutex_is_locked(&l1) && !rt_mutex_is_locked(&l2));
	kthread_stop(a.task);
	kthread_stop(b.task);

	// Blocking on a lock the task holds itself.
	DEFINE_RT_MUTEX(self);
	KTEST_ASSERT_EQ(rt_mutex_lock(&self), 0);
	KTEST_EXPECT_EQ(rt_mutex_lock_interruptible(&self), -EDEADLK);
	KTEST_EXPECT_EQ(rt_mutex_owner(&self), get_current());
	rt_mutex_unlock(&self);
	KTEST_EXPECT_EQ(atomic_long_read(&self.owner), 0);
}

// A FIFO thread at the head of a chain of four owners: with the limit at 2 the
// walk gives up (once reported per limit value: the locking boot case
// checks the lines), and every boost it lent on the way is taken back.
int fifo_top(chain *c, const char *name)
{
	link f;

	if (!start_link(&f, nullptr, &c->locks[0], true, name))
		return 1;
	complete(&f.go);
	int res = finished(&f) ? f.result : 1;
	kthread_stop(f.task);
	return res;
}

void rtmutex_max_lock_depth()
{
	chain *c = &the_chain;
	int saved = max_lock_depth;

	KTEST_ASSERT(build_chain(c, 4));
	int normal = prio_of(c->links[3].task);

	max_lock_depth = 2;
	KTEST_EXPECT_EQ(fifo_top(c, "ktest-rtm-top"), -EDEADLK);
	KTEST_EXPECT(chain_at(c, normal));
	// The same limit reached again: no second line.
	KTEST_EXPECT_EQ(fifo_top(c, "ktest-rtm-again"), -EDEADLK);
	max_lock_depth = 1;
	KTEST_EXPECT_EQ(fifo_top(c, "ktest-rtm-last"), -EDEADLK);
	KTEST_EXPECT(chain_at(c, normal));
	max_lock_depth = saved;
	KTEST_EXPECT(unwind_chain(c));
}

// Between an unlock and the woken waiter's take the owner word is the bare
// has-waiters bit: a fair trylock does not steal from the fair waiter, a FIFO
// one does. Holder and waiter share one processor so the waiter cannot run
// in between.
struct handover {
	rt_mutex lock;
	task_struct *waiter;
	completion waiter_done;
	unsigned long owner_held, owner_after_unlock, owner_after_steal;
	int fair_trylock, fifo_trylock;
	bool waited;
};

int handover_waiter(void *arg)
{
	auto *h = static_cast<handover *>(arg);

	WARN_ON_ONCE(rt_mutex_lock(&h->lock));
	rt_mutex_unlock(&h->lock);
	complete(&h->waiter_done);
	return ktest_sleep_until_stopped();
}

int handover_holder(void *arg)
{
	auto *h = static_cast<handover *>(arg);

	WARN_ON_ONCE(rt_mutex_lock(&h->lock));
	wake_up_process(h->waiter);
	h->waited = wait_until([h] { return blocked_on(h->waiter, &h->lock); });
	h->owner_held = static_cast<unsigned long>(atomic_long_read(&h->lock.owner));
	rt_mutex_unlock(&h->lock);
	h->owner_after_unlock = static_cast<unsigned long>(atomic_long_read(&h->lock.owner));
	h->fair_trylock = rt_mutex_trylock(&h->lock);
	sched_set_fifo_low(get_current());
	h->fifo_trylock = rt_mutex_trylock(&h->lock);
	h->owner_after_steal = static_cast<unsigned long>(atomic_long_read(&h->lock.owner));
	sched_set_normal(get_current(), 0);
	if (h->fifo_trylock)
		rt_mutex_unlock(&h->lock);
	return ktest_sleep_until_stopped();
}

handover the_handover;

void rtmutex_unlock_leaves_owner_at_waiters_bit()
{
	handover *h = &the_handover;
	unsigned int cpu = smp_processor_id();

	rt_mutex_init(&h->lock);
	init_completion(&h->waiter_done);
	h->waiter = kthread_create_on_node(handover_waiter, h, -1, "ktest-rtm-waiter");
	KTEST_ASSERT(!IS_ERR(h->waiter));
	kthread_bind(h->waiter, cpu);
	task_struct *holder = kthread_create_on_node(handover_holder, h, -1, "ktest-rtm-holder");
	KTEST_ASSERT(!IS_ERR(holder));
	kthread_bind(holder, cpu);
	wake_up_process(holder);
	KTEST_EXPECT(wait_for_completion_timeout(&h->waiter_done, 10 * HZ));
	kthread_stop(holder);
	kthread_stop(h->waiter);

	KTEST_EXPECT(h->waited);
	KTEST_EXPECT_EQ(h->owner_held, reinterpret_cast<unsigned long>(holder) | RT_MUTEX_HAS_WAITERS);
	KTEST_EXPECT_EQ(h->owner_after_unlock, RT_MUTEX_HAS_WAITERS);
	KTEST_EXPECT_EQ(h->fair_trylock, 0);
	KTEST_EXPECT_EQ(h->fifo_trylock, 1);
	KTEST_EXPECT_EQ(h->owner_after_steal, reinterpret_cast<unsigned long>(holder) | RT_MUTEX_HAS_WAITERS);
	KTEST_EXPECT_EQ(atomic_long_read(&h->lock.owner), 0);
}

void ww_same_context_again_is_ealready()
{
	DEFINE_WW_CLASS(cls);
	DEFINE_WW_MUTEX(a);
	ww_acquire_ctx ctx;

	ww_acquire_init(&ctx, &cls);
	KTEST_ASSERT_EQ(ww_mutex_lock(&a, &ctx), 0);
	KTEST_EXPECT_EQ(a.ctx, &ctx);
	KTEST_EXPECT_EQ(ww_mutex_lock(&a, &ctx), -EALREADY);
	KTEST_EXPECT_EQ(ww_mutex_lock_interruptible(&a, &ctx), -EALREADY);
	KTEST_EXPECT_EQ(ctx.acquired, 1);
	ww_mutex_unlock(&a);
	KTEST_EXPECT(ctx.acquired == 0 && a.ctx == nullptr && !ww_mutex_is_locked(&a));

	// A stale wound is dropped by the next lock of a context holding nothing.
	ctx.wounded = 1;
	KTEST_ASSERT_EQ(ww_mutex_trylock(&a, &ctx), 1);
	KTEST_EXPECT_EQ(ctx.wounded, 0);
	ww_mutex_unlock(&a);
	ww_acquire_fini(&ctx);

	// No context: a plain mutex.
	KTEST_ASSERT_EQ(ww_mutex_lock(&a, nullptr), 0);
	KTEST_EXPECT_EQ(atomic_long_read(&a.base.owner), reinterpret_cast<long>(get_current()));
	KTEST_EXPECT_EQ(a.ctx, nullptr);
	KTEST_EXPECT_EQ(ww_mutex_trylock(&a, nullptr), 0);
	ww_mutex_unlock(&a);
	KTEST_EXPECT_EQ(atomic_long_read(&a.base.owner), 0);
}

// A thread that runs a ww context: holds `hold` under it, then, once told (or
// once wounded), takes `want` as well.
struct ww_thread {
	ww_class *cls;
	ww_mutex *hold, *want;
	bool wait_for_wound;
	completion held, go;
	ww_acquire_ctx ctx;
	int result;
	bool was_wounded;
	bool done;
	task_struct *task;
};

int ww_thread_fn(void *arg)
{
	auto *w = static_cast<ww_thread *>(arg);

	ww_acquire_init(&w->ctx, w->cls);
	WARN_ON_ONCE(ww_mutex_lock(w->hold, &w->ctx));
	complete(&w->held);
	if (w->wait_for_wound)
		w->was_wounded = wait_until([w] { return READ_ONCE(w->ctx.wounded) != 0; });
	else
		wait_for_completion(&w->go);
	if (w->want && (!w->wait_for_wound || w->was_wounded)) {
		w->result = ww_mutex_lock(w->want, &w->ctx);
		if (!w->result)
			ww_mutex_unlock(w->want);
	}
	ww_mutex_unlock(w->hold);
	ww_acquire_fini(&w->ctx);
	WRITE_ONCE(w->done, true);
	return ktest_sleep_until_stopped();
}

bool start_ww_thread(ww_thread *w, ww_class *cls, ww_mutex *hold, ww_mutex *want, bool wait_for_wound)
{
	*w = {};
	w->cls = cls;
	w->hold = hold;
	w->want = want;
	w->wait_for_wound = wait_for_wound;
	w->result = 1;
	init_completion(&w->held);
	init_completion(&w->go);
	w->task = kthread_create_on_node(ww_thread_fn, w, -1, "ktest-ww");
	if (IS_ERR(w->task))
		return false;
	wake_up_process(w->task);
	wait_for_completion(&w->held);
	return true;
}

ww_thread the_ww_thread;

bool finished_ww(ww_thread *w) { return wait_until([w] { return READ_ONCE(w->done); }); }

// Wait-die: a younger context that holds a lock dies on a lock an older one
// holds, at once, without sleeping.
void ww_wait_die_younger_dies_at_once()
{
	DEFINE_WD_CLASS(cls);
	DEFINE_WW_MUTEX(a);
	DEFINE_WW_MUTEX(b);
	ww_thread *older = &the_ww_thread;
	ww_acquire_ctx young;

	KTEST_ASSERT(start_ww_thread(older, &cls, &b, nullptr, false));
	ww_acquire_init(&young, &cls);
	KTEST_ASSERT_EQ(ww_mutex_lock(&a, &young), 0);
	unsigned long switches = get_current()->nr_voluntary_switches;
	KTEST_EXPECT_EQ(ww_mutex_lock(&b, &young), -EDEADLK);
	KTEST_EXPECT_EQ(get_current()->nr_voluntary_switches, switches);
	KTEST_EXPECT_EQ(young.acquired, 1);
	KTEST_EXPECT(list_empty(&b.base.wait_list));
	ww_mutex_unlock(&a);
	ww_acquire_fini(&young);
	complete(&older->go);
	KTEST_EXPECT(finished_ww(older));
	kthread_stop(older->task);
}

// Wound-wait: this (older) context blocks on a lock a younger one holds and
// wounds it; the younger one dies at its next blocking lock call and lets go.
void ww_wound_wait_older_wounds_younger()
{
	DEFINE_WW_CLASS(cls);
	DEFINE_WW_MUTEX(a);
	DEFINE_WW_MUTEX(x);
	ww_thread *younger = &the_ww_thread;
	ww_acquire_ctx old;

	ww_acquire_init(&old, &cls);
	KTEST_ASSERT_EQ(ww_mutex_lock(&x, &old), 0);
	KTEST_ASSERT(start_ww_thread(younger, &cls, &a, &x, true));
	KTEST_EXPECT_EQ(ww_mutex_lock(&a, &old), 0);
	KTEST_EXPECT_EQ(old.acquired, 2);
	KTEST_EXPECT_EQ(old.wounded, 0);
	KTEST_EXPECT(finished_ww(younger));
	KTEST_EXPECT(younger->was_wounded);
	KTEST_EXPECT_EQ(younger->result, -EDEADLK);
	ww_mutex_unlock(&a);
	ww_mutex_unlock(&x);
	ww_acquire_fini(&old);
	kthread_stop(younger->task);
}

// Two contexts taking two locks in opposite orders, backing off and starting
// with the contended lock after each -EDEADLK, always both finish; on two
// processors they really collide.
struct ww_racer {
	ww_class *cls;
	ww_mutex *first, *second;
	unsigned int *inside;
	unsigned int collisions;
	bool overlap;
	completion done;
};

constexpr int WW_ROUNDS = 300;

int ww_racer_fn(void *arg)
{
	auto *r = static_cast<ww_racer *>(arg);

	for (int i = 0; i < WW_ROUNDS; i++) {
		ww_acquire_ctx ctx;
		ww_mutex *contended = nullptr;

		ww_acquire_init(&ctx, r->cls);
		for (;;) {
			ww_mutex *order[2] = {r->first, r->second};
			ww_mutex *held[2];
			int nheld = 0, ret = 0;

			// After a back-off the context holds nothing and never dies.
			if (contended) {
				WARN_ON_ONCE(ww_mutex_lock(contended, &ctx));
				held[nheld++] = contended;
			}
			for (ww_mutex *m : order) {
				if (m == contended)
					continue;
				ret = ww_mutex_lock(m, &ctx);
				if (ret) {
					contended = m;
					break;
				}
				held[nheld++] = m;
			}
			if (!ret) {
				if (__atomic_fetch_add(r->inside, 1, __ATOMIC_RELAXED))
					r->overlap = true;
				cpu_relax();
				__atomic_fetch_sub(r->inside, 1, __ATOMIC_RELAXED);
			}
			while (nheld)
				ww_mutex_unlock(held[--nheld]);
			if (!ret)
				break;
			r->collisions++;
		}
		ww_acquire_fini(&ctx);
		cond_resched();
	}
	complete(&r->done);
	return ktest_sleep_until_stopped();
}

void ww_opposite_orders_always_finish()
{
	static ww_class classes[] = {{ATOMIC_LONG_INIT(0), 0}, {ATOMIC_LONG_INIT(0), 1}};
	static ww_racer racers[2];
	unsigned int cpus = num_online_cpus();

	for (ww_class &cls : classes) {
		DEFINE_WW_MUTEX(a);
		DEFINE_WW_MUTEX(b);
		unsigned int inside = 0;
		task_struct *t[2];

		for (int i = 0; i < 2; i++) {
			racers[i] = {&cls, i ? &b : &a, i ? &a : &b, &inside, 0, false, {}};
			init_completion(&racers[i].done);
			t[i] = kthread_create_on_node(ww_racer_fn, &racers[i], -1, "ktest-ww-race");
			KTEST_ASSERT(!IS_ERR(t[i]));
			kthread_bind(t[i], cpus > 1 ? i : 0);
		}
		wake_up_process(t[0]);
		wake_up_process(t[1]);
		for (int i = 0; i < 2; i++) {
			KTEST_EXPECT(wait_for_completion_timeout(&racers[i].done, 30 * HZ));
			KTEST_EXPECT(!racers[i].overlap);
		}
		for (task_struct *p : t)
			kthread_stop(p);
		KTEST_EXPECT(!ww_mutex_is_locked(&a) && !ww_mutex_is_locked(&b));
	}
}

// The uncontended pair of each lock, and their ratio.
void rt_mutex_against_mutex()
{
	constexpr unsigned int OPS = 256;
	DEFINE_RT_MUTEX(rt);
	DEFINE_MUTEX(m);
	unsigned long best_rt = ~0ul, best_m = ~0ul;

	for (int i = 0; i < KTEST_BENCH_ROUNDS; i++) {
		cycles_t start = get_cycles();
		for (unsigned int j = 0; j < OPS; j++) {
			(void)rt_mutex_lock(&rt);
			rt_mutex_unlock(&rt);
		}
		unsigned long c = get_cycles() - start;
		if (c < best_rt)
			best_rt = c;

		start = get_cycles();
		for (unsigned int j = 0; j < OPS; j++) {
			mutex_lock(&m);
			mutex_unlock(&m);
		}
		c = get_cycles() - start;
		if (c < best_m)
			best_m = c;
	}
	ktest_bench_report("rt_mutex.lock_unlock", best_rt, OPS);
	ktest_bench_report("mutex.lock_unlock", best_m, OPS);
	KTEST_ASSERT(best_m);
	unsigned long ratio = best_rt * 100 / best_m;
	printk(KERN_INFO "bench: rt_mutex.lock_unlock: %lu.%02lu times mutex.lock_unlock\n", ratio / 100,
	       ratio % 100);
	KTEST_EXPECT_EQ(atomic_long_read(&rt.owner), 0);
}

}

KTEST_SUITE(rtmutex, "locking",
	{"rtmutex_boosts_owner_until_unlock", rtmutex_boosts_owner_until_unlock},
	{"rtmutex_chain_carries_boost_to_its_end", rtmutex_chain_carries_boost_to_its_end},
	{"rtmutex_cycle_gives_edeadlk", rtmutex_cycle_gives_edeadlk},
	{"rtmutex_max_lock_depth", rtmutex_max_lock_depth},
	{"rtmutex_unlock_leaves_owner_at_waiters_bit", rtmutex_unlock_leaves_owner_at_waiters_bit},
	{"ww_same_context_again_is_ealready", ww_same_context_again_is_ealready},
	{"ww_wait_die_younger_dies_at_once", ww_wait_die_younger_dies_at_once},
	{"ww_wound_wait_older_wounds_younger", ww_wound_wait_older_wounds_younger},
	{"ww_opposite_orders_always_finish", ww_opposite_orders_always_finish});

KTEST_SUITE(rtmutex_bench, "bench", {"rt_mutex.lock_unlock", rt_mutex_against_mutex});
