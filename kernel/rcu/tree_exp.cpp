// Expedited grace periods: instead of waiting for quiescent states, check each
// online processor's context-tracking word and interrupt those running kernel
// code, so that they report at once or at their next context switch. Callers
// asking for the same grace period share it through a funnel of per-node
// request numbers.
#define pr_fmt(fmt) "rcu: " fmt

#include <arch/irqflags.h>
#include <arch/thread_info.h>
#include <vorna/context_tracking.h>
#include <vorna/cpu.h>
#include <vorna/cpumask.h>
#include <vorna/jiffies.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/rcupdate.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/smp.h>
#include <vorna/timer.h>

#include "tree.h"

namespace {

// Waits for the expedited counter to reach s.
bool sync_exp_work_done(unsigned long s)
{
	if (rcu_seq_done(rcu_seq_current(&rcu_state.exp_seq), s)) {
		// Ordered after the grace period's end.
		smp_mb();
		return true;
	}
	return false;
}

template <typename Cond> void rcu_swait_uninterruptible(swait_queue_head *wq, Cond cond)
{
	DECLARE_SWAITQUEUE(wait);

	for (;;) {
		prepare_to_swait_exclusive(wq, &wait, TS_UNINTERRUPTIBLE);
		if (cond())
			break;
		schedule();
	}
	finish_swait(wq, &wait);
}

void rcu_exp_wait_queue(swait_queue_head *wq, unsigned long s)
{
	rcu_swait_uninterruptible(wq, [s] { return sync_exp_work_done(s); });
}

// Funnel: one caller per node and sequence number goes on to the root.
bool exp_funnel_lock(unsigned long s)
{
	rcu_cpu_data *rdp = per_cpu_ptr(&rcu_data, raw_smp_processor_id());
	rcu_node *rnp = rdp->leaf;
	rcu_node *rnp_root = rcu_get_root();

	if (ulong_cmp_lt(READ_ONCE(rnp->exp_seq_requested), s) &&
	    (rnp == rnp_root || ulong_cmp_lt(READ_ONCE(rnp_root->exp_seq_requested), s)) &&
	    mutex_trylock(&rcu_state.exp_start_mutex))
		goto fastpath;

	for (; rnp; rnp = rnp->parent) {
		if (sync_exp_work_done(s))
			return true;
		raw_spin_lock(&rnp->exp_node_lock);
		if (ulong_cmp_ge(rnp->exp_seq_requested, s)) {
			raw_spin_unlock(&rnp->exp_node_lock);
			rcu_exp_wait_queue(&rnp->exp_wq[rcu_seq_ctr(s) & 0x3], s);
			return true;
		}
		WRITE_ONCE(rnp->exp_seq_requested, s);
		raw_spin_unlock(&rnp->exp_node_lock);
	}
	mutex_lock(&rcu_state.exp_start_mutex);
fastpath:
	if (sync_exp_work_done(s)) {
		mutex_unlock(&rcu_state.exp_start_mutex);
		return true;
	}
	rcu_seq_start(&rcu_state.exp_seq);
	rcu_poll_gp_seq_start_unlocked(&rcu_state.polled_snap_exp);
	return false;
}

void sync_exp_reset_tree_hotplug()
{
	unsigned long flags;
	int ncpus = READ_ONCE(rcu_state.ncpus_seen);
	rcu_node *rnp;

	if (likely(ncpus == rcu_state.exp_ncpus_snap))
		return;
	rcu_state.exp_ncpus_snap = ncpus;
	rcu_for_each_leaf_node(rnp) {
		raw_spin_lock_irqsave(&rnp->lock, flags);
		if (rnp->exp_qsmaskinit == rnp->exp_qsmaskinitnext) {
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
			continue;
		}
		unsigned long oldmask = rnp->exp_qsmaskinit;
		rnp->exp_qsmaskinit = rnp->exp_qsmaskinitnext;
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		if (oldmask)
			continue;
		unsigned long mask = rnp->parent_bit;
		for (rcu_node *rnp_up = rnp->parent; rnp_up; rnp_up = rnp_up->parent) {
			raw_spin_lock_irqsave(&rnp_up->lock, flags);
			bool done = rnp_up->exp_qsmaskinit;
			rnp_up->exp_qsmaskinit |= mask;
			raw_spin_unlock_irqrestore(&rnp_up->lock, flags);
			if (done)
				break;
			mask = rnp_up->parent_bit;
		}
	}
}

void sync_exp_reset_tree()
{
	unsigned long flags;
	rcu_node *rnp;

	sync_exp_reset_tree_hotplug();
	rcu_for_each_node_breadth_first(rnp) {
		raw_spin_lock_irqsave(&rnp->lock, flags);
		WARN_ON_ONCE(rnp->exp_qsmask);
		WRITE_ONCE(rnp->exp_qsmask, rnp->exp_qsmaskinit);
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
	}
}

bool sync_rcu_exp_done(rcu_node *rnp) { return !READ_ONCE(rnp->exp_tasks) && !READ_ONCE(rnp->exp_qsmask); }

bool sync_rcu_exp_done_unlocked(rcu_node *rnp)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&rnp->lock, flags);
	bool ret = sync_rcu_exp_done(rnp);
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	return ret;
}

// Node locked; releases it.
void __rcu_report_exp_rnp(rcu_node *rnp, bool wake, unsigned long flags)
{
	for (;;) {
		if (!sync_rcu_exp_done(rnp)) {
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
			break;
		}
		if (!rnp->parent) {
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
			if (wake) {
				smp_mb();
				swake_up_one(&rcu_state.expedited_wq);
			}
			break;
		}
		unsigned long mask = rnp->parent_bit;
		raw_spin_unlock(&rnp->lock);
		rnp = rnp->parent;
		raw_spin_lock(&rnp->lock);
		WARN_ON_ONCE(!(rnp->exp_qsmask & mask));
		WRITE_ONCE(rnp->exp_qsmask, rnp->exp_qsmask & ~mask);
	}
}

// Node locked; releases it.
void rcu_report_exp_cpu_mult(rcu_node *rnp, unsigned long flags, unsigned long mask, bool wake)
{
	if (!(rnp->exp_qsmask & mask)) {
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
		return;
	}
	WRITE_ONCE(rnp->exp_qsmask, rnp->exp_qsmask & ~mask);
	WARN_ON_ONCE(!rcu_is_leaf_node(rnp));
	__rcu_report_exp_rnp(rnp, wake, flags);
}

void rcu_exp_handler(void *)
{
	rcu_cpu_data *rdp = this_cpu_ptr(&rcu_data);
	rcu_node *rnp = rdp->leaf;

	if (!(READ_ONCE(rnp->exp_qsmask) & rdp->leaf_bit) || READ_ONCE(rdp->no_qs_exp))
		return;
	if (rcu_is_cpu_rrupt_from_idle()) {
		rcu_report_exp_rdp(rdp);
		return;
	}
	// Reported at the next context switch, user-mode or idle tick,
	// soft-interrupt end or momentary quiescent state.
	WRITE_ONCE(rdp->no_qs_exp, true);
	__atomic_store_n(&rdp->urgent_qs, true, __ATOMIC_RELEASE);
	__atomic_fetch_or(&current_thread_info()->flags, WORK_NEED_RESCHED, __ATOMIC_RELAXED);
}

void __sync_rcu_exp_select_node_cpus(rcu_exp_work *rewp)
{
	unsigned long flags;
	unsigned long mask_ofl_test = 0;
	unsigned long mask_ofl_ipi;
	int cpu;
	rcu_node *rnp = container_of(rewp, &rcu_node::exp_work);

	raw_spin_lock_irqsave(&rnp->lock, flags);
	for_each_leaf_node_possible_cpu(rnp, cpu) {
		unsigned long mask = leaf_node_cpu_bit(rnp, cpu);
		rcu_cpu_data *rdp = per_cpu_ptr(&rcu_data, cpu);

		if (!(rnp->exp_qsmask & mask))
			continue;
		if (raw_smp_processor_id() == cpu || !(rnp->qsmaskinitnext & mask)) {
			mask_ofl_test |= mask;
		} else {
			int snap = atomic_add_return(0, &per_cpu(context_tracking, cpu).state) & ~CT_STATE_MASK;

			if (!(snap & CT_WATCHING))
				mask_ofl_test |= mask;
			else
				rdp->exp_watch_snap = snap;
		}
	}
	mask_ofl_ipi = rnp->exp_qsmask & ~mask_ofl_test;
	raw_spin_unlock_irqrestore(&rnp->lock, flags);

	for_each_leaf_node_possible_cpu(rnp, cpu) {
		unsigned long mask = leaf_node_cpu_bit(rnp, cpu);
		rcu_cpu_data *rdp = per_cpu_ptr(&rcu_data, cpu);

		if (!(mask_ofl_ipi & mask))
			continue;
	retry_ipi:
		if (rcu_watching_snap_recheck_diff(rdp, rdp->exp_watch_snap) || cpu == raw_smp_processor_id()) {
			mask_ofl_test |= mask;
			continue;
		}
		if (!smp_call_function_single(cpu, rcu_exp_handler, nullptr, 0))
			continue;
		raw_spin_lock_irqsave(&rnp->lock, flags);
		if ((rnp->qsmaskinitnext & mask) && (rnp->exp_qsmask & mask)) {
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
			schedule_timeout_idle(1);
			goto retry_ipi;
		}
		if (rnp->exp_qsmask & mask)
			mask_ofl_test |= mask;
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
	}
	if (mask_ofl_test) {
		raw_spin_lock_irqsave(&rnp->lock, flags);
		rcu_report_exp_cpu_mult(rnp, flags, mask_ofl_test, false);
	}
}

void sync_rcu_exp_select_node_cpus(kthread_work *wp)
{
	__sync_rcu_exp_select_node_cpus(container_of(wp, &rcu_exp_work::rew_work));
}

void sync_rcu_exp_select_cpus()
{
	rcu_node *rnp;

	sync_exp_reset_tree();
	rcu_for_each_leaf_node(rnp) {
		rnp->exp_flush_needed = false;
		if (!READ_ONCE(rnp->exp_qsmask))
			continue;
		if (!READ_ONCE(rnp->exp_worker) || rcu_scheduler_active != RCU_SCHEDULER_RUNNING ||
		    rnp == &rcu_state.node[NUM_RCU_NODES - 1]) {
			__sync_rcu_exp_select_node_cpus(&rnp->exp_work);
			continue;
		}
		kthread_init_work(&rnp->exp_work.rew_work, sync_rcu_exp_select_node_cpus);
		kthread_queue_work(rnp->exp_worker, &rnp->exp_work.rew_work);
		rnp->exp_flush_needed = true;
	}
	rcu_for_each_leaf_node(rnp)
		if (rnp->exp_flush_needed)
			kthread_flush_work(&rnp->exp_work.rew_work);
}

void synchronize_rcu_expedited_stall(unsigned long jiffies_start, unsigned long j)
{
	int cpu;
	unsigned long mask;
	int ndetected = 0;
	rcu_node *rnp;
	rcu_node *rnp_root = rcu_get_root();

	pr_err("INFO: %s detected expedited stalls on CPUs/tasks: {", rcu_state.name);
	rcu_for_each_leaf_node(rnp) {
		for_each_leaf_node_possible_cpu(rnp, cpu) {
			mask = leaf_node_cpu_bit(rnp, cpu);
			if (!(READ_ONCE(rnp->exp_qsmask) & mask))
				continue;
			ndetected++;
			rcu_cpu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
			pr_cont(" %d-%c%c%c%c", cpu, "O."[!!cpu_online(cpu)], "o."[!!(rnp->exp_qsmaskinit & mask)],
				"N."[!!(rnp->exp_qsmaskinitnext & mask)], "D."[!!rdp->no_qs_exp]);
		}
	}
	pr_cont(" } %lu jiffies s: %lu root: %#lx/%c\n", jiffies - jiffies_start, rcu_state.exp_seq,
		READ_ONCE(rnp_root->exp_qsmask), ".T"[!!rnp_root->exp_tasks]);
	if (ndetected) {
		pr_err("blocking rcu_node structures (internal RCU debug):");
		rcu_for_each_node_breadth_first(rnp) {
			if (rnp == rnp_root || sync_rcu_exp_done_unlocked(rnp))
				continue;
			pr_cont(" l=%u:%d-%d:%#lx/%c", rnp->level, rnp->cpu_lo, rnp->cpu_hi,
				READ_ONCE(rnp->exp_qsmask), ".T"[!!rnp->exp_tasks]);
		}
		pr_cont("\n");
	}
	rcu_for_each_leaf_node(rnp) {
		for_each_leaf_node_possible_cpu(rnp, cpu) {
			mask = leaf_node_cpu_bit(rnp, cpu);
			if (!(READ_ONCE(rnp->exp_qsmask) & mask))
				continue;
			dump_cpu_task(cpu);
		}
	}
	(void)j;
}

void synchronize_rcu_expedited_wait()
{
	unsigned long j;
	unsigned long jiffies_start;
	rcu_node *rnp_root = rcu_get_root();

	j = rcu_exp_jiffies_till_stall_check();
	jiffies_start = jiffies;
	for (;;) {
		long t = 0;
		DECLARE_SWAITQUEUE(wait);

		for (long left = j;;) {
			prepare_to_swait_exclusive(&rcu_state.expedited_wq, &wait, TS_UNINTERRUPTIBLE);
			if (sync_rcu_exp_done_unlocked(rnp_root)) {
				t = 1;
				break;
			}
			if (!left)
				break;
			left = schedule_timeout(left);
		}
		finish_swait(&rcu_state.expedited_wq, &wait);
		if (t > 0)
			return;
		if (!rcu_stall_is_suppressed())
			synchronize_rcu_expedited_stall(jiffies_start, j);
		j = 3 * rcu_exp_jiffies_till_stall_check() + 3;
		panic_on_rcu_stall();
	}
}

void rcu_exp_wait_wake(unsigned long s)
{
	rcu_node *rnp;

	synchronize_rcu_expedited_wait();
	mutex_lock(&rcu_state.exp_done_mutex);
	rcu_poll_gp_seq_end_unlocked(&rcu_state.polled_snap_exp);
	rcu_seq_end(&rcu_state.exp_seq);
	rcu_for_each_node_breadth_first(rnp) {
		if (ulong_cmp_lt(READ_ONCE(rnp->exp_seq_requested), s)) {
			raw_spin_lock(&rnp->exp_node_lock);
			if (ulong_cmp_lt(rnp->exp_seq_requested, s))
				WRITE_ONCE(rnp->exp_seq_requested, s);
			raw_spin_unlock(&rnp->exp_node_lock);
		}
		smp_mb();
		swake_up_all(&rnp->exp_wq[rcu_seq_ctr(s) & 0x3]);
	}
	mutex_unlock(&rcu_state.exp_done_mutex);
}

void rcu_exp_sel_wait_wake(unsigned long s)
{
	sync_rcu_exp_select_cpus();
	rcu_exp_wait_wake(s);
}

void wait_rcu_exp_gp(kthread_work *wp)
{
	rcu_exp_work *rewp = container_of(wp, &rcu_exp_work::rew_work);

	rcu_exp_sel_wait_wake(rewp->rew_s);
}

} // namespace

// This processor's expedited quiescent state, with the wake-up.
void rcu_report_exp_rdp(rcu_cpu_data *rdp)
{
	unsigned long flags;
	rcu_node *rnp = rdp->leaf;

	WRITE_ONCE(rdp->no_qs_exp, false);
	raw_spin_lock_irqsave(&rnp->lock, flags);
	rcu_report_exp_cpu_mult(rnp, flags, rdp->leaf_bit, true);
}

unsigned long rcu_exp_jiffies_till_stall_check()
{
	int exp_stall_delay_delta = 0;
	int cpu_stall_timeout = READ_ONCE(rcu_exp_cpu_stall_timeout);
	long j;

	if (!cpu_stall_timeout)
		cpu_stall_timeout = jiffies_to_msecs(rcu_jiffies_till_stall_check());
	j = msecs_to_jiffies(cpu_stall_timeout);
	if (j < 2)
		j = 2;
	else if (j > static_cast<long>(300 * HZ))
		j = 300 * HZ;
	if (READ_ONCE(rcu_exp_cpu_stall_timeout) && jiffies_to_msecs(j) != static_cast<unsigned>(cpu_stall_timeout))
		WRITE_ONCE(rcu_exp_cpu_stall_timeout, static_cast<int>(jiffies_to_msecs(j)));
	return j + exp_stall_delay_delta;
}

void synchronize_rcu_expedited()
{
	unsigned long flags;
	rcu_exp_work rew;
	unsigned long s;
	rcu_node *rnp;

	if (rcu_scheduler_active == RCU_SCHEDULER_INACTIVE) {
		// One task and no scheduler: the grace period is vacuous.
		rcu_poll_gp_seq_start_unlocked(&rcu_state.polled_snap_exp);
		local_irq_save(flags);
		WARN_ON_ONCE(num_online_cpus() > 1);
		rcu_state.exp_seq = rcu_seq_wrap32(rcu_state.exp_seq + (1 << RCU_SEQ_CTR_SHIFT));
		local_irq_restore(flags);
		rcu_poll_gp_seq_end_unlocked(&rcu_state.polled_snap_exp);
		return;
	}
	if (rcu_gp_is_normal()) {
		synchronize_rcu();
		return;
	}

	s = rcu_seq_snap(&rcu_state.exp_seq);
	if (exp_funnel_lock(s))
		return;

	kthread_worker *worker = READ_ONCE(rcu_exp_gp_kworker);
	if (rcu_scheduler_active == RCU_SCHEDULER_INIT || !worker) {
		rcu_exp_sel_wait_wake(s);
	} else {
		rew.rew_s = s;
		kthread_init_work(&rew.rew_work, wait_rcu_exp_gp);
		kthread_queue_work(worker, &rew.rew_work);
	}

	rnp = rcu_get_root();
	rcu_exp_wait_queue(&rnp->exp_wq[rcu_seq_ctr(s) & 0x3], s);
	mutex_unlock(&rcu_state.exp_start_mutex);
	// The record on the stack is done with once the counter moved, but the
	// worker may still be leaving it: wait for that too.
	if (!(rcu_scheduler_active == RCU_SCHEDULER_INIT || !worker))
		kthread_flush_work(&rew.rew_work);
}

void sync_rcu_do_polled_gp(work_item *wp)
{
	unsigned long flags;
	int i = 0;
	rcu_node *rnp = container_of(wp, &rcu_node::exp_poll_work);
	unsigned long s;

	raw_spin_lock_irqsave(&rnp->poll_lock, flags);
	s = rnp->exp_seq_poll_req;
	rnp->exp_seq_poll_req = RCU_GET_STATE_COMPLETED;
	raw_spin_unlock_irqrestore(&rnp->poll_lock, flags);
	if (s == RCU_GET_STATE_COMPLETED)
		return;
	while (!poll_state_synchronize_rcu(s)) {
		synchronize_rcu_expedited();
		if (i == 10 || i == 20)
			pr_info("%s: i = %d s = %lx gp_seq_polled = %lx\n", __func__, i, s,
				READ_ONCE(rcu_state.gp_seq_polled));
		i++;
	}
	raw_spin_lock_irqsave(&rnp->poll_lock, flags);
	s = rnp->exp_seq_poll_req;
	if (poll_state_synchronize_rcu(s))
		rnp->exp_seq_poll_req = RCU_GET_STATE_COMPLETED;
	raw_spin_unlock_irqrestore(&rnp->poll_lock, flags);
}

unsigned long start_poll_synchronize_rcu_expedited()
{
	unsigned long flags;
	rcu_cpu_data *rdp;
	rcu_node *rnp;
	unsigned long s = get_state_synchronize_rcu();

	rdp = per_cpu_ptr(&rcu_data, raw_smp_processor_id());
	rnp = rdp->leaf;
	if (READ_ONCE(rcu_state.online_cpu_count)) {
		bool queue = false;

		raw_spin_lock_irqsave(&rnp->poll_lock, flags);
		if (!poll_state_synchronize_rcu(s)) {
			rnp->exp_seq_poll_req = s;
			queue = true;
		}
		raw_spin_unlock_irqrestore(&rnp->poll_lock, flags);
		// Queued outside the lock: the work takes it, and may run at once.
		if (queue && rcu_gp_wq)
			queue_work_on(WORK_CPU_UNBOUND, rcu_gp_wq, &rnp->exp_poll_work);
	}
	return s;
}

void start_poll_synchronize_rcu_expedited_full(rcu_full_cookie *rgosp)
{
	get_state_synchronize_rcu_full(rgosp);
	(void)start_poll_synchronize_rcu_expedited();
}

void cond_synchronize_rcu_expedited(unsigned long oldstate)
{
	if (!poll_state_synchronize_rcu(oldstate))
		synchronize_rcu_expedited();
}

void cond_synchronize_rcu_expedited_full(rcu_full_cookie *rgosp)
{
	if (!poll_state_synchronize_rcu_full(rgosp))
		synchronize_rcu_expedited();
}

void rcu_exp_gp_init_node(rcu_node *rnp)
{
	raw_spin_lock_init(&rnp->exp_node_lock);
	for (swait_queue_head &wq : rnp->exp_wq)
		init_swait_queue_head(&wq);
	raw_spin_lock_init(&rnp->poll_lock);
	rnp->exp_seq_poll_req = RCU_GET_STATE_COMPLETED;
	INIT_WORK(&rnp->exp_poll_work, sync_rcu_do_polled_gp);
}

void rcu_spawn_one_exp_par_gp_kworker(rcu_node *rnp)
{
	if (rnp->exp_worker)
		return;
	kthread_worker *w = kthread_create_worker(0, "rcu_exp_par_gp_kthread_worker/%d",
						  static_cast<int>(rnp - rcu_state.node));
	if (IS_ERR_OR_NULL(w)) {
		pr_err("Failed to create par gp kworker on %d/%d\n", rnp->cpu_lo, rnp->cpu_hi);
		return;
	}
	WRITE_ONCE(rnp->exp_worker, w);
	cpumask mask = {};
	for (int cpu = rnp->cpu_lo; cpu <= rnp->cpu_hi; cpu++)
		if (cpu_possible(cpu))
			cpumask_set_cpu(cpu, &mask);
	kthread_affine_preferred(w->task, &mask);
	wake_up_process(w->task);
}
