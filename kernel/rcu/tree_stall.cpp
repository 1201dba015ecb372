// Stall warnings: a grace period that outlives the stall timeout is reported
// from the tick, by the processor that still owes a quiescent state or by one
// that notices others do, then the report is pushed back and the grace period
// nudged.
#define pr_fmt(fmt) "rcu: " fmt

#include <arch/irqflags.h>
#include <arch/thread_info.h>
#include <vorna/console.h>
#include <vorna/context_tracking.h>
#include <vorna/cpu.h>
#include <vorna/cpumask.h>
#include <vorna/init.h>
#include <vorna/jiffies.h>
#include <vorna/kernel.h>
#include <vorna/kernel_stat.h>
#include <vorna/math64.h>
#include <vorna/moduleparam.h>
#include <vorna/notifier.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/rcupdate.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/softirq.h>
#include <vorna/sprintf.h>
#include <vorna/sysctl.h>

#include "tree.h"

int rcu_cpu_stall_timeout = RCU_CPU_STALL_TIMEOUT;
int rcu_exp_cpu_stall_timeout;
int rcu_cpu_stall_suppress;
int rcu_cpu_stall_suppress_at_boot;
int rcu_cpu_stall_cputime;
static int rcu_cpu_stall_ftrace_dump;
static bool rcu_exp_stall_task_details;
int sysctl_panic_on_rcu_stall;
int sysctl_max_rcu_stall_to_panic;
unsigned int rcu_stall_count;

define_kernel_param(rcu_cpu_stall_timeout, "rcupdate.rcu_cpu_stall_timeout", param_ops_int,
		    &rcu_cpu_stall_timeout, 0644, -1, 0);
define_kernel_param(rcu_exp_cpu_stall_timeout, "rcupdate.rcu_exp_cpu_stall_timeout", param_ops_int,
		    &rcu_exp_cpu_stall_timeout, 0644, -1, 0);
define_kernel_param(rcu_cpu_stall_suppress, "rcupdate.rcu_cpu_stall_suppress", param_ops_int,
		    &rcu_cpu_stall_suppress, 0644, -1, 0);
define_kernel_param(rcu_cpu_stall_suppress_at_boot, "rcupdate.rcu_cpu_stall_suppress_at_boot", param_ops_int,
		    &rcu_cpu_stall_suppress_at_boot, 0444, -1, 0);
define_kernel_param(rcu_cpu_stall_cputime, "rcupdate.rcu_cpu_stall_cputime", param_ops_int,
		    &rcu_cpu_stall_cputime, 0644, -1, 0);
define_kernel_param(rcu_cpu_stall_ftrace_dump, "rcupdate.rcu_cpu_stall_ftrace_dump", param_ops_int,
		    &rcu_cpu_stall_ftrace_dump, 0644, -1, 0);
define_kernel_param(rcu_exp_stall_task_details, "rcupdate.rcu_exp_stall_task_details", param_ops_bool,
		    &rcu_exp_stall_task_details, 0644, -1, 0);

constexpr unsigned long RCU_STALL_DELAY_DELTA = 0;
constexpr unsigned long RCU_STALL_MIGHT_MIN = 2 * HZ;

int rcu_jiffies_till_stall_check()
{
	int till_stall_check = READ_ONCE(rcu_cpu_stall_timeout);

	// Every reader clamps the setting to 3..300 seconds and writes it back.
	if (till_stall_check < 3) {
		WRITE_ONCE(rcu_cpu_stall_timeout, 3);
		till_stall_check = 3;
	} else if (till_stall_check > 300) {
		WRITE_ONCE(rcu_cpu_stall_timeout, 300);
		till_stall_check = 300;
	}
	return till_stall_check * HZ + RCU_STALL_DELAY_DELTA;
}

bool rcu_stall_is_suppressed()
{
	return READ_ONCE(rcu_cpu_stall_suppress) ||
	       (rcu_cpu_stall_suppress_at_boot && !rcu_inkernel_boot_has_ended());
}

void panic_on_rcu_stall()
{
	static int cpu_stall_seen;

	if (++cpu_stall_seen < sysctl_max_rcu_stall_to_panic)
		return;
	if (sysctl_panic_on_rcu_stall)
		panic("RCU Stall\n");
}

void rcu_sysrq_start()
{
	if (!rcu_cpu_stall_suppress)
		rcu_cpu_stall_suppress = 2;
}

void rcu_sysrq_end()
{
	if (rcu_cpu_stall_suppress == 2)
		rcu_cpu_stall_suppress = 0;
}

static int rcu_panic(notifier_entry *, unsigned long, void *)
{
	rcu_cpu_stall_suppress = 1;
	return 0;
}

static notifier_entry rcu_panic_block = {
	.callback = rcu_panic,
	.next = nullptr,
	.priority = 0,
};

static int check_cpu_stall_init()
{
	return atomic_notifier_chain_register(&panic_notifier_list, &rcu_panic_block);
}
early_initcall(check_cpu_stall_init);

static const ctl_table rcu_stall_sysctl_table[] = {
	{
		.procname = "panic_on_rcu_stall",
		.data = &sysctl_panic_on_rcu_stall,
		.maxlen = sizeof(sysctl_panic_on_rcu_stall),
		.mode = 0644,
		.handler = proc_dointvec_minmax,
		.poll = nullptr,
		.bound_min = SYSCTL_ZERO,
		.bound_max = SYSCTL_ONE,
	},
	{
		.procname = "max_rcu_stall_to_panic",
		.data = &sysctl_max_rcu_stall_to_panic,
		.maxlen = sizeof(sysctl_max_rcu_stall_to_panic),
		.mode = 0644,
		.handler = proc_dointvec_minmax,
		.poll = nullptr,
		.bound_min = SYSCTL_ONE,
		.bound_max = SYSCTL_INT_MAX,
	},
};

static int init_rcu_stall_sysctl()
{
	__register_sysctl_init("kernel", rcu_stall_sysctl_table, "rcu_stall_sysctl_table",
			       ARRAY_SIZE(rcu_stall_sysctl_table));
	return 0;
}
subsys_initcall(init_rcu_stall_sysctl);

void rcu_iw_handler(irq_work *iwp)
{
	rcu_cpu_data *rdp = container_of(iwp, &rcu_cpu_data::stall_iw);
	rcu_node *rnp = rdp->leaf;

	raw_spin_lock(&rnp->lock);
	if (!WARN_ON_ONCE(!rdp->stall_iw_pending)) {
		rdp->stall_iw_gp_seq = rnp->gp_seq;
		rdp->stall_iw_pending = false;
	}
	raw_spin_unlock(&rnp->lock);
}

static unsigned int softirqs_of(int cpu)
{
	unsigned int sum = 0;

	for (unsigned int nr = 0; nr < NR_SOFTIRQS; nr++)
		sum += kstat_softirqs_cpu(nr, cpu);
	return sum;
}

void rcu_snap_cputime(rcu_cpu_data *rdp)
{
	const u64 *t = per_cpu(kcpustat, rdp->cpu).cpustat;
	rcu_snap_record *snap = &rdp->cputime_snap;

	snap->cputime_irq = t[CPUTIME_IRQ];
	snap->cputime_softirq = t[CPUTIME_SOFTIRQ];
	snap->cputime_system = t[CPUTIME_SYSTEM];
	snap->nr_hardirqs = per_cpu(kstat, rdp->cpu).irqs_sum;
	snap->nr_softirqs = softirqs_of(rdp->cpu);
	snap->nr_csw = nr_context_switches_cpu(rdp->cpu);
	snap->jiffies = jiffies;
	// Last: the report trusts the figures once the number matches.
	WRITE_ONCE(snap->gp_seq, rdp->gp_seq);
}

static bool rcu_gp_in_progress_stall() { return rcu_seq_state(rcu_seq_current(&rcu_state.gp_seq)); }

extern const char *gp_state_getname(short gs);

static bool rcu_is_gp_kthread_starving(unsigned long *jp)
{
	unsigned long j = jiffies - READ_ONCE(rcu_state.gp_activity);

	if (jp)
		*jp = j;
	return j > 2 * HZ;
}

static bool rcu_is_rcuc_kthread_starving(rcu_cpu_data *rdp, unsigned long *jp)
{
	int cpu;
	task_struct *rcuc;
	unsigned long j;

	rcuc = rdp->core_thread;
	if (!rcuc)
		return false;
	cpu = task_thread_info(rcuc)->cpu;
	if (!cpu_online(cpu) || idle_cpu(cpu))
		return false;
	j = jiffies - READ_ONCE(rdp->core_thread_activity);
	if (jp)
		*jp = j;
	return j > 2 * HZ;
}

static void print_cpu_stall_info(int cpu)
{
	unsigned long delta;
	bool falsepositive;
	rcu_cpu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
	struct context_tracking *ct = per_cpu_ptr(&context_tracking, cpu);
	char buf[32];
	char *rcuc_starved = const_cast<char *>("");
	unsigned long j;
	char mark;

	if (rdp->stall_iw_pending) {
		delta = (rdp->leaf->gp_seq - rdp->stall_iw_gp_seq) >> RCU_SEQ_CTR_SHIFT;
		mark = '0' + (delta > 9 ? 9 : delta);
	} else {
		delta = rcu_seq_ctr(rdp->leaf->gp_seq - rdp->stall_iw_gp_seq);
		mark = delta ? '!' : '.';
	}
	delta = rcu_seq_ctr(rdp->leaf->gp_seq - rdp->stall_iw_gp_seq);
	int snap = atomic_read(&ct->state) & ~CT_STATE_MASK;
	falsepositive = rcu_is_gp_kthread_starving(nullptr) && !(snap & CT_WATCHING);
	if (rcu_is_rcuc_kthread_starving(rdp, &j)) {
		snprintf(buf, sizeof(buf), " rcuc=%ld jiffies(starved)", j);
		rcuc_starved = buf;
	}
	unsigned long behind = rcu_seq_ctr(rcu_state.gp_seq - rdp->gp_seq);
	pr_err("\t%d-%c%c%c%c: (%lu %s) idle=%04x/%ld/%#lx softirq=%u/%u fqs=%ld%s%s\n", cpu,
	       "O."[!cpu_online(cpu)], "o."[!(rdp->leaf->qsmaskinit & rdp->leaf_bit)],
	       "N."[!(rdp->leaf->qsmaskinitnext & rdp->leaf_bit)], mark, behind ? behind : rdp->gp_ticks,
	       behind ? "GPs behind" : "ticks this GP", snap & 0xffff, static_cast<long>(ct->nesting),
	       static_cast<unsigned long>(ct->irq_nesting), rdp->rcu_softirq_snap,
	       kstat_softirqs_cpu(RCU_SOFTIRQ, cpu), static_cast<long>(rcu_state.fqs_count - rcu_state.fqs_count_at_gp_start),
	       rcuc_starved, falsepositive ? " (false positive?)" : "");
	if (rcu_cpu_stall_cputime && rdp->cputime_snap.gp_seq == rdp->gp_seq) {
		pr_err("\t         hardirqs   softirqs   csw/system\n");
		const rcu_snap_record *snap = &rdp->cputime_snap;
		const u64 *t = per_cpu(kcpustat, cpu).cpustat;

		pr_err("\t number: %8lld %10d %12lld\n",
		       static_cast<long long>(per_cpu(kstat, cpu).irqs_sum - snap->nr_hardirqs),
		       static_cast<int>(softirqs_of(cpu) - snap->nr_softirqs),
		       static_cast<long long>(nr_context_switches_cpu(cpu) - snap->nr_csw));
		pr_err("\tcputime: %8lld %10lld %12lld   ==> %d(ms)\n",
		       static_cast<long long>(div_u64(t[CPUTIME_IRQ] - snap->cputime_irq, NSEC_PER_MSEC)),
		       static_cast<long long>(div_u64(t[CPUTIME_SOFTIRQ] - snap->cputime_softirq, NSEC_PER_MSEC)),
		       static_cast<long long>(div_u64(t[CPUTIME_SYSTEM] - snap->cputime_system, NSEC_PER_MSEC)),
		       static_cast<int>(jiffies_to_msecs(jiffies - snap->jiffies)));
	}
}

static void rcu_check_gp_kthread_expired_fqs_timer()
{
	task_struct *gpk = READ_ONCE(rcu_state.gp_task);
	unsigned long jiffies_fqs;

	if (!gpk)
		return;
	jiffies_fqs = READ_ONCE(rcu_state.next_fqs_time);
	if (READ_ONCE(rcu_state.gp_state) == RCU_GP_WAIT_FQS && time_after(jiffies, jiffies_fqs + RCU_STALL_MIGHT_MIN) &&
	    READ_ONCE(gpk->state) != TS_RUNNING) {
		int cpu = task_thread_info(gpk)->cpu;

		pr_err("%s kthread timer wakeup didn't happen for %ld jiffies! g%ld f%#x %s(%d) ->state=%#x\n",
		       rcu_state.name, static_cast<long>(jiffies - jiffies_fqs), static_cast<long>(rcu_state.gp_seq),
		       static_cast<unsigned>(rcu_state.gp_flags), gp_state_getname(RCU_GP_WAIT_FQS), RCU_GP_WAIT_FQS,
		       READ_ONCE(gpk->state));
		pr_err("\tPossible timer handling issue on cpu=%d timer-softirq=%u\n", cpu,
		       kstat_softirqs_cpu(TIMER_SOFTIRQ, cpu));
	}
}

static void rcu_check_gp_kthread_starvation()
{
	int cpu;
	task_struct *gpk = READ_ONCE(rcu_state.gp_task);
	unsigned long j;

	if (!rcu_is_gp_kthread_starving(&j))
		return;
	cpu = gpk ? task_thread_info(gpk)->cpu : -1;
	pr_err("%s kthread starved for %ld jiffies! g%ld f%#x %s(%d) ->state=%#x ->cpu=%d\n", rcu_state.name,
	       static_cast<long>(j), static_cast<long>(rcu_state.gp_seq), static_cast<unsigned>(rcu_state.gp_flags),
	       gp_state_getname(rcu_state.gp_state), rcu_state.gp_state, gpk ? READ_ONCE(gpk->state) : ~0u, cpu);
	if (!gpk)
		return;
	pr_err("\tUnless %s kthread gets sufficient CPU time, OOM is now expected behavior.\n", rcu_state.name);
	pr_err("RCU grace-period kthread stack dump:\n");
	sched_show_task(gpk);
	if (cpu_online(cpu)) {
		rcu_cpu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
		if (!(READ_ONCE(rdp->leaf->qsmask) & rdp->leaf_bit)) {
			pr_err("Stack dump where RCU GP kthread last ran:\n");
			dump_cpu_task(cpu);
		}
	} else {
		pr_err("RCU GP kthread last ran on offline CPU %d.\n", cpu);
	}
	wake_up_process(gpk);
}

static void rcu_dump_cpu_stacks(unsigned long gp_seq)
{
	int cpu;
	unsigned long flags;
	rcu_node *rnp;

	rcu_for_each_leaf_node(rnp) {
		__printk_deferred_enter();
		for_each_leaf_node_possible_cpu(rnp, cpu) {
			if (gp_seq != READ_ONCE(rcu_state.gp_seq)) {
				__printk_deferred_exit();
				pr_err("INFO: Stall ended during stack backtracing.\n");
				return;
			}
			if (!(READ_ONCE(rnp->qsmask) & leaf_node_cpu_bit(rnp, cpu)))
				continue;
			raw_spin_lock_irqsave(&rnp->lock, flags);
			bool owes = rnp->qsmask & leaf_node_cpu_bit(rnp, cpu);
			raw_spin_unlock_irqrestore(&rnp->lock, flags);
			if (!owes)
				continue;
			if (cpu_online(cpu))
				dump_cpu_task(cpu);
			else
				pr_err("Offline CPU %d blocking current GP.\n", cpu);
		}
		__printk_deferred_exit();
	}
}

static void rcu_stall_kick_kthreads()
{
	unsigned long j;

	if (!READ_ONCE(rcu_kick_kthreads))
		return;
	j = READ_ONCE(rcu_state.kick_time);
	if (time_after(jiffies, j) && rcu_state.gp_task &&
	    (rcu_gp_in_progress_stall() || READ_ONCE(rcu_state.gp_flags))) {
		WARN_ONCE(1, "Kicking %s grace-period kthread\n", rcu_state.name);
		wake_up_process(rcu_state.gp_task);
		WRITE_ONCE(rcu_state.kick_time, j + HZ);
	}
}

static unsigned long rcu_total_cbs()
{
	unsigned long totqlen = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		rcu_cpu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
		if (rcu_segcblist_is_enabled(&rdp->callbacks))
			totqlen += rcu_segcblist_n_cbs(&rdp->callbacks);
	}
	return totqlen;
}

static void print_other_cpu_stall(unsigned long gp_seq, unsigned long gps)
{
	int cpu;
	unsigned long flags;
	unsigned long gpa;
	unsigned long j;
	int ndetected = 0;
	rcu_node *rnp;

	rcu_stall_kick_kthreads();
	if (rcu_stall_is_suppressed())
		return;
	nbcon_cpu_emergency_enter();
	pr_err("INFO: %s detected stalls on CPUs/tasks:\n", rcu_state.name);
	rcu_for_each_leaf_node(rnp) {
		raw_spin_lock_irqsave(&rnp->lock, flags);
		if (rnp->qsmask != 0)
			for_each_leaf_node_possible_cpu(rnp, cpu)
				if (rnp->qsmask & leaf_node_cpu_bit(rnp, cpu)) {
					print_cpu_stall_info(cpu);
					ndetected++;
				}
		raw_spin_unlock_irqrestore(&rnp->lock, flags);
	}
	j = jiffies;
	pr_err("\t(detected by %d, t=%ld jiffies, g=%ld, q=%lu ncpus=%d)\n", smp_processor_id(),
	       static_cast<long>(j - gps), static_cast<long>(rcu_state.gp_seq), rcu_total_cbs(),
	       rcu_state.online_cpu_count);
	if (ndetected) {
		rcu_dump_cpu_stacks(gp_seq);
	} else {
		if (rcu_seq_current(&rcu_state.gp_seq) != gp_seq) {
			pr_err("INFO: Stall ended before state dump start\n");
		} else {
			j = jiffies;
			gpa = READ_ONCE(rcu_state.gp_activity);
			pr_err("All QSes seen, last %s kthread activity %ld (%ld-%ld), jiffies_till_next_fqs=%ld, root ->qsmask %#lx\n",
			       rcu_state.name, static_cast<long>(j - gpa), static_cast<long>(j), static_cast<long>(gpa),
			       READ_ONCE(jiffies_till_next_fqs), rcu_get_root()->qsmask);
		}
	}
	if (ulong_cmp_ge(jiffies, READ_ONCE(rcu_state.stall_time)))
		WRITE_ONCE(rcu_state.stall_time, jiffies + 3 * rcu_jiffies_till_stall_check() + 3);
	rcu_check_gp_kthread_expired_fqs_timer();
	rcu_check_gp_kthread_starvation();
	nbcon_cpu_emergency_exit();
	panic_on_rcu_stall();
	rcu_force_quiescent_state();
}

static void print_cpu_stall(unsigned long gp_seq, unsigned long gps)
{
	unsigned long flags;
	rcu_cpu_data *rdp = this_cpu_ptr(&rcu_data);
	rcu_node *rnp = rdp->leaf;

	rcu_stall_kick_kthreads();
	if (rcu_stall_is_suppressed())
		return;
	nbcon_cpu_emergency_enter();
	pr_err("INFO: %s self-detected stall on CPU\n", rcu_state.name);
	raw_spin_lock_irqsave(&rnp->lock, flags);
	print_cpu_stall_info(smp_processor_id());
	raw_spin_unlock_irqrestore(&rnp->lock, flags);
	pr_err("\t(t=%lu jiffies g=%ld q=%lu ncpus=%d)\n", jiffies - gps, static_cast<long>(rcu_state.gp_seq),
	       rcu_total_cbs(), rcu_state.online_cpu_count);
	rcu_check_gp_kthread_expired_fqs_timer();
	rcu_check_gp_kthread_starvation();
	rcu_dump_cpu_stacks(gp_seq);
	raw_spin_lock_irqsave(&rcu_get_root()->lock, flags);
	if (ulong_cmp_ge(jiffies, READ_ONCE(rcu_state.stall_time)))
		WRITE_ONCE(rcu_state.stall_time, jiffies + 3 * rcu_jiffies_till_stall_check() + 3);
	raw_spin_unlock_irqrestore(&rcu_get_root()->lock, flags);
	nbcon_cpu_emergency_exit();
	panic_on_rcu_stall();
	// A need-resched on the way out of the tick gets this processor moving.
	__atomic_fetch_or(&current_thread_info()->flags, WORK_NEED_RESCHED, __ATOMIC_RELAXED);
}

void rcu_check_cpu_stall(rcu_cpu_data *rdp)
{
	unsigned long gs1, gs2, gps, j, jn, js;
	rcu_node *rnp;

	if ((rcu_stall_is_suppressed() && !READ_ONCE(rcu_kick_kthreads)) || !rcu_gp_in_progress_stall())
		return;
	rcu_stall_kick_kthreads();
	if (READ_ONCE(rcu_state.stall_skip_scans) > 0)
		return;

	// The grace-period start stores these in the other order with write
	// barriers between; read barriers here keep a consistent set.
	gs1 = READ_ONCE(rcu_state.gp_seq);
	smp_rmb();
	js = READ_ONCE(rcu_state.stall_time);
	smp_rmb();
	gps = READ_ONCE(rcu_state.gp_start);
	smp_rmb();
	gs2 = READ_ONCE(rcu_state.gp_seq);
	if (gs1 != gs2 || ulong_cmp_lt(jiffies, js) || ulong_cmp_ge(gps, js) || !rcu_seq_state(gs2))
		return;
	rnp = rdp->leaf;
	jn = jiffies + 0x7fffffff;
	bool self = READ_ONCE(rnp->qsmask) & rdp->leaf_bit;
	j = jiffies;
	if (rcu_gp_in_progress_stall() && (self || ulong_cmp_ge(j, js + 2)) &&
	    __atomic_compare_exchange_n(&rcu_state.stall_time, &js, jn, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED)) {
		rcu_stall_count++;
		if (self)
			print_cpu_stall(gs2, gps);
		else
			print_other_cpu_stall(gs2, gps);
		if (READ_ONCE(rcu_state.stall_time) == jn)
			WRITE_ONCE(rcu_state.stall_time, jiffies + 3 * rcu_jiffies_till_stall_check() + 3);
	}
}

// ---- Diagnostics on request ----

void show_rcu_gp_kthreads()
{
	int cpu;
	unsigned long j = jiffies;
	rcu_node *rnp;
	task_struct *t = READ_ONCE(rcu_state.gp_task);

	pr_info("%s: wait state: %s(%d) ->state: %#x ->rt_priority %u delta ->gp_start %lu ->gp_activity %lu ->gp_req_activity %lu ->gp_wake_time %lu ->gp_wake_seq %ld ->gp_seq %ld ->gp_seq_needed %ld ->gp_max %lu ->gp_flags %#x\n",
		rcu_state.name, gp_state_getname(rcu_state.gp_state), rcu_state.gp_state,
		t ? READ_ONCE(t->state) : 0x1ffffu, t ? static_cast<unsigned>(t->rt_priority) : 0xffu,
		j - rcu_state.gp_start, j - rcu_state.gp_activity, j - rcu_state.gp_req_activity,
		j - rcu_state.gp_wake_time, static_cast<long>(READ_ONCE(rcu_state.gp_wake_seq)),
		static_cast<long>(rcu_state.gp_seq), static_cast<long>(READ_ONCE(rcu_get_root()->gp_seq_needed)),
		rcu_state.gp_max, static_cast<unsigned>(READ_ONCE(rcu_state.gp_flags)));
	rcu_for_each_node_breadth_first(rnp) {
		if (ulong_cmp_ge(READ_ONCE(rcu_state.gp_seq), READ_ONCE(rnp->gp_seq_needed)) && !rnp->qsmask &&
		    !READ_ONCE(rnp->gp_tasks))
			continue;
		pr_info("\trcu_node %d:%d ->gp_seq %ld ->gp_seq_needed %ld ->qsmask %#lx %c%c%c%c ->n_boosts %ld\n",
			rnp->cpu_lo, rnp->cpu_hi, static_cast<long>(rnp->gp_seq), static_cast<long>(rnp->gp_seq_needed),
			rnp->qsmask, '.', ".B"[!!rnp->boost_tasks], ".E"[!!rnp->exp_tasks], ".G"[!!rnp->gp_tasks],
			static_cast<long>(rnp->n_boosts));
		if (!rcu_is_leaf_node(rnp))
			continue;
		for_each_leaf_node_possible_cpu(rnp, cpu) {
			rcu_cpu_data *rdp = per_cpu_ptr(&rcu_data, cpu);
			if (READ_ONCE(rdp->gp_wrap) ||
			    ulong_cmp_ge(READ_ONCE(rcu_state.gp_seq), READ_ONCE(rdp->gp_seq_needed)))
				continue;
			pr_info("\tcpu %d ->gp_seq_needed %ld\n", cpu, static_cast<long>(rdp->gp_seq_needed));
		}
	}
	unsigned long cbs = 0;
	unsigned int pcpu;

	for_each_possible_cpu(pcpu)
		cbs += per_cpu_ptr(&rcu_data, pcpu)->cbs_invoked;
	pr_info("RCU callbacks invoked since boot: %lu\n", cbs);
	show_rcu_tasks_gp_kthreads();
}

void rcu_fwd_progress_check(unsigned long j)
{
	unsigned long cbs;
	unsigned int cpu;
	bool any = false;

	if (rcu_gp_in_progress_stall()) {
		pr_info("%s: GP age %lu jiffies\n", __func__, jiffies - READ_ONCE(rcu_state.gp_start));
		show_rcu_gp_kthreads();
	} else {
		pr_info("%s: Last GP end %lu jiffies ago\n", __func__, jiffies - READ_ONCE(rcu_state.gp_end_time));
	}
	for_each_possible_cpu(cpu) {
		cbs = rcu_segcblist_n_cbs(&per_cpu_ptr(&rcu_data, cpu)->callbacks);
		if (!cbs)
			continue;
		if (!any)
			pr_info("%s: callbacks", __func__);
		pr_cont(" %d: %lu", cpu, cbs);
		any = true;
	}
	if (any)
		pr_cont("\n");
}
