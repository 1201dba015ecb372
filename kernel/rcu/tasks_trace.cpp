// Tasks-trace RCU. A grace period looks only at the task running on each
// processor and at the tasks recorded as having blocked inside a section: each
// is inspected while it stands still, or by a call on its processor while it
// runs; a reader found inside is asked to report from its exit, and the
// grace-period thread polls the holdouts with a slowly growing wait. Callbacks
// wait on per-processor segmented lists, one queue on processor 0 until lock
// contention spreads them.
#define pr_fmt(fmt) "rcu: " fmt

#include <arch/cmpxchg.h>
#include <arch/irqflags.h>
#include <vorna/atomic.h>
#include <vorna/bitops.h>
#include <vorna/bottom_half.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/irq_work.h>
#include <vorna/jiffies.h>
#include <vorna/kernel.h>
#include <vorna/kthread.h>
#include <vorna/moduleparam.h>
#include <vorna/mutex.h>
#include <vorna/panic.h>
#include <vorna/percpu.h>
#include <vorna/printk.h>
#include <vorna/rcupdate_trace.h>
#include <vorna/rcuwait.h>
#include <vorna/sched.h>
#include <vorna/slab.h>
#include <vorna/smp.h>
#include <vorna/sprintf.h>
#include <vorna/timer.h>
#include <vorna/workqueue.h>

#include "internals.h"

static int rcu_tasks_trace_lazy_ms = -1;
define_kernel_param(rcu_tasks_trace_lazy_ms, "rcupdate.rcu_tasks_trace_lazy_ms", param_ops_int,
		    &rcu_tasks_trace_lazy_ms, 0444, -1, 0);
static int rcu_task_lazy_lim = 32;
define_kernel_param(rcu_task_lazy_lim, "rcupdate.rcu_task_lazy_lim", param_ops_int, &rcu_task_lazy_lim, 0444, -1,
		    0);
static int rcu_task_contend_lim = 100;
define_kernel_param(rcu_task_contend_lim, "rcupdate.rcu_task_contend_lim", param_ops_int, &rcu_task_contend_lim,
		    0444, -1, 0);
static int rcu_task_collapse_lim = 10;
define_kernel_param(rcu_task_collapse_lim, "rcupdate.rcu_task_collapse_lim", param_ops_int,
		    &rcu_task_collapse_lim, 0444, -1, 0);
static int rcu_task_enqueue_lim = -1;
define_kernel_param(rcu_task_enqueue_lim, "rcupdate.rcu_task_enqueue_lim", param_ops_int, &rcu_task_enqueue_lim,
		    0444, -1, 0);
int rcu_task_stall_timeout = RCU_TASK_STALL_TIMEOUT;
define_kernel_param(rcu_task_stall_timeout, "rcupdate.rcu_task_stall_timeout", param_ops_int,
		    &rcu_task_stall_timeout, 0644, -1, 0);
static int rcu_task_stall_info = 1000;
define_kernel_param(rcu_task_stall_info, "rcupdate.rcu_task_stall_info", param_ops_int, &rcu_task_stall_info, 0644,
		    -1, 0);
int rcu_task_stall_info_mult = 3;
define_kernel_param(rcu_task_stall_info_mult, "rcupdate.rcu_task_stall_info_mult", param_ops_int,
		    &rcu_task_stall_info_mult, 0444, -1, 0);
static int rcu_task_ipi_delay;
define_kernel_param(rcu_task_ipi_delay, "rcupdate.rcu_task_ipi_delay", param_ops_int, &rcu_task_ipi_delay, 0644,
		    -1, 0);

// Grace-period states, as the diagnostics name them.
enum {
	RTGS_INIT, RTGS_WAIT_WAIT_CBS, RTGS_WAIT_GP, RTGS_PRE_WAIT_GP, RTGS_SCAN_TASKLIST,
	RTGS_POST_SCAN_TASKLIST, RTGS_WAIT_SCAN_HOLDOUTS, RTGS_SCAN_HOLDOUTS, RTGS_POST_GP,
	RTGS_WAIT_READERS, RTGS_INVOKE_CBS, RTGS_WAIT_CBS,
};

struct rcu_tasks;

struct rcu_tasks_percpu {
	rcu_segcblist cblist;
	spinlock_t lock;
	unsigned long rtp_jiffies;
	unsigned long rtp_n_lock_retries;
	timer_list lazy_timer;
	unsigned int urgent_gp;
	work_item rtp_work;
	irq_work rtp_irq_work;
	rcu_head barrier_q_head;
	list_head rtp_blkd_tasks;
	list_head rtp_exit_list;
	int cpu;
	int index;
	rcu_tasks *rtpp;
};

struct rcu_tasks {
	rcuwait cbs_wait;
	spinlock_t cbs_gbl_lock;
	mutex tasks_gp_mutex;
	int gp_state;
	unsigned long gp_jiffies;
	int gp_sleep;
	int init_fract;
	unsigned long gp_start;
	unsigned long tasks_gp_seq;
	unsigned long n_ipis;
	unsigned long n_ipis_fails;
	task_struct *kthread_ptr;
	unsigned long lazy_jiffies;
	rcu_tasks_percpu __percpu *rtpcpu;
	rcu_tasks_percpu **rtpcp_array;
	int percpu_enqueue_shift;
	int percpu_enqueue_lim;
	int percpu_dequeue_lim;
	unsigned long percpu_dequeue_gpseq;
	mutex barrier_q_mutex;
	atomic_t barrier_q_count;
	completion barrier_q_completion;
	unsigned long barrier_q_seq;
	unsigned long barrier_q_start;
	const char *name;
	const char *kname;
};

static DEFINE_PER_CPU(rcu_tasks_percpu, rcu_tasks_trace__percpu);
static rcu_tasks rcu_tasks_trace = {
	.cbs_wait = { nullptr },
	.cbs_gbl_lock = { __RAW_SPIN_LOCK_UNLOCKED },
	.tasks_gp_mutex = __MUTEX_INITIALIZER(rcu_tasks_trace.tasks_gp_mutex),
	.gp_state = RTGS_INIT,
	.tasks_gp_seq = 0,
	.lazy_jiffies = 25,
	.rtpcpu = &rcu_tasks_trace__percpu,
	.percpu_enqueue_shift = 1,
	.percpu_enqueue_lim = 1,
	.percpu_dequeue_lim = 1,
	.barrier_q_mutex = __MUTEX_INITIALIZER(rcu_tasks_trace.barrier_q_mutex),
	.barrier_q_seq = static_cast<unsigned long>(0u - 200u),
	.name = "RCU Tasks Trace",
	.kname = "rcu_tasks_trace",
};

static bool trc_cpu_online(int cpu) { return cpumask_test_cpu(cpu, cpu_online_mask); }
static int trc_task_cpu(const task_struct *t) { return task_thread_info(t)->cpu; }

static int ilog2_int(int v) { return static_cast<int>(__fls(static_cast<unsigned long>(v))); }
static int order_base_2_int(int v) { return v <= 1 ? 0 : ilog2_int(v - 1) + 1; }

static int rcu_task_cpu_ids;
static bool rcu_task_cb_adjust;
static atomic_t trc_n_readers_need_end;
static DEFINE_PER_CPU(bool, trc_ipi_to_cpu);

static void set_tasks_gp_state(rcu_tasks *rtp, int newstate)
{
	rtp->gp_state = newstate;
	rtp->gp_jiffies = jiffies;
}

static u8 rcu_trc_cmpxchg_need_qs(task_struct *t, u8 old, u8 new_val)
{
	return static_cast<u8>(__cmpxchg_small(&t->trc_reader_special.b.need_qs, old, new_val, 1));
}

// Per-processor queues.

static void rcu_tasks_invoke_cbs_wq(work_item *wp);

static void call_rcu_tasks_iw_wakeup(irq_work *iwp)
{
	rcu_tasks_percpu *rtpcp = container_of(iwp, &rcu_tasks_percpu::rtp_irq_work);

	rcuwait_wake_up(&rtpcp->rtpp->cbs_wait);
}

static void call_rcu_tasks_generic_timer(timer_list *tlp)
{
	rcu_tasks_percpu *rtpcp = container_of(tlp, &rcu_tasks_percpu::lazy_timer);
	rcu_tasks *rtp = rtpcp->rtpp;
	bool needwake = false;
	unsigned long flags;

	spin_lock_irqsave(&rtpcp->lock, flags);
	if (!rcu_segcblist_empty(&rtpcp->cblist) && rtp->lazy_jiffies) {
		if (!rtpcp->urgent_gp)
			rtpcp->urgent_gp = 1;
		needwake = true;
		mod_timer(&rtpcp->lazy_timer, jiffies + rtp->lazy_jiffies);
	}
	spin_unlock_irqrestore(&rtpcp->lock, flags);
	if (needwake)
		rcuwait_wake_up(&rtp->cbs_wait);
}

void tasks_cblist_init_generic()
{
	rcu_tasks *rtp = &rcu_tasks_trace;
	int lim;
	int shift;
	unsigned int cpu;
	int index = 0;
	int maxcpu = 0;

	WARN_ON(num_online_cpus() > 1);
	if (rcu_task_enqueue_lim < 0) {
		rcu_task_enqueue_lim = 1;
		rcu_task_cb_adjust = true;
	} else if (rcu_task_enqueue_lim == 0) {
		rcu_task_enqueue_lim = 1;
	}
	lim = rcu_task_enqueue_lim;

	rtp->rtpcp_array = static_cast<rcu_tasks_percpu **>(
		kcalloc(num_possible_cpus(), sizeof(rcu_tasks_percpu *), GFP_KERNEL));
	if (!rtp->rtpcp_array)
		panic("%s: could not allocate the callback queues\n", __func__);
	for_each_possible_cpu(cpu) {
		rcu_tasks_percpu *rtpcp = per_cpu_ptr(rtp->rtpcpu, cpu);

		spin_lock_init(&rtpcp->lock);
		if (rcu_segcblist_empty(&rtpcp->cblist))
			rcu_segcblist_init(&rtpcp->cblist);
		INIT_WORK(&rtpcp->rtp_work, rcu_tasks_invoke_cbs_wq);
		init_irq_work(&rtpcp->rtp_irq_work, call_rcu_tasks_iw_wakeup);
		rtpcp->cpu = cpu;
		rtpcp->rtpp = rtp;
		rtpcp->index = index;
		rtp->rtpcp_array[index++] = rtpcp;
		if (!rtpcp->rtp_blkd_tasks.next)
			INIT_LIST_HEAD(&rtpcp->rtp_blkd_tasks);
		if (!rtpcp->rtp_exit_list.next)
			INIT_LIST_HEAD(&rtpcp->rtp_exit_list);
		rtpcp->barrier_q_head.next = &rtpcp->barrier_q_head;
		maxcpu = cpu;
	}
	rcu_task_cpu_ids = maxcpu + 1;
	if (lim > rcu_task_cpu_ids)
		lim = rcu_task_cpu_ids;
	shift = ilog2_int(rcu_task_cpu_ids / lim);
	if (((rcu_task_cpu_ids - 1) >> shift) >= lim)
		shift++;
	WRITE_ONCE(rtp->percpu_enqueue_shift, shift);
	WRITE_ONCE(rtp->percpu_dequeue_lim, lim);
	__atomic_store_n(&rtp->percpu_enqueue_lim, lim, __ATOMIC_RELEASE);
	pr_info("%s: Setting shift to %d and lim to %d rcu_task_cb_adjust=%d rcu_task_cpu_ids=%d.\n", rtp->name,
		shift, lim, rcu_task_cb_adjust, rcu_task_cpu_ids);
}

void call_rcu_tasks_trace(rcu_head *rhp, rcu_callback_t func)
{
	rcu_tasks *rtp = &rcu_tasks_trace;
	int chosen_cpu;
	unsigned long flags;
	bool havekthread = __atomic_load_n(&rtp->kthread_ptr, __ATOMIC_ACQUIRE);
	int ideal_cpu;
	unsigned long j;
	bool needadjust = false;
	bool needwake = false;
	rcu_tasks_percpu *rtpcp;

	rhp->next = nullptr;
	rhp->func = func;
	local_irq_save(flags);
	ideal_cpu = smp_processor_id() >> READ_ONCE(rtp->percpu_enqueue_shift);
	chosen_cpu = cpumask_next(ideal_cpu - 1, cpu_possible_mask);
	WARN_ON_ONCE(chosen_cpu >= rcu_task_cpu_ids);
	rtpcp = per_cpu_ptr(rtp->rtpcpu, chosen_cpu);
	if (!spin_trylock(&rtpcp->lock)) {
		spin_lock(&rtpcp->lock);
		j = jiffies;
		if (rtpcp->rtp_jiffies != j) {
			rtpcp->rtp_jiffies = j;
			rtpcp->rtp_n_lock_retries = 0;
		}
		if (rcu_task_cb_adjust && ++rtpcp->rtp_n_lock_retries > static_cast<unsigned long>(rcu_task_contend_lim) &&
		    READ_ONCE(rtp->percpu_enqueue_lim) != rcu_task_cpu_ids)
			needadjust = true;
	}
	if (!rcu_segcblist_is_enabled(&rtpcp->cblist)) {
		WARN_ON_ONCE(1);
		rcu_segcblist_init(&rtpcp->cblist);
	}
	if (havekthread) {
		needwake = func == wakeme_after_rcu ||
			   rcu_segcblist_n_cbs(&rtpcp->cblist) == rcu_task_lazy_lim;
		if (!needwake && !timer_pending(&rtpcp->lazy_timer)) {
			if (rtp->lazy_jiffies)
				mod_timer(&rtpcp->lazy_timer, jiffies + rtp->lazy_jiffies);
			else
				needwake = rcu_segcblist_empty(&rtpcp->cblist);
		}
	} else {
		needwake = rcu_segcblist_empty(&rtpcp->cblist) || func == wakeme_after_rcu ||
			   rcu_segcblist_n_cbs(&rtpcp->cblist) == rcu_task_lazy_lim;
	}
	if (needwake)
		rtpcp->urgent_gp = 3;
	rcu_segcblist_enqueue(&rtpcp->cblist, rhp);
	spin_unlock_irqrestore(&rtpcp->lock, flags);
	if (unlikely(needadjust)) {
		spin_lock_irqsave(&rtp->cbs_gbl_lock, flags);
		if (rtp->percpu_enqueue_lim != rcu_task_cpu_ids) {
			WRITE_ONCE(rtp->percpu_enqueue_shift, 0);
			WRITE_ONCE(rtp->percpu_dequeue_lim, rcu_task_cpu_ids);
			__atomic_store_n(&rtp->percpu_enqueue_lim, rcu_task_cpu_ids, __ATOMIC_RELEASE);
			pr_info("Switching %s to per-CPU callback queuing.\n", rtp->name);
		}
		spin_unlock_irqrestore(&rtp->cbs_gbl_lock, flags);
	}
	// The wake-up runs outside the caller's locks.
	if (needwake && __atomic_load_n(&rtp->kthread_ptr, __ATOMIC_ACQUIRE))
		irq_work_queue(&rtpcp->rtp_irq_work);
}

static void rcu_barrier_tasks_generic_cb(rcu_head *rhp)
{
	rcu_tasks_percpu *rtpcp = container_of(rhp, &rcu_tasks_percpu::barrier_q_head);
	rcu_tasks *rtp = rtpcp->rtpp;

	rhp->next = rhp;	// not queued any more
	if (atomic_dec_and_test(&rtp->barrier_q_count))
		complete(&rtp->barrier_q_completion);
}

void rcu_barrier_tasks_trace()
{
	rcu_tasks *rtp = &rcu_tasks_trace;
	unsigned int cpu;
	unsigned long flags;
	unsigned long s = rcu_seq_snap(&rtp->barrier_q_seq);

	mutex_lock(&rtp->barrier_q_mutex);
	if (rcu_seq_done(rcu_seq_current(&rtp->barrier_q_seq), s)) {
		smp_mb();
		mutex_unlock(&rtp->barrier_q_mutex);
		return;
	}
	rtp->barrier_q_start = jiffies;
	rcu_seq_start(&rtp->barrier_q_seq);
	init_completion(&rtp->barrier_q_completion);
	atomic_set(&rtp->barrier_q_count, 2);
	for_each_possible_cpu(cpu) {
		if (cpu >= static_cast<unsigned int>(READ_ONCE(rtp->percpu_dequeue_lim)))
			break;
		rcu_tasks_percpu *rtpcp = per_cpu_ptr(rtp->rtpcpu, cpu);

		rtpcp->barrier_q_head.func = rcu_barrier_tasks_generic_cb;
		spin_lock_irqsave(&rtpcp->lock, flags);
		if (rcu_segcblist_entrain(&rtpcp->cblist, &rtpcp->barrier_q_head))
			atomic_inc(&rtp->barrier_q_count);
		spin_unlock_irqrestore(&rtpcp->lock, flags);
	}
	if (atomic_sub_and_test(2, &rtp->barrier_q_count))
		complete(&rtp->barrier_q_completion);
	wait_for_completion(&rtp->barrier_q_completion);
	rcu_seq_end(&rtp->barrier_q_seq);
	mutex_unlock(&rtp->barrier_q_mutex);
}

// Advances and accelerates every queue; bit 0: callbacks are ready, bit 1: a
// grace period is needed.
static int rcu_tasks_need_gpcb(rcu_tasks *rtp)
{
	int cpu;
	int dequeue_limit;
	unsigned long flags;
	bool gpdone = poll_state_synchronize_rcu(rtp->percpu_dequeue_gpseq);
	long n;
	long ncbs = 0;
	long ncbsnz = 0;
	int needgpcb = 0;

	dequeue_limit = __atomic_load_n(&rtp->percpu_dequeue_lim, __ATOMIC_ACQUIRE);
	for (cpu = 0; cpu < dequeue_limit; cpu++) {
		if (!cpu_possible(cpu))
			continue;
		rcu_tasks_percpu *rtpcp = per_cpu_ptr(rtp->rtpcpu, cpu);

		if (!rcu_segcblist_n_cbs(&rtpcp->cblist))
			continue;
		spin_lock_irqsave(&rtpcp->lock, flags);
		n = rcu_segcblist_n_cbs(&rtpcp->cblist);
		if (n) {
			ncbs += n;
			if (cpu > 0)
				ncbsnz += n;
		}
		rcu_segcblist_advance(&rtpcp->cblist, rcu_seq_current(&rtp->tasks_gp_seq));
		(void)rcu_segcblist_accelerate(&rtpcp->cblist, rcu_seq_snap(&rtp->tasks_gp_seq));
		if (rtpcp->urgent_gp > 0 && rcu_segcblist_pend_cbs(&rtpcp->cblist)) {
			if (rtp->lazy_jiffies)
				rtpcp->urgent_gp--;
			needgpcb |= 0x3;
		} else if (rcu_segcblist_empty(&rtpcp->cblist)) {
			rtpcp->urgent_gp = 0;
		}
		if (rcu_segcblist_ready_cbs(&rtpcp->cblist))
			needgpcb |= 0x1;
		spin_unlock_irqrestore(&rtpcp->lock, flags);
	}

	// Few callbacks: queue on processor 0 again, then dequeue there only.
	if (rcu_task_cb_adjust && ncbs <= rcu_task_collapse_lim) {
		spin_lock_irqsave(&rtp->cbs_gbl_lock, flags);
		if (rtp->percpu_enqueue_lim > 1) {
			WRITE_ONCE(rtp->percpu_enqueue_shift, order_base_2_int(rcu_task_cpu_ids));
			__atomic_store_n(&rtp->percpu_enqueue_lim, 1, __ATOMIC_RELEASE);
			rtp->percpu_dequeue_gpseq = get_state_synchronize_rcu();
			gpdone = false;
			pr_info("Starting switch %s to CPU-0 callback queuing.\n", rtp->name);
		}
		spin_unlock_irqrestore(&rtp->cbs_gbl_lock, flags);
	}
	if (rcu_task_cb_adjust && !ncbsnz && gpdone) {
		spin_lock_irqsave(&rtp->cbs_gbl_lock, flags);
		if (rtp->percpu_enqueue_lim < rtp->percpu_dequeue_lim) {
			WRITE_ONCE(rtp->percpu_dequeue_lim, 1);
			pr_info("Completing switch %s to CPU-0 callback queuing.\n", rtp->name);
		}
		if (rtp->percpu_dequeue_lim == 1) {
			for (cpu = 1; cpu < rcu_task_cpu_ids; cpu++) {
				if (!cpu_possible(cpu))
					continue;
				WARN_ON_ONCE(rcu_segcblist_n_cbs(&per_cpu_ptr(rtp->rtpcpu, cpu)->cblist));
			}
		}
		spin_unlock_irqrestore(&rtp->cbs_gbl_lock, flags);
	}
	return needgpcb;
}

static void rcu_tasks_invoke_cbs(rcu_tasks *rtp, rcu_tasks_percpu *rtpcp)
{
	int cpuwq;
	unsigned long flags;
	int len;
	int index;
	rcu_head *rhp;
	rcu_cblist rcl;
	rcu_tasks_percpu *rtpcp_next;

	// Fan out to the two queues below this one in the tree of indices.
	index = rtpcp->index * 2 + 1;
	if (index < static_cast<int>(num_possible_cpus())) {
		rtpcp_next = rtp->rtpcp_array[index];
		if (rtpcp_next->cpu < READ_ONCE(rtp->percpu_dequeue_lim)) {
			cpuwq = trc_cpu_online(rtpcp_next->cpu) ? rtpcp_next->cpu : WORK_CPU_UNBOUND;
			queue_work_on(cpuwq, system_percpu_wq, &rtpcp_next->rtp_work);
			index++;
			if (index < static_cast<int>(num_possible_cpus())) {
				rtpcp_next = rtp->rtpcp_array[index];
				if (rtpcp_next->cpu < READ_ONCE(rtp->percpu_dequeue_lim)) {
					cpuwq = trc_cpu_online(rtpcp_next->cpu) ? rtpcp_next->cpu : WORK_CPU_UNBOUND;
					queue_work_on(cpuwq, system_percpu_wq, &rtpcp_next->rtp_work);
				}
			}
		}
	}

	if (rcu_segcblist_empty(&rtpcp->cblist))
		return;
	rcu_cblist_init(&rcl);
	spin_lock_irqsave(&rtpcp->lock, flags);
	rcu_segcblist_advance(&rtpcp->cblist, rcu_seq_current(&rtp->tasks_gp_seq));
	rcu_segcblist_extract_done_cbs(&rtpcp->cblist, &rcl);
	spin_unlock_irqrestore(&rtpcp->lock, flags);
	len = rcl.len;
	for (rhp = rcu_cblist_dequeue(&rcl); rhp; rhp = rcu_cblist_dequeue(&rcl)) {
		if (!rhp->func) {
			// Reported and dropped: there is nothing to call.
			kmem_dump_obj(rhp);
			continue;
		}
		local_bh_disable();
		rhp->func(rhp);
		local_bh_enable();
		cond_resched();
	}
	spin_lock_irqsave(&rtpcp->lock, flags);
	rcu_segcblist_add_len(&rtpcp->cblist, -len);
	(void)rcu_segcblist_accelerate(&rtpcp->cblist, rcu_seq_snap(&rtp->tasks_gp_seq));
	spin_unlock_irqrestore(&rtpcp->lock, flags);
}

static void rcu_tasks_invoke_cbs_wq(work_item *wp)
{
	rcu_tasks_percpu *rtpcp = container_of(wp, &rcu_tasks_percpu::rtp_work);

	rcu_tasks_invoke_cbs(rtpcp->rtpp, rtpcp);
}

// Tasks and their inspection.

static void trc_add_holdout(task_struct *t, list_head *bhp)
{
	if (list_empty(&t->trc_holdout_list)) {
		get_task_struct(t);
		list_add(&t->trc_holdout_list, bhp);
		atomic_inc(&trc_n_readers_need_end);
	}
}

static void trc_del_holdout(task_struct *t)
{
	if (!list_empty(&t->trc_holdout_list)) {
		list_del_init(&t->trc_holdout_list);
		put_task_struct(t);
		atomic_dec(&trc_n_readers_need_end);
	}
}

void rcu_read_unlock_trace_special(task_struct *t)
{
	unsigned long flags;
	rcu_tasks_percpu *rtpcp;
	union {
		struct {
			u8 blocked;
			u8 need_qs;
			u8 exp_hint;
			u8 need_mb;
		} b;
		u32 s;
	} trs;

	trs.s = READ_ONCE(t->trc_reader_special.s);
	if (trs.b.need_qs == (TRC_NEED_QS_CHECKED | TRC_NEED_QS)) {
		u8 result = rcu_trc_cmpxchg_need_qs(t, TRC_NEED_QS_CHECKED | TRC_NEED_QS, TRC_NEED_QS_CHECKED);

		WARN_ONCE(result != (TRC_NEED_QS_CHECKED | TRC_NEED_QS), "%s: result = %d", __func__, result);
	}
	if (trs.b.blocked) {
		rtpcp = per_cpu_ptr(rcu_tasks_trace.rtpcpu, t->trc_blkd_cpu);
		spin_lock_irqsave(&rtpcp->lock, flags);
		list_del_init(&t->trc_blkd_node);
		WRITE_ONCE(t->trc_reader_special.b.blocked, 0);
		spin_unlock_irqrestore(&rtpcp->lock, flags);
	}
	WRITE_ONCE(t->trc_reader_nesting, 0);
}

static void rcu_tasks_trace_qs_blkd(task_struct *t)
{
	unsigned long flags;
	rcu_tasks_percpu *rtpcp;

	local_irq_save(flags);
	rtpcp = this_cpu_ptr(rcu_tasks_trace.rtpcpu);
	spin_lock(&rtpcp->lock);
	t->trc_blkd_cpu = smp_processor_id();
	if (!rtpcp->rtp_blkd_tasks.next)
		INIT_LIST_HEAD(&rtpcp->rtp_blkd_tasks);
	list_add(&t->trc_blkd_node, &rtpcp->rtp_blkd_tasks);
	WRITE_ONCE(t->trc_reader_special.b.blocked, 1);
	spin_unlock_irqrestore(&rtpcp->lock, flags);
}

void tasks_trace_note_qs(task_struct *t)
{
	int nesting = READ_ONCE(t->trc_reader_nesting);

	if (nesting && nesting != TRC_NESTING_EXITING && !READ_ONCE(t->trc_reader_special.b.blocked))
		rcu_tasks_trace_qs_blkd(t);
}

// Runs on the reader's processor while it may be inside a section.
static void trc_read_check_handler(void *t_in)
{
	int nesting;
	task_struct *t = get_current();
	task_struct *texp = static_cast<task_struct *>(t_in);

	if (unlikely(texp == t)) {
		nesting = READ_ONCE(t->trc_reader_nesting);
		if (likely(!nesting))
			rcu_trc_cmpxchg_need_qs(t, 0, TRC_NEED_QS_CHECKED);
		else if (nesting > 0)
			rcu_trc_cmpxchg_need_qs(t, 0, TRC_NEED_QS | TRC_NEED_QS_CHECKED);
	}
	WRITE_ONCE(per_cpu(trc_ipi_to_cpu, smp_processor_id()), false);
	__atomic_store_n(&texp->trc_ipi_to_cpu, -1, __ATOMIC_RELEASE);
}

// The task stands still under its scheduler lock.
static int trc_inspect_reader(task_struct *t, void *bhp_in)
{
	auto *bhp = static_cast<list_head *>(bhp_in);
	int cpu = trc_task_cpu(t);
	int nesting;

	if (task_curr(t) && trc_cpu_online(cpu))
		return -EINVAL;
	nesting = READ_ONCE(t->trc_reader_nesting);
	if (!nesting) {
		rcu_trc_cmpxchg_need_qs(t, 0, TRC_NEED_QS_CHECKED);
		return 0;
	}
	if (nesting < 0)
		return -EINVAL;	// leaving a section: look again later
	if (!rcu_trc_cmpxchg_need_qs(t, 0, TRC_NEED_QS | TRC_NEED_QS_CHECKED))
		trc_add_holdout(t, bhp);
	return 0;
}

static void trc_wait_for_one_reader(task_struct *t, list_head *bhp)
{
	int cpu;

	if (READ_ONCE(t->trc_ipi_to_cpu) != -1)
		return;	// an inspection call is on its way
	if (t == get_current()) {
		rcu_trc_cmpxchg_need_qs(t, 0, TRC_NEED_QS_CHECKED);
		WARN_ON_ONCE(READ_ONCE(t->trc_reader_nesting));
		return;
	}
	get_task_struct(t);
	if (!task_call_func(t, trc_inspect_reader, bhp)) {
		put_task_struct(t);
		return;
	}
	put_task_struct(t);

	// Running: ask its processor.
	trc_add_holdout(t, bhp);
	if (task_curr(t) &&
	    time_after(jiffies + 1, rcu_tasks_trace.gp_start + static_cast<unsigned long>(rcu_task_ipi_delay))) {
		cpu = trc_task_cpu(t);
		if (per_cpu(trc_ipi_to_cpu, cpu) || t->trc_ipi_to_cpu >= 0)
			return;
		per_cpu(trc_ipi_to_cpu, cpu) = true;
		t->trc_ipi_to_cpu = cpu;
		rcu_tasks_trace.n_ipis++;
		if (smp_call_function_single(cpu, trc_read_check_handler, t, 0)) {
			WARN_ONCE(1, "%s():  smp_call_function_single() failed for CPU: %d\n", __func__, cpu);
			rcu_tasks_trace.n_ipis_fails++;
			per_cpu(trc_ipi_to_cpu, cpu) = false;
			t->trc_ipi_to_cpu = -1;
		}
	}
}

static void rcu_tasks_trace_pregp_step(list_head *hop)
{
	LIST_HEAD(blkd_tasks);
	unsigned int cpu;
	unsigned long flags;
	rcu_tasks_percpu *rtpcp;
	task_struct *t;

	for_each_possible_cpu(cpu)
		WARN_ON_ONCE(per_cpu(trc_ipi_to_cpu, cpu));

	for_each_online_cpu(cpu) {
		rcu_read_lock();
		t = cpu_curr_snapshot(cpu);
		if (t && t != get_current() && list_empty(&t->trc_holdout_list)) {
			rcu_trc_cmpxchg_need_qs(t, READ_ONCE(t->trc_reader_special.b.need_qs), 0);
			WRITE_ONCE(t->trc_ipi_to_cpu, -1);
			trc_add_holdout(t, hop);
		}
		rcu_read_unlock();
		tasks_trace_note_qs(get_current());
		cond_resched();
	}

	for_each_possible_cpu(cpu) {
		rtpcp = per_cpu_ptr(rcu_tasks_trace.rtpcpu, cpu);
		spin_lock_irqsave(&rtpcp->lock, flags);
		list_splice_init(&rtpcp->rtp_blkd_tasks, &blkd_tasks);
		while (!list_empty(&blkd_tasks)) {
			rcu_read_lock();
			t = list_first_entry(&blkd_tasks, task_struct, trc_blkd_node);
			list_del_init(&t->trc_blkd_node);
			list_add(&t->trc_blkd_node, &rtpcp->rtp_blkd_tasks);
			spin_unlock_irqrestore(&rtpcp->lock, flags);
			if (t != get_current() && list_empty(&t->trc_holdout_list)) {
				rcu_trc_cmpxchg_need_qs(t, READ_ONCE(t->trc_reader_special.b.need_qs), 0);
				WRITE_ONCE(t->trc_ipi_to_cpu, -1);
				trc_wait_for_one_reader(t, hop);
			}
			rcu_read_unlock();
			spin_lock_irqsave(&rtpcp->lock, flags);
		}
		spin_unlock_irqrestore(&rtpcp->lock, flags);
		tasks_trace_note_qs(get_current());
		cond_resched();
	}
}

// What a stall report shows of a holdout, read while it stands still.
struct trc_stall_chk_rdr {
	int nesting;
	int ipi_to_cpu;
	u8 needqs;
};

static int trc_check_slow_task(task_struct *t, void *arg)
{
	auto *trc_rdrp = static_cast<trc_stall_chk_rdr *>(arg);

	if (task_curr(t) && trc_cpu_online(trc_task_cpu(t)))
		return -EINVAL;	// running: nothing stands still to read
	trc_rdrp->nesting = READ_ONCE(t->trc_reader_nesting);
	trc_rdrp->ipi_to_cpu = READ_ONCE(t->trc_ipi_to_cpu);
	trc_rdrp->needqs = READ_ONCE(t->trc_reader_special.b.need_qs);
	return 0;
}

static void show_stalled_task_trace(task_struct *t)
{
	int cpu = trc_task_cpu(t);
	trc_stall_chk_rdr trc_rdr;
	bool is_idle_tsk = is_idle_task(t);

	if (task_call_func(t, trc_check_slow_task, &trc_rdr)) {
		pr_alert("P%d: %c%c\n", t->tid, READ_ONCE(t->trc_ipi_to_cpu) >= 0 ? 'I' : '.',
			 is_idle_tsk ? 'i' : '.');
	} else {
		pr_alert("P%d: %c%c%c%c nesting: %d%c%c cpu: %d%s\n", t->tid, trc_rdr.ipi_to_cpu >= 0 ? 'I' : '.',
			 is_idle_tsk ? 'i' : '.', '.', READ_ONCE(t->trc_reader_special.b.blocked) ? 'B' : '.',
			 trc_rdr.nesting, " !CN"[trc_rdr.needqs & 0x3], trc_rdr.needqs > 0x3 ? '?' : ' ', cpu,
			 trc_cpu_online(cpu) ? "" : "(offline)");
	}
	sched_show_task(t);
}

static void check_all_holdout_tasks_trace(list_head *hop, bool needreport, bool *firstreport)
{
	list_head *pos;
	list_head *next;

	list_for_each_safe(pos, next, hop) {
		task_struct *t = list_entry(pos, task_struct, trc_holdout_list);

		if (READ_ONCE(t->trc_ipi_to_cpu) == -1 &&
		    !(READ_ONCE(t->trc_reader_special.b.need_qs) & TRC_NEED_QS_CHECKED))
			trc_wait_for_one_reader(t, hop);
		if (__atomic_load_n(&t->trc_ipi_to_cpu, __ATOMIC_ACQUIRE) == -1 &&
		    READ_ONCE(t->trc_reader_special.b.need_qs) == TRC_NEED_QS_CHECKED) {
			trc_del_holdout(t);
		} else if (needreport) {
			if (*firstreport)
				pr_err("INFO: rcu_tasks_trace detected stalls on tasks:\n");
			*firstreport = false;
			show_stalled_task_trace(t);
			sched_show_task(t);
		}
		tasks_trace_note_qs(get_current());
		cond_resched();
	}
}

static void rcu_tasks_trace_empty_fn(void *) {}

static void rcu_tasks_trace_postgp()
{
	unsigned int cpu;

	for_each_online_cpu(cpu)
		if (WARN_ON_ONCE(per_cpu(trc_ipi_to_cpu, cpu)))
			smp_call_function_single(cpu, rcu_tasks_trace_empty_fn, nullptr, 1);
}

static void rcu_tasks_wait_gp(rcu_tasks *rtp)
{
	LIST_HEAD(holdouts);
	bool firstreport;
	int fract;
	long rtsi;
	unsigned long lastinfo;
	unsigned long lastreport;
	bool reported = false;

	set_tasks_gp_state(rtp, RTGS_PRE_WAIT_GP);
	rcu_tasks_trace_pregp_step(&holdouts);
	set_tasks_gp_state(rtp, RTGS_SCAN_TASKLIST);
	set_tasks_gp_state(rtp, RTGS_POST_SCAN_TASKLIST);
	// Readers that blocked before the scan reported themselves at a context switch.
	synchronize_rcu();

	lastreport = jiffies;
	lastinfo = lastreport;
	rtsi = READ_ONCE(rcu_task_stall_info);
	fract = rtp->init_fract;
	while (!list_empty(&holdouts)) {
		bool needreport;
		long rtst;

		set_tasks_gp_state(rtp, RTGS_WAIT_SCAN_HOLDOUTS);
		schedule_timeout_idle(fract);
		if (fract < 100)
			fract++;
		rtst = READ_ONCE(rcu_task_stall_timeout);
		needreport = rtst > 0 && time_after(jiffies, lastreport + rtst);
		if (needreport) {
			lastreport = jiffies;
			reported = true;
		}
		firstreport = true;
		set_tasks_gp_state(rtp, RTGS_SCAN_HOLDOUTS);
		check_all_holdout_tasks_trace(&holdouts, needreport, &firstreport);
		if (needreport && firstreport) {
			unsigned int cpu;

			pr_err("INFO: rcu_tasks_trace detected stalls? (Late IPI?)\n");
			for_each_possible_cpu(cpu)
				if (READ_ONCE(per_cpu(trc_ipi_to_cpu, cpu)))
					pr_alert("\tIPI outstanding to CPU %u\n", cpu);
		}
		if (rtsi > 0 && !reported && time_after(jiffies, lastinfo + rtsi)) {
			lastinfo = jiffies;
			rtsi = rtsi * rcu_task_stall_info_mult;
			pr_info("%s: %s grace period number %lu (since boot) is %lu jiffies old.\n", __func__,
				rtp->kname, rtp->tasks_gp_seq, jiffies - rtp->gp_start);
		}
	}
	set_tasks_gp_state(rtp, RTGS_POST_GP);
	rcu_tasks_trace_postgp();
}

static void rcu_tasks_one_gp(rcu_tasks *rtp, bool midboot)
{
	int needgpcb;

	mutex_lock(&rtp->tasks_gp_mutex);
	if (unlikely(midboot)) {
		needgpcb = 0x2;
	} else {
		mutex_unlock(&rtp->tasks_gp_mutex);
		set_tasks_gp_state(rtp, RTGS_WAIT_CBS);
		prepare_to_rcuwait(&rtp->cbs_wait);
		for (;;) {
			set_current_state(TS_IDLE);
			needgpcb = rcu_tasks_need_gpcb(rtp);
			if (needgpcb)
				break;
			schedule();
		}
		finish_rcuwait(&rtp->cbs_wait);
		mutex_lock(&rtp->tasks_gp_mutex);
	}
	if (needgpcb & 0x2) {
		set_tasks_gp_state(rtp, RTGS_WAIT_GP);
		rtp->gp_start = jiffies;
		rcu_seq_start(&rtp->tasks_gp_seq);
		rcu_tasks_wait_gp(rtp);
		rcu_seq_end(&rtp->tasks_gp_seq);
	}
	set_tasks_gp_state(rtp, RTGS_INVOKE_CBS);
	rcu_tasks_invoke_cbs(rtp, per_cpu_ptr(rtp->rtpcpu, 0));
	mutex_unlock(&rtp->tasks_gp_mutex);
}

static int rcu_tasks_kthread(void *arg)
{
	auto *rtp = static_cast<rcu_tasks *>(arg);
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		rcu_tasks_percpu *rtpcp = per_cpu_ptr(rtp->rtpcpu, cpu);

		timer_init_key(&rtpcp->lazy_timer, call_rcu_tasks_generic_timer, 0, nullptr, nullptr);
		rtpcp->urgent_gp = 1;
	}
	__atomic_store_n(&rtp->kthread_ptr, get_current(), __ATOMIC_RELEASE);
	for (;;) {
		rcu_tasks_one_gp(rtp, false);
		schedule_timeout_idle(rtp->gp_sleep);
	}
	return 0;
}

void synchronize_rcu_tasks_trace()
{
	rcu_tasks *rtp = &rcu_tasks_trace;

	if (WARN_ONCE(READ_ONCE(rcu_scheduler_active) == RCU_SCHEDULER_INACTIVE,
		      "synchronize_%s() called too soon", rtp->name))
		return;
	if (__atomic_load_n(&rtp->kthread_ptr, __ATOMIC_ACQUIRE)) {
		call_rcu_func_t crcu[] = {call_rcu_tasks_trace};
		rcu_synchronize rs[1];

		__wait_rcu_gp(false, TS_UNINTERRUPTIBLE, 1, crcu, rs);
		return;
	}
	// Mid-boot, before the thread: run one grace period here.
	rcu_tasks_one_gp(rtp, true);
}

void exit_tasks_rcu_finish()
{
	task_struct *t = get_current();

	rcu_trc_cmpxchg_need_qs(t, 0, TRC_NEED_QS_CHECKED);
	WARN_ON_ONCE(READ_ONCE(t->trc_reader_nesting));
	if (WARN_ON_ONCE((READ_ONCE(t->trc_reader_special.b.need_qs) & TRC_NEED_QS) ||
			 READ_ONCE(t->trc_reader_special.b.blocked)))
		rcu_read_unlock_trace_special(t);
	else
		WRITE_ONCE(t->trc_reader_nesting, 0);
}

int rcu_init_tasks_generic()
{
	rcu_tasks *rtp = &rcu_tasks_trace;
	task_struct *t;

	rtp->gp_sleep = 1;
	rtp->init_fract = 1;
	if (rcu_tasks_trace_lazy_ms >= 0)
		rtp->lazy_jiffies = msecs_to_jiffies(rcu_tasks_trace_lazy_ms);
	t = kthread_create_on_node(rcu_tasks_kthread, rtp, -1, "%s_kthread", rtp->kname);
	if (WARN_ONCE(IS_ERR(t), "%s: Could not start %s grace-period kthread, OOM is now expected behavior\n",
		      "rcu_spawn_tasks_kthread_generic", rtp->name))
		return 0;
	wake_up_process(t);
	return 0;
}

// Diagnostics.

static const char *const rcu_tasks_gp_state_names[] = {
	"RTGS_INIT", "RTGS_WAIT_WAIT_CBS", "RTGS_WAIT_GP", "RTGS_PRE_WAIT_GP", "RTGS_SCAN_TASKLIST",
	"RTGS_POST_SCAN_TASKLIST", "RTGS_WAIT_SCAN_HOLDOUTS", "RTGS_SCAN_HOLDOUTS", "RTGS_POST_GP",
	"RTGS_WAIT_READERS", "RTGS_INVOKE_CBS", "RTGS_WAIT_CBS",
};

static const char *tasks_gp_state_getname(const rcu_tasks *rtp)
{
	int i = READ_ONCE(rtp->gp_state);

	if (i < 0 || i >= static_cast<int>(ARRAY_SIZE(rcu_tasks_gp_state_names)))
		return "???";
	return rcu_tasks_gp_state_names[i];
}

task_struct *get_rcu_tasks_trace_gp_kthread() { return __atomic_load_n(&rcu_tasks_trace.kthread_ptr, __ATOMIC_ACQUIRE); }

void rcu_tasks_trace_get_gp_data(int *flags, unsigned long *gp_seq)
{
	*flags = 0;
	*gp_seq = READ_ONCE(rcu_tasks_trace.tasks_gp_seq);
}

void show_rcu_tasks_trace_gp_kthread()
{
	rcu_tasks *rtp = &rcu_tasks_trace;
	char buf[64];
	bool havecbs = false;
	bool haveurgent = false;
	bool haveurgentcbs = false;
	unsigned int cpu;

	snprintf(buf, sizeof(buf), "N%lu h:%lu/%lu/%lu",
		 static_cast<unsigned long>(atomic_read(&trc_n_readers_need_end)), 0ul, 0ul, 0ul);
	for_each_possible_cpu(cpu) {
		rcu_tasks_percpu *rtpcp = per_cpu_ptr(rtp->rtpcpu, cpu);
		bool cbs = rcu_segcblist_n_cbs(&rtpcp->cblist) != 0;
		bool urgent = READ_ONCE(rtpcp->urgent_gp) != 0;

		havecbs |= cbs;
		haveurgent |= urgent;
		haveurgentcbs |= cbs && urgent;
	}
	pr_info("%s: %s(%d) since %lu g:%lu i:%lu/%lu %c%c%c%c l:%lu %s\n", rtp->kname,
		tasks_gp_state_getname(rtp), READ_ONCE(rtp->gp_state), jiffies - READ_ONCE(rtp->gp_jiffies),
		READ_ONCE(rtp->tasks_gp_seq), READ_ONCE(rtp->n_ipis_fails), READ_ONCE(rtp->n_ipis),
		".k"[!!get_rcu_tasks_trace_gp_kthread()], ".C"[havecbs], ".u"[haveurgent], ".U"[haveurgentcbs],
		rtp->lazy_jiffies, buf);
}

void show_rcu_tasks_gp_kthreads() { show_rcu_tasks_trace_gp_kthread(); }

void rcu_tasks_trace_torture_stats_print(const char *tt, const char *tf)
{
	rcu_tasks *rtp = &rcu_tasks_trace;
	bool gotcb = false;
	cpumask cm = {};
	bool gotholdouts = false;
	unsigned long j = jiffies;
	unsigned int cpu;

	pr_alert("%s%s Tasks%s RCU g%ld gp_start %lu gp_jiffies %lu gp_state %d (%s).\n", tt, tf, "",
		 static_cast<long>(READ_ONCE(rtp->tasks_gp_seq)), j - READ_ONCE(rtp->gp_start),
		 j - READ_ONCE(rtp->gp_jiffies), READ_ONCE(rtp->gp_state), tasks_gp_state_getname(rtp));
	pr_alert("\tEnqueue shift %d limit %d Dequeue limit %d gpseq %lu.\n", READ_ONCE(rtp->percpu_enqueue_shift),
		 READ_ONCE(rtp->percpu_enqueue_lim), READ_ONCE(rtp->percpu_dequeue_lim),
		 READ_ONCE(rtp->percpu_dequeue_gpseq));
	pr_alert("\tCallback counts:");
	for_each_possible_cpu(cpu) {
		rcu_tasks_percpu *rtpcp = per_cpu_ptr(rtp->rtpcpu, cpu);
		long n = rcu_segcblist_n_cbs(&rtpcp->cblist);

		if (READ_ONCE(rtpcp->barrier_q_head.next) != &rtpcp->barrier_q_head) {
			cpumask_set_cpu(cpu, &cm);
			gotholdouts = true;
		}
		if (!n)
			continue;
		pr_cont(" %d:%ld", cpu, n);
		gotcb = true;
	}
	if (gotcb)
		pr_cont(".\n");
	else
		pr_cont(" (none).\n");
	pr_alert("\tBarrier seq %lu start %lu count %d holdout CPUs ", READ_ONCE(rtp->barrier_q_seq),
		 j - READ_ONCE(rtp->barrier_q_start), atomic_read(&rtp->barrier_q_count));
	if (gotholdouts)
		pr_cont(" %*pbl.\n", NR_CPUS, cpumask_bits(&cm));
	else
		pr_cont("(none).\n");
}
