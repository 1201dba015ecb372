// Sleepable RCU. Readers count themselves in one of two per-processor counter
// slots; a grace period waits until the locks and unlocks of the slot new
// readers no longer use balance, flips new readers to the other slot, and waits
// for the old one to balance too. Callbacks wait on per-processor segmented
// lists and run from work items; each domain's grace periods are driven by a
// delayed work item of its own.
#define pr_fmt(fmt) "rcu: " fmt

#include <arch/barrier.h>
#include <arch/irqflags.h>
#include <vorna/atomic.h>
#include <vorna/bottom_half.h>
#include <vorna/cpumask.h>
#include <vorna/delay.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/jiffies.h>
#include <vorna/kernel.h>
#include <vorna/moduleparam.h>
#include <vorna/panic.h>
#include <vorna/percpu.h>
#include <vorna/preempt.h>
#include <vorna/printk.h>
#include <vorna/slab.h>
#include <vorna/smp.h>
#include <vorna/srcu.h>
#include <vorna/timekeeping.h>

#include "internals.h"

// Grace-period phases kept in the low bits of the sequence.
enum { SRCU_STATE_IDLE = 0, SRCU_STATE_SCAN1 = 1, SRCU_STATE_SCAN2 = 2 };

// Sizing policies.
constexpr int SRCU_SIZING_INIT = 1;
constexpr int SRCU_SIZING_TORTURE = 2;
constexpr int SRCU_SIZING_AUTO = 3;
constexpr int SRCU_SIZING_CONTEND = 0x10;

// The processor that boots this board, whose data serves small domains.
constexpr unsigned int SRCU_BOOT_CPU = 0;
// A node sequence slot never set.
constexpr unsigned long SRCU_SNP_INIT_SEQ = 0x2;
constexpr unsigned long SRCU_MAX_INTERVAL = 10;
constexpr unsigned long SRCU_INTERVAL = 1;
constexpr unsigned long DEFAULT_SRCU_EXP_HOLDOFF = 25000;
constexpr unsigned long DEFAULT_SRCU_RETRY_CHECK_DELAY = 5;
constexpr unsigned long DEFAULT_SRCU_MAX_NODELAY_PHASE = 1000;
constexpr unsigned long DEFAULT_SRCU_MAX_NODELAY = 1000;

static unsigned long exp_holdoff = DEFAULT_SRCU_EXP_HOLDOFF;
define_kernel_param(exp_holdoff, "srcutree.exp_holdoff", param_ops_ulong, &exp_holdoff, 0444, -1, 0);
static unsigned long counter_wrap_check = 0x3fffffff;
define_kernel_param(counter_wrap_check, "srcutree.counter_wrap_check", param_ops_ulong, &counter_wrap_check,
		    0444, -1, 0);
static int convert_to_big = SRCU_SIZING_AUTO;
define_kernel_param(convert_to_big, "srcutree.convert_to_big", param_ops_int, &convert_to_big, 0444, -1, 0);
static int big_cpu_lim = 128;
define_kernel_param(big_cpu_lim, "srcutree.big_cpu_lim", param_ops_int, &big_cpu_lim, 0444, -1, 0);
static int small_contention_lim = 100;
define_kernel_param(small_contention_lim, "srcutree.small_contention_lim", param_ops_int, &small_contention_lim,
		    0444, -1, 0);
static unsigned long srcu_retry_check_delay = DEFAULT_SRCU_RETRY_CHECK_DELAY;
define_kernel_param(srcu_retry_check_delay, "srcutree.srcu_retry_check_delay", param_ops_ulong,
		    &srcu_retry_check_delay, 0444, -1, 0);
static unsigned long srcu_max_nodelay_phase = DEFAULT_SRCU_MAX_NODELAY_PHASE;
define_kernel_param(srcu_max_nodelay_phase, "srcutree.srcu_max_nodelay_phase", param_ops_ulong,
		    &srcu_max_nodelay_phase, 0444, -1, 0);
static unsigned long srcu_max_nodelay = DEFAULT_SRCU_MAX_NODELAY;
define_kernel_param(srcu_max_nodelay, "srcutree.srcu_max_nodelay", param_ops_ulong, &srcu_max_nodelay, 0444,
		    -1, 0);

// Before srcu_init, grace-period work waits on this list.
static bool srcu_init_done;
static LIST_HEAD(srcu_boot_list);

static void process_srcu(work_item *work);
static void srcu_invoke_callbacks(work_item *work);
static void srcu_delay_timer(timer_list *t);

static inline bool convert_policy(int v) { return (convert_to_big & ~SRCU_SIZING_CONTEND) == v; }

static int srcu_ctr_idx(srcu_struct *ssp)
{
	return READ_ONCE(ssp->srcu_ctrp) == &ssp->sda->srcu_ctrs[0] ? 0 : 1;
}

// The per-processor base of a domain is a per-CPU pointer; this is CPU cpu's copy.
static srcu_data *sdp_of(srcu_struct *ssp, unsigned int cpu) { return per_cpu_ptr(ssp->sda, cpu); }

// The combining tree: two processors fit one leaf, so the tree is that leaf.
static bool init_srcu_struct_nodes(srcu_struct *ssp, gfp_t gfp_flags)
{
	srcu_usage *sup = ssp->srcu_sup;
	unsigned int cpu;

	sup->node = static_cast<srcu_node *>(kcalloc(1, sizeof(*sup->node), gfp_flags));
	if (!sup->node)
		return false;
	sup->level[0] = &sup->node[0];
	srcu_node *snp = &sup->node[0];
	spin_lock_init(&snp->lock);
	for (int i = 0; i < 4; i++) {
		snp->srcu_have_cbs[i] = SRCU_SNP_INIT_SEQ;
		snp->srcu_data_have_cbs[i] = 0;
	}
	snp->srcu_gp_seq_needed_exp = SRCU_SNP_INIT_SEQ;
	snp->grplo = -1;
	snp->grphi = -1;
	snp->srcu_parent = nullptr;

	for_each_possible_cpu(cpu) {
		srcu_data *sdp = sdp_of(ssp, cpu);

		sdp->mynode = snp;
		if (snp->grplo < 0)
			snp->grplo = cpu;
		snp->grphi = cpu;
		sdp->grpmask = 1ul << (cpu - sdp->mynode->grplo);
	}
	__atomic_store_n(&sup->srcu_size_state, SRCU_SIZE_WAIT_BARRIER, __ATOMIC_RELEASE);
	return true;
}

static int init_srcu_struct_fields(srcu_struct *ssp, bool is_static)
{
	unsigned int cpu;

	if (!is_static)
		ssp->srcu_sup = static_cast<srcu_usage *>(kzalloc(sizeof(*ssp->srcu_sup), GFP_KERNEL));
	if (!ssp->srcu_sup)
		return -ENOMEM;
	srcu_usage *sup = ssp->srcu_sup;
	if (!is_static)
		spin_lock_init(&sup->lock);
	sup->srcu_size_state = SRCU_SIZE_SMALL;
	sup->node = nullptr;
	mutex_init(&sup->srcu_cb_mutex);
	mutex_init(&sup->srcu_gp_mutex);
	sup->srcu_gp_seq = SRCU_GP_SEQ_INITIAL_VAL;
	sup->srcu_barrier_seq = 0;
	mutex_init(&sup->srcu_barrier_mutex);
	atomic_set(&sup->srcu_barrier_cpu_cnt, 0);
	INIT_DELAYED_WORK(&sup->work, process_srcu);
	sup->sda_is_static = is_static;
	if (!is_static) {
		ssp->sda = alloc_percpu(srcu_data);
		if (ssp->sda)
			ssp->srcu_ctrp = &ssp->sda->srcu_ctrs[0];
	}
	if (!ssp->sda) {
		if (!is_static) {
			kfree(ssp->srcu_sup);
			ssp->srcu_sup = nullptr;
		}
		return -ENOMEM;
	}
	for_each_possible_cpu(cpu) {
		srcu_data *sdp = sdp_of(ssp, cpu);

		spin_lock_init(&sdp->lock);
		rcu_segcblist_init(&sdp->srcu_cblist);
		sdp->srcu_cblist_invoking = false;
		sdp->srcu_gp_seq_needed = sup->srcu_gp_seq;
		sdp->srcu_gp_seq_needed_exp = sup->srcu_gp_seq;
		INIT_WORK(&sdp->work, srcu_invoke_callbacks);
		sdp->srcu_barrier_head.next = &sdp->srcu_barrier_head;
		sdp->mynode = nullptr;
		sdp->cpu = cpu;
		timer_init_key(&sdp->delay_work, srcu_delay_timer, 0, nullptr, nullptr);
		sdp->ssp = ssp;
	}
	sup->srcu_gp_seq_needed_exp = SRCU_GP_SEQ_INITIAL_VAL;
	sup->srcu_last_gp_end = static_cast<unsigned long>(ktime_get_mono_fast_ns());
	if (sup->srcu_size_state == SRCU_SIZE_SMALL && convert_policy(SRCU_SIZING_INIT)) {
		if (!init_srcu_struct_nodes(ssp, GFP_ATOMIC)) {
			if (!is_static) {
				free_percpu(ssp->sda);
				ssp->sda = nullptr;
				kfree(ssp->srcu_sup);
				ssp->srcu_sup = nullptr;
			}
			return -ENOMEM;
		}
		WRITE_ONCE(sup->srcu_size_state, SRCU_SIZE_BIG);
	}
	sup->srcu_ssp = ssp;
	// State 0 in the needed sequence marks the domain initialised.
	__atomic_store_n(&sup->srcu_gp_seq_needed, SRCU_GP_SEQ_INITIAL_VAL, __ATOMIC_RELEASE);
	return 0;
}

int init_srcu_struct(srcu_struct *ssp) { return init_srcu_struct_fields(ssp, false); }

// A static domain is finished by its first update-side user.
static void check_init_srcu_struct(srcu_struct *ssp)
{
	unsigned long flags;

	if (!rcu_seq_state(__atomic_load_n(&ssp->srcu_sup->srcu_gp_seq_needed, __ATOMIC_ACQUIRE)))
		return;
	spin_lock_irqsave(&ssp->srcu_sup->lock, flags);
	if (rcu_seq_state(ssp->srcu_sup->srcu_gp_seq_needed))
		WARN_ON_ONCE(init_srcu_struct_fields(ssp, true));
	spin_unlock_irqrestore(&ssp->srcu_sup->lock, flags);
}

// Read side. The full barriers pair with the updater's around the flip and
// between its sums: a reader's loads never pass its lock count, and its
// section ends before its unlock count.
int __srcu_read_lock(srcu_struct *ssp)
{
	srcu_ctr __percpu *scp = READ_ONCE(ssp->srcu_ctrp);
	unsigned long flags;

	local_irq_save(flags);
	this_cpu_ptr(scp)->srcu_locks++;
	local_irq_restore(flags);
	smp_mb();
	return scp == &ssp->sda->srcu_ctrs[0] ? 0 : 1;
}

void __srcu_read_unlock(srcu_struct *ssp, int idx)
{
	unsigned long flags;

	smp_mb();
	local_irq_save(flags);
	this_cpu_ptr(&ssp->sda->srcu_ctrs[idx])->srcu_unlocks++;
	local_irq_restore(flags);
}

int __srcu_read_lock_nmisafe(srcu_struct *ssp)
{
	srcu_ctr __percpu *scp = READ_ONCE(ssp->srcu_ctrp);

	__atomic_fetch_add(&raw_cpu_ptr(scp)->srcu_locks, 1, __ATOMIC_RELAXED);
	smp_mb();
	return scp == &ssp->sda->srcu_ctrs[0] ? 0 : 1;
}

void __srcu_read_unlock_nmisafe(srcu_struct *ssp, int idx)
{
	smp_mb();
	__atomic_fetch_add(&raw_cpu_ptr(&ssp->sda->srcu_ctrs[idx])->srcu_unlocks, 1, __ATOMIC_RELAXED);
}

void __srcu_check_read_flavor(srcu_struct *ssp, int read_flavor)
{
	if (read_flavor != SRCU_READ_FLAVOR_NMI) {
		WARN_ON_ONCE(in_nmi());
		WARN_ON_ONCE(read_flavor & (read_flavor - 1));
	}
	srcu_data *sdp = raw_cpu_ptr(ssp->sda);
	int old = 0;
	if (!__atomic_compare_exchange_n(&sdp->srcu_reader_flavor, &old, read_flavor, false, __ATOMIC_SEQ_CST,
					 __ATOMIC_RELAXED) &&
	    old != read_flavor)
		WARN_ONCE(1, "CPU %d old state %d new state %d\n", sdp->cpu, old, read_flavor);
}

// Sums of one slot over every possible processor, with the flavours seen.
static long srcu_readers_unlock_idx(srcu_struct *ssp, int idx, int *rdm)
{
	long sum = 0;
	int mask = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		srcu_data *sdp = sdp_of(ssp, cpu);

		sum += __atomic_load_n(&sdp->srcu_ctrs[idx].srcu_unlocks, __ATOMIC_RELAXED);
		mask |= READ_ONCE(sdp->srcu_reader_flavor);
	}
	*rdm = mask;
	return sum;
}

static long srcu_readers_lock_idx(srcu_struct *ssp, int idx)
{
	long sum = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		sum += __atomic_load_n(&sdp_of(ssp, cpu)->srcu_ctrs[idx].srcu_locks, __ATOMIC_RELAXED);
	return sum;
}

static bool srcu_gp_is_expedited(srcu_struct *ssp)
{
	srcu_usage *sup = ssp->srcu_sup;

	return ulong_cmp_lt(READ_ONCE(sup->srcu_gp_seq), READ_ONCE(sup->srcu_gp_seq_needed_exp));
}

// Unlocks are summed before locks: a reader counted in the lock sum but whose
// unlock was missed keeps the slot busy, never the other way round.
static bool srcu_readers_active_idx_check(srcu_struct *ssp, int idx)
{
	int rdm;
	long unlocks = srcu_readers_unlock_idx(ssp, idx, &rdm);

	if (rdm & SRCU_READ_FLAVOR_SLOWGP) {
		if (srcu_gp_is_expedited(ssp))
			synchronize_rcu_expedited();
		else
			synchronize_rcu();
	} else {
		smp_mb();
	}
	return srcu_readers_lock_idx(ssp, idx) == unlocks;
}

static bool srcu_readers_active(srcu_struct *ssp)
{
	long sum = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		srcu_data *sdp = sdp_of(ssp, cpu);

		for (int i = 0; i < 2; i++)
			sum += READ_ONCE(sdp->srcu_ctrs[i].srcu_locks) - READ_ONCE(sdp->srcu_ctrs[i].srcu_unlocks);
	}
	return sum;
}

// In jiffies; the update-side lock is held.
static unsigned long srcu_get_delay(srcu_struct *ssp)
{
	srcu_usage *sup = ssp->srcu_sup;
	unsigned long gpstart;
	unsigned long j;
	unsigned long jbase = SRCU_INTERVAL;

	if (srcu_gp_is_expedited(ssp))
		jbase = 0;
	if (rcu_seq_state(READ_ONCE(sup->srcu_gp_seq))) {
		j = jiffies - 1;
		gpstart = READ_ONCE(sup->srcu_gp_start);
		if (time_after(j, gpstart))
			jbase += j - gpstart;
		if (!jbase) {
			WRITE_ONCE(sup->srcu_n_exp_nodelay, READ_ONCE(sup->srcu_n_exp_nodelay) + 1);
			if (READ_ONCE(sup->srcu_n_exp_nodelay) > srcu_max_nodelay_phase)
				jbase = 1;
		}
	}
	return jbase > SRCU_MAX_INTERVAL ? SRCU_MAX_INTERVAL : jbase;
}

static unsigned long srcu_get_delay_locked(srcu_struct *ssp)
{
	unsigned long flags;
	unsigned long delay;

	spin_lock_irqsave(&ssp->srcu_sup->lock, flags);
	delay = srcu_get_delay(ssp);
	spin_unlock_irqrestore(&ssp->srcu_sup->lock, flags);
	return delay;
}

// Contention on a small domain asks for the tree; the update-side lock is held.
static void spin_lock_irqsave_check_contention(srcu_struct *ssp)
{
	srcu_usage *sup = ssp->srcu_sup;
	unsigned long j;

	if (!(convert_to_big & SRCU_SIZING_CONTEND) || sup->srcu_size_state != SRCU_SIZE_SMALL)
		return;
	j = jiffies;
	if (sup->srcu_size_jiffies != j) {
		sup->srcu_size_jiffies = j;
		sup->srcu_n_lock_retries = 0;
	}
	if (++sup->srcu_n_lock_retries <= static_cast<unsigned long>(small_contention_lim))
		return;
	__atomic_store_n(&sup->srcu_size_state, SRCU_SIZE_ALLOC, __ATOMIC_RELEASE);
}

static void spin_lock_irqsave_sdp_contention(srcu_data *sdp, unsigned long *flags)
{
	srcu_struct *ssp = sdp->ssp;

	local_irq_save(*flags);
	if (spin_trylock(&sdp->lock))
		return;
	local_irq_restore(*flags);
	spin_lock_irqsave(&ssp->srcu_sup->lock, *flags);
	spin_lock_irqsave_check_contention(ssp);
	spin_unlock_irqrestore(&ssp->srcu_sup->lock, *flags);
	spin_lock_irqsave(&sdp->lock, *flags);
}

static void spin_lock_irqsave_ssp_contention(srcu_struct *ssp, unsigned long *flags)
{
	srcu_usage *sup = ssp->srcu_sup;

	local_irq_save(*flags);
	if (spin_trylock(&sup->lock))
		return;
	local_irq_restore(*flags);
	spin_lock_irqsave(&sup->lock, *flags);
	spin_lock_irqsave_check_contention(ssp);
}

// The update-side lock is held.
static void srcu_gp_start(srcu_struct *ssp)
{
	srcu_usage *sup = ssp->srcu_sup;

	WARN_ON_ONCE(ulong_cmp_ge(sup->srcu_gp_seq, sup->srcu_gp_seq_needed));
	WRITE_ONCE(sup->srcu_gp_start, jiffies);
	WRITE_ONCE(sup->srcu_n_exp_nodelay, 0ul);
	rcu_seq_start(&sup->srcu_gp_seq);
}

static void srcu_delay_timer(timer_list *t)
{
	srcu_data *sdp = container_of(t, &srcu_data::delay_work);

	queue_work_on(sdp->cpu, rcu_gp_wq, &sdp->work);
}

static void srcu_queue_delayed_work_on(srcu_data *sdp, unsigned long delay)
{
	if (!delay) {
		queue_work_on(sdp->cpu, rcu_gp_wq, &sdp->work);
		return;
	}
	timer_reduce(&sdp->delay_work, jiffies + delay);
}

static void srcu_schedule_cbs_sdp(srcu_data *sdp, unsigned long delay)
{
	srcu_queue_delayed_work_on(sdp, delay);
}

static void srcu_schedule_cbs_snp(srcu_struct *ssp, srcu_node *snp, unsigned long mask, unsigned long delay)
{
	for (int cpu = snp->grplo; cpu <= snp->grphi; cpu++) {
		if (!(mask & (1ul << (cpu - snp->grplo))))
			continue;
		srcu_schedule_cbs_sdp(sdp_of(ssp, cpu), delay);
	}
}

static void srcu_reschedule(srcu_struct *ssp, unsigned long delay);

// Both scans done: end the grace period and schedule the callbacks it made ready.
static void srcu_gp_end(srcu_struct *ssp)
{
	srcu_usage *sup = ssp->srcu_sup;
	unsigned long cbdelay = 1;
	unsigned long gpseq;
	int idx;
	int ss_state;
	unsigned int cpu;

	mutex_lock(&sup->srcu_cb_mutex);

	spin_lock_irq(&sup->lock);
	idx = rcu_seq_state(sup->srcu_gp_seq);
	WARN_ON_ONCE(idx != SRCU_STATE_SCAN2);
	if (srcu_gp_is_expedited(ssp))
		cbdelay = 0;
	WRITE_ONCE(sup->srcu_last_gp_end, static_cast<unsigned long>(ktime_get_mono_fast_ns()));
	rcu_seq_end(&sup->srcu_gp_seq);
	gpseq = rcu_seq_current(&sup->srcu_gp_seq);
	if (ulong_cmp_lt(sup->srcu_gp_seq_needed_exp, gpseq))
		WRITE_ONCE(sup->srcu_gp_seq_needed_exp, gpseq);
	spin_unlock_irq(&sup->lock);
	mutex_unlock(&sup->srcu_gp_mutex);
	// One more grace period may start now.

	ss_state = __atomic_load_n(&sup->srcu_size_state, __ATOMIC_ACQUIRE);
	if (ss_state < SRCU_SIZE_WAIT_BARRIER) {
		srcu_schedule_cbs_sdp(sdp_of(ssp, SRCU_BOOT_CPU), cbdelay);
	} else {
		idx = (gpseq >> RCU_SEQ_CTR_SHIFT) % 4;
		srcu_node *snp = &sup->node[0];
		bool cbs;
		unsigned long mask;

		spin_lock_irq(&snp->lock);
		cbs = ss_state < SRCU_SIZE_BIG || snp->srcu_have_cbs[idx] == gpseq;
		snp->srcu_have_cbs[idx] = gpseq;
		rcu_seq_set_state(&snp->srcu_have_cbs[idx], 1);
		if (snp->srcu_gp_seq_needed_exp == SRCU_SNP_INIT_SEQ ||
		    ulong_cmp_lt(snp->srcu_gp_seq_needed_exp, gpseq))
			WRITE_ONCE(snp->srcu_gp_seq_needed_exp, gpseq);
		mask = ss_state < SRCU_SIZE_BIG ? ~0ul : snp->srcu_data_have_cbs[idx];
		snp->srcu_data_have_cbs[idx] = 0;
		spin_unlock_irq(&snp->lock);
		if (cbs)
			srcu_schedule_cbs_snp(ssp, snp, mask, cbdelay);
	}

	// Keep the per-processor requests from falling a whole wrap behind.
	if (!(gpseq & counter_wrap_check)) {
		for_each_possible_cpu(cpu) {
			srcu_data *sdp = sdp_of(ssp, cpu);

			spin_lock_irq(&sdp->lock);
			if (ulong_cmp_ge(gpseq, sdp->srcu_gp_seq_needed + 100))
				sdp->srcu_gp_seq_needed = gpseq;
			if (ulong_cmp_ge(gpseq, sdp->srcu_gp_seq_needed_exp + 100))
				sdp->srcu_gp_seq_needed_exp = gpseq;
			spin_unlock_irq(&sdp->lock);
		}
	}

	mutex_unlock(&sup->srcu_cb_mutex);

	spin_lock_irq(&sup->lock);
	gpseq = rcu_seq_current(&sup->srcu_gp_seq);
	if (!rcu_seq_state(gpseq) && ulong_cmp_lt(gpseq, sup->srcu_gp_seq_needed)) {
		srcu_gp_start(ssp);
		spin_unlock_irq(&sup->lock);
		srcu_reschedule(ssp, 0);
	} else {
		spin_unlock_irq(&sup->lock);
	}

	if (ss_state != SRCU_SIZE_SMALL && ss_state != SRCU_SIZE_BIG) {
		if (ss_state == SRCU_SIZE_ALLOC)
			init_srcu_struct_nodes(ssp, GFP_KERNEL);
		else
			__atomic_store_n(&sup->srcu_size_state, ss_state + 1, __ATOMIC_RELEASE);
	}
}

// Raise the expedited requests from snp (or the top when none) up to s.
static void srcu_funnel_exp_start(srcu_struct *ssp, srcu_node *snp, unsigned long s)
{
	unsigned long flags;
	unsigned long sgsne;

	for (; snp; snp = snp->srcu_parent) {
		sgsne = READ_ONCE(snp->srcu_gp_seq_needed_exp);
		if (WARN_ON_ONCE(rcu_seq_done(rcu_seq_current(&ssp->srcu_sup->srcu_gp_seq), s)) ||
		    (!(sgsne == SRCU_SNP_INIT_SEQ) && ulong_cmp_ge(sgsne, s)))
			return;
		spin_lock_irqsave(&snp->lock, flags);
		sgsne = snp->srcu_gp_seq_needed_exp;
		if (!(sgsne == SRCU_SNP_INIT_SEQ) && ulong_cmp_ge(sgsne, s)) {
			spin_unlock_irqrestore(&snp->lock, flags);
			return;
		}
		WRITE_ONCE(snp->srcu_gp_seq_needed_exp, s);
		spin_unlock_irqrestore(&snp->lock, flags);
	}
	spin_lock_irqsave_ssp_contention(ssp, &flags);
	if (ulong_cmp_lt(ssp->srcu_sup->srcu_gp_seq_needed_exp, s))
		WRITE_ONCE(ssp->srcu_sup->srcu_gp_seq_needed_exp, s);
	spin_unlock_irqrestore(&ssp->srcu_sup->lock, flags);
}

// Record the request for grace period s from sdp's processor up the tree and,
// at the top, start it if nobody has.
static void srcu_funnel_gp_start(srcu_struct *ssp, srcu_data *sdp, unsigned long s, bool do_norm)
{
	srcu_usage *sup = ssp->srcu_sup;
	unsigned long flags;
	int idx = (s >> RCU_SEQ_CTR_SHIFT) % 4;
	unsigned long sgsne;
	srcu_node *snp_leaf = nullptr;

	if (__atomic_load_n(&sup->srcu_size_state, __ATOMIC_ACQUIRE) >= SRCU_SIZE_WAIT_BARRIER)
		snp_leaf = sdp->mynode;

	for (srcu_node *snp = snp_leaf; snp; snp = snp->srcu_parent) {
		if (WARN_ON_ONCE(rcu_seq_done(rcu_seq_current(&sup->srcu_gp_seq), s)) && snp != snp_leaf)
			return;
		spin_lock_irqsave(&snp->lock, flags);
		unsigned long snp_seq = snp->srcu_have_cbs[idx];
		if (snp_seq != SRCU_SNP_INIT_SEQ && ulong_cmp_ge(snp_seq, s)) {
			if (snp == snp_leaf && snp_seq == s)
				snp->srcu_data_have_cbs[idx] |= sdp->grpmask;
			spin_unlock_irqrestore(&snp->lock, flags);
			if (snp == snp_leaf && snp_seq != s) {
				// A later grace period is already asked for: these are ready sooner.
				srcu_schedule_cbs_sdp(sdp, do_norm ? SRCU_INTERVAL : 0);
				return;
			}
			if (!do_norm)
				srcu_funnel_exp_start(ssp, snp, s);
			return;
		}
		snp->srcu_have_cbs[idx] = s;
		if (snp == snp_leaf)
			snp->srcu_data_have_cbs[idx] |= sdp->grpmask;
		sgsne = snp->srcu_gp_seq_needed_exp;
		if (!do_norm && (sgsne == SRCU_SNP_INIT_SEQ || ulong_cmp_lt(sgsne, s)))
			WRITE_ONCE(snp->srcu_gp_seq_needed_exp, s);
		spin_unlock_irqrestore(&snp->lock, flags);
	}

	spin_lock_irqsave_ssp_contention(ssp, &flags);
	if (ulong_cmp_lt(sup->srcu_gp_seq_needed, s))
		__atomic_store_n(&sup->srcu_gp_seq_needed, s, __ATOMIC_RELEASE);
	if (!do_norm && ulong_cmp_lt(sup->srcu_gp_seq_needed_exp, s))
		WRITE_ONCE(sup->srcu_gp_seq_needed_exp, s);

	if (!WARN_ON_ONCE(rcu_seq_done(sup->srcu_gp_seq, s)) && rcu_seq_state(sup->srcu_gp_seq) == SRCU_STATE_IDLE) {
		srcu_gp_start(ssp);
		if (likely(srcu_init_done)) {
			queue_delayed_work(rcu_gp_wq, &sup->work, !!srcu_get_delay(ssp));
		} else if (list_empty(&sup->work.work.entry)) {
			list_add(&sup->work.work.entry, &srcu_boot_list);
		}
	}
	spin_unlock_irqrestore(&sup->lock, flags);
}

// Queue rhp (if any) for the next grace period and make sure one is asked for.
static unsigned long srcu_gp_start_if_needed(srcu_struct *ssp, rcu_head *rhp, bool do_norm)
{
	unsigned long flags;
	int idx;
	bool needexp = false;
	bool needgp = false;
	unsigned long s;
	srcu_data *sdp;
	srcu_node *sdp_mynode;
	int ss_state;

	check_init_srcu_struct(ssp);
	idx = __srcu_read_lock_nmisafe(ssp);
	ss_state = __atomic_load_n(&ssp->srcu_sup->srcu_size_state, __ATOMIC_ACQUIRE);
	if (ss_state < SRCU_SIZE_WAIT_CALL)
		sdp = sdp_of(ssp, SRCU_BOOT_CPU);
	else
		sdp = raw_cpu_ptr(ssp->sda);
	spin_lock_irqsave_sdp_contention(sdp, &flags);
	if (rhp)
		rcu_segcblist_enqueue(&sdp->srcu_cblist, rhp);
	s = rcu_seq_snap(&ssp->srcu_sup->srcu_gp_seq);
	if (rhp) {
		rcu_segcblist_advance(&sdp->srcu_cblist, rcu_seq_current(&ssp->srcu_sup->srcu_gp_seq));
		WARN_ON_ONCE(!rcu_segcblist_accelerate(&sdp->srcu_cblist, s));
	}
	if (ulong_cmp_lt(sdp->srcu_gp_seq_needed, s)) {
		sdp->srcu_gp_seq_needed = s;
		needgp = true;
	}
	if (!do_norm && ulong_cmp_lt(sdp->srcu_gp_seq_needed_exp, s)) {
		sdp->srcu_gp_seq_needed_exp = s;
		needexp = true;
	}
	spin_unlock_irqrestore(&sdp->lock, flags);

	sdp_mynode = ss_state < SRCU_SIZE_WAIT_BARRIER ? nullptr : sdp->mynode;
	if (needgp)
		srcu_funnel_gp_start(ssp, sdp, s, do_norm);
	else if (needexp)
		srcu_funnel_exp_start(ssp, sdp_mynode, s);
	__srcu_read_unlock_nmisafe(ssp, idx);
	return s;
}

void call_srcu(srcu_struct *ssp, rcu_head *rhp, rcu_callback_t func)
{
	rhp->func = func;
	(void)srcu_gp_start_if_needed(ssp, rhp, true);
}

static void __synchronize_srcu(srcu_struct *ssp, bool do_norm)
{
	rcu_synchronize rcu;

	// Early boot runs one task, and every reader it started has ended.
	if (READ_ONCE(rcu_scheduler_active) == RCU_SCHEDULER_INACTIVE)
		return;
	check_init_srcu_struct(ssp);
	init_completion(&rcu.completion);
	rcu.head.func = wakeme_after_rcu;
	srcu_gp_start_if_needed(ssp, &rcu.head, do_norm);
	wait_for_completion(&rcu.completion);
	// The callback ran after the readers; what follows runs after it.
	smp_mb();
}

void synchronize_srcu_expedited(srcu_struct *ssp) { __synchronize_srcu(ssp, rcu_gp_is_normal()); }

// Whether the domain has been quiet long enough that expediting costs nothing.
static bool srcu_might_be_idle(srcu_struct *ssp)
{
	unsigned long curseq;
	unsigned long flags;
	srcu_data *sdp;
	unsigned long t;
	unsigned long tlast;

	check_init_srcu_struct(ssp);
	sdp = raw_cpu_ptr(ssp->sda);
	if (READ_ONCE(sdp->srcu_reader_flavor) & SRCU_READ_FLAVOR_SLOWGP)
		return false;
	spin_lock_irqsave(&sdp->lock, flags);
	if (rcu_segcblist_pend_cbs(&sdp->srcu_cblist)) {
		spin_unlock_irqrestore(&sdp->lock, flags);
		return false;
	}
	spin_unlock_irqrestore(&sdp->lock, flags);

	if (!exp_holdoff)
		return false;
	t = static_cast<unsigned long>(ktime_get_mono_fast_ns());
	tlast = READ_ONCE(ssp->srcu_sup->srcu_last_gp_end);
	if (t - tlast < exp_holdoff)
		return false;
	curseq = rcu_seq_current(&ssp->srcu_sup->srcu_gp_seq);
	smp_mb();
	if (ulong_cmp_lt(curseq, READ_ONCE(ssp->srcu_sup->srcu_gp_seq_needed)))
		return false;
	smp_mb();
	if (curseq != rcu_seq_current(&ssp->srcu_sup->srcu_gp_seq))
		return false;
	return true;
}

void synchronize_srcu(srcu_struct *ssp)
{
	// Before the static domain's per-CPU data may be finished.
	if (READ_ONCE(rcu_scheduler_active) == RCU_SCHEDULER_INACTIVE)
		return;
	if (srcu_might_be_idle(ssp) || rcu_gp_is_expedited())
		synchronize_srcu_expedited(ssp);
	else
		__synchronize_srcu(ssp, true);
}

unsigned long get_state_synchronize_srcu(srcu_struct *ssp)
{
	// Accesses before the cookie is taken come before the grace period it names.
	smp_mb();
	return rcu_seq_snap(&ssp->srcu_sup->srcu_gp_seq);
}

unsigned long start_poll_synchronize_srcu(srcu_struct *ssp) { return srcu_gp_start_if_needed(ssp, nullptr, true); }

bool poll_state_synchronize_srcu(srcu_struct *ssp, unsigned long cookie)
{
	unsigned long cur = rcu_seq_current(&ssp->srcu_sup->srcu_gp_seq);

	if (cookie != RCU_GET_STATE_COMPLETED && ulong_cmp_ge(cur, cookie - 8) && ulong_cmp_lt(cur, cookie))
		return false;
	// What follows the answer comes after the grace period.
	smp_mb();
	return true;
}

unsigned long srcu_batches_completed(srcu_struct *ssp) { return READ_ONCE(ssp->srcu_sup->srcu_gp_seq); }

void srcutorture_get_gp_data(srcu_struct *ssp, int *flags, unsigned long *gp_seq)
{
	*flags = 0;
	*gp_seq = srcu_batches_completed(ssp);
}

static void srcu_barrier_cb(rcu_head *rhp)
{
	srcu_data *sdp = container_of(rhp, &srcu_data::srcu_barrier_head);
	srcu_struct *ssp = sdp->ssp;

	rhp->next = rhp;	// not queued any more
	if (atomic_dec_and_test(&ssp->srcu_sup->srcu_barrier_cpu_cnt))
		complete(&ssp->srcu_sup->srcu_barrier_completion);
}

// Behind the last callback queued on sdp, so that it runs after all of them.
static void srcu_barrier_one_cpu(srcu_struct *ssp, srcu_data *sdp)
{
	atomic_inc(&ssp->srcu_sup->srcu_barrier_cpu_cnt);
	spin_lock_irq(&sdp->lock);
	sdp->srcu_barrier_head.func = srcu_barrier_cb;
	if (!rcu_segcblist_entrain(&sdp->srcu_cblist, &sdp->srcu_barrier_head))
		atomic_dec(&ssp->srcu_sup->srcu_barrier_cpu_cnt);
	spin_unlock_irq(&sdp->lock);
}

void srcu_barrier(srcu_struct *ssp)
{
	unsigned int cpu;
	int idx;
	unsigned long s = rcu_seq_snap(&ssp->srcu_sup->srcu_barrier_seq);

	check_init_srcu_struct(ssp);
	mutex_lock(&ssp->srcu_sup->srcu_barrier_mutex);
	if (rcu_seq_done(rcu_seq_current(&ssp->srcu_sup->srcu_barrier_seq), s)) {
		// A barrier that started after our call covered it.
		smp_mb();
		mutex_unlock(&ssp->srcu_sup->srcu_barrier_mutex);
		return;
	}
	rcu_seq_start(&ssp->srcu_sup->srcu_barrier_seq);
	init_completion(&ssp->srcu_sup->srcu_barrier_completion);
	atomic_set(&ssp->srcu_sup->srcu_barrier_cpu_cnt, 1);

	idx = __srcu_read_lock_nmisafe(ssp);
	if (__atomic_load_n(&ssp->srcu_sup->srcu_size_state, __ATOMIC_ACQUIRE) < SRCU_SIZE_WAIT_BARRIER)
		srcu_barrier_one_cpu(ssp, sdp_of(ssp, SRCU_BOOT_CPU));
	else
		for_each_possible_cpu(cpu)
			srcu_barrier_one_cpu(ssp, sdp_of(ssp, cpu));
	__srcu_read_unlock_nmisafe(ssp, idx);

	if (atomic_dec_and_test(&ssp->srcu_sup->srcu_barrier_cpu_cnt))
		complete(&ssp->srcu_sup->srcu_barrier_completion);
	wait_for_completion(&ssp->srcu_sup->srcu_barrier_completion);

	rcu_seq_end(&ssp->srcu_sup->srcu_barrier_seq);
	mutex_unlock(&ssp->srcu_sup->srcu_barrier_mutex);
}

// Tries the readers check of slot idx a few times before handing back.
static bool try_check_zero(srcu_struct *ssp, int idx, int trycount)
{
	unsigned long curdelay = srcu_get_delay_locked(ssp) ? 0 : 1;

	for (;;) {
		if (srcu_readers_active_idx_check(ssp, idx))
			return true;
		if (--trycount + static_cast<int>(curdelay) <= 0)
			return false;
		__udelay(srcu_retry_check_delay);
	}
}

// New readers move to the other slot. The barriers keep every reader that saw
// the old slot counted in the scans before the flip and every later one after.
static void srcu_flip(srcu_struct *ssp)
{
	smp_mb();
	WRITE_ONCE(ssp->srcu_ctrp, &ssp->sda->srcu_ctrs[!srcu_ctr_idx(ssp)]);
	smp_mb();
}

// Advance the grace period as far as the readers allow.
static void srcu_advance_state(srcu_struct *ssp)
{
	srcu_usage *sup = ssp->srcu_sup;
	int idx;

	mutex_lock(&sup->srcu_gp_mutex);

	idx = rcu_seq_state(__atomic_load_n(&sup->srcu_gp_seq, __ATOMIC_ACQUIRE));
	if (idx == SRCU_STATE_IDLE) {
		spin_lock_irq(&sup->lock);
		if (ulong_cmp_ge(sup->srcu_gp_seq, sup->srcu_gp_seq_needed)) {
			WARN_ON_ONCE(rcu_seq_state(sup->srcu_gp_seq));
			spin_unlock_irq(&sup->lock);
			mutex_unlock(&sup->srcu_gp_mutex);
			return;
		}
		idx = rcu_seq_state(READ_ONCE(sup->srcu_gp_seq));
		if (idx == SRCU_STATE_IDLE)
			srcu_gp_start(ssp);
		spin_unlock_irq(&sup->lock);
		if (idx != SRCU_STATE_IDLE) {
			mutex_unlock(&sup->srcu_gp_mutex);
			return;
		}
	}

	if (rcu_seq_state(READ_ONCE(sup->srcu_gp_seq)) == SRCU_STATE_SCAN1) {
		idx = !srcu_ctr_idx(ssp);
		if (!try_check_zero(ssp, idx, 1)) {
			mutex_unlock(&sup->srcu_gp_mutex);
			return;
		}
		srcu_flip(ssp);
		spin_lock_irq(&sup->lock);
		rcu_seq_set_state(&sup->srcu_gp_seq, SRCU_STATE_SCAN2);
		WRITE_ONCE(sup->srcu_n_exp_nodelay, 0ul);
		spin_unlock_irq(&sup->lock);
	}

	if (rcu_seq_state(READ_ONCE(sup->srcu_gp_seq)) == SRCU_STATE_SCAN2) {
		// The slot in use before the flip.
		idx = !srcu_ctr_idx(ssp);
		if (!try_check_zero(ssp, idx, 2)) {
			mutex_unlock(&sup->srcu_gp_mutex);
			return;
		}
		WRITE_ONCE(sup->srcu_n_exp_nodelay, 0ul);
		srcu_gp_end(ssp);	// releases srcu_gp_mutex
	}
}

static void srcu_invoke_callbacks(work_item *work)
{
	srcu_data *sdp = container_of(work, &srcu_data::work);
	srcu_struct *ssp = sdp->ssp;
	rcu_cblist ready_cbs;
	rcu_head *rhp;
	long len;
	bool more;

	rcu_cblist_init(&ready_cbs);
	spin_lock_irq(&sdp->lock);
	WARN_ON_ONCE(!rcu_segcblist_segempty(&sdp->srcu_cblist, RCU_NEXT_TAIL));
	rcu_segcblist_advance(&sdp->srcu_cblist, rcu_seq_current(&ssp->srcu_sup->srcu_gp_seq));
	if (sdp->srcu_cblist_invoking || !rcu_segcblist_ready_cbs(&sdp->srcu_cblist)) {
		spin_unlock_irq(&sdp->lock);
		return;
	}
	sdp->srcu_cblist_invoking = true;
	rcu_segcblist_extract_done_cbs(&sdp->srcu_cblist, &ready_cbs);
	len = ready_cbs.len;
	spin_unlock_irq(&sdp->lock);

	rhp = rcu_cblist_dequeue(&ready_cbs);
	for (; rhp; rhp = rcu_cblist_dequeue(&ready_cbs)) {
		if (!rhp->func) {
			// Reported and dropped: there is nothing to call.
			kmem_dump_obj(rhp);
			continue;
		}
		local_bh_disable();
		rhp->func(rhp);
		local_bh_enable();
	}
	WARN_ON_ONCE(ready_cbs.len);

	spin_lock_irq(&sdp->lock);
	rcu_segcblist_add_len(&sdp->srcu_cblist, -len);
	sdp->srcu_cblist_invoking = false;
	more = rcu_segcblist_ready_cbs(&sdp->srcu_cblist);
	spin_unlock_irq(&sdp->lock);
	if (more)
		srcu_schedule_cbs_sdp(sdp, 0);
}

static void srcu_reschedule(srcu_struct *ssp, unsigned long delay)
{
	srcu_usage *sup = ssp->srcu_sup;
	bool pushgp = true;

	spin_lock_irq(&sup->lock);
	if (ulong_cmp_ge(sup->srcu_gp_seq, sup->srcu_gp_seq_needed)) {
		if (!WARN_ON_ONCE(rcu_seq_state(sup->srcu_gp_seq)))
			pushgp = false;	// nothing more requested
	} else if (!rcu_seq_state(sup->srcu_gp_seq)) {
		srcu_gp_start(ssp);
	}
	spin_unlock_irq(&sup->lock);

	if (pushgp)
		queue_delayed_work(rcu_gp_wq, &sup->work, delay);
}

static void process_srcu(work_item *work)
{
	srcu_usage *sup = container_of(to_delayed_work(work), &srcu_usage::work);
	srcu_struct *ssp = sup->srcu_ssp;
	unsigned long curdelay;
	unsigned long j;

	srcu_advance_state(ssp);
	curdelay = srcu_get_delay_locked(ssp);
	if (curdelay) {
		WRITE_ONCE(sup->reschedule_count, 0ul);
	} else {
		j = jiffies;
		if (READ_ONCE(sup->reschedule_jiffies) == j) {
			WRITE_ONCE(sup->reschedule_count, READ_ONCE(sup->reschedule_count) + 1);
			if (READ_ONCE(sup->reschedule_count) > srcu_max_nodelay)
				curdelay = 1;
		} else {
			WRITE_ONCE(sup->reschedule_count, 1ul);
			WRITE_ONCE(sup->reschedule_jiffies, j);
		}
	}
	srcu_reschedule(ssp, curdelay);
}

void cleanup_srcu_struct(srcu_struct *ssp)
{
	srcu_usage *sup = ssp->srcu_sup;
	unsigned int cpu;

	if (WARN_ON(!srcu_get_delay_locked(ssp)))
		return;	// an expedited grace period is still wanted
	if (WARN_ON(srcu_readers_active(ssp)))
		return;
	flush_delayed_work(&sup->work);
	for_each_possible_cpu(cpu) {
		srcu_data *sdp = sdp_of(ssp, cpu);

		timer_delete_sync(&sdp->delay_work);
		flush_work(&sdp->work);
		if (WARN_ON(rcu_segcblist_n_cbs(&sdp->srcu_cblist)))
			return;	// callbacks still queued: the domain stays
	}
	if (WARN_ON(rcu_seq_state(READ_ONCE(sup->srcu_gp_seq)) != SRCU_STATE_IDLE) ||
	    WARN_ON(rcu_seq_current(&sup->srcu_gp_seq) != sup->srcu_gp_seq_needed) ||
	    WARN_ON(srcu_readers_active(ssp))) {
		pr_info("%s: Active srcu_struct %p read state: %d gp state: %lu/%lu\n", __func__, ssp,
			rcu_seq_state(READ_ONCE(sup->srcu_gp_seq)), rcu_seq_current(&sup->srcu_gp_seq),
			sup->srcu_gp_seq_needed);
		return;
	}
	kfree(sup->node);
	sup->node = nullptr;
	sup->srcu_size_state = SRCU_SIZE_SMALL;
	if (!sup->sda_is_static) {
		free_percpu(ssp->sda);
		ssp->sda = nullptr;
		kfree(sup);
		ssp->srcu_sup = nullptr;
	}
}

static const char *const srcu_size_state_name[] = {
	"SRCU_SIZE_SMALL",     "SRCU_SIZE_ALLOC",     "SRCU_SIZE_WAIT_BARRIER",
	"SRCU_SIZE_WAIT_CALL", "SRCU_SIZE_WAIT_CBS1", "SRCU_SIZE_WAIT_CBS2",
	"SRCU_SIZE_WAIT_CBS3", "SRCU_SIZE_WAIT_CBS4", "SRCU_SIZE_BIG",
};

void srcu_torture_stats_print(srcu_struct *ssp, const char *tt, const char *tf)
{
	int idx = srcu_ctr_idx(ssp);
	int ss_state = READ_ONCE(ssp->srcu_sup->srcu_size_state);
	long s0 = 0;
	long s1 = 0;
	unsigned int cpu;

	pr_alert("%s%s Tree SRCU g%ld state %d (%s)", tt, tf,
		 static_cast<long>(rcu_seq_current(&ssp->srcu_sup->srcu_gp_seq)), ss_state,
		 ss_state >= 0 && ss_state <= SRCU_SIZE_BIG ? srcu_size_state_name[ss_state] : "SRCU_SIZE_???");
	if (!ssp->sda) {
		pr_cont(" No per-CPU srcu_data structures (->sda == NULL).\n");
	} else {
		pr_cont(" per-CPU(idx=%d):", idx);
		for_each_possible_cpu(cpu) {
			srcu_data *sdp = sdp_of(ssp, cpu);
			long c0;
			long c1;

			// Unlocks before locks, as the scans read them.
			c0 = -READ_ONCE(sdp->srcu_ctrs[!idx].srcu_unlocks);
			c1 = -READ_ONCE(sdp->srcu_ctrs[idx].srcu_unlocks);
			smp_mb();
			c0 += READ_ONCE(sdp->srcu_ctrs[!idx].srcu_locks);
			c1 += READ_ONCE(sdp->srcu_ctrs[idx].srcu_locks);
			pr_cont(" %d(%ld,%ld %c)", cpu, c0, c1, rcu_segcblist_empty(&sdp->srcu_cblist) ? '.' : 'C');
			s0 += c0;
			s1 += c1;
		}
		pr_cont(" T(%ld,%ld)\n", s0, s1);
	}
	if (convert_policy(SRCU_SIZING_TORTURE)) {
		unsigned long flags;

		spin_lock_irqsave(&ssp->srcu_sup->lock, flags);
		if (ssp->srcu_sup->srcu_size_state == SRCU_SIZE_SMALL)
			__atomic_store_n(&ssp->srcu_sup->srcu_size_state, SRCU_SIZE_ALLOC, __ATOMIC_RELEASE);
		spin_unlock_irqrestore(&ssp->srcu_sup->lock, flags);
	}
}

void srcu_init()
{
	if (convert_policy(SRCU_SIZING_AUTO)) {
		if (nr_cpu_ids >= static_cast<unsigned int>(big_cpu_lim)) {
			convert_to_big = SRCU_SIZING_INIT;
			pr_info("%s: Setting srcu_struct sizes to big.\n", __func__);
		} else {
			convert_to_big = SRCU_SIZING_CONTEND;
			pr_info("%s: Setting srcu_struct sizes based on contention.\n", __func__);
		}
	}
	srcu_init_done = true;
	while (!list_empty(&srcu_boot_list)) {
		work_item *work = container_of(srcu_boot_list.next, &work_item::entry);
		srcu_usage *sup = container_of(to_delayed_work(work), &srcu_usage::work);

		list_del_init(&sup->work.work.entry);
		if (convert_policy(SRCU_SIZING_INIT) && sup->srcu_size_state == SRCU_SIZE_SMALL)
			sup->srcu_size_state = SRCU_SIZE_ALLOC;
		queue_work(rcu_gp_wq, &sup->work.work);
	}
}

static int srcu_bootup_announce()
{
	pr_info("Hierarchical SRCU implementation.\n");
	if (exp_holdoff != DEFAULT_SRCU_EXP_HOLDOFF)
		pr_info("\tNon-default auto-expedite holdoff of %lu ns.\n", exp_holdoff);
	if (srcu_retry_check_delay != DEFAULT_SRCU_RETRY_CHECK_DELAY)
		pr_info("\tNon-default retry check delay of %lu us.\n", srcu_retry_check_delay);
	if (srcu_max_nodelay != DEFAULT_SRCU_MAX_NODELAY)
		pr_info("\tNon-default max no-delay of %lu.\n", srcu_max_nodelay);
	pr_info("\tMax phase no-delay instances is %lu.\n", srcu_max_nodelay_phase);
	return 0;
}
early_initcall(srcu_bootup_announce);
