// Tree RCU: the "rcu_sched" flavour. A grace period ends once every online
// processor has passed a quiescent state (a context switch, user mode, idle);
// the grace-period thread starts and scans them and completes the callbacks
// and waiters of each one.
#define pr_fmt(fmt) "rcu: " fmt

#include <arch/irqflags.h>
#include <arch/mipsregs.h>
#include <arch/thread_info.h>
#include <vorna/bottom_half.h>
#include <vorna/context_tracking.h>
#include <vorna/cpu.h>
#include <vorna/cpumask.h>
#include <vorna/delay.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/jiffies.h>
#include <vorna/kernel_stat.h>
#include <vorna/kstrtox.h>
#include <vorna/kthread.h>
#include <vorna/moduleparam.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/rcupdate.h>
#include <vorna/sched.h>
#include <vorna/sched_clock.h>
#include <vorna/sched_param.h>
#include <vorna/sched_task.h>
#include <vorna/smp.h>
#include <vorna/smpboot.h>
#include <vorna/mm.h>
#include <vorna/softirq.h>
#include <vorna/sprintf.h>
#include <vorna/time64.h>
#include <vorna/timer.h>

#include "tree.h"

// ---- Settings ("rcutree." group) ----

bool use_softirq = true;
static bool dump_tree;
static bool rcu_fanout_exact;
static int rcu_fanout_leaf = RCU_FANOUT_LEAF;
static int kthread_prio;
static int gp_preinit_delay;
static int gp_init_delay;
static int gp_cleanup_delay;
static int nohz_full_patience_delay;
static long blimit = RCU_DEFAULT_BLIMIT;
static long qhimark = DEFAULT_RCU_QHIMARK;
static long qlowmark = DEFAULT_RCU_QLOMARK;
static long qovld = DEFAULT_RCU_QOVLD;
static int rcu_divisor = 7;
static long rcu_resched_ns = 3 * NSEC_PER_MSEC;
static unsigned long jiffies_till_sched_qs = ~0ul;
unsigned long jiffies_to_sched_qs;
unsigned long jiffies_till_first_fqs = ~0ul;
unsigned long jiffies_till_next_fqs = ~0ul;
bool rcu_kick_kthreads;
static int rcu_normal_wake_from_gp = -1;
static bool csd_lock_suppress_rcu_stall;
static bool sysrq_rcu;

static long overload_level = -1;
unsigned long gp_wrap_lag = 0x3fffffff;
static int rcu_threads_ready;
workqueue *rcu_gp_wq;
static workqueue *sync_wq;

define_kernel_param(use_softirq, "rcutree.use_softirq", param_ops_bool, &use_softirq, 0444, -1, 0);
define_kernel_param(dump_tree, "rcutree.dump_tree", param_ops_bool, &dump_tree, 0444, -1, 0);
define_kernel_param(rcu_fanout_exact, "rcutree.rcu_fanout_exact", param_ops_bool, &rcu_fanout_exact, 0444, -1, 0);
define_kernel_param(rcu_fanout_leaf, "rcutree.rcu_fanout_leaf", param_ops_int, &rcu_fanout_leaf, 0444, -1, 0);
define_kernel_param(kthread_prio, "rcutree.kthread_prio", param_ops_int, &kthread_prio, 0444, -1, 0);
define_kernel_param(gp_preinit_delay, "rcutree.gp_preinit_delay", param_ops_int, &gp_preinit_delay, 0444, -1, 0);
define_kernel_param(gp_init_delay, "rcutree.gp_init_delay", param_ops_int, &gp_init_delay, 0444, -1, 0);
define_kernel_param(gp_cleanup_delay, "rcutree.gp_cleanup_delay", param_ops_int, &gp_cleanup_delay, 0444, -1, 0);
define_kernel_param(nohz_full_patience_delay, "rcutree.nohz_full_patience_delay", param_ops_int,
		    &nohz_full_patience_delay, 0444, -1, 0);
define_kernel_param(blimit, "rcutree.blimit", param_ops_long, &blimit, 0444, -1, 0);
define_kernel_param(qhimark, "rcutree.qhimark", param_ops_long, &qhimark, 0444, -1, 0);
define_kernel_param(qlowmark, "rcutree.qlowmark", param_ops_long, &qlowmark, 0444, -1, 0);
define_kernel_param(qovld, "rcutree.qovld", param_ops_long, &qovld, 0444, -1, 0);
define_kernel_param(rcu_divisor, "rcutree.rcu_divisor", param_ops_int, &rcu_divisor, 0644, -1, 0);
define_kernel_param(rcu_resched_ns, "rcutree.rcu_resched_ns", param_ops_long, &rcu_resched_ns, 0644, -1, 0);
define_kernel_param(jiffies_till_sched_qs, "rcutree.jiffies_till_sched_qs", param_ops_ulong,
		    &jiffies_till_sched_qs, 0444, -1, 0);
define_kernel_param(jiffies_to_sched_qs, "rcutree.jiffies_to_sched_qs", param_ops_ulong, &jiffies_to_sched_qs,
		    0444, -1, 0);
define_kernel_param(rcu_kick_kthreads, "rcutree.rcu_kick_kthreads", param_ops_bool, &rcu_kick_kthreads, 0644, -1,
		    0);
define_kernel_param(rcu_normal_wake_from_gp, "rcutree.rcu_normal_wake_from_gp", param_ops_int,
		    &rcu_normal_wake_from_gp, 0644, -1, 0);
define_kernel_param(csd_lock_suppress_rcu_stall, "rcutree.csd_lock_suppress_rcu_stall", param_ops_bool,
		    &csd_lock_suppress_rcu_stall, 0644, -1, 0);
define_kernel_param(sysrq_rcu, "rcutree.sysrq_rcu", param_ops_bool, &sysrq_rcu, 0444, -1, 0);

namespace {

void adjust_jiffies_till_sched_qs()
{
	if (jiffies_till_sched_qs != ~0ul) {
		WRITE_ONCE(jiffies_to_sched_qs, jiffies_till_sched_qs);
		return;
	}
	unsigned long j = READ_ONCE(jiffies_till_first_fqs) + 2 * READ_ONCE(jiffies_till_next_fqs);
	unsigned long floor = 10 + nr_cpu_ids / RCU_JIFFIES_FQS_DIV;

	if (j < floor)
		j = floor;
	pr_info("RCU calculated value of scheduler-enlistment delay is %ld jiffies.\n", j);
	WRITE_ONCE(jiffies_to_sched_qs, j);
}

int param_set_first_fqs_jiffies(const char *val, const kernel_param *kp)
{
	unsigned long j;
	int ret = kstrtoul(val, 0, &j);

	if (!ret) {
		WRITE_ONCE(*static_cast<unsigned long *>(kp->value), j > HZ ? HZ : j);
		adjust_jiffies_till_sched_qs();
	}
	return ret;
}

int param_set_next_fqs_jiffies(const char *val, const kernel_param *kp)
{
	unsigned long j;
	int ret = kstrtoul(val, 0, &j);

	if (!ret) {
		WRITE_ONCE(*static_cast<unsigned long *>(kp->value), j > HZ ? HZ : (j ?: 1));
		adjust_jiffies_till_sched_qs();
	}
	return ret;
}

const param_operations first_fqs_jiffies_ops = {
	.flags = 0, .set = param_set_first_fqs_jiffies, .get = param_get_ulong, .free = nullptr,
};
const param_operations next_fqs_jiffies_ops = {
	.flags = 0, .set = param_set_next_fqs_jiffies, .get = param_get_ulong, .free = nullptr,
};

} // namespace

define_kernel_param(jiffies_till_first_fqs, "rcutree.jiffies_till_first_fqs", first_fqs_jiffies_ops,
		    &jiffies_till_first_fqs, 0644, -1, 0);
define_kernel_param(jiffies_till_next_fqs, "rcutree.jiffies_till_next_fqs", next_fqs_jiffies_ops,
		    &jiffies_till_next_fqs, 0644, -1, 0);

// ---- State ----

constinit struct rcu_state rcu_state = {
	.gp_seq = RCU_SEQ_START,
	.gp_seq_polled = RCU_SEQ_START,
	.name = "rcu_sched",
	.abbr = 's',
};
DEFINE_PER_CPU(rcu_cpu_data, rcu_data);
kthread_worker *rcu_exp_gp_kworker;

static const char *const gp_state_names[] = {
	"RCU_GP_IDLE", "RCU_GP_WAIT_GPS", "RCU_GP_DONE_GPS", "RCU_GP_ONOFF", "RCU_GP_INIT",
	"RCU_GP_WAIT_FQS", "RCU_GP_DOING_FQS", "RCU_GP_CLEANUP", "RCU_GP_CLEANED",
};

const char *gp_state_getname(short gs)
{
	if (gs < 0 || gs >= static_cast<int>(ARRAY_SIZE(gp_state_names)))
		return "???";
	return gp_state_names[gs];
}

// Node locks order everything done under them after everything done under an
// earlier holding, on either processor.
#define raw_spin_lock_rcu_node(rnp) do { raw_spin_lock(&(rnp)->lock); smp_mb(); } while (0)
#define raw_spin_unlock_rcu_node(rnp) raw_spin_unlock(&(rnp)->lock)
#define raw_spin_lock_irq_rcu_node(rnp) do { raw_spin_lock_irq(&(rnp)->lock); smp_mb(); } while (0)
#define raw_spin_unlock_irq_rcu_node(rnp) raw_spin_unlock_irq(&(rnp)->lock)
#define raw_spin_lock_irqsave_rcu_node(rnp, flags) \
	do { raw_spin_lock_irqsave(&(rnp)->lock, flags); smp_mb(); } while (0)
#define raw_spin_unlock_irqrestore_rcu_node(rnp, flags) raw_spin_unlock_irqrestore(&(rnp)->lock, flags)

namespace {

bool rcu_gp_in_progress() { return rcu_seq_state(rcu_seq_current(&rcu_state.gp_seq)); }

int rcu_watching_cpu(int cpu)
{
	return atomic_read(&per_cpu(context_tracking, cpu).state);
}

int rcu_watching_snap_cpu(int cpu)
{
	// Ordered after the grace period's start and before the later checks.
	smp_mb();
	return rcu_watching_cpu(cpu) & ~CT_STATE_MASK;
}

bool rcu_watching_snap_in_eqs(int snap) { return !(snap & CT_WATCHING); }

void set_tsk_need_resched_flag(task_struct *t)
{
	__atomic_fetch_or(&task_thread_info(t)->flags, WORK_NEED_RESCHED, __ATOMIC_RELAXED);
}

// A sleep on an event with a time-out in jiffies, as an exclusive waiter:
// the jiffies left (at least 1) once cond holds, 0 when the time ran out.
template <typename Cond> long rcu_swait_event_timeout(swait_queue_head *wq, Cond cond, unsigned int state,
						      long timeout)
{
	DECLARE_SWAITQUEUE(wait);

	for (;;) {
		prepare_to_swait_exclusive(wq, &wait, state);
		if (cond()) {
			if (!timeout)
				timeout = 1;
			break;
		}
		if (!timeout)
			break;
		timeout = schedule_timeout(timeout);
	}
	finish_swait(wq, &wait);
	return timeout;
}

} // namespace

bool rcu_rdp_cpu_online(const rcu_cpu_data *rdp)
{
	return READ_ONCE(rdp->leaf->qsmaskinitnext) & rdp->leaf_bit;
}

// ---- Accessors ----

unsigned long rcu_get_gp_seq() { return READ_ONCE(rcu_state.gp_seq); }
unsigned long rcu_exp_batches_completed() { return READ_ONCE(rcu_state.exp_seq); }
long rcu_get_gpwrap_count(int cpu) { return READ_ONCE(per_cpu_ptr(&rcu_data, cpu)->gp_wrap_count); }
int rcu_get_gp_kthreads_prio() { return kthread_prio; }

void rcutorture_get_gp_data(int *flags, unsigned long *gp_seq)
{
	*flags = READ_ONCE(rcu_state.gp_flags);
	*gp_seq = rcu_seq_current(&rcu_state.gp_seq);
}

u64 rcutorture_gather_gp_seqs()
{
	return ((static_cast<u64>(READ_ONCE(rcu_state.gp_seq)) & 0xffffULL) << 40) |
	       ((static_cast<u64>(READ_ONCE(rcu_state.exp_seq)) & 0xffffffULL) << 16) |
	       (static_cast<u64>(READ_ONCE(rcu_state.gp_seq_polled)) & 0xffffULL);
}

void rcutorture_format_gp_seqs(u64 seqs, char *cp, size_t len)
{
	snprintf(cp, len, "g%04llx:e%06llx:p%04llx", (seqs >> 40) & 0xffffULL, (seqs >> 16) & 0xffffffULL,
		 seqs & 0xffffULL);
}

void rcu_set_gpwrap_lag(unsigned long lag_gps)
{
	WRITE_ONCE(gp_wrap_lag, lag_gps ? lag_gps << RCU_SEQ_CTR_SHIFT : 0x3fffffff);
}

void rcu_gp_set_torture_wait(int duration) {}

static atomic_t *rcu_gp_slow_suppress;

void rcu_gp_slow_register(atomic_t *rgssp)
{
	WARN_ON_ONCE(rcu_gp_slow_suppress);
	WRITE_ONCE(rcu_gp_slow_suppress, rgssp);
}

void rcu_gp_slow_unregister(atomic_t *rgssp)
{
	WARN_ON_ONCE(rgssp && rgssp != rcu_gp_slow_suppress);
	WRITE_ONCE(rcu_gp_slow_suppress, nullptr);
}

static void rcu_gp_slow(int delay)
{
	atomic_t *s = READ_ONCE(rcu_gp_slow_suppress);

	if ((s && atomic_read(s)) || delay <= 0)
		return;
	if (!(rcu_seq_ctr(rcu_state.gp_seq) % (static_cast<unsigned long>(delay) * NUM_RCU_NODES * 3)))
		schedule_timeout_idle(delay);
}

// ---- Quiescent states seen from the context-tracking word ----

bool rcu_is_watching() { return rcu_watching_cpu(smp_processor_id()) & CT_WATCHING; }

bool rcu_is_cpu_rrupt_from_idle()
{
	int nesting = this_cpu_ptr(&context_tracking)->irq_nesting;

	if (nesting > 1)
		return false;
	if (nesting == 1)
		return true;
	if (nesting == 0)
		return !rcu_is_watching();
	return false;
}

void rcu_watching_gp_wrap_check(rcu_cpu_data *rdp)
{
	rcu_node *rnp = rdp->leaf;

	if (ulong_cmp_lt(rcu_seq_wrap32(rdp->gp_seq + READ_ONCE(gp_wrap_lag)), rnp->gp_seq)) {
		WRITE_ONCE(rdp->gp_wrap, true);
		WRITE_ONCE(rdp->gp_wrap_count, rdp->gp_wrap_count + 1);
	}
	if (ulong_cmp_lt(rcu_seq_wrap32(rdp->stall_iw_gp_seq + 0x3fffffff), rnp->gp_seq))
		rdp->stall_iw_gp_seq = rcu_seq_wrap32(rnp->gp_seq + 0x3fffffff);
}

// Whether the processor passed an extended quiescent state since snap.
int rcu_watching_snap_recheck_diff(rcu_cpu_data *rdp, int snap)
{
	return rcu_watching_snap_cpu(rdp->cpu) != snap;
}

void rcu_momentary_eqs()
{
	struct context_tracking *ct = this_cpu_ptr(&context_tracking);
	rcu_cpu_data *rdp = this_cpu_ptr(&rcu_data);

	WRITE_ONCE(rdp->need_heavy_qs, false);
	// Twice the watching bit: it stays set, but every snapshot differs.
	int seq = atomic_add_return(2 * CT_WATCHING, &ct->state);
	WARN_ON_ONCE(!(seq & CT_WATCHING));
	if (READ_ONCE(rdp->no_qs_exp))
		rcu_report_exp_rdp(rdp);
}

void rcu_qs()
{
	rcu_cpu_data *rdp = this_cpu_ptr(&rcu_data);

	if (READ_ONCE(rdp->no_qs_norm) || READ_ONCE(rdp->no_qs_exp)) {
		WRITE_ONCE(rdp->no_qs_norm, 0);
		if (READ_ONCE(rdp->no_qs_exp))
			rcu_report_exp_rdp(rdp);
	}
}

void rcu_note_context_switch(bool preempted)
{
	rcu_cpu_data *rdp = this_cpu_ptr(&rcu_data);

	rcu_qs();
	if (READ_ONCE(rdp->urgent_qs)) {
		WRITE_ONCE(rdp->urgent_qs, false);
		if (READ_ONCE(rdp->need_heavy_qs))
			rcu_momentary_eqs();
	}
	tasks_trace_note_qs(get_current());
}

void rcu_all_qs()
{
	rcu_cpu_data *rdp = this_cpu_ptr(&rcu_data);
	unsigned long flags;

	if (!__atomic_load_n(&rdp->urgent_qs, __ATOMIC_RELAXED))
		return;
	// Read again with acquire: the scan's stores before it are visible.
	if (!__atomic_load_n(&rdp->urgent_qs, __ATOMIC_ACQUIRE))
		return;
	WRITE_ONCE(rdp->urgent_qs, false);
	if (READ_ONCE(rdp->need_heavy_qs)) {
		local_irq_save(flags);
		rcu_momentary_eqs();
		local_irq_restore(flags);
	}
	rcu_qs();
}

void rcu_softirq_qs()
{
	rcu_cpu_data *rdp = this_cpu_ptr(&rcu_data);

	rcu_qs();
	if (READ_ONCE(rdp->no_qs_exp))
		rcu_report_exp_rdp(rdp);
	tasks_trace_note_qs(get_current());
}

void rcu_preempt_deferred_qs(task_struct *t)
{
	// Readers never block in this flavour: no task holds a deferred
	// quiescent state.
	(void)t;
}

bool rcu_needs_cpu() { return !rcu_segcblist_empty(&this_cpu_ptr(&rcu_data)->callbacks); }

void rcu_request_urgent_qs_task(task_struct *t)
{
	int cpu;

	barrier();
	cpu = task_thread_info(t)->cpu;
	if (!task_curr(t))
		return;
	__atomic_store_n(&per_cpu_ptr(&rcu_data, cpu)->urgent_qs, true, __ATOMIC_RELEASE);
}

bool rcu_cpu_beenfullyonline(int cpu) { return READ_ONCE(per_cpu_ptr(&rcu_data, cpu)->been_online); }

void exit_rcu() {}

// ---- Reporting towards the root ----

void rcu_report_qs_rnp(unsigned long mask, rcu_node *rnp, unsigned long gps, unsigned long flags)
{
	unsigned long oldmask = 0;
	rcu_node *rnp_c;

	for (;;) {
		if ((!(rnp->qsmask & mask) && mask) || rnp->gp_seq != gps) {
			// Already reported, or another grace period.
			raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
			return;
		}
		WARN_ON_ONCE(oldmask);
		WRITE_ONCE(rnp->qsmask, rnp->qsmask & ~mask);
		if (rnp->qsmask) {
			raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
			return;
		}
		rnp->completedqs = rnp->gp_seq;
		mask = rnp->parent_bit;
		if (!rnp->parent)
			break;
		raw_spin_unlock_rcu_node(rnp);
		rnp_c = rnp;
		rnp = rnp->parent;
		raw_spin_lock_rcu_node(rnp);
		oldmask = READ_ONCE(rnp_c->qsmask);
	}
	WARN_ON_ONCE(!rcu_gp_in_progress());
	WRITE_ONCE(rcu_state.gp_flags, READ_ONCE(rcu_state.gp_flags) | RCU_GP_FLAG_FQS);
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	rcu_gp_kthread_wake();
}

// ---- Requesting grace periods ----

bool rcu_start_this_gp(rcu_node *rnp_start, rcu_cpu_data *rdp, unsigned long gp_seq_req)
{
	bool ret = false;
	rcu_node *rnp;

	for (rnp = rnp_start; true; rnp = rnp->parent) {
		if (rnp != rnp_start)
			raw_spin_lock_rcu_node(rnp);
		if (ulong_cmp_ge(rnp->gp_seq_needed, gp_seq_req) ||
		    rcu_seq_started_req(rnp->gp_seq, gp_seq_req) ||
		    (rnp != rnp_start && rcu_seq_state(rcu_seq_current(&rnp->gp_seq))))
			goto unlock_out;
		WRITE_ONCE(rnp->gp_seq_needed, gp_seq_req);
		if (rcu_seq_state(rcu_seq_current(&rnp->gp_seq)))
			// The grace period in progress will see the mark at clean-up.
			goto unlock_out;
		if (rnp != rnp_start && rnp->parent)
			raw_spin_unlock_rcu_node(rnp);
		if (!rnp->parent)
			break;
	}
	// At the root.
	if (rcu_gp_in_progress())
		goto unlock_out;
	WRITE_ONCE(rcu_state.gp_flags, READ_ONCE(rcu_state.gp_flags) | RCU_GP_FLAG_INIT);
	WRITE_ONCE(rcu_state.gp_req_activity, jiffies);
	if (READ_ONCE(rcu_state.gp_task))
		ret = true;
unlock_out:
	if (ulong_cmp_lt(gp_seq_req, rnp->gp_seq_needed)) {
		WRITE_ONCE(rnp_start->gp_seq_needed, rnp->gp_seq_needed);
		WRITE_ONCE(rdp->gp_seq_needed, rnp->gp_seq_needed);
	}
	if (rnp != rnp_start)
		raw_spin_unlock_rcu_node(rnp);
	return ret;
}

void rcu_gp_kthread_wake()
{
	task_struct *t = READ_ONCE(rcu_state.gp_task);

	if ((get_current() == t && !in_hardirq() && !in_serving_softirq()) || !READ_ONCE(rcu_state.gp_flags) || !t)
		return;
	WRITE_ONCE(rcu_state.gp_wake_time, jiffies);
	WRITE_ONCE(rcu_state.gp_wake_seq, READ_ONCE(rcu_state.gp_seq));
	swake_up_one(&rcu_state.gp_wq);
}

// Assigns the next grace period to new callbacks; the node is locked.
static bool rcu_accelerate_cbs(rcu_node *rnp, rcu_cpu_data *rdp)
{
	if (!rcu_segcblist_pend_cbs(&rdp->callbacks))
		return false;
	unsigned long gp_seq_req = rcu_seq_snap(&rcu_state.gp_seq);

	if (rcu_segcblist_accelerate(&rdp->callbacks, gp_seq_req))
		return rcu_start_this_gp(rnp, rdp, gp_seq_req);
	return false;
}

// The same with the node unlocked, interrupts off.
static void rcu_accelerate_cbs_unlocked(rcu_node *rnp, rcu_cpu_data *rdp)
{
	unsigned long c = rcu_seq_snap(&rcu_state.gp_seq);

	if (!READ_ONCE(rdp->gp_wrap) && ulong_cmp_ge(rdp->gp_seq_needed, c)) {
		(void)rcu_segcblist_accelerate(&rdp->callbacks, c);
		return;
	}
	raw_spin_lock_rcu_node(rnp);
	bool needwake = rcu_accelerate_cbs(rnp, rdp);
	raw_spin_unlock_rcu_node(rnp);
	if (needwake)
		rcu_gp_kthread_wake();
}

// Moves callbacks whose grace period ended to DONE, then accelerates.
static bool rcu_advance_cbs(rcu_node *rnp, rcu_cpu_data *rdp)
{
	if (!rcu_segcblist_pend_cbs(&rdp->callbacks))
		return false;
	rcu_segcblist_advance(&rdp->callbacks, rnp->gp_seq);
	return rcu_accelerate_cbs(rnp, rdp);
}

// ---- Noticing grace periods ----

static bool __note_gp_changes(rcu_node *rnp, rcu_cpu_data *rdp)
{
	bool ret = false;
	bool need_qs;

	if (rdp->gp_seq == rnp->gp_seq)
		return false;
	if (rcu_seq_completed_gp(rdp->gp_seq, rnp->gp_seq) || unlikely(READ_ONCE(rdp->gp_wrap))) {
		if (rcu_segcblist_pend_cbs(&rdp->callbacks))
			ret = rcu_advance_cbs(rnp, rdp);
		rdp->needs_qs = false;
	} else {
		ret = rcu_accelerate_cbs(rnp, rdp);
		if (rdp->needs_qs)
			rdp->needs_qs = !!(rnp->qsmask & rdp->leaf_bit);
	}
	if (rcu_seq_new_gp(rdp->gp_seq, rnp->gp_seq) || unlikely(READ_ONCE(rdp->gp_wrap))) {
		need_qs = !!(rnp->qsmask & rdp->leaf_bit);
		WRITE_ONCE(rdp->no_qs_norm, need_qs);
		rdp->needs_qs = need_qs;
		rdp->gp_ticks = 0;
		rdp->rcu_softirq_snap = kstat_softirqs_cpu(RCU_SOFTIRQ, rdp->cpu);
		rdp->last_resched_kick = jiffies;
	}
	WRITE_ONCE(rdp->gp_seq, rnp->gp_seq);
	if (ulong_cmp_lt(rdp->gp_seq_needed, rnp->gp_seq_needed) || READ_ONCE(rdp->gp_wrap))
		WRITE_ONCE(rdp->gp_seq_needed, rnp->gp_seq_needed);
	WRITE_ONCE(rdp->gp_wrap, false);
	rcu_watching_gp_wrap_check(rdp);
	return ret;
}

static void note_gp_changes(rcu_cpu_data *rdp)
{
	unsigned long flags;
	bool needwake;
	rcu_node *rnp;

	local_irq_save(flags);
	rnp = rdp->leaf;
	if ((rdp->gp_seq == rcu_seq_current(&rnp->gp_seq) && !unlikely(READ_ONCE(rdp->gp_wrap))) ||
	    !raw_spin_trylock(&rnp->lock)) {
		local_irq_restore(flags);
		return;
	}
	smp_mb();
	needwake = __note_gp_changes(rnp, rdp);
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	if (needwake)
		rcu_gp_kthread_wake();
}

// ---- Reporting this processor ----

static void rcu_report_qs_rdp(rcu_cpu_data *rdp)
{
	unsigned long flags;
	unsigned long mask;
	bool needacc = false;
	rcu_node *rnp;

	WARN_ON_ONCE(rdp->cpu != smp_processor_id());
	rnp = rdp->leaf;
	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	if (rdp->no_qs_norm || rdp->gp_seq != rnp->gp_seq || READ_ONCE(rdp->gp_wrap)) {
		// The quiescent state belongs to an older grace period.
		WRITE_ONCE(rdp->no_qs_norm, 1);
		raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
		return;
	}
	mask = rdp->leaf_bit;
	rdp->needs_qs = false;
	if (!(rnp->qsmask & mask)) {
		raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
		return;
	}
	// This grace period waits for us: the request cannot be new.
	needacc = rcu_accelerate_cbs(rnp, rdp);
	WARN_ON_ONCE(needacc);
	WRITE_ONCE(rdp->urgent_qs, false);
	WRITE_ONCE(rdp->need_heavy_qs, false);
	rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, flags);
}

void rcu_read_unlock_strict()
{
	rcu_cpu_data *rdp;

	if (irqs_disabled() || preempt_count() || !READ_ONCE(rcu_state.gp_task))
		return;
	rdp = this_cpu_ptr(&rcu_data);
	WRITE_ONCE(rdp->no_qs_norm, 0);
	rcu_report_qs_rdp(rdp);
	udelay(0);
}

// ---- Synchronous waiters completed by the grace-period thread ----

namespace {

struct rcu_sync_waiter {
	rcu_sync_entry link;
	completion done;
};

constexpr int SR_MAX_USERS_WAKE_FROM_GP = 5;

bool rcu_sr_is_separator(const rcu_sync_entry *e)
{
	const rcu_sync_separator *s = container_of(e, &rcu_sync_separator::link);

	return s >= &rcu_state.sync_separators[0] && s < &rcu_state.sync_separators[RCU_SYNC_SEPARATORS];
}

void rcu_sr_push(rcu_sync_entry *e)
{
	rcu_sync_entry *first = __atomic_load_n(&rcu_state.sync_waiters, __ATOMIC_RELAXED);

	do {
		e->next = first;
	} while (!__atomic_compare_exchange_n(&rcu_state.sync_waiters, &first, e, false, __ATOMIC_SEQ_CST,
					      __ATOMIC_RELAXED));
}

rcu_sync_separator *rcu_sr_get_separator()
{
	for (rcu_sync_separator &s : rcu_state.sync_separators) {
		int expected = 0;

		if (__atomic_compare_exchange_n(&s.inuse, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
			return &s;
	}
	return nullptr;
}

void rcu_sr_put_separator(rcu_sync_entry *e)
{
	__atomic_store_n(&container_of(e, &rcu_sync_separator::link)->inuse, 0, __ATOMIC_RELEASE);
}

void rcu_sr_complete(rcu_sync_entry *e)
{
	complete(&container_of(e, &rcu_sync_waiter::link)->done);
}

// Grace-period start: everything pushed so far waits for this one. Root locked.
bool rcu_sr_normal_gp_init()
{
	rcu_sync_entry *first = __atomic_load_n(&rcu_state.sync_waiters, __ATOMIC_ACQUIRE);

	if (!first || rcu_sr_is_separator(first))
		return true;
	rcu_sync_separator *sep = rcu_sr_get_separator();
	if (!sep)
		return false;
	rcu_sr_push(&sep->link);
	WARN_ON_ONCE(rcu_state.sync_wait_tail);
	WRITE_ONCE(rcu_state.sync_wait_tail, &sep->link);
	return true;
}

void rcu_sr_normal_gp_cleanup_work(work_item *work)
{
	rcu_sync_entry *done = __atomic_load_n(&rcu_state.sync_done_tail, __ATOMIC_ACQUIRE);

	if (WARN_ON_ONCE(!done))
		return;
	WARN_ON_ONCE(!rcu_sr_is_separator(done));
	rcu_sync_entry *e = done->next;
	WRITE_ONCE(done->next, nullptr);
	while (e) {
		rcu_sync_entry *next = e->next;

		if (rcu_sr_is_separator(e))
			rcu_sr_put_separator(e);
		else
			rcu_sr_complete(e);
		e = next;
	}
	atomic_dec(&rcu_state.sync_cleanups_pending);
}

// Grace-period end: wakes the waiters behind the separator of this one.
void rcu_sr_normal_gp_cleanup()
{
	rcu_sync_entry *wait_tail = rcu_state.sync_wait_tail;
	int done = 0;

	if (!wait_tail)
		return;
	WRITE_ONCE(rcu_state.sync_wait_tail, nullptr);
	WARN_ON_ONCE(!rcu_sr_is_separator(wait_tail));
	for (rcu_sync_entry *e = wait_tail->next; e && done < SR_MAX_USERS_WAKE_FROM_GP; e = wait_tail->next) {
		if (rcu_sr_is_separator(e))
			break;
		wait_tail->next = e->next;
		rcu_sr_complete(e);
		done++;
	}
	rcu_sync_entry *rest = wait_tail->next;
	if (rest && !rest->next && rcu_sr_is_separator(rest) && !atomic_read(&rcu_state.sync_cleanups_pending)) {
		wait_tail->next = nullptr;
		rcu_sr_put_separator(rest);
	}
	__atomic_store_n(&rcu_state.sync_done_tail, wait_tail, __ATOMIC_RELEASE);
	if (wait_tail->next) {
		atomic_inc(&rcu_state.sync_cleanups_pending);
		if (!queue_work_on(WORK_CPU_UNBOUND, sync_wq, &rcu_state.sync_cleanup_work))
			atomic_dec(&rcu_state.sync_cleanups_pending);
	}
}

} // namespace

// ---- Polled grace-period counter ----

void rcu_poll_gp_seq_start(unsigned long *snap)
{
	if (!rcu_seq_state(rcu_state.gp_seq_polled))
		rcu_seq_start(&rcu_state.gp_seq_polled);
	*snap = rcu_state.gp_seq_polled;
}

void rcu_poll_gp_seq_end(unsigned long *snap)
{
	if (*snap && *snap == rcu_state.gp_seq_polled) {
		rcu_seq_end(&rcu_state.gp_seq_polled);
		rcu_state.polled_snap_normal = 0;
		rcu_state.polled_snap_exp = 0;
	} else {
		*snap = 0;
	}
}

void rcu_poll_gp_seq_start_unlocked(unsigned long *snap)
{
	unsigned long flags;
	rcu_node *rnp = rcu_get_root();

	if (rcu_state.online_cpu_count)
		raw_spin_lock_irqsave_rcu_node(rnp, flags);
	rcu_poll_gp_seq_start(snap);
	if (rcu_state.online_cpu_count)
		raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
}

void rcu_poll_gp_seq_end_unlocked(unsigned long *snap)
{
	unsigned long flags;
	rcu_node *rnp = rcu_get_root();

	if (rcu_state.online_cpu_count)
		raw_spin_lock_irqsave_rcu_node(rnp, flags);
	rcu_poll_gp_seq_end(snap);
	if (rcu_state.online_cpu_count)
		raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
}

// ---- The grace-period thread ----

namespace {

// A yield point of the thread: a tasks-trace quiescent state and a pending
// reschedule.
void rcu_gp_yield_point()
{
	tasks_trace_note_qs(get_current());
	cond_resched();
}

} // namespace

bool rcu_gp_init()
{
	unsigned long flags;
	unsigned long mask;
	bool start_new_poll;
	rcu_cpu_data *rdp;
	rcu_node *rnp = rcu_get_root();

	WRITE_ONCE(rcu_state.gp_activity, jiffies);
	raw_spin_lock_irq_rcu_node(rnp);
	if (!READ_ONCE(rcu_state.gp_flags)) {
		// A spurious wake-up.
		raw_spin_unlock_irq_rcu_node(rnp);
		return false;
	}
	WRITE_ONCE(rcu_state.gp_flags, 0);
	if (WARN_ON_ONCE(rcu_gp_in_progress())) {
		raw_spin_unlock_irq_rcu_node(rnp);
		return false;
	}

	// Stall bookkeeping, published before the new number (read in reverse).
	unsigned long j = jiffies;
	int t = rcu_jiffies_till_stall_check();
	WRITE_ONCE(rcu_state.gp_start, j);
	smp_wmb();
	WRITE_ONCE(rcu_state.stall_time, j + t);
	WRITE_ONCE(rcu_state.resched_time, j + t / 2);
	rcu_state.fqs_count_at_gp_start = rcu_state.fqs_count;
	WRITE_ONCE(rcu_state.stall_skip_scans, 0);
	smp_wmb();

	start_new_poll = !rcu_sr_normal_gp_init();
	rcu_seq_start(&rcu_state.gp_seq);
	rcu_poll_gp_seq_start(&rcu_state.polled_snap_normal);
	raw_spin_unlock_irq_rcu_node(rnp);
	if (start_new_poll)
		(void)start_poll_synchronize_rcu();

	// Apply the processors that came and went since the last grace period.
	WRITE_ONCE(rcu_state.gp_state, RCU_GP_ONOFF);
	rcu_for_each_leaf_node(rnp) {
		local_irq_disable();
		raw_spin_lock(&rcu_state.online_lock);
		raw_spin_lock_rcu_node(rnp);
		if (rnp->qsmaskinit == rnp->qsmaskinitnext && !rnp->wait_blocked_tasks) {
			raw_spin_unlock_rcu_node(rnp);
			raw_spin_unlock(&rcu_state.online_lock);
			local_irq_enable();
			continue;
		}
		unsigned long oldmask = rnp->qsmaskinit;
		rnp->qsmaskinit = rnp->qsmaskinitnext;
		if (!oldmask != !rnp->qsmaskinit && !oldmask && !rnp->wait_blocked_tasks) {
			unsigned long pmask = rnp->parent_bit;
			for (rcu_node *rnp_up = rnp->parent; rnp_up; rnp_up = rnp_up->parent) {
				raw_spin_lock_rcu_node(rnp_up);
				unsigned long was = rnp_up->qsmaskinit;
				rnp_up->qsmaskinit |= pmask;
				raw_spin_unlock_rcu_node(rnp_up);
				if (was)
					break;
				pmask = rnp_up->parent_bit;
			}
		}
		rnp->wait_blocked_tasks = false;
		raw_spin_unlock_rcu_node(rnp);
		raw_spin_unlock(&rcu_state.online_lock);
		local_irq_enable();
	}
	rcu_gp_slow(gp_preinit_delay);

	// Every node sees the new number before any sees it end.
	WRITE_ONCE(rcu_state.gp_state, RCU_GP_INIT);
	rcu_for_each_node_breadth_first(rnp) {
		rcu_gp_slow(gp_init_delay);
		raw_spin_lock_irqsave_rcu_node(rnp, flags);
		rdp = this_cpu_ptr(&rcu_data);
		WARN_ON_ONCE(rnp->qsmask);
		WRITE_ONCE(rnp->qsmask, rnp->qsmaskinit);
		WRITE_ONCE(rnp->gp_seq, rcu_state.gp_seq);
		if (rnp == rdp->leaf)
			(void)__note_gp_changes(rnp, rdp);
		mask = rnp->qsmask & ~rnp->qsmaskinitnext;
		WRITE_ONCE(rnp->rcu_gp_init_mask, mask);
		if ((mask || rnp->wait_blocked_tasks) && rcu_is_leaf_node(rnp))
			rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, flags);
		else
			raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
		rcu_gp_yield_point();
		WRITE_ONCE(rcu_state.gp_activity, jiffies);
	}
	return true;
}

namespace {

// The first scan takes snapshots; 1: the processor passed a quiescent state.
int rcu_watching_snap_save(rcu_cpu_data *rdp)
{
	rdp->watch_snap = rcu_watching_snap_cpu(rdp->cpu);
	if (rcu_watching_snap_in_eqs(rdp->watch_snap)) {
		rcu_watching_gp_wrap_check(rdp);
		return 1;
	}
	return 0;
}

int rcu_watching_snap_recheck(rcu_cpu_data *rdp)
{
	rcu_node *rnp = rdp->leaf;
	int ret = 0;

	if (WARN_ON_ONCE(rcu_watching_snap_in_eqs(rdp->watch_snap)) ||
	    rcu_watching_snap_recheck_diff(rdp, rdp->watch_snap)) {
		rcu_watching_gp_wrap_check(rdp);
		return 1;
	}
	if (WARN_ON_ONCE(!rcu_rdp_cpu_online(rdp))) {
		pr_info("%s: grp: %d-%d level: %d ->gp_seq %ld ->completedqs %ld\n", __func__, rnp->cpu_lo,
			rnp->cpu_hi, rnp->level, static_cast<long>(rnp->gp_seq), static_cast<long>(rnp->completedqs));
		for (rcu_node *rnp1 = rnp; rnp1; rnp1 = rnp1->parent)
			pr_info("%s: %d:%d ->qsmask %#lx ->qsmaskinit %#lx ->qsmaskinitnext %#lx ->rcu_gp_init_mask %#lx\n",
				__func__, rnp1->cpu_lo, rnp1->cpu_hi, rnp1->qsmask, rnp1->qsmaskinit,
				rnp1->qsmaskinitnext, rnp1->rcu_gp_init_mask);
		pr_info("%s %d: %c online: %ld(%d) offline: %ld(%d)\n", __func__, rdp->cpu,
			cpu_online(rdp->cpu) ? 'o' : '.', static_cast<long>(rdp->online_gp_seq),
			rdp->online_gp_state, static_cast<long>(rdp->offline_gp_seq), rdp->offline_gp_state);
		return 1;
	}

	unsigned long jtsq = READ_ONCE(jiffies_to_sched_qs);
	if (!READ_ONCE(rdp->need_heavy_qs) &&
	    (time_after(jiffies, rcu_state.gp_start + 2 * jtsq) || time_after(jiffies, rcu_state.resched_time) ||
	     rcu_state.cb_overload)) {
		WRITE_ONCE(rdp->need_heavy_qs, true);
		__atomic_store_n(&rdp->urgent_qs, true, __ATOMIC_RELEASE);
	} else if (time_after(jiffies, rcu_state.gp_start + jtsq)) {
		WRITE_ONCE(rdp->urgent_qs, true);
	}

	if (time_after(jiffies, rcu_state.resched_time)) {
		if (time_after(jiffies, READ_ONCE(rdp->last_resched_kick) + jtsq)) {
			WRITE_ONCE(rdp->last_resched_kick, jiffies);
			ret = -1;
		}
		if (!rdp->stall_iw_pending && rdp->stall_iw_gp_seq != rnp->gp_seq &&
		    (rnp->fully_online_mask & rdp->leaf_bit)) {
			rdp->stall_iw_pending = true;
			rdp->stall_iw_gp_seq = rnp->gp_seq;
			irq_work_queue_on(&rdp->stall_iw, rdp->cpu);
		}
		if (rcu_cpu_stall_cputime && rdp->cputime_snap.gp_seq != rdp->gp_seq)
			rcu_snap_cputime(rdp);
	}
	return ret;
}

void force_qs_rnp(int (*f)(rcu_cpu_data *rdp))
{
	unsigned long flags;
	unsigned long mask;
	rcu_node *rnp;

	rcu_state.cb_overload = rcu_state.cb_overload_next;
	rcu_state.cb_overload_next = 0;
	rcu_for_each_leaf_node(rnp) {
		unsigned long kick = 0;
		int cpu;

		rcu_gp_yield_point();
		mask = 0;
		raw_spin_lock_irqsave_rcu_node(rnp, flags);
		rcu_state.cb_overload_next |= !!rnp->cb_overload_mask;
		if (rnp->qsmask == 0) {
			raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
			continue;
		}
		WARN_ON_ONCE(!rcu_is_leaf_node(rnp));
		for_each_leaf_node_possible_cpu(rnp, cpu) {
			unsigned long bit = leaf_node_cpu_bit(rnp, cpu);

			if (!(rnp->qsmask & bit))
				continue;
			rcu_cpu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
			int ret = f(rdp);
			if (ret > 0) {
				mask |= rdp->leaf_bit;
				WRITE_ONCE(rdp->urgent_qs, false);
				WRITE_ONCE(rdp->need_heavy_qs, false);
			} else if (ret < 0) {
				kick |= 1ul << cpu;
			}
		}
		if (mask)
			rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, flags);
		else
			raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
		for (cpu = 0; kick; cpu++, kick >>= 1)
			if (kick & 1)
				resched_cpu(cpu);
	}
}

void rcu_gp_fqs(bool first_time)
{
	int nr_fqs = READ_ONCE(rcu_state.stall_skip_scans);
	rcu_node *rnp = rcu_get_root();

	WRITE_ONCE(rcu_state.gp_activity, jiffies);
	WRITE_ONCE(rcu_state.fqs_count, rcu_state.fqs_count + 1);
	WARN_ON_ONCE(nr_fqs > 3);
	if (nr_fqs) {
		if (nr_fqs == 1)
			WRITE_ONCE(rcu_state.stall_time, jiffies + rcu_jiffies_till_stall_check());
		WRITE_ONCE(rcu_state.stall_skip_scans, --nr_fqs);
	}
	force_qs_rnp(first_time ? rcu_watching_snap_save : rcu_watching_snap_recheck);
	if (READ_ONCE(rcu_state.gp_flags) & RCU_GP_FLAG_FQS) {
		raw_spin_lock_irq_rcu_node(rnp);
		WRITE_ONCE(rcu_state.gp_flags, READ_ONCE(rcu_state.gp_flags) & ~RCU_GP_FLAG_FQS);
		raw_spin_unlock_irq_rcu_node(rnp);
	}
}

} // namespace

void rcu_gp_fqs_loop()
{
	bool first_gp_fqs = true;
	int gf = 0;
	unsigned long j;
	bool keep = false;
	rcu_node *rnp = rcu_get_root();

	j = READ_ONCE(jiffies_till_first_fqs);
	if (rcu_state.cb_overload)
		gf = RCU_GP_FLAG_OVLD;
	for (;;) {
		if (rcu_state.cb_overload) {
			j = (j + 2) / 3;
			if (j <= 0)
				j = 1;
		}
		if (!keep || ulong_cmp_lt(jiffies + j, rcu_state.next_fqs_time)) {
			WRITE_ONCE(rcu_state.next_fqs_time, jiffies + j);
			// The deadline is seen by the stall check before the state.
			smp_wmb();
			WRITE_ONCE(rcu_state.kick_time, jiffies + (j ? 3 * j : 2));
		}
		WRITE_ONCE(rcu_state.gp_state, RCU_GP_WAIT_FQS);
		if (!(gf & RCU_GP_FLAG_OVLD)) {
			(void)rcu_swait_event_timeout(
				&rcu_state.gp_wq,
				[&] {
					gf = READ_ONCE(rcu_state.gp_flags);
					return (gf & RCU_GP_FLAG_FQS) || !READ_ONCE(rnp->qsmask);
				},
				TS_IDLE, j);
		}
		WRITE_ONCE(rcu_state.gp_state, RCU_GP_DOING_FQS);
		if (!READ_ONCE(rnp->qsmask))
			break;
		if (!time_after(rcu_state.next_fqs_time, jiffies) || (gf & (RCU_GP_FLAG_FQS | RCU_GP_FLAG_OVLD))) {
			rcu_gp_fqs(first_gp_fqs);
			gf = 0;
			if (first_gp_fqs) {
				first_gp_fqs = false;
				gf = rcu_state.cb_overload ? RCU_GP_FLAG_OVLD : 0;
			}
			rcu_gp_yield_point();
			WRITE_ONCE(rcu_state.gp_activity, jiffies);
			keep = false;
			j = READ_ONCE(jiffies_till_next_fqs);
		} else {
			// A stray wake-up: the deadline stays.
			rcu_gp_yield_point();
			WRITE_ONCE(rcu_state.gp_activity, jiffies);
			WARN_ON(signal_pending(get_current()));
			keep = true;
			j = time_after(jiffies, rcu_state.next_fqs_time) ? 1 : rcu_state.next_fqs_time - jiffies;
			gf = 0;
		}
	}
}

namespace {

void check_cb_ovld_locked(rcu_cpu_data *rdp, rcu_node *rnp)
{
	if (overload_level <= 0)
		return;
	if (rcu_segcblist_n_cbs(&rdp->callbacks) >= overload_level)
		WRITE_ONCE(rnp->cb_overload_mask, rnp->cb_overload_mask | rdp->leaf_bit);
	else
		WRITE_ONCE(rnp->cb_overload_mask, rnp->cb_overload_mask & ~rdp->leaf_bit);
}

} // namespace

void rcu_gp_cleanup()
{
	int cpu;
	bool needgp = false;
	unsigned long new_gp_seq;
	rcu_cpu_data *rdp;
	rcu_node *rnp = rcu_get_root();

	WRITE_ONCE(rcu_state.gp_activity, jiffies);
	raw_spin_lock_irq_rcu_node(rnp);
	rcu_state.gp_end_time = jiffies;
	unsigned long gp_duration = rcu_state.gp_end_time - rcu_state.gp_start;
	if (gp_duration > rcu_state.gp_max)
		rcu_state.gp_max = gp_duration;
	rcu_poll_gp_seq_end(&rcu_state.polled_snap_normal);
	raw_spin_unlock_irq_rcu_node(rnp);

	new_gp_seq = rcu_seq_endval(rcu_state.gp_seq);
	rcu_for_each_node_breadth_first(rnp) {
		raw_spin_lock_irq_rcu_node(rnp);
		WARN_ON_ONCE(rnp->qsmask);
		WRITE_ONCE(rnp->gp_seq, new_gp_seq);
		rdp = this_cpu_ptr(&rcu_data);
		if (rnp == rdp->leaf)
			needgp = __note_gp_changes(rnp, rdp) || needgp;
		needgp = ulong_cmp_lt(rnp->gp_seq, rnp->gp_seq_needed) || needgp;
		if (!needgp)
			WRITE_ONCE(rnp->gp_seq_needed, rnp->gp_seq);
		if (rcu_is_leaf_node(rnp))
			for (cpu = rnp->cpu_lo; cpu <= rnp->cpu_hi; cpu++)
				if (rnp->cb_overload_mask & leaf_node_cpu_bit(rnp, cpu))
					check_cb_ovld_locked(per_cpu_ptr(&rcu_data, cpu), rnp);
		raw_spin_unlock_irq_rcu_node(rnp);
		rcu_gp_yield_point();
		WRITE_ONCE(rcu_state.gp_activity, jiffies);
		rcu_gp_slow(gp_cleanup_delay);
	}
	rnp = rcu_get_root();
	raw_spin_lock_irq_rcu_node(rnp);
	rcu_seq_end(&rcu_state.gp_seq);
	WRITE_ONCE(rcu_state.gp_state, RCU_GP_IDLE);
	if (!needgp && ulong_cmp_lt(rnp->gp_seq, rnp->gp_seq_needed))
		needgp = true;
	rdp = this_cpu_ptr(&rcu_data);
	bool accelerated = rcu_accelerate_cbs(rnp, rdp);
	if (!accelerated && needgp) {
		WRITE_ONCE(rcu_state.gp_flags, RCU_GP_FLAG_INIT);
		WRITE_ONCE(rcu_state.gp_req_activity, jiffies);
	} else {
		WRITE_ONCE(rcu_state.gp_flags, rcu_state.gp_flags & RCU_GP_FLAG_INIT);
	}
	raw_spin_unlock_irq_rcu_node(rnp);
	rcu_sr_normal_gp_cleanup();
}

namespace {

int rcu_gp_kthread(void *)
{
	for (;;) {
		for (;;) {
			WRITE_ONCE(rcu_state.gp_state, RCU_GP_WAIT_GPS);
			(void)rcu_swait_event_timeout(
				&rcu_state.gp_wq,
				[] { return READ_ONCE(rcu_state.gp_flags) & RCU_GP_FLAG_INIT; }, TS_IDLE,
				MAX_SCHEDULE_TIMEOUT);
			WRITE_ONCE(rcu_state.gp_state, RCU_GP_DONE_GPS);
			if (rcu_gp_init())
				break;
			rcu_gp_yield_point();
			WRITE_ONCE(rcu_state.gp_activity, jiffies);
			WARN_ON(signal_pending(get_current()));
		}
		rcu_gp_fqs_loop();
		WRITE_ONCE(rcu_state.gp_state, RCU_GP_CLEANUP);
		rcu_gp_cleanup();
		WRITE_ONCE(rcu_state.gp_state, RCU_GP_CLEANED);
	}
	return 0;
}

} // namespace

void rcu_force_quiescent_state()
{
	unsigned long flags;
	bool ret;
	rcu_node *rnp;
	rcu_node *rnp_old = nullptr;

	if (!rcu_gp_in_progress())
		return;
	// Funnel towards the root: one caller per node goes on.
	rnp = this_cpu_ptr(&rcu_data)->leaf;
	for (; rnp; rnp = rnp->parent) {
		ret = (READ_ONCE(rcu_state.gp_flags) & RCU_GP_FLAG_FQS) || !raw_spin_trylock(&rnp->fqs_lock);
		if (rnp_old)
			raw_spin_unlock(&rnp_old->fqs_lock);
		if (ret)
			return;
		rnp_old = rnp;
	}
	raw_spin_lock_irqsave_rcu_node(rnp_old, flags);
	raw_spin_unlock(&rnp_old->fqs_lock);
	if (READ_ONCE(rcu_state.gp_flags) & RCU_GP_FLAG_FQS) {
		raw_spin_unlock_irqrestore_rcu_node(rnp_old, flags);
		return;
	}
	WRITE_ONCE(rcu_state.gp_flags, READ_ONCE(rcu_state.gp_flags) | RCU_GP_FLAG_FQS);
	raw_spin_unlock_irqrestore_rcu_node(rnp_old, flags);
	rcu_gp_kthread_wake();
}

// ---- The RCU core ----

DEFINE_PER_CPU(task_struct *, rcu_core_thread_task);

static void invoke_rcu_core_kthread()
{
	rcu_cpu_data *rdp = this_cpu_ptr(&rcu_data);
	task_struct *t = READ_ONCE(rdp->core_thread);
	unsigned long flags;

	local_irq_save(flags);
	WRITE_ONCE(rdp->core_work_pending, 1);
	if (t && t != get_current() &&
	    (READ_ONCE(rdp->core_thread_status) != RCU_KTHREAD_YIELDING || is_idle_task(get_current())))
		wake_up_process(t);
	local_irq_restore(flags);
}

static void invoke_rcu_core()
{
	if (!cpu_online(smp_processor_id()))
		return;
	if (use_softirq)
		raise_softirq(RCU_SOFTIRQ);
	else
		invoke_rcu_core_kthread();
}

static bool rcu_pending(int user)
{
	rcu_cpu_data *rdp = this_cpu_ptr(&rcu_data);
	rcu_node *rnp = rdp->leaf;

	if (rdp->needs_qs && !rdp->no_qs_norm && rcu_gp_in_progress())
		return true;
	if (rcu_segcblist_ready_cbs(&rdp->callbacks))
		return true;
	if (!rcu_gp_in_progress() && rcu_segcblist_is_enabled(&rdp->callbacks) &&
	    !rcu_segcblist_segempty(&rdp->callbacks, RCU_NEXT_TAIL))
		return true;
	if (rcu_seq_current(&rnp->gp_seq) != rdp->gp_seq || unlikely(READ_ONCE(rdp->gp_wrap)))
		return true;
	return false;
}

void rcu_sched_clock_irq(int user)
{
	rcu_cpu_data *rdp = this_cpu_ptr(&rcu_data);
	bool from_idle = rcu_is_cpu_rrupt_from_idle();

	rdp->gp_ticks++;
	if (__atomic_load_n(&rdp->urgent_qs, __ATOMIC_ACQUIRE)) {
		if (!from_idle && !user)
			set_tsk_need_resched_flag(get_current());
		WRITE_ONCE(rdp->urgent_qs, false);
	}
	if (user || from_idle)
		rcu_qs();
	rcu_check_cpu_stall(rdp);
	if (rcu_pending(user))
		invoke_rcu_core();
	if (user || from_idle)
		tasks_trace_note_qs(get_current());
}

// ---- Invoking callbacks ----

static void rcu_invoke_batch(rcu_cpu_data *rdp)
{
	unsigned long flags;
	long bl, count = 0, pending;
	int div;
	u64 tlimit = 0;
	rcu_cblist rcl;
	rcu_callback *rhp;
	const bool in_softirq_ctx = in_serving_softirq();

	if (!rcu_segcblist_ready_cbs(&rdp->callbacks))
		return;
	local_irq_save(flags);
	WARN_ON_ONCE(!cpu_online(smp_processor_id()));
	pending = rcu_segcblist_get_seglen(&rdp->callbacks, RCU_DONE_TAIL);
	div = READ_ONCE(rcu_divisor);
	div = div < 0 ? 7 : div > static_cast<int>(sizeof(long) * 8 - 2) ? static_cast<int>(sizeof(long) * 8 - 2) : div;
	bl = rdp->batch_limit;
	if (pending >> div > bl)
		bl = pending >> div;
	if ((in_softirq_ctx || READ_ONCE(rdp->core_thread_status) == RCU_KTHREAD_RUNNING) && bl > 100) {
		long rrn = READ_ONCE(rcu_resched_ns);

		rrn = rrn < NSEC_PER_MSEC ? NSEC_PER_MSEC : rrn > NSEC_PER_SEC ? NSEC_PER_SEC : rrn;
		tlimit = local_clock() + rrn;
	}
	rcu_cblist_init(&rcl);
	rcu_segcblist_extract_done_cbs(&rdp->callbacks, &rcl);
	local_irq_restore(flags);

	for (rhp = rcu_cblist_dequeue(&rcl); rhp; rhp = rcu_cblist_dequeue(&rcl)) {
		rcu_callback_t f;

		count++;
		f = rhp->func;
		if (!f) {
			pr_err("%s: callback %p has no function\n", __func__, rhp);
			mem_dump_obj(rhp);
		} else {
			// A callback run twice would find its function gone.
			WRITE_ONCE(rhp->func, nullptr);
			f(rhp);
		}
		if (in_softirq_ctx) {
			if (count >= bl && (need_resched() || !is_idle_task(get_current())))
				break;
			if (tlimit && !(count & 31) && local_clock() >= tlimit)
				break;
		} else {
			local_bh_enable();
			tasks_trace_note_qs(get_current());
			cond_resched();
			local_bh_disable();
			if (READ_ONCE(rdp->core_thread_status) == RCU_KTHREAD_RUNNING && tlimit && !(count & 31) &&
			    local_clock() >= tlimit) {
				WRITE_ONCE(rdp->core_work_pending, 1);
				break;
			}
		}
	}

	local_irq_save(flags);
	rdp->cbs_invoked += count;
	rcu_segcblist_insert_done_cbs(&rdp->callbacks, &rcl);
	rcu_segcblist_add_len(&rdp->callbacks, -count);
	long n = rcu_segcblist_n_cbs(&rdp->callbacks);
	if (rdp->batch_limit >= DEFAULT_MAX_RCU_BLIMIT && n <= qlowmark)
		rdp->batch_limit = blimit;
	if (n == 0 && rdp->qlen_at_fqs_check != 0) {
		rdp->qlen_at_fqs_check = 0;
		rdp->fqs_count_snap = rcu_state.fqs_count;
	} else if (n < rdp->qlen_at_fqs_check - qhimark) {
		rdp->qlen_at_fqs_check = n;
	}
	WARN_ON_ONCE(n == 0 && !rcu_segcblist_empty(&rdp->callbacks));
	WARN_ON_ONCE(n != 0 && rcu_segcblist_empty(&rdp->callbacks));
	WARN_ON_ONCE(n == 0 && rcu_segcblist_n_segment_cbs(&rdp->callbacks) != 0);
	WARN_ON_ONCE(!rcu_segcblist_empty(&rdp->callbacks) && rcu_segcblist_n_segment_cbs(&rdp->callbacks) == 0);
	local_irq_restore(flags);
}

static void rcu_core()
{
	unsigned long flags;
	rcu_cpu_data *rdp = this_cpu_ptr(&rcu_data);

	if (!cpu_online(smp_processor_id()))
		return;
	WARN_ON_ONCE(!rdp->been_online);
	note_gp_changes(rdp);
	if (rdp->needs_qs && !READ_ONCE(rdp->no_qs_norm))
		rcu_report_qs_rdp(rdp);
	if (!rcu_gp_in_progress() && rcu_segcblist_is_enabled(&rdp->callbacks)) {
		local_irq_save(flags);
		if (!rcu_segcblist_segempty(&rdp->callbacks, RCU_NEXT_TAIL))
			rcu_accelerate_cbs_unlocked(rdp->leaf, rdp);
		local_irq_restore(flags);
	}
	(void)rcu_jiffies_till_stall_check();
	if (rcu_segcblist_ready_cbs(&rdp->callbacks) && READ_ONCE(rcu_threads_ready)) {
		rcu_invoke_batch(rdp);
		if (rcu_segcblist_ready_cbs(&rdp->callbacks))
			invoke_rcu_core();
	}
}

static void rcu_core_si() { rcu_core(); }

// The "rcuc/%u" threads, when the core does not run in the soft interrupt.
static int rcu_cpu_kthread_should_run(unsigned int cpu)
{
	return READ_ONCE(per_cpu_ptr(&rcu_data, cpu)->core_work_pending);
}

static void rcu_cpu_kthread_create(unsigned int cpu)
{
	WRITE_ONCE(per_cpu_ptr(&rcu_data, cpu)->core_thread, per_cpu(rcu_core_thread_task, cpu));
}

static void rcu_cpu_kthread_setup(unsigned int cpu)
{
	WRITE_ONCE(per_cpu_ptr(&rcu_data, cpu)->core_thread_activity, jiffies);
}

static void rcu_cpu_kthread_park(unsigned int cpu)
{
	WRITE_ONCE(per_cpu_ptr(&rcu_data, cpu)->core_thread_status, RCU_KTHREAD_OFFCPU);
}

static void rcu_cpu_kthread(unsigned int cpu)
{
	rcu_cpu_data *rdp = per_cpu_ptr(&rcu_data, cpu);

	for (int spincnt = 0; spincnt < 10; spincnt++) {
		WRITE_ONCE(rdp->core_thread_activity, jiffies);
		local_bh_disable();
		WRITE_ONCE(rdp->core_thread_status, RCU_KTHREAD_RUNNING);
		local_irq_disable();
		char work = rdp->core_work_pending;
		rdp->core_work_pending = 0;
		local_irq_enable();
		if (work)
			rcu_core();
		local_bh_enable();
		if (!READ_ONCE(rdp->core_work_pending)) {
			WRITE_ONCE(rdp->core_thread_status, RCU_KTHREAD_WAITING);
			return;
		}
	}
	// Ten busy rounds: let others run for a while.
	WRITE_ONCE(rdp->core_thread_status, RCU_KTHREAD_YIELDING);
	schedule_timeout_idle(2);
	WRITE_ONCE(rdp->core_thread_status, RCU_KTHREAD_WAITING);
	WRITE_ONCE(rdp->core_thread_activity, jiffies);
}

static constinit smpboot_thread rcu_cpu_thread_spec = {
	.store = &rcu_core_thread_task,
	.list = {},
	.thread_should_run = rcu_cpu_kthread_should_run,
	.thread_fn = rcu_cpu_kthread,
	.create = rcu_cpu_kthread_create,
	.setup = rcu_cpu_kthread_setup,
	.cleanup = nullptr,
	.park = rcu_cpu_kthread_park,
	.unpark = nullptr,
	.selfparking = false,
	.thread_comm = "rcuc/%u",
};

// ---- Queuing callbacks ----

static void check_cb_ovld(rcu_cpu_data *rdp)
{
	rcu_node *const rnp = rdp->leaf;

	if (overload_level <= 0 ||
	    ((rcu_segcblist_n_cbs(&rdp->callbacks) >= overload_level) ==
	     !!(READ_ONCE(rnp->cb_overload_mask) & rdp->leaf_bit)))
		return;
	raw_spin_lock_rcu_node(rnp);
	check_cb_ovld_locked(rdp, rnp);
	raw_spin_unlock_rcu_node(rnp);
}

static void __call_rcu_core(rcu_cpu_data *rdp, rcu_callback *head, unsigned long flags)
{
	if (!rcu_is_watching())
		invoke_rcu_core();
	if (!(flags & ST0_IE) || !cpu_online(smp_processor_id()))
		return;
	if (rcu_segcblist_n_cbs(&rdp->callbacks) > rdp->qlen_at_fqs_check + qhimark) {
		note_gp_changes(rdp);
		if (!rcu_gp_in_progress()) {
			rcu_accelerate_cbs_unlocked(rdp->leaf, rdp);
		} else {
			rdp->batch_limit = DEFAULT_MAX_RCU_BLIMIT;
			if (READ_ONCE(rcu_state.fqs_count) == rdp->fqs_count_snap &&
			    rcu_segcblist_first_pend_cb(&rdp->callbacks) != head)
				rcu_force_quiescent_state();
			rdp->fqs_count_snap = READ_ONCE(rcu_state.fqs_count);
			rdp->qlen_at_fqs_check = rcu_segcblist_n_cbs(&rdp->callbacks);
		}
	}
}

static void __call_rcu_common(rcu_callback *head, rcu_callback_t func)
{
	unsigned long flags;
	rcu_cpu_data *rdp;

	WARN_ON_ONCE(reinterpret_cast<unsigned long>(head) & 0x3);
	if (WARN_ON_ONCE(!func))
		return;
	head->func = func;
	head->next = nullptr;
	local_irq_save(flags);
	rdp = this_cpu_ptr(&rcu_data);
	if (unlikely(!rcu_segcblist_is_enabled(&rdp->callbacks))) {
		// Very early boot, before rcu_init.
		WARN_ON_ONCE(rcu_scheduler_active != RCU_SCHEDULER_INACTIVE);
		WARN_ON_ONCE(!rcu_is_watching());
		if (rcu_segcblist_empty(&rdp->callbacks))
			rcu_segcblist_init(&rdp->callbacks);
	}
	check_cb_ovld(rdp);
	rcu_segcblist_enqueue(&rdp->callbacks, head);
	__call_rcu_core(rdp, head, flags);
	local_irq_restore(flags);
}

void call_rcu(rcu_callback *head, rcu_callback_t func) { __call_rcu_common(head, func); }
void call_rcu_hurry(rcu_callback *head, rcu_callback_t func) { __call_rcu_common(head, func); }

// ---- Barrier ----

static void rcu_barrier_callback(rcu_callback *rhp)
{
	// Marks the per-processor record free again.
	WRITE_ONCE(rhp->next, rhp);
	if (atomic_dec_and_test(&rcu_state.barrier_pending))
		complete(&rcu_state.barrier_done);
}

// Under barrier_spin.
static void rcu_barrier_entrain(rcu_cpu_data *rdp)
{
	unsigned long gseq = READ_ONCE(rcu_state.barrier_seq);
	unsigned long lseq = READ_ONCE(rdp->barrier_snap);

	if (!rcu_seq_state(lseq) && rcu_seq_state(gseq) && rcu_seq_ctr(gseq) == rcu_seq_ctr(lseq)) {
		rdp->barrier_cb.func = rcu_barrier_callback;
		if (rcu_segcblist_entrain(&rdp->callbacks, &rdp->barrier_cb))
			atomic_inc(&rcu_state.barrier_pending);
	}
	WRITE_ONCE(rdp->barrier_snap, gseq);
}

static void rcu_barrier_handler(void *cpu_in)
{
	uintptr_t cpu = reinterpret_cast<uintptr_t>(cpu_in);
	rcu_cpu_data *rdp = this_cpu_ptr(&rcu_data);

	WARN_ON_ONCE(cpu != static_cast<uintptr_t>(rdp->cpu));
	WARN_ON_ONCE(cpu != static_cast<uintptr_t>(smp_processor_id()));
	raw_spin_lock(&rcu_state.barrier_spin);
	rcu_barrier_entrain(rdp);
	raw_spin_unlock(&rcu_state.barrier_spin);
}

void rcu_barrier()
{
	uintptr_t cpu;
	unsigned long flags;
	unsigned long gseq;
	rcu_cpu_data *rdp;
	unsigned long s = rcu_seq_snap(&rcu_state.barrier_seq);

	mutex_lock(&rcu_state.barrier_serial_mutex);
	if (rcu_seq_done(rcu_state.barrier_seq, s)) {
		smp_mb();
		mutex_unlock(&rcu_state.barrier_serial_mutex);
		return;
	}
	raw_spin_lock_irqsave(&rcu_state.barrier_spin, flags);
	rcu_seq_start(&rcu_state.barrier_seq);
	gseq = rcu_state.barrier_seq;
	reinit_completion(&rcu_state.barrier_done);
	// Callbacks that run during the set-up cannot end the barrier early.
	atomic_set(&rcu_state.barrier_pending, 2);
	raw_spin_unlock_irqrestore(&rcu_state.barrier_spin, flags);

	for_each_possible_cpu(cpu) {
		rdp = per_cpu_ptr(&rcu_data, cpu);
	retry:
		if (READ_ONCE(rdp->barrier_snap) == gseq)
			continue;
		raw_spin_lock_irqsave(&rcu_state.barrier_spin, flags);
		if (!rcu_segcblist_n_cbs(&rdp->callbacks)) {
			WRITE_ONCE(rdp->barrier_snap, gseq);
			raw_spin_unlock_irqrestore(&rcu_state.barrier_spin, flags);
			continue;
		}
		if (!rcu_rdp_cpu_online(rdp)) {
			rcu_barrier_entrain(rdp);
			WARN_ON_ONCE(READ_ONCE(rdp->barrier_snap) != gseq);
			raw_spin_unlock_irqrestore(&rcu_state.barrier_spin, flags);
			continue;
		}
		raw_spin_unlock_irqrestore(&rcu_state.barrier_spin, flags);
		if (smp_call_function_single(cpu, rcu_barrier_handler, reinterpret_cast<void *>(cpu), 1)) {
			schedule_timeout_uninterruptible(1);
			goto retry;
		}
		WARN_ON_ONCE(READ_ONCE(rdp->barrier_snap) != gseq);
	}

	if (atomic_sub_and_test(2, &rcu_state.barrier_pending))
		complete(&rcu_state.barrier_done);
	wait_for_completion(&rcu_state.barrier_done);

	rcu_seq_end(&rcu_state.barrier_seq);
	gseq = rcu_state.barrier_seq;
	for_each_possible_cpu(cpu)
		WRITE_ONCE(per_cpu_ptr(&rcu_data, cpu)->barrier_snap, gseq);
	mutex_unlock(&rcu_state.barrier_serial_mutex);
}

// The "do_rcu_barrier" trigger: throttled to one run per 6 jiffies.
static atomic_t do_rcu_barrier_count;
static unsigned long rcu_barrier_last_throttle;

static int param_set_do_rcu_barrier(const char *val, const kernel_param *kp)
{
	bool b;
	int ret;

	if (rcu_scheduler_active != RCU_SCHEDULER_RUNNING)
		return -EAGAIN;
	ret = kstrtobool(val, &b);
	if (!ret && b) {
		atomic_inc(&do_rcu_barrier_count);
		unsigned long s = rcu_seq_snap(&rcu_state.barrier_seq);
		for (;;) {
			unsigned long j = jiffies;
			unsigned long old = READ_ONCE(rcu_barrier_last_throttle);

			if (time_before(j, old + HZ / 16) ||
			    !__atomic_compare_exchange_n(&rcu_barrier_last_throttle, &old, j, false, __ATOMIC_SEQ_CST,
							 __ATOMIC_RELAXED)) {
				schedule_timeout_idle(HZ / 16);
				if (rcu_seq_done(READ_ONCE(rcu_state.barrier_seq), s)) {
					smp_mb();
					break;
				}
				continue;
			}
			rcu_barrier();
			break;
		}
		atomic_dec(&do_rcu_barrier_count);
	}
	return ret;
}

static int param_get_do_rcu_barrier(char *buffer, const kernel_param *kp)
{
	return sprintf(buffer, "%d\n", atomic_read(&do_rcu_barrier_count));
}

static const param_operations do_rcu_barrier_ops = {
	.flags = 0, .set = param_set_do_rcu_barrier, .get = param_get_do_rcu_barrier, .free = nullptr,
};
define_kernel_param(do_rcu_barrier, "rcutree.do_rcu_barrier", do_rcu_barrier_ops, nullptr, 0644, -1, 0);

// ---- Waiting for grace periods ----

static bool start_poll_synchronize_rcu_common()
{
	unsigned long flags;
	bool needwake;
	rcu_cpu_data *rdp;
	rcu_node *rnp;

	local_irq_save(flags);
	rdp = this_cpu_ptr(&rcu_data);
	rnp = rdp->leaf;
	raw_spin_lock_rcu_node(rnp);
	// Read under the lock: grace-period start pushes its separator and
	// starts the counter in one holding of it.
	needwake = rcu_start_this_gp(rnp, rdp, rcu_seq_snap(&rcu_state.gp_seq));
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	if (needwake)
		rcu_gp_kthread_wake();
	return needwake;
}

unsigned long get_state_synchronize_rcu()
{
	// Everything before is ordered before the snapshot.
	smp_mb();
	return rcu_seq_snap(&rcu_state.gp_seq_polled);
}

void get_state_synchronize_rcu_full(rcu_full_cookie *rgosp)
{
	smp_mb();
	rgosp->norm = rcu_seq_snap(&rcu_state.gp_seq);
	rgosp->exp = rcu_seq_snap(&rcu_state.exp_seq);
}

void get_completed_synchronize_rcu_full(rcu_full_cookie *rgosp)
{
	rgosp->norm = RCU_GET_STATE_COMPLETED;
	rgosp->exp = RCU_GET_STATE_COMPLETED;
}

unsigned long start_poll_synchronize_rcu()
{
	unsigned long gp_seq = get_state_synchronize_rcu();

	start_poll_synchronize_rcu_common();
	return gp_seq;
}

void start_poll_synchronize_rcu_full(rcu_full_cookie *rgosp)
{
	get_state_synchronize_rcu_full(rgosp);
	start_poll_synchronize_rcu_common();
}

bool poll_state_synchronize_rcu(unsigned long oldstate)
{
	if (rcu_poll_cookie_done(READ_ONCE(rcu_state.gp_seq_polled), oldstate)) {
		smp_mb();
		return true;
	}
	return false;
}

bool poll_state_synchronize_rcu_full(rcu_full_cookie *rgosp)
{
	rcu_node *rnp = rcu_get_root();

	smp_mb();
	if (rgosp->norm == RCU_GET_STATE_COMPLETED || rcu_seq_done(rcu_seq_current(&rnp->gp_seq), rgosp->norm) ||
	    rgosp->exp == RCU_GET_STATE_COMPLETED || rcu_seq_done(rcu_seq_current(&rcu_state.exp_seq), rgosp->exp)) {
		smp_mb();
		return true;
	}
	return false;
}

void cond_synchronize_rcu(unsigned long oldstate)
{
	if (!poll_state_synchronize_rcu(oldstate))
		synchronize_rcu();
}

void cond_synchronize_rcu_full(rcu_full_cookie *rgosp)
{
	if (!poll_state_synchronize_rcu_full(rgosp))
		synchronize_rcu();
}

// A wait through a callback, for when the grace-period thread does not wake
// synchronous waiters itself.
struct rcu_cb_waiter {
	rcu_callback cb;
	completion done;
};

static void rcu_cb_waiter_wake(rcu_callback *head)
{
	complete(&container_of(head, &rcu_cb_waiter::cb)->done);
}

static void synchronize_rcu_normal()
{
	if (READ_ONCE(rcu_normal_wake_from_gp) < 1) {
		rcu_cb_waiter w;

		init_completion(&w.done);
		call_rcu_hurry(&w.cb, rcu_cb_waiter_wake);
		wait_for_completion(&w.done);
		return;
	}
	rcu_sync_waiter rs;

	init_completion(&rs.done);
	rcu_sr_push(&rs.link);
	start_poll_synchronize_rcu_common();
	wait_for_completion(&rs.done);
}

void synchronize_rcu()
{
	unsigned long flags;

	if (rcu_scheduler_active == RCU_SCHEDULER_INACTIVE) {
		// One task and no scheduler: the grace period is vacuous.
		rcu_poll_gp_seq_start_unlocked(&rcu_state.polled_snap_normal);
		rcu_poll_gp_seq_end_unlocked(&rcu_state.polled_snap_normal);
		local_irq_save(flags);
		WARN_ON_ONCE(num_online_cpus() > 1);
		rcu_state.gp_seq = rcu_seq_wrap32(rcu_state.gp_seq + (1 << RCU_SEQ_CTR_SHIFT));
		for (rcu_node *rnp = this_cpu_ptr(&rcu_data)->leaf; rnp; rnp = rnp->parent)
			rnp->gp_seq_needed = rnp->gp_seq = rcu_state.gp_seq;
		local_irq_restore(flags);
		return;
	}
	if (rcu_gp_is_expedited())
		synchronize_rcu_expedited();
	else
		synchronize_rcu_normal();
}

// ---- Boot ----

static int rcu_init_geometry_done;
static unsigned int rcu_init_geometry_cpus;

void rcu_init_geometry()
{
	if (rcu_init_geometry_done) {
		WARN_ON_ONCE(rcu_init_geometry_cpus != nr_cpu_ids);
		return;
	}
	rcu_init_geometry_cpus = nr_cpu_ids;
	rcu_init_geometry_done = 1;

	unsigned long d = 1 + nr_cpu_ids / RCU_JIFFIES_FQS_DIV;
	if (jiffies_till_first_fqs == ~0ul)
		jiffies_till_first_fqs = d;
	if (jiffies_till_next_fqs == ~0ul)
		jiffies_till_next_fqs = d;
	adjust_jiffies_till_sched_qs();

	if (rcu_fanout_leaf == RCU_FANOUT_LEAF && nr_cpu_ids == NR_CPUS)
		return;
	pr_info("Adjusting geometry for rcu_fanout_leaf=%d, nr_cpu_ids=%u\n", rcu_fanout_leaf, nr_cpu_ids);
	if (rcu_fanout_leaf < 2 || rcu_fanout_leaf > static_cast<int>(sizeof(unsigned long) * 8) ||
	    rcu_fanout_leaf < static_cast<int>(nr_cpu_ids)) {
		rcu_fanout_leaf = RCU_FANOUT_LEAF;
		WARN_ON(1);
		return;
	}
}

static void rcu_init_one()
{
	unsigned int cpu;
	rcu_node *rnp;
	int nodes = (nr_cpu_ids + rcu_fanout_leaf - 1) / rcu_fanout_leaf;

	if (RCU_NUM_LVLS != 1 || nodes != NUM_RCU_NODES)
		panic("rcu_init_one: rcu_num_lvls out of range");
	int stride = rcu_fanout_exact ? rcu_fanout_leaf : (nr_cpu_ids + nodes - 1) / nodes;

	rcu_state.level[0] = &rcu_state.node[0];
	rcu_state.level[1] = &rcu_state.node[NUM_RCU_NODES];
	int j = 0;
	rcu_for_each_node_breadth_first(rnp) {
		raw_spin_lock_init(&rnp->lock);
		raw_spin_lock_init(&rnp->fqs_lock);
		rnp->gp_seq = rcu_state.gp_seq;
		rnp->gp_seq_needed = rcu_state.gp_seq;
		rnp->completedqs = rcu_state.gp_seq;
		rnp->qsmask = 0;
		rnp->qsmaskinit = 0;
		rnp->cpu_lo = j * stride;
		rnp->cpu_hi = (j + 1) * stride - 1;
		if (rnp->cpu_hi >= static_cast<int>(nr_cpu_ids))
			rnp->cpu_hi = nr_cpu_ids - 1;
		rnp->parent_bit = 0;
		rnp->group_index = 0;
		rnp->level = 0;
		rnp->parent = nullptr;
		INIT_LIST_HEAD(&rnp->blocked_tasks);
		rnp->gp_tasks = rnp->exp_tasks = rnp->boost_tasks = nullptr;
		mutex_init(&rnp->kthread_mutex);
		rcu_exp_gp_init_node(rnp);
		j++;
	}
	init_swait_queue_head(&rcu_state.gp_wq);
	init_swait_queue_head(&rcu_state.expedited_wq);
	rnp = rcu_state.level[RCU_NUM_LVLS - 1];
	for_each_possible_cpu(cpu) {
		while (static_cast<int>(cpu) > rnp->cpu_hi)
			rnp++;
		rcu_cpu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
		rdp->leaf = rnp;
		rdp->barrier_cb.next = &rdp->barrier_cb;
		rdp->leaf_bit = leaf_node_cpu_bit(rnp, cpu);
		INIT_WORK(&rdp->strict_gp_work, [](work_item *) {});
		struct context_tracking *ct = per_cpu_ptr(&context_tracking, cpu);
		WARN_ON_ONCE(ct->nesting != 1);
		WARN_ON_ONCE(!(atomic_read(&ct->state) & CT_WATCHING));
		rdp->barrier_snap = rcu_state.barrier_seq;
		rdp->offline_gp_seq = rcu_state.gp_seq;
		rdp->offline_gp_state = RCU_GP_CLEANED;
		rdp->online_gp_seq = rcu_state.gp_seq;
		rdp->online_gp_state = RCU_GP_CLEANED;
		rdp->last_tick_time = jiffies;
		rdp->cpu = cpu;
	}
	if (dump_tree) {
		pr_info("rcu_node tree layout dump\n");
		pr_info(" ");
		rcu_for_each_node_breadth_first(rnp)
			pr_cont("%d:%d ^%d  ", rnp->cpu_lo, rnp->cpu_hi, rnp->group_index);
		pr_cont("\n");
	}
}

static void sanitize_kthread_prio()
{
	int kthread_prio_in = kthread_prio;

	if (kthread_prio < 0)
		kthread_prio = 0;
	else if (kthread_prio > 99)
		kthread_prio = 99;
	if (kthread_prio != kthread_prio_in)
		pr_alert("%s: Limited prio to %d from %d\n", __func__, kthread_prio, kthread_prio_in);
}

static void rcu_bootup_announce_oddness()
{
	if (rcu_fanout_exact)
		pr_info("\tHierarchical RCU autobalancing is disabled.\n");
	if (rcu_fanout_leaf != RCU_FANOUT_LEAF)
		pr_info("\tBoot-time adjustment of leaf fanout to %d.\n", rcu_fanout_leaf);
	if (nr_cpu_ids != NR_CPUS)
		pr_info("\tRCU restricting CPUs from NR_CPUS=%d to nr_cpu_ids=%u.\n", NR_CPUS, nr_cpu_ids);
	if (blimit != RCU_DEFAULT_BLIMIT)
		pr_info("\tBoot-time adjustment of callback invocation limit to %ld.\n", blimit);
	if (qhimark != DEFAULT_RCU_QHIMARK)
		pr_info("\tBoot-time adjustment of callback high-water mark to %ld.\n", qhimark);
	if (qlowmark != DEFAULT_RCU_QLOMARK)
		pr_info("\tBoot-time adjustment of callback low-water mark to %ld.\n", qlowmark);
	if (qovld != DEFAULT_RCU_QOVLD)
		pr_info("\tBoot-time adjustment of callback overload level to %ld.\n", qovld);
	if (jiffies_till_first_fqs != ~0ul)
		pr_info("\tBoot-time adjustment of first FQS scan delay to %ld jiffies.\n", jiffies_till_first_fqs);
	if (jiffies_till_next_fqs != ~0ul)
		pr_info("\tBoot-time adjustment of subsequent FQS scan delay to %ld jiffies.\n",
			jiffies_till_next_fqs);
	if (jiffies_till_sched_qs != ~0ul)
		pr_info("\tBoot-time adjustment of scheduler-enlistment delay to %ld jiffies.\n",
			jiffies_till_sched_qs);
	if (rcu_kick_kthreads)
		pr_info("\tKick kthreads if too-long grace period.\n");
	if (gp_preinit_delay)
		pr_info("\tRCU debug GP pre-init slowdown %d jiffies.\n", gp_preinit_delay);
	if (gp_init_delay)
		pr_info("\tRCU debug GP init slowdown %d jiffies.\n", gp_init_delay);
	if (gp_cleanup_delay)
		pr_info("\tRCU debug GP cleanup slowdown %d jiffies.\n", gp_cleanup_delay);
	if (nohz_full_patience_delay < 0) {
		pr_info("\tRCU NOCB CPU patience negative (%d), resetting to zero.\n", nohz_full_patience_delay);
		nohz_full_patience_delay = 0;
	} else if (nohz_full_patience_delay > 5 * MSEC_PER_SEC) {
		pr_info("\tRCU NOCB CPU patience too large (%d), resetting to %ld.\n", nohz_full_patience_delay,
			5 * MSEC_PER_SEC);
		nohz_full_patience_delay = 5 * MSEC_PER_SEC;
	} else if (nohz_full_patience_delay) {
		pr_info("\tRCU NOCB CPU patience set to %d milliseconds.\n", nohz_full_patience_delay);
	}
	if (!use_softirq)
		pr_info("\tRCU_SOFTIRQ processing moved to rcuc kthreads.\n");
	rcupdate_announce_bootup_oddness();
}

int rcutree_prepare_cpu(unsigned int cpu)
{
	unsigned long flags;
	rcu_cpu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	rcu_node *rnp = rcu_get_root();

	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	rdp->qlen_at_fqs_check = 0;
	rdp->fqs_count_snap = rcu_state.fqs_count;
	rdp->batch_limit = blimit;
	per_cpu_ptr(&context_tracking, cpu)->nesting = 1;
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);

	if (!rcu_segcblist_is_enabled(&rdp->callbacks))
		rcu_segcblist_init(&rdp->callbacks);

	rnp = rdp->leaf;
	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	rdp->gp_seq = rnp->gp_seq;
	rdp->gp_seq_needed = rnp->gp_seq;
	rdp->no_qs_norm = 1;
	rdp->needs_qs = false;
	rdp->stall_iw_pending = false;
	rdp->stall_iw = IRQ_WORK_INIT(rcu_iw_handler);
	rdp->stall_iw_gp_seq = rcu_seq_wrap32(rdp->gp_seq - 1);
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);

	if (rcu_threads_ready) {
		mutex_lock(&rnp->kthread_mutex);
		rcu_spawn_one_exp_par_gp_kworker(rnp);
		mutex_unlock(&rnp->kthread_mutex);
	}
	rcu_state.online_cpu_count++;
	return 0;
}

void rcutree_report_cpu_starting(unsigned int cpu)
{
	unsigned long flags;
	unsigned long mask;
	rcu_cpu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	rcu_node *rnp = rdp->leaf;
	bool newcpu;

	if (rdp->start_reported)
		return;
	rdp->start_reported = true;
	mask = rdp->leaf_bit;
	raw_spin_lock(&rcu_state.online_lock);
	if (!(atomic_read(&this_cpu_ptr(&context_tracking)->state) & CT_WATCHING))
		atomic_add_return(CT_WATCHING, &this_cpu_ptr(&context_tracking)->state);
	raw_spin_lock(&rcu_state.barrier_spin);
	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	WRITE_ONCE(rnp->qsmaskinitnext, rnp->qsmaskinitnext | mask);
	raw_spin_unlock(&rcu_state.barrier_spin);
	newcpu = !(rnp->exp_qsmaskinitnext & mask);
	rnp->exp_qsmaskinitnext |= mask;
	if (newcpu)
		WRITE_ONCE(rcu_state.ncpus_seen, rcu_state.ncpus_seen + 1);
	rcu_watching_gp_wrap_check(rdp);
	rdp->online_gp_seq = READ_ONCE(rcu_state.gp_seq);
	rdp->online_gp_state = READ_ONCE(rcu_state.gp_state);
	if (WARN_ON_ONCE(rnp->qsmask & mask)) {
		WRITE_ONCE(rdp->urgent_qs, false);
		WRITE_ONCE(rdp->need_heavy_qs, false);
		rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, flags);
	} else {
		raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	}
	raw_spin_unlock(&rcu_state.online_lock);
	smp_mb();
	WRITE_ONCE(rdp->been_online, true);
}

int rcutree_online_cpu(unsigned int cpu)
{
	unsigned long flags;
	rcu_cpu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	rcu_node *rnp = rdp->leaf;

	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	rnp->fully_online_mask |= rdp->leaf_bit;
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	return 0;
}

void rcutree_report_cpu_dead()
{
	unsigned long flags;
	rcu_cpu_data *rdp = this_cpu_ptr(&rcu_data);
	rcu_node *rnp = rdp->leaf;
	unsigned long mask = rdp->leaf_bit;

	if (WARN_ON_ONCE(rdp->no_qs_exp))
		rcu_report_exp_rdp(rdp);
	raw_spin_lock(&rcu_state.online_lock);
	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	rdp->offline_gp_seq = READ_ONCE(rcu_state.gp_seq);
	rdp->offline_gp_state = READ_ONCE(rcu_state.gp_state);
	if (rnp->qsmask & mask) {
		WRITE_ONCE(rdp->urgent_qs, false);
		WRITE_ONCE(rdp->need_heavy_qs, false);
		rcu_report_qs_rnp(mask, rnp, rnp->gp_seq, flags);
		raw_spin_lock_irqsave_rcu_node(rnp, flags);
	}
	WRITE_ONCE(rnp->qsmaskinitnext, rnp->qsmaskinitnext & ~mask);
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	raw_spin_unlock(&rcu_state.online_lock);
	rdp->start_reported = false;
}

void rcu_init()
{
	int cpu = smp_processor_id();

	rcu_early_boot_tests();
	pr_info("Hierarchical RCU implementation.\n");
	rcu_bootup_announce_oddness();
	sanitize_kthread_prio();

	mutex_init(&rcu_state.barrier_serial_mutex);
	raw_spin_lock_init(&rcu_state.barrier_spin);
	init_completion(&rcu_state.barrier_done);
	mutex_init(&rcu_state.exp_start_mutex);
	mutex_init(&rcu_state.exp_done_mutex);
	raw_spin_lock_init(&rcu_state.online_lock);
	INIT_WORK(&rcu_state.sync_cleanup_work, rcu_sr_normal_gp_cleanup_work);

	rcu_init_geometry();
	rcu_init_one();
	if (use_softirq)
		open_softirq(RCU_SOFTIRQ, rcu_core_si);

	WARN_ON(num_online_cpus() > 1);
	rcutree_prepare_cpu(cpu);
	rcutree_report_cpu_starting(cpu);
	rcutree_online_cpu(cpu);

	rcu_gp_wq = alloc_workqueue("rcu_gp", WQ_MEM_RECLAIM | WQ_PERCPU, 0);
	WARN_ON(!rcu_gp_wq);
	sync_wq = alloc_workqueue("sync_wq", WQ_MEM_RECLAIM | WQ_UNBOUND, 0);
	WARN_ON(!sync_wq);

	if (rcu_normal_wake_from_gp < 0 && NR_CPUS <= 16)
		rcu_normal_wake_from_gp = 1;
	overload_level = qovld < 0 ? 2 * qhimark : qovld;

	(void)start_poll_synchronize_rcu_expedited();
	rcu_test_sync_prims();
	tasks_cblist_init_generic();
}

static int rcu_spawn_gp_kthread()
{
	unsigned long flags;
	task_struct *t;
	rcu_node *rnp;
	sched_param sp;
	unsigned int cpu;

	WRITE_ONCE(rcu_threads_ready, 1);
	t = kthread_create(rcu_gp_kthread, nullptr, "%s", rcu_state.name);
	if (WARN_ONCE(IS_ERR(t), "%s: Could not start grace-period kthread, OOM is now expected behavior\n",
		      __func__))
		return 0;
	if (kthread_prio) {
		sp.sched_priority = kthread_prio;
		sched_setscheduler_nocheck(t, SCHED_FIFO, &sp);
	}
	rnp = rcu_get_root();
	raw_spin_lock_irqsave_rcu_node(rnp, flags);
	WRITE_ONCE(rcu_state.gp_activity, jiffies);
	WRITE_ONCE(rcu_state.gp_req_activity, jiffies);
	// The thread may be woken as soon as it is published.
	__atomic_store_n(&rcu_state.gp_task, t, __ATOMIC_RELEASE);
	raw_spin_unlock_irqrestore_rcu_node(rnp, flags);
	wake_up_process(t);
	WARN_ON(num_online_cpus() > 1);

	rnp = this_cpu_ptr(&rcu_data)->leaf;
	mutex_lock(&rnp->kthread_mutex);
	rcu_spawn_one_exp_par_gp_kworker(rnp);
	mutex_unlock(&rnp->kthread_mutex);

	for_each_possible_cpu(cpu)
		per_cpu_ptr(&rcu_data, cpu)->core_work_pending = 0;
	if (!use_softirq)
		WARN_ONCE(smpboot_register_percpu_thread(&rcu_cpu_thread_spec),
			  "%s: Could not start rcuc kthread, OOM is now expected behavior\n", "rcu_spawn_core_kthreads");

	kthread_worker *w = kthread_create_worker(0, "rcu_exp_gp_kthread_worker");
	if (IS_ERR_OR_NULL(w)) {
		pr_err("Failed to create %s!\n", "rcu_exp_gp_kthread_worker");
		return 0;
	}
	WRITE_ONCE(rcu_exp_gp_kworker, w);
	wake_up_process(w->task);
	return 0;
}
early_initcall(rcu_spawn_gp_kthread);

void rcu_scheduler_starting()
{
	unsigned long flags;
	rcu_node *rnp;

	WARN_ON(num_online_cpus() != 1);
	WARN_ON(nr_context_switches() > 0);
	rcu_test_sync_prims();
	local_irq_save(flags);
	rcu_for_each_node_breadth_first(rnp)
		rnp->gp_seq_needed = rnp->gp_seq = rcu_state.gp_seq;
	local_irq_restore(flags);
	rcu_scheduler_active = RCU_SCHEDULER_INIT;
	rcu_test_sync_prims();
}
