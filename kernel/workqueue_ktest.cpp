// Work queues on the running board: items in order through the inactive list,
// flushing (one item, many concurrent queue flushes), disabling, cancelling,
// refusal while draining, the pools' concurrency management, rescuers, worker
// names, bottom-half items and the creation limits; and the cost of handing an
// item to a sleeping worker.
#include <arch/timex.h>
#include <vorna/completion.h>
#include <vorna/delay.h>
#include <vorna/jiffies.h>
#include <vorna/kernel.h>
#include <vorna/ktest.h>
#include <vorna/kthread.h>
#include <vorna/preempt.h>
#include <vorna/printk.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/string.h>

#include "workqueue_internal.h"

namespace {

// Long enough for any wait that should end to end on a loaded host.
constexpr unsigned long TIMEOUT = 10 * HZ;

// An item that notes the order in which it ran and may wait for a gate.
struct ord_item {
	work_item work;
	int id;
	int runs;
	completion *gate;
};

int order[32];
int order_len;

void ord_fn(work_item *work)
{
	auto *it = container_of(work, &ord_item::work);

	if (it->gate)
		wait_for_completion(it->gate);
	it->runs++;
	if (order_len < static_cast<int>(ARRAY_SIZE(order)))
		order[order_len++] = it->id;
}

void init_ord(ord_item *it, int id, completion *gate)
{
	INIT_WORK(&it->work, ord_fn);
	it->id = id;
	it->runs = 0;
	it->gate = gate;
}

// Re-queueing a pending item is refused and leaves it in place; with
// max_active 1 items wait on the inactive list and run in queue order.
void requeue_refused_and_order_kept()
{
	DECLARE_COMPLETION(gate);
	ord_item items[5];
	workqueue *wq = alloc_workqueue("ktest_order", WQ_PERCPU, 1);

	KTEST_ASSERT(wq);
	order_len = 0;
	init_ord(&items[0], 0, &gate);
	for (int i = 1; i < 5; i++)
		init_ord(&items[i], i, nullptr);
	for (ord_item &it : items)
		KTEST_EXPECT(queue_work(wq, &it.work));
	KTEST_EXPECT(workqueue_congested(WORK_CPU_UNBOUND, wq));
	KTEST_EXPECT(!queue_work(wq, &items[2].work));
	complete(&gate);
	flush_workqueue(wq);
	KTEST_EXPECT_EQ(order_len, 5);
	for (int i = 0; i < order_len; i++)
		KTEST_EXPECT_EQ(order[i], i);
	for (int i = 1; i < 5; i++)
		KTEST_EXPECT_EQ(items[i].runs, 1);
	destroy_workqueue(wq);
}

struct slow_item {
	work_item work;
	int started;
	int done;
};

void slow_fn(work_item *work)
{
	auto *it = container_of(work, &slow_item::work);

	WRITE_ONCE(it->started, 1);
	msleep(50);
	WRITE_ONCE(it->done, 1);
}

// flush_work: an idle item is not waited for; a running one is, until its run ends.
void flush_work_idle_and_running()
{
	slow_item it = {};

	INIT_WORK(&it.work, slow_fn);
	KTEST_EXPECT(!flush_work(&it.work));
	KTEST_EXPECT(queue_work(system_wq, &it.work));
	for (int i = 0; i < 500 && !READ_ONCE(it.started); i++)
		msleep(1);
	KTEST_ASSERT(READ_ONCE(it.started));
	KTEST_EXPECT(flush_work(&it.work));
	KTEST_EXPECT_EQ(READ_ONCE(it.done), 1);
	KTEST_EXPECT(!flush_work(&it.work));
}

// Seventeen flushers of one queue: sixteen colours, so the last ones wait on
// the overflow list; each returns only once its own item ran.
constexpr int NR_FLUSHERS = 17;
workqueue *flush_wq;
ord_item flush_items[NR_FLUSHERS + 1];
int flusher_saw_done[NR_FLUSHERS];
int flushers_entered;
completion flusher_done[NR_FLUSHERS];

int flusher_fn(void *arg)
{
	int i = static_cast<int>(reinterpret_cast<uintptr_t>(arg));

	queue_work(flush_wq, &flush_items[i + 1].work);
	__atomic_add_fetch(&flushers_entered, 1, __ATOMIC_SEQ_CST);
	flush_workqueue(flush_wq);
	WRITE_ONCE(flusher_saw_done[i], READ_ONCE(flush_items[i + 1].runs));
	complete(&flusher_done[i]);
	return 0;
}

void seventeen_flushes_overflow()
{
	DECLARE_COMPLETION(gate);
	bool overflowed = false;

	flush_wq = alloc_workqueue("ktest_flush", WQ_PERCPU, 1);
	KTEST_ASSERT(flush_wq);
	order_len = 0;
	flushers_entered = 0;
	init_ord(&flush_items[0], 0, &gate);
	for (int i = 0; i < NR_FLUSHERS; i++) {
		init_ord(&flush_items[i + 1], i + 1, nullptr);
		init_completion(&flusher_done[i]);
		flusher_saw_done[i] = -1;
	}
	KTEST_EXPECT(queue_work(flush_wq, &flush_items[0].work));
	for (int i = 0; i < NR_FLUSHERS; i++) {
		task_struct *t = kthread_run(flusher_fn, reinterpret_cast<void *>(static_cast<uintptr_t>(i)),
					     "ktest_flush%d", i);
		KTEST_EXPECT(!IS_ERR(t));
		if (IS_ERR(t))
			complete(&flusher_done[i]);
	}
	// Every flusher waits behind the gated item; the last two find every
	// colour taken.
	for (int i = 0; i < 1000 && !overflowed; i++) {
		msleep(2);
		mutex_lock(&flush_wq->mutex);
		overflowed = !list_empty(&flush_wq->flusher_overflow);
		mutex_unlock(&flush_wq->mutex);
	}
	KTEST_EXPECT(overflowed);
	for (int i = 0; i < NR_FLUSHERS; i++)
		KTEST_EXPECT_EQ(READ_ONCE(flusher_saw_done[i]), -1);
	complete(&gate);
	for (int i = 0; i < NR_FLUSHERS; i++) {
		KTEST_EXPECT(wait_for_completion_timeout(&flusher_done[i], TIMEOUT));
		KTEST_EXPECT_EQ(READ_ONCE(flusher_saw_done[i]), 1);
	}
	KTEST_EXPECT_EQ(order_len, NR_FLUSHERS + 1);
	destroy_workqueue(flush_wq);
}

int plain_runs;
void count_fn(work_item *) { __atomic_add_fetch(&plain_runs, 1, __ATOMIC_SEQ_CST); }

// Two disables need two enables; only the last enable reports 0.
void disable_counts()
{
	work_item w;

	INIT_WORK(&w, count_fn);
	plain_runs = 0;
	KTEST_EXPECT(!disable_work(&w));
	KTEST_EXPECT(!disable_work_sync(&w));
	KTEST_EXPECT(!queue_work(system_wq, &w));
	KTEST_EXPECT(!work_pending(&w));
	KTEST_EXPECT(!enable_work(&w));
	KTEST_EXPECT(!queue_work(system_wq, &w));
	KTEST_EXPECT(enable_work(&w));
	KTEST_EXPECT(queue_work(system_wq, &w));
	flush_work(&w);
	KTEST_EXPECT_EQ(plain_runs, 1);
}

// An armed delayed item is taken off its timer and never runs.
void cancel_armed_delayed()
{
	delayed_work dw;

	INIT_DELAYED_WORK(&dw, count_fn);
	plain_runs = 0;
	KTEST_EXPECT(queue_delayed_work(system_wq, &dw, HZ / 20));
	KTEST_EXPECT(delayed_work_pending(&dw));
	KTEST_EXPECT(!queue_delayed_work(system_wq, &dw, 1));
	KTEST_EXPECT(cancel_delayed_work(&dw));
	KTEST_EXPECT(!delayed_work_pending(&dw));
	msleep(1000 * 3 / 20 + 20);
	KTEST_EXPECT_EQ(plain_runs, 0);
	// And the item still works afterwards.
	KTEST_EXPECT(queue_delayed_work(system_wq, &dw, 0));
	KTEST_EXPECT(flush_delayed_work(&dw) || READ_ONCE(plain_runs) == 1);
	KTEST_EXPECT_EQ(plain_runs, 1);
}

workqueue *drain_wq;

int drainer_fn(void *arg)
{
	drain_workqueue(drain_wq);
	complete(static_cast<completion *>(arg));
	return 0;
}

// While a queue drains, an item from a task that is not one of its workers is
// refused (one warning) and left idle: it can be queued and cancelled again.
void draining_refuses_outsiders()
{
	DECLARE_COMPLETION(gate);
	DECLARE_COMPLETION(drained);
	ord_item blocker;
	work_item outsider;
	bool draining = false;

	drain_wq = alloc_workqueue("ktest_drain", WQ_PERCPU, 0);
	KTEST_ASSERT(drain_wq);
	init_ord(&blocker, 0, &gate);
	INIT_WORK(&outsider, count_fn);
	plain_runs = 0;
	KTEST_EXPECT(queue_work(drain_wq, &blocker.work));
	task_struct *t = kthread_run(drainer_fn, &drained, "ktest_drain");
	KTEST_ASSERT(!IS_ERR(t));
	for (int i = 0; i < 1000 && !draining; i++) {
		msleep(1);
		draining = READ_ONCE(drain_wq->flags) & WQ_DRAINING;
	}
	KTEST_EXPECT(draining);
	queue_work(drain_wq, &outsider);
	KTEST_EXPECT(!work_pending(&outsider));
	KTEST_EXPECT(!cancel_work_sync(&outsider));
	complete(&gate);
	KTEST_EXPECT(wait_for_completion_timeout(&drained, TIMEOUT));
	KTEST_EXPECT_EQ(plain_runs, 0);
	KTEST_EXPECT_EQ(blocker.runs, 1);
	// The refused item is usable again once the queue accepts items.
	KTEST_EXPECT(queue_work(drain_wq, &outsider));
	flush_work(&outsider);
	KTEST_EXPECT_EQ(plain_runs, 1);
	destroy_workqueue(drain_wq);
}

// An item that queues itself again from its callback (chained queueing is
// allowed while the queue drains) does not keep destruction from finishing.
workqueue *chain_wq;
int chain_runs;

void chain_fn(work_item *work)
{
	msleep(2);
	if (++chain_runs < 20)
		queue_work(chain_wq, work);
}

void destroy_with_self_requeue()
{
	work_item w;

	chain_wq = alloc_workqueue("ktest_chain", WQ_UNBOUND, 0);
	KTEST_ASSERT(chain_wq);
	INIT_WORK(&w, chain_fn);
	chain_runs = 0;
	KTEST_EXPECT(queue_work(chain_wq, &w));
	destroy_workqueue(chain_wq);
	KTEST_EXPECT_EQ(chain_runs, 20);
	KTEST_EXPECT(!work_pending(&w));
}

}

KTEST_SUITE(workqueue_items, "workqueue",
	{ "requeue_refused_and_order_kept", requeue_refused_and_order_kept },
	{ "flush_work_idle_and_running", flush_work_idle_and_running },
	{ "seventeen_flushes_overflow", seventeen_flushes_overflow },
	{ "disable_counts", disable_counts },
	{ "cancel_armed_delayed", cancel_armed_delayed },
	{ "draining_refuses_outsiders", draining_refuses_outsiders },
	{ "destroy_with_self_requeue", destroy_with_self_requeue });

// ---- Pools ----

namespace {

struct pair_state {
	work_item a, b;
	int b_queued;
	int b_started;
	int a_saw_b;		// b_started as a saw it before blocking or giving up
	completion b_done;
	completion a_done;
};

pair_state pair;

void pair_b_fn(work_item *)
{
	WRITE_ONCE(pair.b_started, 1);
	complete(&pair.b_done);
}

// Busy briefly (well below the CPU-intensive threshold), then blocks.
void pair_a_blocks_fn(work_item *)
{
	while (!READ_ONCE(pair.b_queued))
		cond_resched();
	for (int i = 0; i < 2000; i++)
		cond_resched();
	WRITE_ONCE(pair.a_saw_b, READ_ONCE(pair.b_started));
	wait_for_completion(&pair.b_done);
	complete(&pair.a_done);
}

// Spins without blocking until b starts, for at most two seconds.
void pair_a_spins_fn(work_item *)
{
	unsigned long end = jiffies + 2 * HZ;

	while (!READ_ONCE(pair.b_started) && time_before(jiffies, end))
		cond_resched();
	WRITE_ONCE(pair.a_saw_b, READ_ONCE(pair.b_started));
	complete(&pair.a_done);
}

void run_pair(work_func_t a_fn)
{
	workqueue *wq = alloc_workqueue("ktest_pair", WQ_PERCPU, 0);

	KTEST_ASSERT(wq);
	INIT_WORK(&pair.a, a_fn);
	INIT_WORK(&pair.b, pair_b_fn);
	pair.b_queued = pair.b_started = 0;
	pair.a_saw_b = -1;
	init_completion(&pair.b_done);
	init_completion(&pair.a_done);
	queue_work_on(0, wq, &pair.a);
	queue_work_on(0, wq, &pair.b);
	WRITE_ONCE(pair.b_queued, 1);
	KTEST_EXPECT(wait_for_completion_timeout(&pair.a_done, TIMEOUT));
	// Draining waits for b as well.
	destroy_workqueue(wq);
}

// Concurrency management: the second item waits while the first runs and
// starts as soon as the first blocks.
void second_worker_when_first_sleeps()
{
	run_pair(pair_a_blocks_fn);
	KTEST_EXPECT_EQ(pair.a_saw_b, 0);
	KTEST_EXPECT_EQ(pair.b_started, 1);
}

// An item that hogs the CPU past the threshold stops counting as running,
// so the next item of its pool starts meanwhile.
void cpu_hog_lets_another_start()
{
	run_pair(pair_a_spins_fn);
	KTEST_EXPECT_EQ(pair.a_saw_b, 1);
}

struct rescue_item {
	work_item work;
	bool on_rescuer;
	char comm[WORKER_ID_LEN];
	completion done;
};

void rescue_fn(work_item *work)
{
	auto *it = container_of(work, &rescue_item::work);

	it->on_rescuer = current_is_workqueue_rescuer();
	get_kthread_comm(it->comm, sizeof(it->comm), get_current());
	complete(&it->done);
}

// With worker creation failing, a memory-reclaim queue's item runs on its
// rescuer while another queue's item on the same pool waits; both run once
// creation works again.
void rescuer_runs_when_creation_fails()
{
	rescue_item r = {}, n = {};
	workqueue *wq_r = alloc_workqueue("ktest_resc", WQ_UNBOUND | WQ_MEM_RECLAIM, 0);
	workqueue *wq_n = alloc_workqueue("ktest_norescue", WQ_UNBOUND, 0);
	workqueue_attrs *attrs = alloc_workqueue_attrs_noprof();

	KTEST_ASSERT(wq_r && wq_n && attrs);
	// A pool of their own: one worker, shared by the two queues.
	attrs->nice = 7;
	mutex_lock(&wq_pool_mutex);
	KTEST_EXPECT_EQ(apply_workqueue_attrs_locked(wq_r, attrs), 0);
	KTEST_EXPECT_EQ(apply_workqueue_attrs_locked(wq_n, attrs), 0);
	mutex_unlock(&wq_pool_mutex);
	free_workqueue_attrs(attrs);
	KTEST_EXPECT(wq_cpu_pool(wq_r, 0) == wq_cpu_pool(wq_n, 0));

	INIT_WORK(&r.work, rescue_fn);
	INIT_WORK(&n.work, rescue_fn);
	init_completion(&r.done);
	init_completion(&n.done);
	WRITE_ONCE(wq_fail_create_worker, true);
	queue_work(wq_n, &n.work);
	msleep(20);
	queue_work(wq_r, &r.work);
	KTEST_EXPECT(wait_for_completion_timeout(&r.done, TIMEOUT));
	KTEST_EXPECT(r.on_rescuer);
	KTEST_EXPECT(!strcmp(r.comm, "kworker/R-ktest_resc"));
	KTEST_EXPECT(!completion_done(&n.done));
	WRITE_ONCE(wq_fail_create_worker, false);
	KTEST_EXPECT(wait_for_completion_timeout(&n.done, TIMEOUT));
	KTEST_EXPECT(!n.on_rescuer);
	destroy_workqueue(wq_r);
	destroy_workqueue(wq_n);
}

void name_fn(work_item *work)
{
	auto *it = container_of(work, &rescue_item::work);

	get_kthread_comm(it->comm, sizeof(it->comm), get_current());
}

// Worker names: the format for records, and the names of the workers that run
// items of the per-CPU, high-priority and unbound system queues.
void worker_names()
{
	static const struct {
		int cpu, pool_id, nice, worker_id;
		const char *name;
	} cases[] = {
		{ 0, 0, 0, 0, "kworker/0:0" },
		{ 0, 1, -20, 0, "kworker/0:0H" },
		{ 1, 6, -20, 3, "kworker/1:3H" },
		{ -1, 4, 0, 2, "kworker/u4:2" },
	};
	workqueue_attrs attrs = {};
	worker_pool pool = {};
	worker w = {};
	char buf[WORKER_ID_LEN];

	pool.attrs = &attrs;
	for (const auto &c : cases) {
		pool.cpu = c.cpu;
		pool.id = c.pool_id;
		attrs.nice = c.nice;
		w.id = c.worker_id;
		format_worker_id(buf, sizeof(buf), &w, &pool);
		KTEST_EXPECT(!strcmp(buf, c.name));
	}
	format_worker_id(buf, sizeof(buf), &w, nullptr);
	KTEST_EXPECT(!strcmp(buf, "kworker/dying"));

	static const struct {
		workqueue **wq;
		const char *prefix;
		bool highpri;
	} live[] = {
		{ &system_wq, "kworker/0:", false },
		{ &system_highpri_wq, "kworker/0:", true },
		{ &system_unbound_wq, "kworker/u", false },
	};
	for (const auto &l : live) {
		rescue_item it = {};
		INIT_WORK(&it.work, name_fn);
		queue_work_on(0, *l.wq, &it.work);
		flush_work(&it.work);
		size_t len = strlen(it.comm);
		KTEST_EXPECT(!strncmp(it.comm, l.prefix, strlen(l.prefix)));
		KTEST_EXPECT(len > 0 && (it.comm[len - 1] == 'H') == l.highpri);
	}
}

struct bh_item {
	work_item work;
	bool softirq;
	bool task;
};

void bh_fn(work_item *work)
{
	auto *it = container_of(work, &bh_item::work);

	it->softirq = in_serving_softirq();
	it->task = in_task();
}

// Bottom-half items run in soft-interrupt context.
void bh_items_in_softirq()
{
	workqueue *queues[] = { system_bh_wq, system_bh_highpri_wq };

	for (workqueue *wq : queues) {
		bh_item it = {};
		INIT_WORK(&it.work, bh_fn);
		KTEST_EXPECT(queue_work(wq, &it.work));
		KTEST_EXPECT(flush_work(&it.work) || it.softirq);
		KTEST_EXPECT(it.softirq);
		KTEST_EXPECT(!it.task);
	}
}

}

KTEST_SUITE(workqueue_pools, "workqueue",
	{ "second_worker_when_first_sleeps", second_worker_when_first_sleeps },
	{ "cpu_hog_lets_another_start", cpu_hog_lets_another_start },
	{ "rescuer_runs_when_creation_fails", rescuer_runs_when_creation_fails },
	{ "worker_names", worker_names },
	{ "bh_items_in_softirq", bh_items_in_softirq });

// ---- Creation limits ----

namespace {

// max_active beyond the range is clamped (the warning is printed), 0 asks
// for the default; bottom-half queues accept no unbound flag and no limit;
// names of 32 characters or more are cut to 31.
void creation_limits()
{
	static const struct {
		int requested, expected;
	} cases[] = {
		{ 5000, WQ_MAX_ACTIVE },
		{ 0, WQ_DFL_ACTIVE },
		{ 1, 1 },
		{ -3, 1 },
	};
	for (const auto &c : cases) {
		workqueue *wq = alloc_workqueue("ktest_clamp", WQ_PERCPU, c.requested);
		KTEST_EXPECT(wq);
		if (!wq)
			continue;
		KTEST_EXPECT_EQ(wq->max_active, c.expected);
		KTEST_EXPECT_EQ(wq->saved_max_active, c.expected);
		destroy_workqueue(wq);
	}
	KTEST_EXPECT(!alloc_workqueue("ktest_bh", WQ_BH | WQ_UNBOUND, 0));
	KTEST_EXPECT(!alloc_workqueue("ktest_bh", WQ_BH, 1));

	const char *long_name = "ktest_a_name_of_forty_characters_exactly";
	KTEST_EXPECT_EQ(strlen(long_name), 40u);
	for (int i = 0; i < 2; i++) {
		workqueue *wq = alloc_workqueue("%s", WQ_UNBOUND, 0, long_name);
		KTEST_EXPECT(wq);
		if (!wq)
			continue;
		KTEST_EXPECT_EQ(strlen(wq->name), 31u);
		KTEST_EXPECT(!strncmp(wq->name, long_name, 31));
		destroy_workqueue(wq);
	}
}

}

KTEST_SUITE(workqueue_limits, "workqueue", { "creation_limits", creation_limits });

// ---- Cost of a hand-over ----

namespace {

constexpr int ROUNDS = 16;

completion bench_ping, bench_pong, bench_done;
int bench_stop;

int bench_ponger(void *)
{
	for (;;) {
		wait_for_completion(&bench_ping);
		if (READ_ONCE(bench_stop))
			break;
		complete(&bench_pong);
	}
	complete(&bench_done);
	return 0;
}

void bench_item_fn(work_item *) { complete(&bench_pong); }

// An item queued to a sleeping worker and its completion back, against a
// token passed between two threads through two completions.
void queue_work_round_trip()
{
	workqueue *wq = alloc_workqueue("ktest_bench", WQ_PERCPU, 0);
	work_item item;

	KTEST_ASSERT(wq);
	INIT_WORK(&item, bench_item_fn);
	init_completion(&bench_pong);
	// Warm up: the pool starts its spare worker on the first item.
	for (int i = 0; i < 4; i++) {
		queue_work_on(0, wq, &item);
		wait_for_completion(&bench_pong);
		flush_work(&item);
	}
	unsigned long wq_best = ~0ul;
	for (int r = 0; r < KTEST_BENCH_ROUNDS; r++) {
		cycles_t start = get_cycles();
		for (int i = 0; i < ROUNDS; i++) {
			queue_work_on(0, wq, &item);
			wait_for_completion(&bench_pong);
		}
		unsigned long c = get_cycles() - start;
		if (c < wq_best)
			wq_best = c;
	}
	flush_work(&item);
	destroy_workqueue(wq);
	ktest_bench_report("wq.queue_work_round_trip", wq_best, ROUNDS);

	init_completion(&bench_ping);
	init_completion(&bench_pong);
	init_completion(&bench_done);
	WRITE_ONCE(bench_stop, 0);
	task_struct *t = kthread_run(bench_ponger, nullptr, "ktest_wqbench");
	KTEST_ASSERT(!IS_ERR(t));
	unsigned long token_best = ~0ul;
	for (int r = 0; r < KTEST_BENCH_ROUNDS; r++) {
		cycles_t start = get_cycles();
		for (int i = 0; i < ROUNDS; i++) {
			complete(&bench_ping);
			wait_for_completion(&bench_pong);
		}
		unsigned long c = get_cycles() - start;
		if (c < token_best)
			token_best = c;
	}
	WRITE_ONCE(bench_stop, 1);
	complete(&bench_ping);
	wait_for_completion(&bench_done);
	ktest_bench_report("wq.completion_round_trip", token_best, ROUNDS);

	KTEST_ASSERT(token_best);
	unsigned long ratio = wq_best * 100 / token_best;
	printk(KERN_INFO "bench: wq.queue_work_round_trip: %lu.%02lu times wq.completion_round_trip\n", ratio / 100,
	       ratio % 100);
}

}

KTEST_SUITE(workqueue_bench, "bench", { "wq.round_trip", queue_work_round_trip });
