// The processors, clock, interrupts and neighbouring services the scheduler core
// reaches, for its unit tests (see core_env.h).
#include "core_env.h"

#include "kernel/sched/sched.h"

#include <test_support.h>
#include <vorna/errno.h>
#include <vorna/hrtimer.h>
#include <vorna/mm.h>
#include <vorna/mutex.h>
#include <vorna/panic.h>
#include <vorna/pid.h>
#include <vorna/string.h>
#include <vorna/sysctl.h>

u64 env_clock;
int env_resched_ipis[2];
lockless_list_node *env_queued[2];
int env_async_calls[2];

cpumask __cpu_possible_mask = { { 3 } };
cpumask __cpu_present_mask = { { 3 } };
cpumask __cpu_online_mask = { { 3 } };
cpumask __cpu_active_mask = { { 3 } };
cpumask __cpu_dying_mask = { { 0 } };

bool cpu_online(unsigned int cpu)
{
	return cpu < NR_CPUS && cpumask_test_cpu(cpu, cpu_online_mask);
}

static_assert(sizeof(task_struct) <= ENV_TASK_SIZE);

namespace {

// Each processor's idle task and the calling thread's own task (static: no
// allocation, and no constructor runs before main).
struct slot {
	thread_info ti;
	task_struct task;
};
slot idle[2], self;

void init_task_record(thread_info *ti, task_struct *task, int cpu)
{
	memset(static_cast<void *>(ti), 0, sizeof(*ti));
	memset(static_cast<void *>(task), 0, sizeof(*task));
	ti->task = task;
	ti->cpu = cpu;
	task->stack = ti;
	task->prio = task->base_prio = task->nice_prio = DEFAULT_PRIO;
	task->policy = SCHED_NORMAL;
	task->class_ops = &fair_class_table;
	task->cpu_group = &root_task_group;
	task->allowed_ptr = &task->allowed_mask;
	cpumask_copy(&task->allowed_mask, cpu_possible_mask);
	task->allowed_cpu_count = 2;
	task->placed_cpu = cpu;
	task->wake_list_node.flags = CSD_TYPE_TTWU;
	INIT_LIST_HEAD(&task->se.task_link);
	task->se.queue_cfs_rq = &cpu_rq(cpu)->fair_rq;
	set_load_weight(task, false);
}

}

env_task::env_task(int cpu)
{
	task = reinterpret_cast<task_struct *>(record);
	init_task_record(&ti, task, cpu);
}

void env_reset()
{
	static schedulable_entity *se[2];
	static cfs_rq *cfs[2];
	static rt_entity *rt_se[2];
	static rt_rq *rt[2];

	test_set_current(nullptr);
	env_clock = 0;
	memset(env_resched_ipis, 0, sizeof(env_resched_ipis));
	memset(env_queued, 0, sizeof(env_queued));
	memset(env_async_calls, 0, sizeof(env_async_calls));
	root_task_group.se = se;
	root_task_group.cfs_rq = cfs;
	root_task_group.rt_se = rt_se;
	root_task_group.rt_rq = rt;
	memset(static_cast<void *>(&def_root_domain), 0, sizeof(def_root_domain));

	for (int cpu = 0; cpu < 2; cpu++) {
		rq *rq = cpu_rq(cpu);

		memset(static_cast<void *>(rq), 0, sizeof(*rq));
		raw_spin_lock_init(&rq->lock);
		rq->cpu = cpu;
		INIT_LIST_HEAD(&rq->fair_tasks);
		init_cfs_rq(&rq->fair_rq);
		init_tg_cfs_entry(&root_task_group, &rq->fair_rq, nullptr, cpu, nullptr);
		init_rt_rq(&rq->rt);
		init_tg_rt_entry(&root_task_group, &rq->rt, nullptr, cpu, nullptr);
		rq->root_dom = &def_root_domain;
		rq->max_idle_balance_cost = sysctl_sched_migration_cost;
		rq->avg_idle = 2 * sysctl_sched_migration_cost;

		task_struct *t = &idle[cpu].task;
		init_task_record(&idle[cpu].ti, t, cpu);
		t->class_ops = &idle_class_table;
		t->flags = TASK_KTHREAD | TASK_IDLE_THREAD;
		t->queued_state = ON_RQ_QUEUED;
		t->running_on_cpu = 1;
		rq->idle = rq->curr = t;
	}

	init_task_record(&self.ti, &self.task, 0);
	test_set_current(&self.ti);
	env_run_on(0);
}

void env_run_on(int cpu)
{
	task_struct *t = &self.task;

	for (int c = 0; c < 2; c++)
		if (cpu_rq(c)->curr == t)
			cpu_rq(c)->curr = &idle[c].task;
	self.ti.cpu = cpu;
	t->queued_state = ON_RQ_QUEUED;
	t->running_on_cpu = 1;
	cpu_rq(cpu)->curr = t;
}

task_struct *env_current()
{
	return &self.task;
}

// ---- What the core calls outside itself ----

u64 sched_clock_cpu(int cpu)
{
	return env_clock;
}

u64 sched_clock()
{
	return env_clock;
}

void smp_send_reschedule(int cpu)
{
	env_resched_ipis[cpu]++;
}

void __smp_call_single_queue(int cpu, lockless_list_node *node)
{
	node->next = env_queued[cpu];
	env_queued[cpu] = node;
}

int smp_call_function_single_async(int cpu, cross_cpu_call *csd)
{
	env_async_calls[cpu]++;
	return 0;
}

// The membarrier calls: a test of its own records them.
__weak void smp_call_function_many_cond(const cpumask *mask, smp_call_func_t func, void *info,
					unsigned int scf_flags, smp_cond_func_t cond_func)
{
}

task_struct *switch_to(task_struct *prev, task_struct *next)
{
	panic("no register switch in a test program");
}

void switch_mm_irqs_off(mm_struct *prev, mm_struct *next, task_struct *tsk) {}
unsigned long __get_wchan(task_struct *p) { return 0; }
bool in_lock_functions(unsigned long addr) { return false; }
void mmgrab_lazy_tlb(mm_struct *mm) {}
void mmdrop_lazy_tlb(mm_struct *mm) {}
void put_task_struct_rcu_user(task_struct *p) {}
bool set_kthread_struct(task_struct *p) { return true; }
void kthread_set_per_cpu(task_struct *p, int cpu) {}
bool kthread_is_per_cpu(task_struct *p) { return false; }
void wq_worker_sleeping(task_struct *task) {}
void wq_worker_running(task_struct *task) {}
void wq_worker_tick(task_struct *task) {}
void rcu_note_context_switch(bool preempted) {}
void recalc_sigpending() {}
void idle_thread_set_boot_cpu() {}
void raise_softirq_irqoff(unsigned int nr) {}
void print_modules() {}
void show_stack(task_struct *task, unsigned long *sp, const char *loglvl) {}
void flush_smp_call_function_queue() {}
void cpuhp_online_idle(int state) {}
void tick_nohz_idle_enter() {}
void tick_nohz_idle_exit() {}
void tick_nohz_idle_stop_tick() {}
void tick_nohz_idle_retain_tick() {}
void tick_nohz_idle_restart_tick() {}
bool tick_nohz_idle_got_tick() { return false; }
bool tick_nohz_tick_stopped() { return false; }
void ct_idle_enter() {}
void ct_idle_exit() {}
void arch_cpu_idle() {}
char __cpuidle_text_start[1], __cpuidle_text_end[1];
char __sched_text_start[1], __sched_text_end[1];
int task_pid_nr(task_struct *tsk) { return tsk->tid; }
int __task_pid_nr_ns(task_struct *tsk, int type, pid_namespace *) { return type == PIDKIND_PID ? tsk->tid : tsk->tgid; }
long schedule_timeout(long timeout) { return 0; }
int schedule_hrtimeout(ktime_t *expires, unsigned int mode) { return 0; }
void hrtimer_setup(hrtimer *timer, hrtimer_restart (*callback)(hrtimer *), int clock_id, unsigned int mode) {}
void hrtimer_start_range_ns(hrtimer *timer, ktime_t time, u64 slack, unsigned int mode) {}
int hrtimer_cancel(hrtimer *timer) { return 0; }
bool hrtimer_active(const hrtimer *timer) { return false; }
ktime_t hrtimer_cb_get_time(const hrtimer *timer) { return 0; }
int hrtimer_try_to_cancel(hrtimer *timer) { return 0; }
// The timers never fire here: nothing is forwarded.
u64 hrtimer_forward(hrtimer *timer, ktime_t now, ktime_t interval) { return 0; }
// The scheduling calls' surroundings: no pids to look up, no resource limits or
// capability sets, no cpusets; preemption is never on.
void preempt_disable() {}
void preempt_enable() {}
bool capable(int cap) { return true; }
int cap_task_setscheduler(task_struct *p) { return 0; }
int cap_task_setnice(task_struct *p, int nice) { return 0; }
void cpuset_lock() {}
void cpuset_unlock() {}
task_struct *find_task_by_vpid(int nr) { return nullptr; }
unsigned long task_rlimit(const task_struct *p, unsigned int limit) { return 0; }
void jiffies_to_timespec64(unsigned long j, timespec64 *value)
{
	value->tv_sec = s64(j / HZ);
	value->tv_nsec = long(j % HZ) * long(TICK_NSEC);
}
void inc_dl_tasks_cs(task_struct *p) {}
void dec_dl_tasks_cs(task_struct *p) {}
int proc_douintvec_minmax(const ctl_table *, int, void *, size_t *, loff_t *) { return 0; }
atomic_t __num_online_cpus = ATOMIC_INIT(2);
task_struct init_task;
// No process list here: nothing walks it.
DEFINE_RWLOCK(task_list_lock);
int _printk_deferred(const char *fmt, ...) { return 0; }
void check_panic_on_warn(const char *origin) {}
void add_taint(unsigned int flag, bool lockdep_ok) {}
void rcu_all_qs() {}
void arch_trigger_cpumask_backtrace(const cpumask *mask, int exclude_cpu) {}
void __register_sysctl_init(const char *path, const ctl_table *table, const char *table_name, size_t count) {}
void hrtimer_setup_on_stack(hrtimer *timer, hrtimer_restart (*callback)(hrtimer *), int clock_id, unsigned int mode) {}
void account_idle_time(u64 ns) {}
void resched_latency_warn(int cpu, u64 latency) {}
// The domain debug output is on when a test sets it; there is no debug tree.
bool sched_debug_verbose;
void update_sched_domain_debugfs() {}
void dirty_sched_domain_sysctl(int cpu) {}
ktime_t ktime_get() { return ktime_t(env_clock); }
// One thread changes bandwidth settings at a time here.
void mutex_lock(mutex *lock) {}
void mutex_unlock(mutex *lock) {}
int proc_dointvec(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos) { return -EINVAL; }
int proc_dointvec_minmax(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return -EINVAL;
}
