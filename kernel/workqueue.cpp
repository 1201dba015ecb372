// Work queues: items queued from any context run on the workers of per-CPU,
// unbound and bottom-half pools. A pool keeps just enough workers running
// (concurrency management through the scheduler hooks), rescuers serve the
// memory-reclaim queues when no worker can be created, and the flush colours
// let a queue flush wait only for the items queued before it.
#include <arch/barrier.h>
#include <arch/irqflags.h>
#include <arch/processor.h>
#include <arch/uaccess.h>
#include <vorna/bitmap.h>
#include <vorna/cpu.h>
#include <vorna/cpuhotplug.h>
#include <vorna/delay.h>
#include <vorna/device.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/irq_work.h>
#include <vorna/jiffies.h>
#include <vorna/kernel.h>
#include <vorna/memblock.h>
#include <vorna/moduleparam.h>
#include <vorna/panic.h>
#include <vorna/percpu.h>
#include <vorna/preempt.h>
#include <vorna/printk.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/slab.h>
#include <vorna/softirq.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>
#include <vorna/wait_bit.h>

#include "workqueue_internal.h"

// ---- Constants ----

namespace {

constexpr unsigned long IDLE_WORKER_TIMEOUT = 300 * HZ;
constexpr unsigned long MAYDAY_INITIAL_TIMEOUT = 2;	// jiffies, at least one
constexpr unsigned long MAYDAY_INTERVAL = HZ / 10;
constexpr unsigned long CREATE_COOLDOWN = HZ;
constexpr int RESCUER_NICE_LEVEL = -20;
constexpr int HIGHPRI_NICE_LEVEL = -20;
constexpr int RESCUER_BATCH = 16;
constexpr int BH_WORKER_RESTARTS = 10;
constexpr unsigned long BH_WORKER_JIFFIES = 1;
constexpr unsigned long TICK_USEC = 1000000 / HZ;
constexpr int WQ_NR_NODES = 1;	// one memory node

// Cancel flags.
constexpr unsigned int WORK_CANCEL_DELAYED = 1;
constexpr unsigned int WORK_CANCEL_DISABLE = 2;

}

// ---- Globals ----

DEFINE_MUTEX(wq_pool_mutex);
static DEFINE_MUTEX(wq_pool_attach_mutex);
static DEFINE_RAW_SPINLOCK(wq_mayday_lock);
LIST_HEAD(workqueues);
bool wq_online;
static bool wq_topo_initialized;
bool wq_fail_create_worker;

cpumask wq_unbound_cpumask, wq_requested_unbound_cpumask, wq_isolated_cpumask;
static cpumask wq_online_cpumask;
static cpumask wq_cmdline_cpumask;
static bool wq_cmdline_cpumask_set;
static workqueue_attrs *wq_update_pod_attrs_buf;

static DEFINE_PER_CPU(worker_pool[NR_STD_WORKER_POOLS], cpu_worker_pools);
static DEFINE_PER_CPU(worker_pool[NR_STD_WORKER_POOLS], bh_worker_pools);
static DEFINE_PER_CPU(irq_work[NR_STD_WORKER_POOLS], bh_pool_irq_works);
static DEFINE_PER_CPU(int, wq_rr_cpu_last);
static DEFINE_IDR(worker_pool_idr);
static hlist_head unbound_pool_hash[64];
static workqueue_attrs *unbound_std_wq_attrs[NR_STD_WORKER_POOLS];
static workqueue_attrs *ordered_wq_attrs[NR_STD_WORKER_POOLS];
static kmem_cache *pwq_cache;
static kthread_worker *pwq_release_worker;

static wq_pod_type wq_pod_types[WQ_AFFN_NR_TYPES];
static cpumask wq_system_pod_cpus;
static int wq_system_pod_node = NUMA_NO_NODE;

static bool wq_power_efficient;
define_kernel_param(wq_power_efficient, "workqueue.power_efficient", param_ops_bool, &wq_power_efficient, 0444, -1,
		    0);
static bool wq_debug_force_rr_cpu;
define_kernel_param(wq_debug_force_rr_cpu, "workqueue.debug_force_rr_cpu", param_ops_bool, &wq_debug_force_rr_cpu,
		    0644, -1, 0);
// ~0 until set: start-up then picks the default.
static unsigned long wq_cpu_intensive_thresh_us = ~0ul;
define_kernel_param(wq_cpu_intensive_thresh_us, "workqueue.cpu_intensive_thresh_us", param_ops_ulong,
		    &wq_cpu_intensive_thresh_us, 0644, -1, 0);

workqueue *system_wq;
workqueue *system_percpu_wq;
workqueue *system_highpri_wq;
workqueue *system_long_wq;
workqueue *system_unbound_wq;
workqueue *system_dfl_wq;
workqueue *system_freezable_wq;
workqueue *system_power_efficient_wq;
workqueue *system_freezable_power_efficient_wq;
workqueue *system_bh_wq;
workqueue *system_bh_highpri_wq;

// ---- Small helpers ----

static inline int atomic_read_int(const int *v) { return __atomic_load_n(v, __ATOMIC_RELAXED); }

#define for_each_pwq(pwq, wq) for (pool_workqueue * pwq : list_entries<&pool_workqueue::pwqs_node>(&(wq)->pwqs))

static worker_pool *std_pools(worker_pool (*pools)[NR_STD_WORKER_POOLS], int cpu)
{
	return *per_cpu_ptr(pools, cpu);
}

#define for_each_cpu_worker_pool(pool, cpu) \
	for (worker_pool *pool = std_pools(&cpu_worker_pools, cpu); pool < std_pools(&cpu_worker_pools, cpu) + NR_STD_WORKER_POOLS; pool++)
#define for_each_bh_worker_pool(pool, cpu) \
	for (worker_pool *pool = std_pools(&bh_worker_pools, cpu); pool < std_pools(&bh_worker_pools, cpu) + NR_STD_WORKER_POOLS; pool++)

static u32 work_color_to_flags(int color) { return static_cast<u32>(color) << WORK_COLOR_SHIFT; }
static int get_work_color(u32 data) { return static_cast<int>((data & WORK_COLOR_MASK) >> WORK_COLOR_SHIFT); }

static void set_work_data(work_item *work, u32 data) { WRITE_ONCE(work->data, data); }

static void set_work_pwq(work_item *work, pool_workqueue *pwq, u32 flags)
{
	set_work_data(work, static_cast<u32>(reinterpret_cast<uintptr_t>(pwq)) | WORK_PENDING | WORK_PWQ | flags);
}

static u32 pool_id_bits(int pool_id)
{
	return (static_cast<u32>(pool_id) & WORK_OFFQ_POOL_NONE) << WORK_OFFQ_POOL_SHIFT;
}

static void set_work_pool_and_keep_pending(work_item *work, int pool_id, u32 flags)
{
	set_work_data(work, pool_id_bits(pool_id) | flags | WORK_PENDING);
}

// The item may be claimed and queued again as soon as pending is clear: the
// stores before it must be visible first, and so must the clear before what
// follows (the callback's reads).
static void set_work_pool_and_clear_pending(work_item *work, int pool_id, u32 flags)
{
	smp_wmb();
	set_work_data(work, pool_id_bits(pool_id) | flags);
	smp_mb();
}

static pool_workqueue *work_data_pwq(u32 data)
{
	return (data & WORK_PWQ) ? reinterpret_cast<pool_workqueue *>(static_cast<uintptr_t>(data & WORK_PWQ_MASK))
				 : nullptr;
}

static pool_workqueue *get_work_pwq(work_item *work) { return work_data_pwq(READ_ONCE(work->data)); }

// The pool the item is queued on or last ran on; the caller holds the RCU
// read lock or has interrupts off (pools are freed after a grace period).
static worker_pool *get_work_pool(work_item *work)
{
	u32 data = READ_ONCE(work->data);

	if (data & WORK_PWQ)
		return work_data_pwq(data)->pool;
	u32 id = data >> WORK_OFFQ_POOL_SHIFT;
	if (id == WORK_OFFQ_POOL_NONE)
		return nullptr;
	return static_cast<worker_pool *>(idr_find(&worker_pool_idr, id));
}

// Off-queue layout: pool id, disable count and the bottom-half mark.
struct work_offq_data {
	u32 pool_id;
	u32 disable;
	u32 flags;
};

static work_offq_data work_offqd_unpack(u32 data)
{
	WARN_ON_ONCE(data & WORK_PWQ);
	return { data >> WORK_OFFQ_POOL_SHIFT, (data >> WORK_OFFQ_DISABLE_SHIFT) & WORK_OFFQ_DISABLE_MAX,
		 data & WORK_OFFQ_BH };
}

static u32 work_offqd_pack_flags(const work_offq_data *offqd)
{
	return (offqd->disable << WORK_OFFQ_DISABLE_SHIFT) | offqd->flags;
}

static u32 pool_offq_flags(worker_pool *pool) { return (pool->flags & POOL_BH) ? WORK_OFFQ_BH : 0; }

static unsigned int busy_hash_key(const work_item *work)
{
	return (static_cast<u32>(reinterpret_cast<uintptr_t>(work)) * 0x61c88647u) >> (32 - BUSY_WORKER_HASH_BITS);
}

static worker *find_worker_executing_work(worker_pool *pool, work_item *work)
{
	for (worker *w : hlist_entries<&worker::hentry>(&pool->busy_hash[busy_hash_key(work)]))
		if (w->current_work == work && w->current_func == work->func)
			return w;
	return nullptr;
}

static wq_node_nr_active *wq_nna_of(workqueue *wq, int node)
{
	if (!(wq->flags & WQ_UNBOUND))
		return nullptr;
	if (node < 0)
		node = WQ_NR_NODES;
	return wq->node_nr_active[node];
}

static bool tryinc_node_nr_active(wq_node_nr_active *nna)
{
	int max = READ_ONCE(nna->max);
	int old = atomic_read_int(&nna->nr);

	while (old < max)
		if (__atomic_compare_exchange_n(&nna->nr, &old, old + 1, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
			return true;
	return false;
}

void pwq_lock(pool_workqueue *pwq) { raw_spin_lock_irq(&pwq->pool->lock); }
void pwq_unlock(pool_workqueue *pwq) { raw_spin_unlock_irq(&pwq->pool->lock); }

// ---- Pool predicates (pool lock held) ----

static bool need_more_worker(worker_pool *pool) { return !list_empty(&pool->worklist) && !pool->nr_running; }
static bool may_start_working(worker_pool *pool) { return pool->nr_idle; }
static bool keep_working(worker_pool *pool) { return !list_empty(&pool->worklist) && pool->nr_running <= 1; }
static bool need_to_create_worker(worker_pool *pool) { return need_more_worker(pool) && !may_start_working(pool); }

static bool too_many_workers(worker_pool *pool)
{
	bool managing = pool->flags & POOL_MANAGER_ACTIVE;
	int nr_idle = pool->nr_idle + managing;
	int nr_busy = pool->nr_workers - nr_idle;

	return nr_idle > 2 && (nr_idle - 2) * 4 >= nr_busy;
}

static worker *first_idle_worker(worker_pool *pool)
{
	return list_first_entry_or_null<&worker::entry>(&pool->idle_list);
}

// Flags are written whole: the scheduler hooks read them without the lock.
static void worker_set_flags(worker *w, unsigned int flags)
{
	if ((flags & WORKER_NOT_RUNNING) && !(w->flags & WORKER_NOT_RUNNING))
		w->pool->nr_running--;
	WRITE_ONCE(w->flags, w->flags | flags);
}

static void worker_clr_flags(worker *w, unsigned int flags)
{
	unsigned int oflags = w->flags;

	WRITE_ONCE(w->flags, oflags & ~flags);
	if ((flags & WORKER_NOT_RUNNING) && (oflags & WORKER_NOT_RUNNING) && !(w->flags & WORKER_NOT_RUNNING))
		w->pool->nr_running++;
}

// ---- Kicking ----

static void bh_pool_kick_normal(irq_work *)
{
	raise_softirq_irqoff(TASKLET_SOFTIRQ);
}

static void bh_pool_kick_highpri(irq_work *)
{
	raise_softirq_irqoff(HI_SOFTIRQ);
}

static void kick_bh_pool(worker_pool *pool)
{
	bool highpri = pool->attrs->nice == HIGHPRI_NICE_LEVEL;

	if (pool->cpu != static_cast<int>(smp_processor_id())) {
		irq_work_queue_on(&per_cpu(bh_pool_irq_works, pool->cpu)[highpri], pool->cpu);
		return;
	}
	raise_softirq_irqoff(highpri ? HI_SOFTIRQ : TASKLET_SOFTIRQ);
}

// Wakes an idle worker when the pool has work and none running; whether it woke one.
static bool kick_pool(worker_pool *pool)
{
	worker *w = first_idle_worker(pool);

	if (!need_more_worker(pool) || !w)
		return false;
	if (pool->flags & POOL_BH) {
		kick_bh_pool(pool);
		return true;
	}
	task_struct *p = w->task;
	// A worker that may run anywhere is steered back into its pod on wake-up.
	if (!pool->attrs->affn_strict && !cpumask_test_cpu(p->placed_cpu, &pool->attrs->__pod_cpumask)) {
		pool_workqueue *pwq = get_work_pwq(list_first_entry(&pool->worklist, work_item, entry));
		unsigned int cpu = cpumask_any_and_distribute(&pool->attrs->__pod_cpumask, cpu_online_mask);
		if (cpu < nr_cpu_ids) {
			p->placed_cpu = static_cast<int>(cpu);
			if (pwq)
				pwq->stats[PWQ_STAT_REPATRIATED]++;
		}
	}
	wake_up_process(p);
	return true;
}

// ---- Pool workqueue references ----

static void get_pwq(pool_workqueue *pwq)
{
	WARN_ON_ONCE(pwq->refcnt <= 0);
	pwq->refcnt++;
}

// Pool lock held; the last reference goes on the release worker, which may sleep.
static void put_pwq(pool_workqueue *pwq)
{
	if (--pwq->refcnt)
		return;
	if (WARN_ON_ONCE(!pwq_release_worker))
		return;
	kthread_queue_work(pwq_release_worker, &pwq->release_work);
}

static void put_pwq_unlocked(pool_workqueue *pwq)
{
	if (!pwq)
		return;
	raw_spin_lock_irq(&pwq->pool->lock);
	put_pwq(pwq);
	raw_spin_unlock_irq(&pwq->pool->lock);
}

static bool pwq_is_empty(pool_workqueue *pwq) { return !pwq->nr_active && list_empty(&pwq->inactive_works); }

// ---- Activation ----

// Moves the item and every item linked behind it to the tail of head.
static void move_linked_works(work_item *work, list_head *head, work_item **nextp)
{
	work_item *n;

	for (;;) {
		n = container_of(work->entry.next, &work_item::entry);
		list_move_tail(&work->entry, head);
		if (!(READ_ONCE(work->data) & WORK_LINKED))
			break;
		work = n;
	}
	if (nextp)
		*nextp = n;
}

static void __pwq_activate_work(pool_workqueue *pwq, work_item *work)
{
	worker_pool *pool = pwq->pool;

	WARN_ON_ONCE(!(READ_ONCE(work->data) & WORK_INACTIVE));
	if (list_empty(&pool->worklist))
		pool->watchdog_ts = jiffies;
	move_linked_works(work, &pool->worklist, nullptr);
	__atomic_fetch_and(&work->data, ~WORK_INACTIVE, __ATOMIC_RELAXED);
}

// An active slot for the pool workqueue (pool lock held); fill ignores the
// node's waiting order, for the sweeps after a limit changed.
static bool pwq_tryinc_nr_active(pool_workqueue *pwq, bool fill)
{
	workqueue *wq = pwq->wq;
	worker_pool *pool = pwq->pool;
	wq_node_nr_active *nna = wq_nna_of(wq, pool->node);
	bool obtained = false;

	if (!nna) {
		obtained = pwq->nr_active < READ_ONCE(wq->max_active);
		goto out;
	}
	if (unlikely(pwq->plugged))
		return false;
	if (!list_empty(&pwq->pending_node) && likely(!fill))
		goto out;
	obtained = tryinc_node_nr_active(nna);
	if (obtained)
		goto out;
	raw_spin_lock(&nna->lock);
	if (list_empty(&pwq->pending_node))
		list_add_tail(&pwq->pending_node, &nna->pending_pwqs);
	else if (likely(!fill))
		goto out_unlock;
	// Pairs with the decrement in pwq_dec_nr_active: either it sees us on
	// the pending list or we see its slot.
	smp_mb();
	obtained = tryinc_node_nr_active(nna);
	if (obtained && likely(!fill))
		list_del_init(&pwq->pending_node);
out_unlock:
	raw_spin_unlock(&nna->lock);
out:
	if (obtained)
		pwq->nr_active++;
	return obtained;
}

static bool pwq_activate_first_inactive(pool_workqueue *pwq, bool fill)
{
	work_item *work = list_first_entry_or_null<&work_item::entry>(&pwq->inactive_works);

	if (work && pwq_tryinc_nr_active(pwq, fill)) {
		__pwq_activate_work(pwq, work);
		return true;
	}
	return false;
}

// Hands a freed node slot to the next waiting pool workqueue, round robin
// (caller's pool lock held; it may be dropped and retaken).
static void node_activate_pending_pwq(wq_node_nr_active *nna, worker_pool *caller_pool)
{
	worker_pool *locked_pool = caller_pool;
	pool_workqueue *pwq;
	work_item *work;

	raw_spin_lock(&nna->lock);
retry:
	pwq = list_first_entry_or_null<&pool_workqueue::pending_node>(&nna->pending_pwqs);
	if (!pwq)
		goto out_unlock;
	if (pwq->pool != locked_pool) {
		raw_spin_unlock(&locked_pool->lock);
		locked_pool = pwq->pool;
		if (!raw_spin_trylock(&locked_pool->lock)) {
			raw_spin_unlock(&nna->lock);
			raw_spin_lock(&locked_pool->lock);
			raw_spin_lock(&nna->lock);
			goto retry;
		}
	}
	work = list_first_entry_or_null<&work_item::entry>(&pwq->inactive_works);
	if (!work) {
		list_del_init(&pwq->pending_node);
		goto retry;
	}
	if (likely(tryinc_node_nr_active(nna))) {
		pwq->nr_active++;
		__pwq_activate_work(pwq, work);
		if (list_empty(&pwq->inactive_works))
			list_del_init(&pwq->pending_node);
		else
			list_move_tail(&pwq->pending_node, &nna->pending_pwqs);
		if (pwq->pool != caller_pool)
			kick_pool(pwq->pool);
	}
out_unlock:
	raw_spin_unlock(&nna->lock);
	if (locked_pool != caller_pool) {
		raw_spin_unlock(&locked_pool->lock);
		raw_spin_lock(&caller_pool->lock);
	}
}

static void pwq_dec_nr_active(pool_workqueue *pwq)
{
	worker_pool *pool = pwq->pool;
	wq_node_nr_active *nna = wq_nna_of(pwq->wq, pool->node);

	pwq->nr_active--;
	if (!nna) {
		pwq_activate_first_inactive(pwq, false);
		return;
	}
	if (__atomic_sub_fetch(&nna->nr, 1, __ATOMIC_SEQ_CST) >= READ_ONCE(nna->max))
		return;
	if (!list_empty(&nna->pending_pwqs))
		node_activate_pending_pwq(nna, pool);
}

// An item finished or was stolen (pool lock held): the last step of both.
static void pwq_dec_nr_in_flight(pool_workqueue *pwq, u32 work_data)
{
	if (!(work_data & WORK_INACTIVE))
		pwq_dec_nr_active(pwq);
	pwq_dec_flush_color(pwq, get_work_color(work_data));
	put_pwq(pwq);
}

// ---- Queueing ----

static void insert_work(pool_workqueue *pwq, work_item *work, list_head *head, u32 extra_flags)
{
	set_work_pwq(work, pwq, extra_flags);
	list_add_tail(&work->entry, head);
	get_pwq(pwq);
}

static worker *current_wq_worker()
{
	task_struct *t = get_current();

	if (in_task() && (t->flags & TASK_WQ_WORKER))
		return static_cast<worker *>(kthread_data(t));
	return nullptr;
}

// Queueing from an item of the same queue: allowed while it drains.
static bool is_chained_work(workqueue *wq)
{
	worker *w = current_wq_worker();

	return w && w->current_pwq && w->current_pwq->wq == wq;
}

static int wq_select_unbound_cpu(int cpu)
{
	if (likely(!wq_debug_force_rr_cpu)) {
		if (cpumask_test_cpu(cpu, &wq_unbound_cpumask))
			return cpu;
	} else {
		pr_warn_once("workqueue: round-robin CPU selection forced, expect performance impact\n");
	}
	int *last = this_cpu_ptr(&wq_rr_cpu_last);
	unsigned int new_cpu = cpumask_next_and(*last, &wq_unbound_cpumask, cpu_online_mask);
	if (new_cpu >= nr_cpu_ids) {
		new_cpu = cpumask_first_and(&wq_unbound_cpumask, cpu_online_mask);
		if (new_cpu >= nr_cpu_ids)
			return cpu;
	}
	*last = static_cast<int>(new_cpu);
	return static_cast<int>(new_cpu);
}

// Refused items come through here so that the one warning names them.
static noinline void wq_refuse_work(workqueue *wq, work_item *work)
{
	WARN_ONCE(true, "workqueue: cannot queue %ps on wq %s\n", work->func, wq->name);
	// Give the claim back: an item left pending could never be queued or
	// cancelled again.
	__atomic_fetch_and(&work->data, ~WORK_PENDING, __ATOMIC_RELEASE);
}

// Interrupts off, WORK_PENDING owned by the caller.
static void __queue_work(int req_cpu, workqueue *wq, work_item *work)
{
	pool_workqueue *pwq;
	worker_pool *last_pool, *pool;
	u32 work_flags;
	int cpu;

	if (unlikely(wq->flags & (WQ_DESTROYING | WQ_DRAINING)) && !is_chained_work(wq)) {
		wq_refuse_work(wq, work);
		return;
	}
	rcu_read_lock();
retry:
	if (req_cpu == WORK_CPU_UNBOUND) {
		if (wq->flags & WQ_UNBOUND)
			cpu = wq_select_unbound_cpu(static_cast<int>(raw_smp_processor_id()));
		else
			cpu = static_cast<int>(raw_smp_processor_id());
	} else {
		cpu = req_cpu;
	}
	pwq = rcu_dereference(wq->cpu_pwq[cpu]);
	pool = pwq->pool;

	// An item still running on another pool of this queue goes there, so
	// that it never runs twice at once.
	last_pool = get_work_pool(work);
	if (last_pool && last_pool != pool && !(wq->flags & WQ_ORDERED)) {
		raw_spin_lock(&last_pool->lock);
		worker *w = find_worker_executing_work(last_pool, work);
		if (w && w->current_pwq->wq == wq) {
			pwq = w->current_pwq;
			pool = pwq->pool;
			WARN_ON_ONCE(pool != last_pool);
		} else {
			raw_spin_unlock(&last_pool->lock);
			raw_spin_lock(&pool->lock);
		}
	} else {
		raw_spin_lock(&pool->lock);
	}

	if (unlikely(!pwq->refcnt)) {
		if (wq->flags & WQ_UNBOUND) {
			// Being replaced: the new one is installed shortly.
			raw_spin_unlock(&pool->lock);
			cpu_relax();
			goto retry;
		}
		WARN_ONCE(true, "workqueue: per-cpu pwq for %s on cpu%d has 0 refcnt", wq->name, cpu);
	}
	if (WARN_ON(!list_empty(&work->entry)))
		goto out;

	pwq->nr_in_flight[pwq->work_color]++;
	work_flags = work_color_to_flags(pwq->work_color);
	// A non-empty inactive list always wins, which keeps the order.
	if (list_empty(&pwq->inactive_works) && pwq_tryinc_nr_active(pwq, false)) {
		if (list_empty(&pool->worklist))
			pool->watchdog_ts = jiffies;
		insert_work(pwq, work, &pool->worklist, work_flags);
		kick_pool(pool);
	} else {
		insert_work(pwq, work, &pwq->inactive_works, work_flags | WORK_INACTIVE);
	}
out:
	raw_spin_unlock(&pool->lock);
	rcu_read_unlock();
}

// A claimed item that is disabled gives its claim back; true then.
static bool clear_pending_if_disabled(work_item *work)
{
	u32 data = READ_ONCE(work->data);

	if ((data & WORK_PWQ) || !((data >> WORK_OFFQ_DISABLE_SHIFT) & WORK_OFFQ_DISABLE_MAX))
		return false;
	work_offq_data offqd = work_offqd_unpack(data);
	set_work_pool_and_clear_pending(work, static_cast<int>(offqd.pool_id), work_offqd_pack_flags(&offqd));
	return true;
}

static bool test_and_set_pending(work_item *work)
{
	return __atomic_fetch_or(&work->data, WORK_PENDING, __ATOMIC_SEQ_CST) & WORK_PENDING;
}

bool queue_work_on(int cpu, workqueue *wq, work_item *work)
{
	bool ret = false;
	unsigned long irq_flags;

	local_irq_save(irq_flags);
	if (!test_and_set_pending(work) && !clear_pending_if_disabled(work)) {
		__queue_work(cpu, wq, work);
		ret = true;
	}
	local_irq_restore(irq_flags);
	return ret;
}

bool queue_work_node(int node, workqueue *wq, work_item *work)
{
	unsigned long irq_flags;
	bool ret = false;

	WARN_ON_ONCE(!(wq->flags & WQ_UNBOUND));
	local_irq_save(irq_flags);
	if (!test_and_set_pending(work) && !clear_pending_if_disabled(work)) {
		int cpu = node == 0 ? static_cast<int>(raw_smp_processor_id()) : WORK_CPU_UNBOUND;
		__queue_work(cpu, wq, work);
		ret = true;
	}
	local_irq_restore(irq_flags);
	return ret;
}

void delayed_work_timer_fn(timer_list *timer)
{
	delayed_work *dwork = container_of(timer, &delayed_work::timer);

	// The timer is interrupt-safe: this runs with interrupts off.
	__queue_work(dwork->cpu, dwork->wq, &dwork->work);
}

static void __queue_delayed_work(int cpu, workqueue *wq, delayed_work *dwork, unsigned long delay)
{
	timer_list *timer = &dwork->timer;
	work_item *work = &dwork->work;

	WARN_ON_ONCE(!wq);
	WARN_ON_ONCE(timer->callback != delayed_work_timer_fn);
	WARN_ON_ONCE(timer_pending(timer));
	WARN_ON_ONCE(!list_empty(&work->entry));
	if (!delay) {
		__queue_work(cpu, wq, work);
		return;
	}
	dwork->wq = wq;
	dwork->cpu = cpu;
	timer->expires = jiffies + delay;
	if (cpu == WORK_CPU_UNBOUND)
		add_timer_global(timer);
	else
		add_timer_on(timer, cpu);
}

bool queue_delayed_work_on(int cpu, workqueue *wq, delayed_work *dwork, unsigned long delay)
{
	work_item *work = &dwork->work;
	unsigned long irq_flags;
	bool ret = false;

	local_irq_save(irq_flags);
	if (!test_and_set_pending(work) && !clear_pending_if_disabled(work)) {
		__queue_delayed_work(cpu, wq, dwork, delay);
		ret = true;
	}
	local_irq_restore(irq_flags);
	return ret;
}

static void rcu_work_rcufn(rcu_head *rcu)
{
	rcu_work *rwork = container_of(rcu, &rcu_work::rcu);
	unsigned long irq_flags;

	local_irq_save(irq_flags);
	__queue_work(WORK_CPU_UNBOUND, rwork->wq, &rwork->work);
	local_irq_restore(irq_flags);
}

bool queue_rcu_work(workqueue *wq, rcu_work *rwork)
{
	work_item *work = &rwork->work;
	unsigned long irq_flags;
	bool ret = false;

	local_irq_save(irq_flags);
	if (!test_and_set_pending(work)) {
		if (WARN_ON_ONCE(clear_pending_if_disabled(work))) {
			local_irq_restore(irq_flags);
			return false;
		}
		rwork->wq = wq;
		call_rcu(&rwork->rcu, rcu_work_rcufn);
		ret = true;
	}
	local_irq_restore(irq_flags);
	return ret;
}

// ---- Grabbing and cancelling ----

// Interrupts are off on return when the result is 0 or 1 (the caller owns
// the item's pending bit then); -EAGAIN: retry.
static int try_to_grab_pending(work_item *work, unsigned int cflags, unsigned long *irq_flags)
{
	worker_pool *pool;
	pool_workqueue *pwq;

	local_irq_save(*irq_flags);
	if (cflags & WORK_CANCEL_DELAYED) {
		delayed_work *dwork = to_delayed_work(work);
		if (likely(timer_delete(&dwork->timer)))
			return 1;
	}
	if (!test_and_set_pending(work))
		return 0;

	rcu_read_lock();
	pool = get_work_pool(work);
	if (!pool)
		goto fail;
	raw_spin_lock(&pool->lock);
	pwq = get_work_pwq(work);
	if (pwq && pwq->pool == pool) {
		u32 work_data = READ_ONCE(work->data);

		// Barriers linked behind an inactive item must not stay on the
		// inactive list, where they would be counted as active later.
		if (work_data & WORK_INACTIVE)
			move_linked_works(work, &pool->worklist, nullptr);
		list_del_init(&work->entry);
		set_work_pool_and_keep_pending(work, pool->id, pool_offq_flags(pool));
		pwq_dec_nr_in_flight(pwq, work_data);
		raw_spin_unlock(&pool->lock);
		rcu_read_unlock();
		return 1;
	}
	raw_spin_unlock(&pool->lock);
fail:
	rcu_read_unlock();
	local_irq_restore(*irq_flags);
	return -EAGAIN;
}

static bool work_grab_pending(work_item *work, unsigned int cflags, unsigned long *irq_flags)
{
	int ret;

	while ((ret = try_to_grab_pending(work, cflags, irq_flags)) < 0)
		cpu_relax();
	return ret;
}

static bool __cancel_work(work_item *work, unsigned int cflags)
{
	unsigned long irq_flags;
	bool ret = work_grab_pending(work, cflags, &irq_flags);
	u32 data = READ_ONCE(work->data);

	WARN_ON_ONCE(data & WORK_PWQ);
	work_offq_data offqd = work_offqd_unpack(data & ~WORK_PWQ);
	if (cflags & WORK_CANCEL_DISABLE) {
		if (offqd.disable == WORK_OFFQ_DISABLE_MAX)
			WARN_ONCE(true, "workqueue: work disable count overflowed\n");
		else
			offqd.disable++;
	}
	set_work_pool_and_clear_pending(work, static_cast<int>(offqd.pool_id), work_offqd_pack_flags(&offqd));
	local_irq_restore(irq_flags);
	return ret;
}

bool enable_work(work_item *work)
{
	unsigned long irq_flags;

	work_grab_pending(work, 0, &irq_flags);
	work_offq_data offqd = work_offqd_unpack(READ_ONCE(work->data));
	if (!offqd.disable)
		WARN_ONCE(true, "workqueue: work disable count underflowed\n");
	else
		offqd.disable--;
	set_work_pool_and_clear_pending(work, static_cast<int>(offqd.pool_id), work_offqd_pack_flags(&offqd));
	local_irq_restore(irq_flags);
	return !offqd.disable;
}

bool enable_delayed_work(delayed_work *dwork) { return enable_work(&dwork->work); }

static bool __flush_work(work_item *work, bool from_cancel);

static bool __cancel_work_sync(work_item *work, unsigned int cflags)
{
	// Disabled meanwhile, so that a running instance cannot queue it again.
	bool ret = __cancel_work(work, cflags | WORK_CANCEL_DISABLE);

	if (wq_online)
		__flush_work(work, true);
	if (!(cflags & WORK_CANCEL_DISABLE))
		enable_work(work);
	return ret;
}

bool cancel_work(work_item *work) { return __cancel_work(work, 0); }
bool cancel_work_sync(work_item *work) { return __cancel_work_sync(work, 0); }
bool disable_work(work_item *work) { return __cancel_work(work, WORK_CANCEL_DISABLE); }
bool disable_work_sync(work_item *work) { return __cancel_work_sync(work, WORK_CANCEL_DISABLE); }
bool cancel_delayed_work(delayed_work *dwork) { return __cancel_work(&dwork->work, WORK_CANCEL_DELAYED); }
bool cancel_delayed_work_sync(delayed_work *dwork)
{
	return __cancel_work_sync(&dwork->work, WORK_CANCEL_DELAYED);
}
bool disable_delayed_work(delayed_work *dwork)
{
	return __cancel_work(&dwork->work, WORK_CANCEL_DELAYED | WORK_CANCEL_DISABLE);
}
bool disable_delayed_work_sync(delayed_work *dwork)
{
	return __cancel_work_sync(&dwork->work, WORK_CANCEL_DELAYED | WORK_CANCEL_DISABLE);
}

bool mod_delayed_work_on(int cpu, workqueue *wq, delayed_work *dwork, unsigned long delay)
{
	unsigned long irq_flags;
	bool ret = work_grab_pending(&dwork->work, WORK_CANCEL_DELAYED, &irq_flags);

	if (!clear_pending_if_disabled(&dwork->work))
		__queue_delayed_work(cpu, wq, dwork, delay);
	local_irq_restore(irq_flags);
	return ret;
}

// ---- Flushing one item ----

static void wq_barrier_func(work_item *work)
{
	wq_barrier *barr = container_of(work, &wq_barrier::work);

	complete(&barr->done);
}

// Pool lock held. The barrier goes right behind the target, or at the head of
// the scheduled list of the worker running it; it is never counted as active.
static void insert_wq_barrier(pool_workqueue *pwq, wq_barrier *barr, work_item *target, worker *w)
{
	u32 work_flags = WORK_INACTIVE;
	list_head *head;
	int work_color;

	INIT_WORK(&barr->work, wq_barrier_func);
	init_completion(&barr->done);
	barr->task = get_current();
	if (w) {
		head = w->scheduled.next;
		work_color = w->current_color;
	} else {
		u32 data = READ_ONCE(target->data);
		head = target->entry.next;
		work_flags |= data & WORK_LINKED;
		work_color = get_work_color(data);
		__atomic_fetch_or(&target->data, WORK_LINKED, __ATOMIC_RELAXED);
	}
	pwq->nr_in_flight[work_color]++;
	work_flags |= work_color_to_flags(work_color);
	insert_work(pwq, &barr->work, head, work_flags);
}

// A flush that could wait on an item that cannot make progress under memory
// pressure.
static void check_flush_dependency(workqueue *target_wq, work_item *target_work, bool from_cancel)
{
	work_func_t target_func = target_work ? target_work->func : nullptr;

	if (from_cancel || (target_wq->flags & WQ_MEM_RECLAIM))
		return;
	task_struct *t = get_current();
	worker *w = current_wq_worker();
	WARN_ONCE(t->flags & TASK_MEMALLOC, "workqueue: PF_MEMALLOC task %d(%s) is flushing !WQ_MEM_RECLAIM %s:%ps",
		  task_pid_nr(t), t->comm, target_wq->name, target_func);
	WARN_ONCE(w && w->current_pwq &&
			  (w->current_pwq->wq->flags & (WQ_MEM_RECLAIM | WQ_LEGACY)) == WQ_MEM_RECLAIM,
		  "workqueue: WQ_MEM_RECLAIM %s:%ps is flushing !WQ_MEM_RECLAIM %s:%ps",
		  w && w->current_pwq ? w->current_pwq->wq->name : "", w ? w->current_func : nullptr,
		  target_wq->name, target_func);
}

void wq_check_flush_dependency(workqueue *wq) { check_flush_dependency(wq, nullptr, false); }

static bool start_flush_work(work_item *work, wq_barrier *barr, bool from_cancel)
{
	worker *w = nullptr;
	worker_pool *pool;
	pool_workqueue *pwq;

	rcu_read_lock();
	pool = get_work_pool(work);
	if (!pool) {
		rcu_read_unlock();
		return false;
	}
	raw_spin_lock_irq(&pool->lock);
	pwq = get_work_pwq(work);
	if (pwq) {
		if (unlikely(pwq->pool != pool))
			goto already_gone;
	} else {
		w = find_worker_executing_work(pool, work);
		if (!w)
			goto already_gone;
		pwq = w->current_pwq;
	}
	check_flush_dependency(pwq->wq, work, from_cancel);
	insert_wq_barrier(pwq, barr, work, w);
	raw_spin_unlock_irq(&pool->lock);
	rcu_read_unlock();
	return true;
already_gone:
	raw_spin_unlock_irq(&pool->lock);
	rcu_read_unlock();
	return false;
}

static bool __flush_work(work_item *work, bool from_cancel)
{
	wq_barrier barr;

	if (WARN_ON(!wq_online))
		return false;
	if (WARN_ON(!work->func))
		return false;
	if (!start_flush_work(work, &barr, from_cancel))
		return false;
	// A bottom-half item may be running in the soft interrupt this task
	// interrupted: poll, letting pending soft interrupts run.
	if (from_cancel && (READ_ONCE(work->data) & WORK_OFFQ_BH)) {
		while (!try_wait_for_completion(&barr.done)) {
			local_bh_disable();
			local_bh_enable();
			cpu_relax();
		}
	} else {
		wait_for_completion(&barr.done);
	}
	return true;
}

bool flush_work(work_item *work) { return __flush_work(work, false); }

bool flush_delayed_work(delayed_work *dwork)
{
	local_irq_disable();
	if (timer_delete_sync(&dwork->timer))
		__queue_work(dwork->cpu, dwork->wq, &dwork->work);
	local_irq_enable();
	return flush_work(&dwork->work);
}

bool flush_rcu_work(rcu_work *rwork)
{
	if (work_pending(&rwork->work)) {
		rcu_barrier();
		flush_work(&rwork->work);
		return true;
	}
	return flush_work(&rwork->work);
}

void __warn_flushing_systemwide_wq()
{
	pr_warn("WARNING: Flushing system-wide workqueues will be prohibited in near future.\n");
	dump_stack();
}

void drain_workqueue(workqueue *wq)
{
	unsigned int flush_cnt = 0;

	mutex_lock(&wq->mutex);
	if (!wq->nr_drainers++)
		WRITE_ONCE(wq->flags, wq->flags | WQ_DRAINING);
	mutex_unlock(&wq->mutex);
reflush:
	__flush_workqueue(wq);
	mutex_lock(&wq->mutex);
	for_each_pwq(pwq, wq) {
		raw_spin_lock_irq(&pwq->pool->lock);
		bool drained = pwq_is_empty(pwq);
		raw_spin_unlock_irq(&pwq->pool->lock);
		if (drained)
			continue;
		if (++flush_cnt == 10 || (flush_cnt % 100 == 0 && flush_cnt <= 1000))
			pr_warn("workqueue %s: %s() isn't complete after %u tries\n", wq->name, "drain_workqueue",
				flush_cnt);
		mutex_unlock(&wq->mutex);
		goto reflush;
	}
	if (!--wq->nr_drainers)
		WRITE_ONCE(wq->flags, wq->flags & ~WQ_DRAINING);
	mutex_unlock(&wq->mutex);
}

// ---- Idle workers ----

static void worker_enter_idle(worker *w)
{
	worker_pool *pool = w->pool;

	if (WARN_ON_ONCE(w->flags & WORKER_IDLE) || WARN_ON_ONCE(!list_empty(&w->entry)))
		return;
	worker_set_flags(w, WORKER_IDLE);
	pool->nr_idle++;
	w->last_active = jiffies;
	list_add(&w->entry, &pool->idle_list);
	if (too_many_workers(pool) && !timer_pending(&pool->idle_timer))
		mod_timer(&pool->idle_timer, jiffies + IDLE_WORKER_TIMEOUT);
	WARN_ON_ONCE(pool->nr_workers == pool->nr_idle && pool->nr_running);
}

static void worker_leave_idle(worker *w)
{
	worker_pool *pool = w->pool;

	if (WARN_ON_ONCE(!(w->flags & WORKER_IDLE)))
		return;
	worker_clr_flags(w, WORKER_IDLE);
	pool->nr_idle--;
	list_del_init(&w->entry);
}

// ---- Workers: attaching, creating, dying ----

static worker *alloc_worker(int node)
{
	auto *w = static_cast<worker *>(kzalloc(sizeof(worker), GFP_KERNEL));

	(void)node;
	if (w) {
		INIT_LIST_HEAD(&w->entry);
		INIT_HLIST_NODE(&w->hentry);
		INIT_LIST_HEAD(&w->scheduled);
		INIT_LIST_HEAD(&w->node);
		w->current_color = INT_MAX_ACTIVE;
		w->flags = WORKER_PREP;
	}
	return w;
}

static const cpumask *pool_allowed_cpus(worker_pool *pool)
{
	if (pool->cpu < 0 && pool->attrs->affn_strict)
		return &pool->attrs->__pod_cpumask;
	return &pool->attrs->cpumask;
}

static void worker_attach_to_pool(worker *w, worker_pool *pool)
{
	mutex_lock(&wq_pool_attach_mutex);
	if (pool->flags & POOL_DISASSOCIATED) {
		w->flags |= WORKER_UNBOUND;
	} else {
		WARN_ON_ONCE(pool->flags & POOL_BH);
		kthread_set_per_cpu(w->task, pool->cpu);
	}
	if (w->rescue_wq)
		set_cpus_allowed_ptr(w->task, pool_allowed_cpus(pool));
	list_add_tail(&w->node, &pool->workers);
	w->pool = pool;
	mutex_unlock(&wq_pool_attach_mutex);
}

static void unbind_worker(worker *w)
{
	kthread_set_per_cpu(w->task, -1);
	if (cpumask_intersects(&wq_unbound_cpumask, cpu_active_mask))
		WARN_ON_ONCE(set_cpus_allowed_ptr(w->task, &wq_unbound_cpumask) < 0);
	else
		WARN_ON_ONCE(set_cpus_allowed_ptr(w->task, cpu_possible_mask) < 0);
}

static void worker_detach_from_pool(worker *w)
{
	mutex_lock(&wq_pool_attach_mutex);
	unbind_worker(w);
	list_del(&w->node);
	w->pool = nullptr;
	w->flags &= ~(WORKER_UNBOUND | WORKER_REBOUND);
	mutex_unlock(&wq_pool_attach_mutex);
}

void format_worker_id(char *buf, size_t size, worker *w, worker_pool *pool)
{
	if (w->rescue_wq) {
		snprintf(buf, size, "kworker/R-%s", w->rescue_wq->name);
		return;
	}
	if (pool) {
		if (pool->cpu >= 0)
			snprintf(buf, size, "kworker/%d:%d%s", pool->cpu, w->id, pool->attrs->nice < 0 ? "H" : "");
		else
			snprintf(buf, size, "kworker/u%d:%d", pool->id, w->id);
		return;
	}
	strscpy(buf, "kworker/dying", size);
}

static int worker_thread(void *arg);

static worker *create_worker(worker_pool *pool)
{
	worker *w;
	int id = ida_alloc_range(&pool->worker_ida, 0, 0x7fffffff, GFP_KERNEL);

	if (id < 0) {
		pr_err_once("workqueue: Failed to allocate a worker ID: %pe\n", ERR_PTR(id));
		return nullptr;
	}
	w = alloc_worker(pool->node);
	if (!w) {
		pr_err_once("workqueue: Failed to allocate a worker\n");
		goto fail;
	}
	w->id = id;
	if (!(pool->flags & POOL_BH)) {
		char id_buf[WORKER_ID_LEN];

		format_worker_id(id_buf, sizeof(id_buf), w, pool);
		if (unlikely(READ_ONCE(wq_fail_create_worker)))
			w->task = static_cast<task_struct *>(ERR_PTR(-ENOMEM));
		else
			w->task = kthread_create_on_node(worker_thread, w, pool->node, "%s", id_buf);
		if (IS_ERR(w->task)) {
			if (PTR_ERR(w->task) == -EINTR)
				pr_err("workqueue: Interrupted when creating a worker thread \"%s\"\n", id_buf);
			else
				pr_err_once("workqueue: Failed to create a worker thread: %pe", w->task);
			goto fail;
		}
		set_user_nice(w->task, pool->attrs->nice);
		kthread_bind_mask(w->task, pool_allowed_cpus(pool));
	}
	worker_attach_to_pool(w, pool);
	raw_spin_lock_irq(&pool->lock);
	pool->nr_workers++;
	worker_enter_idle(w);
	if (w->task)
		wake_up_process(w->task);
	raw_spin_unlock_irq(&pool->lock);
	return w;
fail:
	ida_free(&pool->worker_ida, static_cast<unsigned int>(id));
	kfree(w);
	return nullptr;
}

// Pool lock held: the idle worker leaves the pool's counts for list.
static void set_worker_dying(worker *w, list_head *list)
{
	worker_pool *pool = w->pool;

	if (WARN_ON(w->current_work) || WARN_ON(!list_empty(&w->scheduled)) || WARN_ON(!(w->flags & WORKER_IDLE)))
		return;
	pool->nr_workers--;
	pool->nr_idle--;
	WRITE_ONCE(w->flags, w->flags | WORKER_DIE);
	list_move(&w->entry, list);
	get_task_struct(w->task);
}

// Attach mutex held.
static void detach_dying_workers(list_head *cull_list)
{
	for (worker *w : list_entries<&worker::entry>(cull_list)) {
		unbind_worker(w);
		list_del(&w->node);
	}
}

static void reap_dying_workers(list_head *cull_list)
{
	for (worker *w : list_entries<&worker::entry>(cull_list)) {
		list_del_init(&w->entry);
		kthread_stop_put(w->task);
		kfree(w);
	}
}

static void idle_worker_timeout(timer_list *t)
{
	worker_pool *pool = container_of(t, &worker_pool::idle_timer);
	bool do_cull = false;

	if (work_pending(&pool->idle_cull_work))
		return;
	raw_spin_lock_irq(&pool->lock);
	if (too_many_workers(pool)) {
		worker *w = list_last_entry(&pool->idle_list, worker, entry);
		unsigned long expires = w->last_active + IDLE_WORKER_TIMEOUT;
		do_cull = !time_before(jiffies, expires);
		if (!do_cull)
			mod_timer(&pool->idle_timer, expires);
	}
	raw_spin_unlock_irq(&pool->lock);
	if (do_cull)
		queue_work(system_dfl_wq, &pool->idle_cull_work);
}

static void idle_cull_fn(work_item *work)
{
	worker_pool *pool = container_of(work, &worker_pool::idle_cull_work);
	LIST_HEAD(cull_list);

	mutex_lock(&wq_pool_attach_mutex);
	raw_spin_lock_irq(&pool->lock);
	while (too_many_workers(pool)) {
		worker *w = list_last_entry(&pool->idle_list, worker, entry);
		unsigned long expires = w->last_active + IDLE_WORKER_TIMEOUT;
		if (time_before(jiffies, expires)) {
			mod_timer(&pool->idle_timer, expires);
			break;
		}
		set_worker_dying(w, &cull_list);
	}
	raw_spin_unlock_irq(&pool->lock);
	detach_dying_workers(&cull_list);
	mutex_unlock(&wq_pool_attach_mutex);
	reap_dying_workers(&cull_list);
}

// ---- Mayday ----

static void mayday_cursor_func(work_item *) {}

// Pool lock and mayday lock held.
static void send_mayday(work_item *work)
{
	pool_workqueue *pwq = get_work_pwq(work);
	workqueue *wq = pwq->wq;

	if (!wq->rescuer)
		return;
	if (list_empty(&pwq->mayday_node)) {
		get_pwq(pwq);
		list_add_tail(&pwq->mayday_node, &wq->maydays);
		wake_up_process(wq->rescuer->task);
		pwq->stats[PWQ_STAT_MAYDAY]++;
	}
}

static void pool_mayday_timeout(timer_list *t)
{
	worker_pool *pool = container_of(t, &worker_pool::mayday_timer);

	raw_spin_lock_irq(&pool->lock);
	raw_spin_lock(&wq_mayday_lock);
	if (need_to_create_worker(pool))
		for (work_item *work : list_entries<&work_item::entry>(&pool->worklist))
			send_mayday(work);
	raw_spin_unlock(&wq_mayday_lock);
	raw_spin_unlock_irq(&pool->lock);
	mod_timer(&pool->mayday_timer, jiffies + MAYDAY_INTERVAL);
}

// ---- Running items ----

static bool assign_work(work_item *work, worker *w, work_item **nextp)
{
	worker_pool *pool = w->pool;

	// A rescuer's cursor is only a place mark: step over it and drop it.
	if (unlikely(work->func == mayday_cursor_func)) {
		WARN_ON_ONCE(w->rescue_wq);
		if (nextp)
			*nextp = container_of(work->entry.next, &work_item::entry);
		list_del_init(&work->entry);
		return false;
	}
	worker *collision = find_worker_executing_work(pool, work);
	if (unlikely(collision)) {
		move_linked_works(work, &collision->scheduled, nextp);
		return false;
	}
	move_linked_works(work, &w->scheduled, nextp);
	return true;
}

static void process_one_work(worker *w, work_item *work)
{
	pool_workqueue *pwq = get_work_pwq(work);
	worker_pool *pool = w->pool;
	u32 work_data = READ_ONCE(work->data);

	WARN_ON_ONCE(!(pool->flags & POOL_DISASSOCIATED) && pool->cpu != static_cast<int>(raw_smp_processor_id()));
	hlist_add_head(&w->hentry, &pool->busy_hash[busy_hash_key(work)]);
	w->current_work = work;
	w->current_func = work->func;
	w->current_pwq = pwq;
	if (w->task)
		w->current_at = w->task->se.sum_exec_runtime;
	w->current_color = get_work_color(work_data);
	strscpy(w->desc, pwq->wq->name, WORKER_DESC_LEN);
	list_del_init(&work->entry);
	if (unlikely(pwq->wq->flags & WQ_CPU_INTENSIVE))
		worker_set_flags(w, WORKER_CPU_INTENSIVE);
	// Workers not counted as running chain execution here.
	kick_pool(pool);
	WARN_ON_ONCE(!(work_data & WORK_PENDING));
	set_work_pool_and_clear_pending(work, pool->id, pool_offq_flags(pool));
	pwq->stats[PWQ_STAT_STARTED]++;
	raw_spin_unlock_irq(&pool->lock);

	w->current_func(work);

	if (w->task && unlikely(preempt_count())) {
		task_struct *t = get_current();
		pr_err("BUG: workqueue leaked atomic, lock or RCU: %s[%d]\n"
		       "     preempt=0x%08x lock=%d->%d RCU=%d->%d workfn=%ps\n",
		       t->comm, task_pid_nr(t), preempt_count(), 0, 0, 0, 0, w->current_func);
		dump_stack();
	}
	if (w->task)
		cond_resched();

	raw_spin_lock_irq(&pool->lock);
	pwq->stats[PWQ_STAT_COMPLETED]++;
	worker_clr_flags(w, WORKER_CPU_INTENSIVE);
	hlist_del_init(&w->hentry);
	w->current_work = nullptr;
	w->current_func = nullptr;
	w->current_pwq = nullptr;
	w->current_color = INT_MAX_ACTIVE;
	pwq_dec_nr_in_flight(pwq, work_data);
}

static void process_scheduled_works(worker *w)
{
	bool first = true;
	work_item *work;

	while ((work = list_first_entry_or_null<&work_item::entry>(&w->scheduled))) {
		if (first) {
			w->pool->watchdog_ts = jiffies;
			first = false;
		}
		process_one_work(w, work);
	}
}

static void set_pf_worker(bool val)
{
	task_struct *t = get_current();

	mutex_lock(&wq_pool_attach_mutex);
	if (val)
		t->flags |= TASK_WQ_WORKER;
	else
		t->flags &= ~TASK_WQ_WORKER;
	mutex_unlock(&wq_pool_attach_mutex);
}

// Pool lock held; dropped and retaken while creating.
static void maybe_create_worker(worker_pool *pool)
{
restart:
	raw_spin_unlock_irq(&pool->lock);
	// Items of memory-reclaim queues go to their rescuers if this takes long.
	mod_timer(&pool->mayday_timer, jiffies + MAYDAY_INITIAL_TIMEOUT);
	for (;;) {
		if (create_worker(pool) || !need_to_create_worker(pool))
			break;
		schedule_timeout_interruptible(CREATE_COOLDOWN);
		if (!need_to_create_worker(pool))
			break;
	}
	timer_delete_sync(&pool->mayday_timer);
	raw_spin_lock_irq(&pool->lock);
	if (need_to_create_worker(pool))
		goto restart;
}

static bool manage_workers(worker *w)
{
	worker_pool *pool = w->pool;

	if (pool->flags & POOL_MANAGER_ACTIVE)
		return false;
	pool->flags |= POOL_MANAGER_ACTIVE;
	pool->manager = w;
	maybe_create_worker(pool);
	pool->manager = nullptr;
	pool->flags &= ~POOL_MANAGER_ACTIVE;
	wake_up_var(&pool->flags);
	return true;
}

static int worker_thread(void *arg)
{
	auto *w = static_cast<worker *>(arg);
	worker_pool *pool = w->pool;

	set_pf_worker(true);
woke_up:
	raw_spin_lock_irq(&pool->lock);
	if (unlikely(w->flags & WORKER_DIE)) {
		raw_spin_unlock_irq(&pool->lock);
		set_pf_worker(false);
		w->pool = nullptr;
		ida_free(&pool->worker_ida, static_cast<unsigned int>(w->id));
		return 0;
	}
	worker_leave_idle(w);
recheck:
	if (!need_more_worker(pool))
		goto sleep;
	if (unlikely(!may_start_working(pool)) && manage_workers(w))
		goto recheck;
	WARN_ON_ONCE(!list_empty(&w->scheduled));
	worker_clr_flags(w, WORKER_PREP | WORKER_REBOUND);
	do {
		work_item *work = list_first_entry(&pool->worklist, work_item, entry);
		if (assign_work(work, w, nullptr))
			process_scheduled_works(w);
	} while (keep_working(pool));
	worker_set_flags(w, WORKER_PREP);
sleep:
	worker_enter_idle(w);
	__set_current_state(TS_IDLE);
	raw_spin_unlock_irq(&pool->lock);
	schedule();
	goto woke_up;
}

// ---- Rescuers ----

// Pool lock held: the next item of pwq after the cursor, while the pool is
// still starved.
static bool assign_rescuer_work(pool_workqueue *pwq, worker *rescuer)
{
	worker_pool *pool = pwq->pool;
	work_item *cursor = &pwq->mayday_cursor;
	work_item *work, *n;

	if (!pwq->nr_active || !need_to_create_worker(pool))
		return false;
	if (list_empty(&cursor->entry))
		work = container_of(pool->worklist.next, &work_item::entry);
	else
		work = container_of(cursor->entry.next, &work_item::entry);
	while (&work->entry != &pool->worklist) {
		n = container_of(work->entry.next, &work_item::entry);
		if (get_work_pwq(work) == pwq && assign_work(work, rescuer, &n)) {
			pwq->stats[PWQ_STAT_RESCUED]++;
			list_move_tail(&cursor->entry, &n->entry);
			return true;
		}
		work = n;
	}
	return false;
}

static int rescuer_thread(void *arg)
{
	auto *rescuer = static_cast<worker *>(arg);
	workqueue *wq = rescuer->rescue_wq;
	bool should_stop;

	set_user_nice(get_current(), RESCUER_NICE_LEVEL);
	// Marked as a worker for the scheduler hooks; WORKER_PREP keeps it out
	// of concurrency management.
	set_pf_worker(true);
repeat:
	set_current_state(TS_INTERRUPTIBLE);
	should_stop = kthread_should_stop();
	raw_spin_lock_irq(&wq_mayday_lock);
	while (!list_empty(&wq->maydays)) {
		pool_workqueue *pwq = list_first_entry(&wq->maydays, pool_workqueue, mayday_node);
		worker_pool *pool = pwq->pool;
		int count = 0;

		__set_current_state(TS_RUNNING);
		list_del_init(&pwq->mayday_node);
		raw_spin_unlock_irq(&wq_mayday_lock);
		worker_attach_to_pool(rescuer, pool);
		raw_spin_lock_irq(&pool->lock);
		WARN_ON_ONCE(!list_empty(&rescuer->scheduled));
		while (assign_rescuer_work(pwq, rescuer)) {
			process_scheduled_works(rescuer);
			// Others starve too: take turns.
			if (++count > RESCUER_BATCH && !list_empty(&wq->maydays) && pwq->nr_active &&
			    need_to_create_worker(pool)) {
				raw_spin_lock(&wq_mayday_lock);
				if (wq->rescuer && list_empty(&pwq->mayday_node)) {
					get_pwq(pwq);
					list_add_tail(&pwq->mayday_node, &wq->maydays);
				}
				raw_spin_unlock(&wq_mayday_lock);
				break;
			}
		}
		if (list_empty(&pwq->mayday_node))
			list_del_init(&pwq->mayday_cursor.entry);
		kick_pool(pool);
		raw_spin_unlock_irq(&pool->lock);
		worker_detach_from_pool(rescuer);
		put_pwq_unlocked(pwq);
		raw_spin_lock_irq(&wq_mayday_lock);
	}
	raw_spin_unlock_irq(&wq_mayday_lock);
	if (should_stop) {
		__set_current_state(TS_RUNNING);
		set_pf_worker(false);
		return 0;
	}
	WARN_ON_ONCE(!(rescuer->flags & WORKER_NOT_RUNNING));
	schedule();
	goto repeat;
}

// ---- Bottom-half pools ----

static void bh_worker(worker *w)
{
	worker_pool *pool = w->pool;
	int nr_restarts = BH_WORKER_RESTARTS;
	unsigned long end = jiffies + BH_WORKER_JIFFIES;

	raw_spin_lock_irq(&pool->lock);
	worker_leave_idle(w);
	if (need_more_worker(pool)) {
		worker_clr_flags(w, WORKER_PREP | WORKER_REBOUND);
		do {
			work_item *work = list_first_entry(&pool->worklist, work_item, entry);
			if (assign_work(work, w, nullptr))
				process_scheduled_works(w);
		} while (keep_working(pool) && --nr_restarts && time_before(jiffies, end));
		worker_set_flags(w, WORKER_PREP);
	}
	worker_enter_idle(w);
	// Raises the soft interrupt again when work remains.
	kick_pool(pool);
	raw_spin_unlock_irq(&pool->lock);
}

void workqueue_softirq_action(bool highpri)
{
	worker_pool *pool = &std_pools(&bh_worker_pools, static_cast<int>(smp_processor_id()))[highpri];

	// Items queued before start-up created the pseudo-worker wait for it.
	if (list_empty(&pool->workers))
		return;
	if (need_more_worker(pool))
		bh_worker(list_first_entry(&pool->workers, worker, node));
}

// ---- Scheduler hooks ----

void wq_worker_running(task_struct *task)
{
	auto *w = static_cast<worker *>(kthread_data(task));

	if (!READ_ONCE(w->sleeping))
		return;
	// Only this CPU changes nr_running of a bound pool without the lock; the
	// tick leaves a sleeping worker alone.
	preempt_disable();
	if (!(w->flags & WORKER_NOT_RUNNING))
		w->pool->nr_running++;
	preempt_enable();
	w->current_at = task->se.sum_exec_runtime;
	WRITE_ONCE(w->sleeping, 0);
}

void wq_worker_sleeping(task_struct *task)
{
	auto *w = static_cast<worker *>(kthread_data(task));
	unsigned long irq_flags;
	worker_pool *pool;

	if (READ_ONCE(w->flags) & WORKER_NOT_RUNNING)
		return;
	pool = w->pool;
	if (READ_ONCE(w->sleeping))
		return;
	WRITE_ONCE(w->sleeping, 1);
	raw_spin_lock_irqsave(&pool->lock, irq_flags);
	// Unbound or dying since the test above: nr_running is not ours to lower.
	if (w->flags & WORKER_NOT_RUNNING) {
		raw_spin_unlock_irqrestore(&pool->lock, irq_flags);
		return;
	}
	pool->nr_running--;
	if (kick_pool(pool) && w->current_pwq)
		w->current_pwq->stats[PWQ_STAT_CM_WAKEUP]++;
	raw_spin_unlock_irqrestore(&pool->lock, irq_flags);
}

void wq_worker_tick(task_struct *task)
{
	auto *w = static_cast<worker *>(kthread_data(task));
	pool_workqueue *pwq = w->current_pwq;
	worker_pool *pool = w->pool;
	unsigned long thresh_ns = READ_ONCE(wq_cpu_intensive_thresh_us) * 1000;

	if (!pwq)
		return;
	pwq->stats[PWQ_STAT_CPU_TIME] += TICK_USEC;
	if (!thresh_ns)
		return;
	if ((w->flags & WORKER_NOT_RUNNING) || READ_ONCE(w->sleeping) ||
	    task->se.sum_exec_runtime - w->current_at < thresh_ns)
		return;
	raw_spin_lock(&pool->lock);
	worker_set_flags(w, WORKER_CPU_INTENSIVE);
	pwq->stats[PWQ_STAT_CPU_INTENSIVE]++;
	if (kick_pool(pool))
		pwq->stats[PWQ_STAT_CM_WAKEUP]++;
	raw_spin_unlock(&pool->lock);
}

// ---- Attributes ----

workqueue_attrs *alloc_workqueue_attrs_noprof()
{
	auto *attrs = static_cast<workqueue_attrs *>(kzalloc(sizeof(workqueue_attrs), GFP_KERNEL));

	if (attrs) {
		cpumask_copy(&attrs->cpumask, cpu_possible_mask);
		attrs->affn_scope = WQ_AFFN_DFL;
	}
	return attrs;
}

void free_workqueue_attrs(workqueue_attrs *attrs) { kfree(attrs); }

void copy_workqueue_attrs(workqueue_attrs *to, const workqueue_attrs *from)
{
	to->nice = from->nice;
	cpumask_copy(&to->cpumask, &from->cpumask);
	cpumask_copy(&to->__pod_cpumask, &from->__pod_cpumask);
	to->affn_strict = from->affn_strict;
	to->affn_scope = from->affn_scope;
	to->ordered = from->ordered;
}

static void wqattrs_clear_for_pool(workqueue_attrs *attrs)
{
	attrs->affn_scope = WQ_AFFN_NR_TYPES;
	attrs->ordered = false;
	if (attrs->affn_strict)
		cpumask_copy(&attrs->cpumask, cpu_possible_mask);
}

// Jenkins' lookup3 mixing, one word at a time.

static u32 jhash_mix_words(const u32 *k, unsigned int n, u32 initval)
{
	u32 a, b, c;

	a = b = c = 0xdeadbeef + (n << 2) + initval;
	while (n > 3) {
		a += k[0];
		b += k[1];
		c += k[2];
		a -= c; a ^= rol32(c, 4); c += b;
		b -= a; b ^= rol32(a, 6); a += c;
		c -= b; c ^= rol32(b, 8); b += a;
		a -= c; a ^= rol32(c, 16); c += b;
		b -= a; b ^= rol32(a, 19); a += c;
		c -= b; c ^= rol32(b, 4); b += a;
		n -= 3;
		k += 3;
	}
	switch (n) {
	case 3: c += k[2]; [[fallthrough]];
	case 2: b += k[1]; [[fallthrough]];
	case 1:
		a += k[0];
		c ^= b; c -= rol32(b, 14);
		a ^= c; a -= rol32(c, 11);
		b ^= a; b -= rol32(a, 25);
		c ^= b; c -= rol32(b, 16);
		a ^= c; a -= rol32(c, 4);
		b ^= a; b -= rol32(a, 14);
		c ^= b; c -= rol32(b, 24);
		break;
	default:
		break;
	}
	return c;
}

static u32 wqattrs_hash(const workqueue_attrs *attrs)
{
	u32 hash = 0;
	u32 nice = static_cast<u32>(attrs->nice), strict = attrs->affn_strict;

	hash = jhash_mix_words(&nice, 1, hash);
	hash = jhash_mix_words(&strict, 1, hash);
	hash = jhash_mix_words(reinterpret_cast<const u32 *>(cpumask_bits(&attrs->__pod_cpumask)),
			       BITS_TO_LONGS(NR_CPUS) * sizeof(long) / sizeof(u32), hash);
	if (!attrs->affn_strict)
		hash = jhash_mix_words(reinterpret_cast<const u32 *>(cpumask_bits(&attrs->cpumask)),
				       BITS_TO_LONGS(NR_CPUS) * sizeof(long) / sizeof(u32), hash);
	return hash;
}

static bool wqattrs_equal(const workqueue_attrs *a, const workqueue_attrs *b)
{
	if (a->nice != b->nice || a->affn_strict != b->affn_strict)
		return false;
	if (!cpumask_equal(&a->__pod_cpumask, &b->__pod_cpumask))
		return false;
	return a->affn_strict || cpumask_equal(&a->cpumask, &b->cpumask);
}

// The unbound mask restricts the attributes; nothing left means the whole mask.
static void wqattrs_actualize_cpumask(workqueue_attrs *attrs, const cpumask *unbound_cpumask)
{
	if (!cpumask_and(&attrs->cpumask, &attrs->cpumask, unbound_cpumask))
		cpumask_copy(&attrs->cpumask, unbound_cpumask);
}

static wq_pod_type *wqattrs_pod_type(const workqueue_attrs *attrs)
{
	wq_affn_scope scope = attrs->affn_scope == WQ_AFFN_DFL ? wq_affn_dfl : attrs->affn_scope;
	wq_pod_type *pt = &wq_pod_types[scope];

	if (!WARN_ON_ONCE(attrs->affn_scope == WQ_AFFN_NR_TYPES) && likely(pt->nr_pods))
		return pt;
	// Before the topology is known only the system table exists.
	return &wq_pod_types[WQ_AFFN_SYSTEM];
}

static void wq_calc_pod_cpumask(workqueue_attrs *attrs, int cpu)
{
	const wq_pod_type *pt = wqattrs_pod_type(attrs);
	int pod = pt->cpu_pod[cpu];

	cpumask_and(&attrs->__pod_cpumask, &pt->pod_cpus[pod], &attrs->cpumask);
	if (!cpumask_intersects(&attrs->__pod_cpumask, &wq_online_cpumask))
		cpumask_copy(&attrs->__pod_cpumask, &attrs->cpumask);
}

// ---- Pools ----

static int init_worker_pool(worker_pool *pool)
{
	raw_spin_lock_init(&pool->lock);
	pool->id = -1;
	pool->cpu = -1;
	pool->node = NUMA_NO_NODE;
	pool->flags |= POOL_DISASSOCIATED;
	pool->watchdog_ts = jiffies;
	INIT_LIST_HEAD(&pool->worklist);
	INIT_LIST_HEAD(&pool->idle_list);
	for (hlist_head &h : pool->busy_hash)
		INIT_HLIST_HEAD(&h);
	timer_init_key(&pool->idle_timer, idle_worker_timeout, TMR_DEFERRABLE, nullptr, nullptr);
	INIT_WORK(&pool->idle_cull_work, idle_cull_fn);
	timer_init_key(&pool->mayday_timer, pool_mayday_timeout, 0, nullptr, nullptr);
	INIT_LIST_HEAD(&pool->workers);
	ida_init(&pool->worker_ida);
	INIT_HLIST_NODE(&pool->hash_node);
	pool->refcnt = 1;
	pool->attrs = alloc_workqueue_attrs_noprof();
	return pool->attrs ? 0 : -ENOMEM;
}

static int worker_pool_assign_id(worker_pool *pool)
{
	int ret = idr_alloc(&worker_pool_idr, pool, 0, WORK_OFFQ_POOL_NONE, GFP_KERNEL);

	if (ret >= 0) {
		pool->id = ret;
		return 0;
	}
	return ret;
}

static void rcu_free_pool(rcu_head *rcu)
{
	worker_pool *pool = container_of(rcu, &worker_pool::rcu);

	ida_destroy(&pool->worker_ida);
	free_workqueue_attrs(pool->attrs);
	kfree(pool);
}

// Pool mutex held.
static void put_unbound_pool(worker_pool *pool)
{
	LIST_HEAD(cull_list);
	worker *w;

	if (--pool->refcnt)
		return;
	if (WARN_ON(!(pool->cpu < 0)) || WARN_ON(!list_empty(&pool->worklist)))
		return;
	if (pool->id >= 0)
		idr_remove(&worker_pool_idr, static_cast<unsigned long>(pool->id));
	if (!hlist_unhashed(&pool->hash_node))
		hlist_del_init(&pool->hash_node);

	// Take the manager role for good, so that no worker is created meanwhile.
	for (;;) {
		wait_var_event(&pool->flags, [pool] { return !(READ_ONCE(pool->flags) & POOL_MANAGER_ACTIVE); });
		mutex_lock(&wq_pool_attach_mutex);
		raw_spin_lock_irq(&pool->lock);
		if (!(pool->flags & POOL_MANAGER_ACTIVE)) {
			pool->flags |= POOL_MANAGER_ACTIVE;
			break;
		}
		raw_spin_unlock_irq(&pool->lock);
		mutex_unlock(&wq_pool_attach_mutex);
	}
	while ((w = first_idle_worker(pool)))
		set_worker_dying(w, &cull_list);
	WARN_ON(pool->nr_workers || pool->nr_idle);
	raw_spin_unlock_irq(&pool->lock);
	detach_dying_workers(&cull_list);
	mutex_unlock(&wq_pool_attach_mutex);
	reap_dying_workers(&cull_list);

	timer_delete_sync(&pool->idle_timer);
	cancel_work_sync(&pool->idle_cull_work);
	timer_delete_sync(&pool->mayday_timer);
	call_rcu(&pool->rcu, rcu_free_pool);
}

// Pool mutex held: the pool for the attributes, shared or made.
static worker_pool *get_unbound_pool(const workqueue_attrs *attrs)
{
	u32 hash = wqattrs_hash(attrs);
	hlist_head *bucket = &unbound_pool_hash[hash % 64];
	const wq_pod_type *pt = &wq_pod_types[WQ_AFFN_NUMA];
	int node = NUMA_NO_NODE;
	worker_pool *pool;

	for (worker_pool *p : hlist_entries<&worker_pool::hash_node>(bucket)) {
		if (wqattrs_equal(p->attrs, attrs)) {
			p->refcnt++;
			return p;
		}
	}
	for (int pod = 0; pod < pt->nr_pods; pod++) {
		if (cpumask_subset(&attrs->__pod_cpumask, &pt->pod_cpus[pod])) {
			node = pt->pod_node[pod];
			break;
		}
	}
	pool = static_cast<worker_pool *>(kzalloc(sizeof(worker_pool), GFP_KERNEL));
	if (!pool || init_worker_pool(pool) < 0)
		goto fail;
	pool->node = node;
	copy_workqueue_attrs(pool->attrs, attrs);
	wqattrs_clear_for_pool(pool->attrs);
	if (worker_pool_assign_id(pool) < 0)
		goto fail;
	if (wq_online && !create_worker(pool))
		goto fail;
	hlist_add_head(&pool->hash_node, bucket);
	return pool;
fail:
	if (pool)
		put_unbound_pool(pool);
	return nullptr;
}

static void init_cpu_worker_pool(worker_pool *pool, int cpu, int nice)
{
	BUG_ON(init_worker_pool(pool));
	pool->cpu = cpu;
	cpumask_copy(&pool->attrs->cpumask, cpumask_of(cpu));
	cpumask_copy(&pool->attrs->__pod_cpumask, cpumask_of(cpu));
	pool->attrs->nice = nice;
	pool->attrs->affn_strict = true;
	pool->node = 0;
	mutex_lock(&wq_pool_mutex);
	BUG_ON(worker_pool_assign_id(pool));
	mutex_unlock(&wq_pool_mutex);
}

// ---- Pool workqueues ----

static void rcu_free_pwq(rcu_head *rcu)
{
	kmem_cache_free(pwq_cache, container_of(rcu, &pool_workqueue::rcu));
}

static void rcu_free_wq(rcu_head *rcu)
{
	workqueue *wq = container_of(rcu, &workqueue::rcu);

	if (wq->flags & WQ_UNBOUND)
		for (int node = 0; node <= WQ_NR_NODES; node++)
			kfree(wq->node_nr_active[node]);
	kfree(wq->cpu_pwq);
	free_workqueue_attrs(wq->unbound_attrs);
	kfree(wq);
}

// An ordered queue's newest pool workqueue waits until the older ones drained.
static void unplug_oldest_pwq(workqueue *wq)
{
	pool_workqueue *pwq = list_first_entry_or_null<&pool_workqueue::pwqs_node>(&wq->pwqs);

	if (!pwq)
		return;
	raw_spin_lock_irq(&pwq->pool->lock);
	if (pwq->plugged) {
		pwq->plugged = false;
		if (pwq_activate_first_inactive(pwq, true))
			kick_pool(pwq->pool);
	}
	raw_spin_unlock_irq(&pwq->pool->lock);
}

static void pwq_release_workfn(kthread_work *work)
{
	pool_workqueue *pwq = container_of(work, &pool_workqueue::release_work);
	workqueue *wq = pwq->wq;
	worker_pool *pool = pwq->pool;
	bool is_last = false;

	if (!list_empty(&pwq->pwqs_node)) {
		mutex_lock(&wq->mutex);
		list_del_rcu(&pwq->pwqs_node);
		is_last = list_empty(&wq->pwqs);
		if (!is_last && (wq->flags & WQ_ORDERED))
			unplug_oldest_pwq(wq);
		mutex_unlock(&wq->mutex);
	}
	if (wq->flags & WQ_UNBOUND) {
		mutex_lock(&wq_pool_mutex);
		put_unbound_pool(pool);
		mutex_unlock(&wq_pool_mutex);
	}
	if (!list_empty(&pwq->pending_node)) {
		wq_node_nr_active *nna = wq_nna_of(wq, pool->node);
		raw_spin_lock_irq(&nna->lock);
		list_del_init(&pwq->pending_node);
		raw_spin_unlock_irq(&nna->lock);
	}
	call_rcu(&pwq->rcu, rcu_free_pwq);
	if (is_last)
		call_rcu(&wq->rcu, rcu_free_wq);
}

static void init_pwq(pool_workqueue *pwq, workqueue *wq, worker_pool *pool)
{
	memset(static_cast<void *>(pwq), 0, sizeof(*pwq));
	pwq->pool = pool;
	pwq->wq = wq;
	pwq->flush_color = -1;
	pwq->refcnt = 1;
	INIT_LIST_HEAD(&pwq->inactive_works);
	INIT_LIST_HEAD(&pwq->pending_node);
	INIT_LIST_HEAD(&pwq->pwqs_node);
	INIT_LIST_HEAD(&pwq->mayday_node);
	INIT_WORK(&pwq->mayday_cursor, mayday_cursor_func);
	set_work_pwq(&pwq->mayday_cursor, pwq, WORK_INACTIVE);
	kthread_init_work(&pwq->release_work, pwq_release_workfn);
}

// Queue mutex held.
static void link_pwq(pool_workqueue *pwq)
{
	workqueue *wq = pwq->wq;

	if (!list_empty(&pwq->pwqs_node))
		return;
	pwq->work_color = wq->work_color;
	list_add_tail_rcu(&pwq->pwqs_node, &wq->pwqs);
}

static pool_workqueue *alloc_unbound_pwq(workqueue *wq, const workqueue_attrs *attrs)
{
	worker_pool *pool = get_unbound_pool(attrs);

	if (!pool)
		return nullptr;
	auto *pwq = static_cast<pool_workqueue *>(kmem_cache_alloc(pwq_cache, GFP_KERNEL));
	if (!pwq) {
		put_unbound_pool(pool);
		return nullptr;
	}
	init_pwq(pwq, wq, pool);
	return pwq;
}

static const cpumask *unbound_effective_cpumask(workqueue *wq)
{
	return &wq->dfl_pwq->pool->attrs->__pod_cpumask;
}

// Queue mutex held: the per-node shares of max_active.
static void wq_update_node_max_active(workqueue *wq, int off_cpu)
{
	int min_active = READ_ONCE(wq->min_active), max_active = READ_ONCE(wq->max_active);

	if (!wq_topo_initialized || !(wq->flags & WQ_UNBOUND) || !wq->dfl_pwq)
		return;
	const cpumask *effective = unbound_effective_cpumask(wq);
	if (off_cpu >= 0 && !cpumask_test_cpu(off_cpu, effective))
		off_cpu = -1;
	int total = static_cast<int>(cpumask_weight_and(effective, &wq_online_cpumask)) - (off_cpu >= 0);
	// One node holds every CPU.
	for (int node = 0; node < WQ_NR_NODES; node++) {
		int max = min_active;
		if (total > 0)
			max = clamp((max_active * total + total - 1) / total, min_active, max_active);
		WRITE_ONCE(wq->node_nr_active[node]->max, max);
	}
	WRITE_ONCE(wq->node_nr_active[WQ_NR_NODES]->max, max_active);
}

// Queue mutex held: max/min_active take their requested values.
static void wq_adjust_max_active(workqueue *wq)
{
	bool activated;
	int new_max = wq->saved_max_active, new_min = wq->saved_min_active;

	if (wq->max_active == new_max && wq->min_active == new_min)
		return;
	WRITE_ONCE(wq->max_active, new_max);
	WRITE_ONCE(wq->min_active, new_min);
	wq_update_node_max_active(wq, -1);
	if (!new_max)
		return;
	do {
		activated = false;
		for_each_pwq(pwq, wq) {
			unsigned long irq_flags;
			raw_spin_lock_irqsave(&pwq->pool->lock, irq_flags);
			if (pwq_activate_first_inactive(pwq, true)) {
				activated = true;
				kick_pool(pwq->pool);
			}
			raw_spin_unlock_irqrestore(&pwq->pool->lock, irq_flags);
		}
	} while (activated);
}

// ---- Applying attributes ----

struct apply_wqattrs_ctx {
	workqueue *wq;
	workqueue_attrs *attrs;
	list_head list;
	pool_workqueue *dfl_pwq;
	pool_workqueue *pwq_tbl[NR_CPUS];
};

static void apply_wqattrs_cleanup(apply_wqattrs_ctx *ctx)
{
	if (!ctx)
		return;
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		put_pwq_unlocked(ctx->pwq_tbl[cpu]);
	put_pwq_unlocked(ctx->dfl_pwq);
	free_workqueue_attrs(ctx->attrs);
	kfree(ctx);
}

// Pool mutex held.
static apply_wqattrs_ctx *apply_wqattrs_prepare(workqueue *wq, const workqueue_attrs *attrs,
						const cpumask *unbound_cpumask)
{
	apply_wqattrs_ctx *ctx;
	workqueue_attrs *new_attrs;
	unsigned int cpu;

	if (WARN_ON(attrs->affn_scope < 0 || attrs->affn_scope >= WQ_AFFN_NR_TYPES))
		return static_cast<apply_wqattrs_ctx *>(ERR_PTR(-EINVAL));
	ctx = static_cast<apply_wqattrs_ctx *>(kzalloc(sizeof(*ctx), GFP_KERNEL));
	new_attrs = alloc_workqueue_attrs_noprof();
	if (!ctx || !new_attrs)
		goto out_free;

	copy_workqueue_attrs(new_attrs, attrs);
	wqattrs_actualize_cpumask(new_attrs, unbound_cpumask);
	cpumask_copy(&new_attrs->__pod_cpumask, &new_attrs->cpumask);
	ctx->dfl_pwq = alloc_unbound_pwq(wq, new_attrs);
	if (!ctx->dfl_pwq)
		goto out_free;
	for_each_possible_cpu(cpu) {
		if (new_attrs->ordered) {
			ctx->dfl_pwq->refcnt++;
			ctx->pwq_tbl[cpu] = ctx->dfl_pwq;
		} else {
			wq_calc_pod_cpumask(new_attrs, static_cast<int>(cpu));
			ctx->pwq_tbl[cpu] = alloc_unbound_pwq(wq, new_attrs);
			if (!ctx->pwq_tbl[cpu])
				goto out_free;
		}
	}
	// What the queue keeps: the request, within the possible CPUs.
	copy_workqueue_attrs(new_attrs, attrs);
	cpumask_and(&new_attrs->cpumask, &new_attrs->cpumask, cpu_possible_mask);
	cpumask_copy(&new_attrs->__pod_cpumask, &new_attrs->cpumask);
	ctx->attrs = new_attrs;
	if ((wq->flags & WQ_ORDERED) && !list_empty(&wq->pwqs))
		ctx->dfl_pwq->plugged = true;
	ctx->wq = wq;
	return ctx;
out_free:
	free_workqueue_attrs(new_attrs);
	apply_wqattrs_cleanup(ctx);
	return static_cast<apply_wqattrs_ctx *>(ERR_PTR(-ENOMEM));
}

// Queue mutex held: the previous one comes back.
static pool_workqueue *install_unbound_pwq(workqueue *wq, int cpu, pool_workqueue *pwq)
{
	pool_workqueue *old;

	link_pwq(pwq);
	if (cpu >= 0) {
		old = wq->cpu_pwq[cpu];
		rcu_assign_pointer(wq->cpu_pwq[cpu], pwq);
	} else {
		old = wq->dfl_pwq;
		wq->dfl_pwq = pwq;
	}
	return old;
}

static void apply_wqattrs_commit(apply_wqattrs_ctx *ctx)
{
	workqueue *wq = ctx->wq;
	unsigned int cpu;

	mutex_lock(&wq->mutex);
	copy_workqueue_attrs(wq->unbound_attrs, ctx->attrs);
	for_each_possible_cpu(cpu)
		ctx->pwq_tbl[cpu] = install_unbound_pwq(wq, static_cast<int>(cpu), ctx->pwq_tbl[cpu]);
	ctx->dfl_pwq = install_unbound_pwq(wq, -1, ctx->dfl_pwq);
	wq_update_node_max_active(wq, -1);
	if (wq->rescuer)
		set_cpus_allowed_ptr(wq->rescuer->task, unbound_effective_cpumask(wq));
	mutex_unlock(&wq->mutex);
}

int apply_workqueue_attrs_locked(workqueue *wq, const workqueue_attrs *attrs)
{
	if (WARN_ON(!(wq->flags & WQ_UNBOUND)))
		return -EINVAL;
	apply_wqattrs_ctx *ctx = apply_wqattrs_prepare(wq, attrs, &wq_unbound_cpumask);
	if (IS_ERR(ctx))
		return static_cast<int>(PTR_ERR(ctx));
	apply_wqattrs_commit(ctx);
	apply_wqattrs_cleanup(ctx);
	return 0;
}

// Pool mutex held: one CPU's pool workqueue follows the pods and masks.
static void unbound_wq_update_pwq(workqueue *wq, int cpu)
{
	pool_workqueue *old_pwq = nullptr, *pwq;
	workqueue_attrs *target_attrs = wq_update_pod_attrs_buf;

	if (!(wq->flags & WQ_UNBOUND) || wq->unbound_attrs->ordered)
		return;
	copy_workqueue_attrs(target_attrs, wq->unbound_attrs);
	wqattrs_actualize_cpumask(target_attrs, &wq_unbound_cpumask);
	wq_calc_pod_cpumask(target_attrs, cpu);
	if (wqattrs_equal(target_attrs, wq->cpu_pwq[cpu]->pool->attrs))
		return;
	pwq = alloc_unbound_pwq(wq, target_attrs);
	if (!pwq) {
		pr_warn("workqueue: allocation failed while updating CPU pod affinity of \"%s\"\n", wq->name);
		mutex_lock(&wq->mutex);
		raw_spin_lock_irq(&wq->dfl_pwq->pool->lock);
		get_pwq(wq->dfl_pwq);
		raw_spin_unlock_irq(&wq->dfl_pwq->pool->lock);
		old_pwq = install_unbound_pwq(wq, cpu, wq->dfl_pwq);
		mutex_unlock(&wq->mutex);
		put_pwq_unlocked(old_pwq);
		return;
	}
	mutex_lock(&wq->mutex);
	old_pwq = install_unbound_pwq(wq, cpu, pwq);
	mutex_unlock(&wq->mutex);
	put_pwq_unlocked(old_pwq);
}

void wq_update_pod_all(workqueue *wq)
{
	unsigned int cpu;

	for_each_online_cpu(cpu)
		unbound_wq_update_pwq(wq, static_cast<int>(cpu));
	mutex_lock(&wq->mutex);
	wq_update_node_max_active(wq, -1);
	mutex_unlock(&wq->mutex);
}

// Pool mutex held.
int workqueue_apply_unbound_cpumask(const cpumask *unbound_cpumask)
{
	LIST_HEAD(ctxs);
	int ret = 0;

	for (workqueue *wq : list_entries<&workqueue::list>(&workqueues)) {
		if (!(wq->flags & WQ_UNBOUND) || (wq->flags & WQ_DESTROYING))
			continue;
		apply_wqattrs_ctx *ctx = apply_wqattrs_prepare(wq, wq->unbound_attrs, unbound_cpumask);
		if (IS_ERR(ctx)) {
			ret = static_cast<int>(PTR_ERR(ctx));
			break;
		}
		list_add_tail(&ctx->list, &ctxs);
	}
	for (apply_wqattrs_ctx *ctx : list_entries<&apply_wqattrs_ctx::list>(&ctxs))
		if (!ret)
			apply_wqattrs_commit(ctx);
	if (!ret) {
		mutex_lock(&wq_pool_attach_mutex);
		cpumask_copy(&wq_unbound_cpumask, unbound_cpumask);
		mutex_unlock(&wq_pool_attach_mutex);
	}
	for (apply_wqattrs_ctx *ctx : list_entries<&apply_wqattrs_ctx::list>(&ctxs)) {
		list_del(&ctx->list);
		apply_wqattrs_cleanup(ctx);
	}
	return ret;
}

int workqueue_unbound_exclude_cpumask(cpumask *exclude_cpumask)
{
	cpumask new_mask;
	int ret = 0;

	mutex_lock(&wq_pool_mutex);
	if (!cpumask_andnot(&new_mask, &wq_requested_unbound_cpumask, exclude_cpumask))
		cpumask_copy(&new_mask, &wq_requested_unbound_cpumask);
	if (!cpumask_equal(&new_mask, &wq_unbound_cpumask))
		ret = workqueue_apply_unbound_cpumask(&new_mask);
	if (!ret)
		cpumask_copy(&wq_isolated_cpumask, exclude_cpumask);
	mutex_unlock(&wq_pool_mutex);
	return ret;
}

// ---- Creation and destruction ----

static int wq_clamp_max_active(int max_active, unsigned int flags, const char *name)
{
	if (max_active < 1 || max_active > WQ_MAX_ACTIVE)
		pr_warn("workqueue: max_active %d requested for %s is out of range, clamping between %d and %d\n",
			max_active, name, 1, WQ_MAX_ACTIVE);
	return clamp(max_active, 1, WQ_MAX_ACTIVE);
}

static int init_rescuer(workqueue *wq)
{
	char id_buf[WORKER_ID_LEN];
	worker *rescuer;

	if (!(wq->flags & WQ_MEM_RECLAIM))
		return 0;
	rescuer = alloc_worker(NUMA_NO_NODE);
	if (!rescuer) {
		pr_err("workqueue: Failed to allocate a rescuer for wq \"%s\"\n", wq->name);
		return -ENOMEM;
	}
	rescuer->rescue_wq = wq;
	format_worker_id(id_buf, sizeof(id_buf), rescuer, nullptr);
	rescuer->task = kthread_create(rescuer_thread, rescuer, "%s", id_buf);
	if (IS_ERR(rescuer->task)) {
		int ret = static_cast<int>(PTR_ERR(rescuer->task));
		pr_err("workqueue: Failed to create a rescuer kthread for wq \"%s\": %pe", wq->name, rescuer->task);
		kfree(rescuer);
		return ret;
	}
	wq->rescuer = rescuer;
	if (wq->flags & WQ_UNBOUND)
		kthread_bind_mask(rescuer->task, unbound_effective_cpumask(wq));
	else
		kthread_bind_mask(rescuer->task, cpu_possible_mask);
	wake_up_process(rescuer->task);
	return 0;
}

static int alloc_and_link_pwqs(workqueue *wq)
{
	bool highpri = wq->flags & WQ_HIGHPRI;
	unsigned int cpu;
	int ret;

	wq->cpu_pwq = static_cast<pool_workqueue **>(kcalloc(NR_CPUS, sizeof(pool_workqueue *), GFP_KERNEL));
	if (!wq->cpu_pwq)
		return -ENOMEM;
	if (!(wq->flags & WQ_UNBOUND)) {
		auto pools = (wq->flags & WQ_BH) ? &bh_worker_pools : &cpu_worker_pools;
		for_each_possible_cpu(cpu) {
			auto *pwq = static_cast<pool_workqueue *>(kmem_cache_alloc(pwq_cache, GFP_KERNEL));
			if (!pwq)
				goto enomem;
			init_pwq(pwq, wq, &std_pools(pools, static_cast<int>(cpu))[highpri]);
			wq->cpu_pwq[cpu] = pwq;
			mutex_lock(&wq->mutex);
			link_pwq(pwq);
			mutex_unlock(&wq->mutex);
		}
		return 0;
	}
	if (wq->flags & WQ_ORDERED) {
		ret = apply_workqueue_attrs_locked(wq, ordered_wq_attrs[highpri]);
		// Every CPU must share the one pool workqueue.
		WARN(!ret && (wq->pwqs.next != &wq->dfl_pwq->pwqs_node || wq->pwqs.prev != &wq->dfl_pwq->pwqs_node),
		     "ordering guarantee broken for workqueue %s\n", wq->name);
	} else {
		ret = apply_workqueue_attrs_locked(wq, unbound_std_wq_attrs[highpri]);
	}
	return ret;
enomem:
	for_each_possible_cpu(cpu) {
		pool_workqueue *pwq = wq->cpu_pwq[cpu];
		if (pwq) {
			list_del(&pwq->pwqs_node);
			kmem_cache_free(pwq_cache, pwq);
		}
	}
	kfree(wq->cpu_pwq);
	wq->cpu_pwq = nullptr;
	return -ENOMEM;
}

// Bottom-half queues have no limit and no other flags; the one warning names
// this function.
static noinline bool wq_refuse_bh_flags(unsigned int flags, int max_active)
{
	return WARN_ON_ONCE((flags & ~WQ_BH_ALLOWED) || max_active);
}

static workqueue *__alloc_workqueue(const char *fmt, unsigned int flags, int max_active, va_list args)
{
	workqueue *wq;
	size_t wq_size = sizeof(workqueue);
	int name_len;

	if ((flags & WQ_BH) && wq_refuse_bh_flags(flags, max_active))
		return nullptr;
	if ((flags & WQ_POWER_EFFICIENT) && wq_power_efficient)
		flags |= WQ_UNBOUND;
	if (flags & WQ_UNBOUND)
		wq_size += (WQ_NR_NODES + 1) * sizeof(wq_node_nr_active *);
	wq = static_cast<workqueue *>(kzalloc(wq_size, GFP_KERNEL));
	if (!wq)
		return nullptr;
	if (flags & WQ_UNBOUND) {
		wq->unbound_attrs = alloc_workqueue_attrs_noprof();
		if (!wq->unbound_attrs)
			goto err_free_wq;
	}
	name_len = vsnprintf(wq->name, sizeof(wq->name), fmt, args);
	if (name_len >= WQ_NAME_LEN)
		pr_warn_once("workqueue: name exceeds WQ_NAME_LEN. Truncating to: %s\n", wq->name);

	if (flags & WQ_BH)
		max_active = INT_MAX_ACTIVE;
	else
		max_active = wq_clamp_max_active(max_active ? max_active : WQ_DFL_ACTIVE, flags, wq->name);
	wq->flags = flags;
	wq->max_active = wq->saved_max_active = max_active;
	wq->min_active = wq->saved_min_active = min(max_active, WQ_DFL_MIN_ACTIVE);
	mutex_init(&wq->mutex);
	INIT_LIST_HEAD(&wq->pwqs);
	INIT_LIST_HEAD(&wq->flusher_queue);
	INIT_LIST_HEAD(&wq->flusher_overflow);
	INIT_LIST_HEAD(&wq->maydays);
	INIT_LIST_HEAD(&wq->list);

	if (flags & WQ_UNBOUND) {
		for (int node = 0; node <= WQ_NR_NODES; node++) {
			auto *nna = static_cast<wq_node_nr_active *>(kzalloc(sizeof(wq_node_nr_active), GFP_KERNEL));
			if (!nna)
				goto err_free_nna;
			// The node shares come with the topology; until then a
			// node's limit never exceeds the queue's own minimum.
			nna->max = wq->min_active;
			raw_spin_lock_init(&nna->lock);
			INIT_LIST_HEAD(&nna->pending_pwqs);
			wq->node_nr_active[node] = nna;
		}
	}

	mutex_lock(&wq_pool_mutex);
	if (alloc_and_link_pwqs(wq) < 0) {
		mutex_unlock(&wq_pool_mutex);
		goto err_free_nna;
	}
	mutex_lock(&wq->mutex);
	wq_adjust_max_active(wq);
	mutex_unlock(&wq->mutex);
	list_add_tail_rcu(&wq->list, &workqueues);
	if (wq_online && init_rescuer(wq) < 0) {
		mutex_unlock(&wq_pool_mutex);
		destroy_workqueue(wq);
		return nullptr;
	}
	mutex_unlock(&wq_pool_mutex);
	if ((wq->flags & WQ_SYSFS) && workqueue_sysfs_register(wq)) {
		destroy_workqueue(wq);
		return nullptr;
	}
	return wq;

err_free_nna:
	// Unbound pool workqueues may sit on the release worker: let it finish
	// with them before the queue goes.
	if ((flags & WQ_UNBOUND) && pwq_release_worker)
		kthread_flush_worker(pwq_release_worker);
	if (flags & WQ_UNBOUND)
		for (int node = 0; node <= WQ_NR_NODES; node++)
			kfree(wq->node_nr_active[node]);
err_free_wq:
	free_workqueue_attrs(wq->unbound_attrs);
	kfree(wq);
	return nullptr;
}

workqueue *alloc_workqueue_noprof(const char *fmt, unsigned int flags, int max_active, ...)
{
	va_list args;

	va_start(args, max_active);
	workqueue *wq = __alloc_workqueue(fmt, flags, max_active, args);
	va_end(args);
	return wq;
}

static void devm_workqueue_release(void *res)
{
	destroy_workqueue(static_cast<workqueue *>(res));
}

workqueue *devm_alloc_workqueue_noprof(device *dev, const char *fmt, unsigned int flags, int max_active, ...)
{
	va_list args;

	va_start(args, max_active);
	workqueue *wq = __alloc_workqueue(fmt, flags, max_active, args);
	va_end(args);
	if (!wq)
		return nullptr;
	if (__devm_add_action_or_reset(dev, devm_workqueue_release, wq, "devm_workqueue_release"))
		return nullptr;
	return wq;
}

static bool pwq_busy(pool_workqueue *pwq)
{
	for (int i = 0; i < WORK_NR_COLORS; i++)
		if (pwq->nr_in_flight[i])
			return true;
	if (pwq != pwq->wq->dfl_pwq && pwq->refcnt > 1)
		return true;
	return !pwq_is_empty(pwq);
}

static void show_pwq(pool_workqueue *pwq);

void destroy_workqueue(workqueue *wq)
{
	unsigned int cpu;

	workqueue_sysfs_unregister(wq);
	mutex_lock(&wq->mutex);
	WRITE_ONCE(wq->flags, wq->flags | WQ_DESTROYING);
	mutex_unlock(&wq->mutex);
	drain_workqueue(wq);

	if (wq->rescuer) {
		worker *rescuer = wq->rescuer;
		raw_spin_lock_irq(&wq_mayday_lock);
		wq->rescuer = nullptr;
		raw_spin_unlock_irq(&wq_mayday_lock);
		kthread_stop(rescuer->task);
		kfree(rescuer);
	}

	mutex_lock(&wq_pool_mutex);
	mutex_lock(&wq->mutex);
	for_each_pwq(pwq, wq) {
		raw_spin_lock_irq(&pwq->pool->lock);
		if (WARN_ON(pwq_busy(pwq))) {
			pr_warn("%s: %s has the following busy pwq\n", "destroy_workqueue", wq->name);
			show_pwq(pwq);
			raw_spin_unlock_irq(&pwq->pool->lock);
			mutex_unlock(&wq->mutex);
			mutex_unlock(&wq_pool_mutex);
			show_one_workqueue(wq);
			return;
		}
		raw_spin_unlock_irq(&pwq->pool->lock);
	}
	mutex_unlock(&wq->mutex);
	list_del_rcu(&wq->list);
	mutex_unlock(&wq_pool_mutex);

	// The base references; the last release frees the queue after a grace
	// period, which this read section holds off.
	rcu_read_lock();
	for_each_possible_cpu(cpu) {
		pool_workqueue *pwq = wq->cpu_pwq[cpu];
		wq->cpu_pwq[cpu] = nullptr;
		put_pwq_unlocked(pwq);
	}
	pool_workqueue *dfl = wq->dfl_pwq;
	wq->dfl_pwq = nullptr;
	put_pwq_unlocked(dfl);
	rcu_read_unlock();
}

void workqueue_set_max_active(workqueue *wq, int max_active)
{
	if (WARN_ON(wq->flags & (WQ_BH | WQ_ORDERED)))
		return;
	max_active = wq_clamp_max_active(max_active, wq->flags, wq->name);
	mutex_lock(&wq->mutex);
	wq->saved_max_active = max_active;
	if (wq->flags & WQ_UNBOUND)
		wq->saved_min_active = min(wq->saved_min_active, max_active);
	wq_adjust_max_active(wq);
	mutex_unlock(&wq->mutex);
}

void workqueue_set_min_active(workqueue *wq, int min_active)
{
	if (WARN_ON((wq->flags & (WQ_BH | WQ_UNBOUND | WQ_ORDERED)) != WQ_UNBOUND))
		return;
	mutex_lock(&wq->mutex);
	wq->saved_min_active = clamp(min_active, 0, wq->saved_max_active);
	wq_adjust_max_active(wq);
	mutex_unlock(&wq->mutex);
}

// ---- Queries and helpers ----

work_item *current_work()
{
	worker *w = current_wq_worker();

	return w ? w->current_work : nullptr;
}

bool current_is_workqueue_rescuer()
{
	worker *w = current_wq_worker();

	return w && w->rescue_wq;
}

bool workqueue_congested(int cpu, workqueue *wq)
{
	bool ret;

	rcu_read_lock();
	preempt_disable();
	if (cpu == WORK_CPU_UNBOUND)
		cpu = static_cast<int>(smp_processor_id());
	pool_workqueue *pwq = wq->cpu_pwq[cpu];
	ret = !list_empty(&pwq->inactive_works);
	preempt_enable();
	rcu_read_unlock();
	return ret;
}

unsigned int work_busy(work_item *work)
{
	unsigned int ret = 0;
	unsigned long irq_flags;

	if (work_pending(work))
		ret |= WORK_BUSY_PENDING;
	rcu_read_lock();
	worker_pool *pool = get_work_pool(work);
	if (pool) {
		raw_spin_lock_irqsave(&pool->lock, irq_flags);
		if (find_worker_executing_work(pool, work))
			ret |= WORK_BUSY_RUNNING;
		raw_spin_unlock_irqrestore(&pool->lock, irq_flags);
	}
	rcu_read_unlock();
	return ret;
}

void set_worker_desc(const char *fmt, ...)
{
	worker *w = current_wq_worker();
	va_list args;

	if (w) {
		va_start(args, fmt);
		vsnprintf(w->desc, sizeof(w->desc), fmt, args);
		va_end(args);
	}
}

int execute_in_process_context(work_func_t fn, execute_work *ew)
{
	if (!in_interrupt()) {
		fn(&ew->work);
		return 0;
	}
	INIT_WORK(&ew->work, fn);
	queue_work_on(WORK_CPU_UNBOUND, system_percpu_wq, &ew->work);
	return 1;
}

int schedule_on_each_cpu(work_func_t fn)
{
	unsigned int cpu;
	work_item __percpu *works = alloc_percpu(work_item);

	if (!works)
		return -ENOMEM;
	// Held so that no processor whose pools are not bound yet is among them.
	cpus_read_lock();
	for_each_online_cpu(cpu) {
		work_item *work = per_cpu_ptr(works, cpu);
		INIT_WORK(work, fn);
		queue_work_on(static_cast<int>(cpu), system_percpu_wq, work);
	}
	for_each_online_cpu(cpu)
		flush_work(per_cpu_ptr(works, cpu));
	cpus_read_unlock();
	free_percpu(works);
	return 0;
}

namespace {

struct work_for_cpu {
	work_item work;
	long (*fn)(void *);
	void *arg;
	long ret;
};

void work_for_cpu_fn(work_item *work)
{
	work_for_cpu *wfc = container_of(work, &work_for_cpu::work);

	wfc->ret = wfc->fn(wfc->arg);
}

}

long work_on_cpu_key(int cpu, long (*fn)(void *), void *arg, void *)
{
	work_for_cpu wfc = { {}, fn, arg, 0 };

	INIT_WORK(&wfc.work, work_for_cpu_fn);
	// Held so that the processor's pools cannot be between bound and not.
	cpus_read_lock();
	queue_work_on(cpu, system_percpu_wq, &wfc.work);
	flush_work(&wfc.work);
	cpus_read_unlock();
	return wfc.ret;
}

worker_pool *wq_cpu_pool(workqueue *wq, int cpu)
{
	return wq->cpu_pwq[cpu]->pool;
}

// ---- CPU hot-plug ----

int workqueue_prepare_cpu(unsigned int cpu)
{
	for_each_cpu_worker_pool(pool, static_cast<int>(cpu)) {
		if (pool->nr_workers)
			continue;
		if (!create_worker(pool))
			return -ENOMEM;
	}
	return 0;
}

// Attach mutex held: the CPU's own workers are bound to it again.
static void rebind_workers(worker_pool *pool)
{
	for (worker *w : list_entries<&worker::node>(&pool->workers)) {
		kthread_set_per_cpu(w->task, pool->cpu);
		WARN_ON_ONCE(set_cpus_allowed_ptr(w->task, &pool->attrs->cpumask) < 0);
	}
	raw_spin_lock_irq(&pool->lock);
	pool->flags &= ~POOL_DISASSOCIATED;
	for (worker *w : list_entries<&worker::node>(&pool->workers)) {
		unsigned int worker_flags = w->flags;
		WARN_ON_ONCE(!(worker_flags & WORKER_UNBOUND));
		worker_flags |= WORKER_REBOUND;
		worker_flags &= ~WORKER_UNBOUND;
		WRITE_ONCE(w->flags, worker_flags);
	}
	raw_spin_unlock_irq(&pool->lock);
}

static void restore_unbound_workers_cpumask(worker_pool *pool, int cpu)
{
	cpumask allowed;

	if (!cpumask_test_cpu(static_cast<unsigned int>(cpu), &pool->attrs->cpumask))
		return;
	cpumask_and(&allowed, &pool->attrs->cpumask, cpu_online_mask);
	for (worker *w : list_entries<&worker::node>(&pool->workers))
		WARN_ON_ONCE(set_cpus_allowed_ptr(w->task, &allowed) < 0);
}

static void wq_update_pods_for_cpu(int cpu, int off_cpu)
{
	for (workqueue *wq : list_entries<&workqueue::list>(&workqueues)) {
		if (!(wq->flags & WQ_UNBOUND))
			continue;
		const wq_pod_type *pt = wqattrs_pod_type(wq->unbound_attrs);
		unsigned int tcpu;
		for_each_cpu(tcpu, &pt->pod_cpus[pt->cpu_pod[cpu]])
			unbound_wq_update_pwq(wq, static_cast<int>(tcpu));
		mutex_lock(&wq->mutex);
		wq_update_node_max_active(wq, off_cpu);
		mutex_unlock(&wq->mutex);
	}
}

int workqueue_online_cpu(unsigned int cpu)
{
	int icpu = static_cast<int>(cpu);

	mutex_lock(&wq_pool_mutex);
	cpumask_set_cpu(cpu, &wq_online_cpumask);
	for (int id = 0; id < static_cast<int>(WORK_OFFQ_POOL_NONE); id++) {
		auto *pool = static_cast<worker_pool *>(idr_find(&worker_pool_idr, static_cast<unsigned long>(id)));
		if (!pool)
			continue;
		if (pool->flags & POOL_BH)
			continue;
		mutex_lock(&wq_pool_attach_mutex);
		if (pool->cpu == icpu)
			rebind_workers(pool);
		else if (pool->cpu < 0)
			restore_unbound_workers_cpumask(pool, icpu);
		mutex_unlock(&wq_pool_attach_mutex);
	}
	wq_update_pods_for_cpu(icpu, -1);
	mutex_unlock(&wq_pool_mutex);
	return 0;
}

int workqueue_offline_cpu(unsigned int cpu)
{
	int icpu = static_cast<int>(cpu);

	if (WARN_ON(icpu != static_cast<int>(smp_processor_id())))
		return -1;
	for_each_cpu_worker_pool(pool, icpu) {
		mutex_lock(&wq_pool_attach_mutex);
		raw_spin_lock_irq(&pool->lock);
		for (worker *w : list_entries<&worker::node>(&pool->workers))
			WRITE_ONCE(w->flags, w->flags | WORKER_UNBOUND);
		pool->flags |= POOL_DISASSOCIATED;
		// Nobody counts as running now: queued items start unbound workers.
		pool->nr_running = 0;
		kick_pool(pool);
		raw_spin_unlock_irq(&pool->lock);
		for (worker *w : list_entries<&worker::node>(&pool->workers))
			unbind_worker(w);
		mutex_unlock(&wq_pool_attach_mutex);
	}
	mutex_lock(&wq_pool_mutex);
	cpumask_clear_cpu(cpu, &wq_online_cpumask);
	wq_update_pods_for_cpu(icpu, icpu);
	mutex_unlock(&wq_pool_mutex);
	return 0;
}

// ---- Start-up ----

static int workqueue_unbound_cpus_setup(char *str)
{
	if (bitmap_parselist(str, cpumask_bits(&wq_cmdline_cpumask), NR_CPUS) < 0) {
		cpumask_clear(&wq_cmdline_cpumask);
		pr_warn("workqueue.unbound_cpus: incorrect CPU range, using default\n");
		return 1;
	}
	wq_cmdline_cpumask_set = true;
	return 1;
}
__setup("workqueue.unbound_cpus=", workqueue_unbound_cpus_setup);

static void restrict_unbound_cpumask(const char *name, const cpumask *mask)
{
	if (!cpumask_intersects(&wq_unbound_cpumask, mask)) {
		pr_warn("workqueue: Restricting unbound_cpumask (%*pb) with %s (%*pb) leaves no CPU, ignoring\n",
			NR_CPUS, cpumask_bits(&wq_unbound_cpumask), name, NR_CPUS, cpumask_bits(mask));
		return;
	}
	cpumask_and(&wq_unbound_cpumask, &wq_unbound_cpumask, mask);
}

static void init_system_pod_type()
{
	wq_pod_type *pt = &wq_pod_types[WQ_AFFN_SYSTEM];
	unsigned int cpu;

	cpumask_copy(&wq_system_pod_cpus, cpu_possible_mask);
	pt->nr_pods = 1;
	pt->pod_cpus = &wq_system_pod_cpus;
	pt->pod_node = &wq_system_pod_node;
	for_each_possible_cpu(cpu)
		pt->cpu_pod[cpu] = 0;
}

void workqueue_init_early()
{
	static const int std_nice[NR_STD_WORKER_POOLS] = { 0, HIGHPRI_NICE_LEVEL };
	unsigned int cpu;

	cpumask_copy(&wq_unbound_cpumask, cpu_possible_mask);
	// No CPU is isolated: the housekeeping sets hold every possible CPU.
	restrict_unbound_cpumask("HK_TYPE_WQ", cpu_possible_mask);
	restrict_unbound_cpumask("HK_TYPE_DOMAIN", cpu_possible_mask);
	if (wq_cmdline_cpumask_set)
		restrict_unbound_cpumask("workqueue.unbound_cpus", &wq_cmdline_cpumask);
	cpumask_copy(&wq_requested_unbound_cpumask, &wq_unbound_cpumask);
	cpumask_clear(&wq_isolated_cpumask);
	cpumask_copy(&wq_online_cpumask, cpu_online_mask);

	pwq_cache = kmem_cache_create("pool_workqueue", sizeof(pool_workqueue), alignof(pool_workqueue), SLAB_PANIC,
				      nullptr);
	wq_update_pod_attrs_buf = alloc_workqueue_attrs_noprof();
	BUG_ON(!wq_update_pod_attrs_buf);
	init_system_pod_type();

	for_each_possible_cpu(cpu) {
		irq_work *works = *per_cpu_ptr(&bh_pool_irq_works, cpu);
		init_irq_work(&works[0], bh_pool_kick_normal);
		init_irq_work(&works[1], bh_pool_kick_highpri);
		int i = 0;
		for_each_bh_worker_pool(pool, static_cast<int>(cpu)) {
			init_cpu_worker_pool(pool, static_cast<int>(cpu), std_nice[i++]);
			pool->flags |= POOL_BH;
		}
		i = 0;
		for_each_cpu_worker_pool(pool, static_cast<int>(cpu))
			init_cpu_worker_pool(pool, static_cast<int>(cpu), std_nice[i++]);
	}
	for (int i = 0; i < NR_STD_WORKER_POOLS; i++) {
		workqueue_attrs *attrs = alloc_workqueue_attrs_noprof();
		BUG_ON(!attrs);
		attrs->nice = std_nice[i];
		unbound_std_wq_attrs[i] = attrs;
		attrs = alloc_workqueue_attrs_noprof();
		BUG_ON(!attrs);
		attrs->nice = std_nice[i];
		attrs->ordered = true;
		ordered_wq_attrs[i] = attrs;
	}

	system_wq = alloc_workqueue("events", WQ_PERCPU, 0);
	system_percpu_wq = alloc_workqueue("events", WQ_PERCPU, 0);
	system_highpri_wq = alloc_workqueue("events_highpri", WQ_HIGHPRI | WQ_PERCPU, 0);
	system_long_wq = alloc_workqueue("events_long", WQ_PERCPU, 0);
	system_unbound_wq = alloc_workqueue("events_unbound", WQ_UNBOUND, WQ_MAX_ACTIVE);
	system_dfl_wq = alloc_workqueue("events_unbound", WQ_UNBOUND, WQ_MAX_ACTIVE);
	system_freezable_wq = alloc_workqueue("events_freezable", WQ_FREEZABLE | WQ_PERCPU, 0);
	system_power_efficient_wq = alloc_workqueue("events_power_efficient", WQ_POWER_EFFICIENT | WQ_PERCPU, 0);
	system_freezable_power_efficient_wq = alloc_workqueue("events_freezable_pwr_efficient",
							      WQ_FREEZABLE | WQ_POWER_EFFICIENT | WQ_PERCPU, 0);
	system_bh_wq = alloc_workqueue("events_bh", WQ_BH | WQ_PERCPU, 0);
	system_bh_highpri_wq = alloc_workqueue("events_bh_highpri", WQ_BH | WQ_HIGHPRI | WQ_PERCPU, 0);
	BUG_ON(!system_wq || !system_percpu_wq || !system_highpri_wq || !system_long_wq || !system_unbound_wq ||
	       !system_dfl_wq || !system_freezable_wq || !system_power_efficient_wq ||
	       !system_freezable_power_efficient_wq || !system_bh_wq || !system_bh_highpri_wq);
}

// The default CPU-intensive threshold: 10 ms, longer on a slow processor.
static void wq_cpu_intensive_thresh_init()
{
	if (wq_cpu_intensive_thresh_us != ~0ul)
		return;
	unsigned long thresh = 10 * USEC_PER_MSEC;
	unsigned long bogo = loops_per_jiffy / 500000 * HZ;
	if (bogo < 1)
		bogo = 1;
	if (bogo < 4000)
		thresh = min(40000000ul / bogo, 1000000ul);
	WRITE_ONCE(wq_cpu_intensive_thresh_us, thresh);
}

void workqueue_init()
{
	unsigned int cpu;

	wq_cpu_intensive_thresh_init();
	mutex_lock(&wq_pool_mutex);
	pwq_release_worker = kthread_create_worker(0, "pool_workqueue_release");
	BUG_ON(IS_ERR(pwq_release_worker));
	wake_up_process(pwq_release_worker->task);
	for_each_possible_cpu(cpu) {
		for_each_bh_worker_pool(pool, static_cast<int>(cpu))
			pool->node = 0;
		for_each_cpu_worker_pool(pool, static_cast<int>(cpu))
			pool->node = 0;
	}
	for (workqueue *wq : list_entries<&workqueue::list>(&workqueues))
		WARN(init_rescuer(wq), "workqueue: failed to create early rescuer for %s", wq->name);
	mutex_unlock(&wq_pool_mutex);

	for_each_possible_cpu(cpu)
		for_each_bh_worker_pool(pool, static_cast<int>(cpu))
			BUG_ON(!create_worker(pool));
	for_each_online_cpu(cpu) {
		for_each_cpu_worker_pool(pool, static_cast<int>(cpu)) {
			pool->flags &= ~POOL_DISASSOCIATED;
			BUG_ON(!create_worker(pool));
		}
	}
	for (hlist_head &bucket : unbound_pool_hash)
		for (worker_pool *pool : hlist_entries<&worker_pool::hash_node>(&bucket))
			BUG_ON(!create_worker(pool));
	wq_online = true;
	// Items queued before any worker existed wait on the bottom-half pools.
	for_each_online_cpu(cpu)
		for_each_bh_worker_pool(pool, static_cast<int>(cpu)) {
			raw_spin_lock_irq(&pool->lock);
			kick_pool(pool);
			raw_spin_unlock_irq(&pool->lock);
		}
}

static bool cpus_dont_share(int, int) { return false; }
static bool cpus_share_numa(int, int) { return true; }
static bool cpus_share_llc(int cpu0, int cpu1) { return cpus_share_cache(cpu0, cpu1); }

// CPUs in order: each joins the pod of the first earlier CPU it shares with.
static void init_pod_type(wq_pod_type *pt, bool (*cpus_share_pod)(int, int))
{
	unsigned int cur, pre;

	pt->nr_pods = 0;
	for_each_possible_cpu(cur) {
		for_each_possible_cpu(pre) {
			if (pre >= cur) {
				pt->cpu_pod[cur] = pt->nr_pods++;
				break;
			}
			if (cpus_share_pod(static_cast<int>(cur), static_cast<int>(pre))) {
				pt->cpu_pod[cur] = pt->cpu_pod[pre];
				break;
			}
		}
	}
	pt->pod_cpus = static_cast<cpumask *>(kcalloc(pt->nr_pods, sizeof(cpumask), GFP_KERNEL));
	pt->pod_node = static_cast<int *>(kcalloc(pt->nr_pods, sizeof(int), GFP_KERNEL));
	BUG_ON(!pt->pod_cpus || !pt->pod_node);
	for_each_possible_cpu(cur) {
		cpumask_set_cpu(cur, &pt->pod_cpus[pt->cpu_pod[cur]]);
		pt->pod_node[pt->cpu_pod[cur]] = 0;
	}
}

void workqueue_init_topology()
{
	init_pod_type(&wq_pod_types[WQ_AFFN_CPU], cpus_dont_share);
	// No SMT siblings on this system.
	init_pod_type(&wq_pod_types[WQ_AFFN_SMT], cpus_dont_share);
	init_pod_type(&wq_pod_types[WQ_AFFN_CACHE], cpus_share_llc);
	init_pod_type(&wq_pod_types[WQ_AFFN_NUMA], cpus_share_numa);
	wq_topo_initialized = true;
	mutex_lock(&wq_pool_mutex);
	for (workqueue *wq : list_entries<&workqueue::list>(&workqueues))
		wq_update_pod_all(wq);
	mutex_unlock(&wq_pool_mutex);
}

// ---- Dumps ----

namespace {

// Consecutive items of one function print folded: "%s %ld*%ps".
struct pr_cont_work_struct {
	bool comma;
	work_func_t func;
	long ctr;
};

void pr_cont_work_flush(bool comma, work_func_t func, pr_cont_work_struct *pcws)
{
	if (!pcws->ctr)
		goto out_record;
	if (func == pcws->func) {
		pcws->ctr++;
		return;
	}
	if (pcws->ctr == 1)
		pr_cont("%s %ps", pcws->comma ? "," : "", pcws->func);
	else
		pr_cont("%s %ld*%ps", pcws->comma ? "," : "", pcws->ctr, pcws->func);
	pcws->ctr = 0;
out_record:
	if (reinterpret_cast<void *>(func) == reinterpret_cast<void *>(-1ul))
		return;
	pcws->comma = comma;
	pcws->func = func;
	pcws->ctr = 1;
}

void pr_cont_work(bool comma, work_item *work, pr_cont_work_struct *pcws)
{
	if (work->func == wq_barrier_func) {
		wq_barrier *barr = container_of(work, &wq_barrier::work);
		pr_cont_work_flush(comma, reinterpret_cast<work_func_t>(-1ul), pcws);
		pr_cont("%s BAR(%d)", comma ? "," : "", task_pid_nr(barr->task));
	} else {
		pr_cont_work_flush(comma, work->func, pcws);
	}
}

void pr_cont_pool_info(worker_pool *pool)
{
	pr_cont(" cpus=%*pbl", NR_CPUS, cpumask_bits(&pool->attrs->cpumask));
	if (pool->node != NUMA_NO_NODE)
		pr_cont(" node=%d", pool->node);
	pr_cont(" flags=0x%x", pool->flags);
	if (pool->flags & POOL_BH)
		pr_cont(" bh%s", pool->attrs->nice == HIGHPRI_NICE_LEVEL ? "-hi" : "");
	else
		pr_cont(" nice=%d", pool->attrs->nice);
}

void pr_cont_worker_id(worker *w)
{
	worker_pool *pool = w->pool;

	if (pool && (pool->flags & POOL_BH))
		pr_cont("bh%s", pool->attrs->nice == HIGHPRI_NICE_LEVEL ? "-hi" : "");
	else
		pr_cont("%d%s", task_pid_nr(w->task), w->rescue_wq ? "(RESCUER)" : "");
}

}

// Pool lock held.
static void show_pwq(pool_workqueue *pwq)
{
	pr_cont_work_struct pcws = {};
	worker_pool *pool = pwq->pool;
	bool has_in_flight = false, has_pending = false, comma = false;

	pr_info("  pwq %d:", pool->id);
	pr_cont_pool_info(pool);
	pr_cont(" active=%d refcnt=%d%s\n", pwq->nr_active, pwq->refcnt, !list_empty(&pwq->mayday_node) ? " MAYDAY" : "");
	for (hlist_head &bucket : pool->busy_hash)
		for (worker *w : hlist_entries<&worker::hentry>(&bucket))
			if (w->current_pwq == pwq)
				has_in_flight = true;
	if (has_in_flight) {
		pr_info("    in-flight:");
		for (hlist_head &bucket : pool->busy_hash) {
			for (worker *w : hlist_entries<&worker::hentry>(&bucket)) {
				if (w->current_pwq != pwq)
					continue;
				pr_cont(" %s", comma ? "," : "");
				pr_cont_worker_id(w);
				pr_cont(":%ps", w->current_func);
				for (work_item *work : list_entries<&work_item::entry>(&w->scheduled))
					pr_cont_work(false, work, &pcws);
				pr_cont_work_flush(comma, reinterpret_cast<work_func_t>(-1ul), &pcws);
				comma = true;
			}
		}
		pr_cont("\n");
	}
	for (work_item *work : list_entries<&work_item::entry>(&pool->worklist))
		if (get_work_pwq(work) == pwq)
			has_pending = true;
	if (has_pending) {
		bool c = false;
		pr_info("    pending:");
		for (work_item *work : list_entries<&work_item::entry>(&pool->worklist)) {
			if (get_work_pwq(work) != pwq)
				continue;
			pr_cont_work(c, work, &pcws);
			c = !(READ_ONCE(work->data) & WORK_LINKED);
		}
		pr_cont_work_flush(c, reinterpret_cast<work_func_t>(-1ul), &pcws);
		pr_cont("\n");
	}
	if (!list_empty(&pwq->inactive_works)) {
		bool c = false;
		pr_info("    inactive:");
		for (work_item *work : list_entries<&work_item::entry>(&pwq->inactive_works)) {
			pr_cont_work(c, work, &pcws);
			c = !(READ_ONCE(work->data) & WORK_LINKED);
		}
		pr_cont_work_flush(c, reinterpret_cast<work_func_t>(-1ul), &pcws);
		pr_cont("\n");
	}
}

void show_one_workqueue(workqueue *wq)
{
	bool idle = true;
	unsigned long irq_flags;

	rcu_read_lock();
	for (pool_workqueue *pwq : list_entries_rcu<&pool_workqueue::pwqs_node>(&wq->pwqs)) {
		if (!pwq_is_empty(pwq)) {
			idle = false;
			break;
		}
	}
	if (!idle) {
		pr_info("workqueue %s: flags=0x%x\n", wq->name, wq->flags);
		for (pool_workqueue *pwq : list_entries_rcu<&pool_workqueue::pwqs_node>(&wq->pwqs)) {
			raw_spin_lock_irqsave(&pwq->pool->lock, irq_flags);
			if (pwq->nr_active || !list_empty(&pwq->inactive_works))
				show_pwq(pwq);
			raw_spin_unlock_irqrestore(&pwq->pool->lock, irq_flags);
		}
	}
	rcu_read_unlock();
}

static void show_one_worker_pool(worker_pool *pool)
{
	bool first = true;
	unsigned long irq_flags, hung = 0;

	raw_spin_lock_irqsave(&pool->lock, irq_flags);
	if (pool->nr_workers == pool->nr_idle)
		goto out;
	if (!list_empty(&pool->worklist))
		hung = (jiffies - pool->watchdog_ts) / HZ;
	pr_info("pool %d:", pool->id);
	pr_cont_pool_info(pool);
	pr_cont(" hung=%lus workers=%d", hung, pool->nr_workers);
	if (pool->manager)
		pr_cont(" manager: %d", task_pid_nr(pool->manager->task));
	for (worker *w : list_entries<&worker::entry>(&pool->idle_list)) {
		pr_cont(" %s", first ? "idle: " : "");
		pr_cont_worker_id(w);
		first = false;
	}
	pr_cont("\n");
out:
	raw_spin_unlock_irqrestore(&pool->lock, irq_flags);
}

void show_all_workqueues()
{
	rcu_read_lock();
	pr_info("Showing busy workqueues and worker pools:\n");
	for (workqueue *wq : list_entries_rcu<&workqueue::list>(&workqueues))
		show_one_workqueue(wq);
	for (int id = 0; id < static_cast<int>(WORK_OFFQ_POOL_NONE); id++) {
		auto *pool = static_cast<worker_pool *>(idr_find(&worker_pool_idr, static_cast<unsigned long>(id)));
		if (pool)
			show_one_worker_pool(pool);
	}
	rcu_read_unlock();
}

void wq_worker_comm(char *buf, size_t size, task_struct *task)
{
	mutex_lock(&wq_pool_attach_mutex);
	if (task->flags & TASK_WQ_WORKER) {
		auto *w = static_cast<worker *>(kthread_data(task));
		if (w) {
			format_worker_id(buf, size, w, w->pool);
			size_t off = strlen(buf);
			if (w->desc[0] && off < size) {
				if (w->current_work)
					snprintf(buf + off, size - off, "+%s", w->desc);
				else
					snprintf(buf + off, size - off, "-%s", w->desc);
			}
			mutex_unlock(&wq_pool_attach_mutex);
			return;
		}
	}
	strscpy(buf, task->comm, size);
	mutex_unlock(&wq_pool_attach_mutex);
}

// Word-aligned copies that read a fault as zeroes.
static void read_nofault(void *dst, const void *src, size_t len)
{
	auto *d = static_cast<unsigned long *>(dst);
	auto s = reinterpret_cast<unsigned long>(src);

	for (size_t i = 0; i < len / sizeof(long); i++)
		if (__get_kernel_nofault_word(&d[i], s + i * sizeof(long)))
			d[i] = 0;
}

void print_worker_info(const char *log_lvl, task_struct *task)
{
	work_func_t fn = nullptr;
	char name[WQ_NAME_LEN] = {};
	char desc[WORKER_DESC_LEN] = {};
	pool_workqueue *pwq = nullptr;
	workqueue *wq = nullptr;

	if (!(task->flags & TASK_WQ_WORKER))
		return;
	// The task may be half torn down: every read may fail.
	auto *w = static_cast<worker *>(kthread_probe_data(task));
	if (!w)
		return;
	read_nofault(&fn, &w->current_func, sizeof(fn));
	read_nofault(&pwq, &w->current_pwq, sizeof(pwq));
	if (pwq)
		read_nofault(&wq, &pwq->wq, sizeof(wq));
	if (wq)
		read_nofault(name, wq->name, sizeof(name));
	read_nofault(desc, w->desc, sizeof(desc));
	name[sizeof(name) - 1] = '\0';
	desc[sizeof(desc) - 1] = '\0';
	if (fn || name[0] || desc[0]) {
		printk("%sWorkqueue: %s %ps", log_lvl, name, fn);
		if (strcmp(name, desc))
			pr_cont(" (%s)", desc);
		pr_cont("\n");
	}
}
