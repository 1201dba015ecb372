// The scheduler's debug views: the "sched" debug directory with its tunables,
// feature switches, fair-server parameters and run-queue dump, the text of
// /proc/<pid>/sched, the console dump of the show-all-tasks request and the
// reschedule-latency warning.
#include <stdarg.h>
#include <vorna/cpu.h>
#include <vorna/cpumask.h>
#include <vorna/debugfs.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/jiffies.h>
#include <vorna/kstrtox.h>
#include <vorna/mutex.h>
#include <vorna/pid.h>
#include <vorna/printk.h>
#include <vorna/ratelimit.h>
#include <vorna/rcupdate.h>
#include <vorna/sched_clock.h>
#include <vorna/seq_buf.h>
#include <vorna/signal_records.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>
#include <vorna/timekeeping.h>
#include <vorna/utsname.h>

#include "sched.h"

bool sched_debug_verbose;

split_ns_text split_ns(s64 ns, int width)
{
	split_ns_text t;
	s64 high = ns / 1000000;	// towards zero
	long low = static_cast<long>(ns % 1000000);

	if (low < 0)
		low = -low;
	// Division towards zero loses the sign of a value above -1 ms.
	if (ns < 0 && high == 0)
		snprintf(t.s, sizeof(t.s), "%*s.%06ld", width, "-0", low);
	else
		snprintf(t.s, sizeof(t.s), "%*lld.%06ld", width, static_cast<long long>(high), low);
	return t;
}

namespace {

// Where a dump goes: a debug file's buffer, or the console as continuation
// lines (m null).
__printf(2, 3) void out(seq_buf *m, const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	if (m) {
		seq_buf_vprintf(m, fmt, args);
	} else {
		char line[256];
		vscnprintf(line, sizeof(line), fmt, args);
		pr_cont("%s", line);
	}
	va_end(args);
}

void dashes(seq_buf *m, int n)
{
	char line[180];

	if (n > static_cast<int>(sizeof(line)) - 2)
		n = sizeof(line) - 2;
	memset(line, '-', static_cast<size_t>(n));
	line[n] = '\n';
	line[n + 1] = '\0';
	out(m, "%s", line);
}

// Only the root group exists, whose path is "/".
const char *task_group_path(const task_group *tg)
{
	(void)tg;
	return "/";
}

const char *const sched_feat_names[SCHED_FEAT_NR] = {
	"PLACE_LAG", "PLACE_DEADLINE_INITIAL", "PLACE_REL_DEADLINE", "RUN_TO_PARITY", "PREEMPT_SHORT",
	"NEXT_BUDDY", "PICK_BUDDY", "CACHE_HOT_BUDDY", "DELAY_DEQUEUE", "DELAY_ZERO",
	"WAKEUP_PREEMPTION", "HRTICK", "HRTICK_DL", "NONTASK_CAPACITY", "TTWU_QUEUE",
	"SIS_UTIL", "WARN_DOUBLE_CLOCK", "RT_PUSH_IPI", "RT_RUNTIME_SHARE", "LB_MIN",
	"ATTACH_AGE_LOAD", "WA_IDLE", "WA_WEIGHT", "WA_BIAS", "UTIL_EST",
	"LATENCY_WARN", "NI_RANDOM",
};

const char *const scaling_names[] = {"none", "logarithmic", "linear"};

// Serialises feature writes (the features file's lock).
DEFINE_MUTEX(sched_feat_lock);

// Copies a written text of at most limit - 1 bytes and strips surrounding white space.
char *copy_written(char *dst, size_t limit, const char *buf, size_t count)
{
	if (count > limit - 1)
		count = limit - 1;
	memcpy(dst, buf, count);
	dst[count] = '\0';
	char *s = dst;
	while (*s == ' ' || *s == '\t' || *s == '\n')
		s++;
	size_t n = strlen(s);
	while (n && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\n'))
		s[--n] = '\0';
	return s;
}

void sched_debug_header(seq_buf *m)
{
	unsigned long flags;
	u64 ktime, sched_clk, cpu_clk;

	local_irq_save(flags);
	ktime = static_cast<u64>(ktime_get());
	sched_clk = sched_clock();
	cpu_clk = local_clock();
	local_irq_restore(flags);

	const char *version = init_uts_ns.name.version;
	const char *space = strchr(version, ' ');
	int version_len = space ? static_cast<int>(space - version) : static_cast<int>(strlen(version));
	out(m, "Sched Debug Version: v0.11, %s %.*s\n", init_uts_ns.name.release, version_len, version);
	out(m, "%-40s: %s\n", "ktime", split_ns(static_cast<s64>(ktime)).s);
	out(m, "%-40s: %s\n", "sched_clk", split_ns(static_cast<s64>(sched_clk)).s);
	out(m, "%-40s: %s\n", "cpu_clk", split_ns(static_cast<s64>(cpu_clk)).s);
	out(m, "%-40s: %lld\n", "jiffies", static_cast<long long>(jiffies));
	out(m, "\n");
	out(m, "sysctl_sched\n");
	out(m, "  .%-40s: %s\n", "sysctl_sched_base_slice", split_ns(sysctl_sched_base_slice).s);
	out(m, "  .%-40s: %lld\n", "sysctl_sched_features", static_cast<long long>(READ_ONCE(sysctl_sched_features)));
	int scaling = READ_ONCE(sysctl_sched_tunable_scaling);
	out(m, "  .%-40s: %d (%s)\n", "sysctl_sched_tunable_scaling", scaling, scaling_names[scaling]);
	out(m, "\n");
}

void print_cfs_group_stats(seq_buf *m, int cpu, task_group *tg)
{
	schedulable_entity *se = tg->se[cpu];

	if (!se)
		return;
	out(m, "  .%-30s: %s\n", "se->exec_start", split_ns(static_cast<s64>(se->exec_start)).s);
	out(m, "  .%-30s: %s\n", "se->vruntime", split_ns(static_cast<s64>(se->vruntime)).s);
	out(m, "  .%-30s: %s\n", "se->sum_exec_runtime", split_ns(static_cast<s64>(se->sum_exec_runtime)).s);
	out(m, "  .%-30s: %lld\n", "se->load.weight", static_cast<long long>(se->load.weight));
	out(m, "  .%-30s: %lld\n", "se->avg.load_avg", static_cast<long long>(se->avg.load_avg));
	out(m, "  .%-30s: %lld\n", "se->avg.util_avg", static_cast<long long>(se->avg.util_avg));
	out(m, "  .%-30s: %lld\n", "se->avg.runnable_avg", static_cast<long long>(se->avg.runnable_avg));
}

void print_cfs_rq(seq_buf *m, int cpu, cfs_rq *cfs_rq)
{
	s64 left_vruntime = -1, zero_vruntime, right_vruntime = -1, left_deadline = -1, avg;
	rq *rq = cpu_rq(cpu);
	rq_lock_state rf;

	out(m, "\n");
	out(m, "cfs_rq[%d]:%s\n", cpu, task_group_path(cfs_rq->group));

	rq_lock_irqsave(rq, &rf);
	rb_node *root = cfs_rq->timeline.root.node;
	if (root)
		left_vruntime = static_cast<s64>(
			container_of(root, &schedulable_entity::tree_node)->subtree_min_vruntime);
	rb_node *first = rb_first_cached(&cfs_rq->timeline);
	if (first)
		left_deadline = static_cast<s64>(container_of(first, &schedulable_entity::tree_node)->deadline);
	rb_node *last = rb_last(&cfs_rq->timeline.root);
	if (last)
		right_vruntime = static_cast<s64>(container_of(last, &schedulable_entity::tree_node)->vruntime);
	zero_vruntime = static_cast<s64>(cfs_rq->zero_vruntime);
	avg = static_cast<s64>(avg_vruntime(cfs_rq));
	rq_unlock_irqrestore(rq, &rf);

	out(m, "  .%-30s: %s\n", "left_deadline", split_ns(left_deadline).s);
	out(m, "  .%-30s: %s\n", "left_vruntime", split_ns(left_vruntime).s);
	out(m, "  .%-30s: %s\n", "zero_vruntime", split_ns(zero_vruntime).s);
	out(m, "  .%-30s: %s\n", "avg_vruntime", split_ns(avg).s);
	out(m, "  .%-30s: %s\n", "right_vruntime", split_ns(right_vruntime).s);
	out(m, "  .%-30s: %s\n", "spread", split_ns(right_vruntime - left_vruntime).s);
	out(m, "  .%-30s: %d\n", "nr_queued", static_cast<int>(cfs_rq->nr_queued));
	out(m, "  .%-30s: %d\n", "h_nr_runnable", static_cast<int>(cfs_rq->h_nr_runnable));
	out(m, "  .%-30s: %d\n", "h_nr_queued", static_cast<int>(cfs_rq->h_nr_queued));
	out(m, "  .%-30s: %d\n", "h_nr_idle", static_cast<int>(cfs_rq->h_nr_idle));
	out(m, "  .%-30s: %ld\n", "load", static_cast<long>(cfs_rq->load.weight));
	out(m, "  .%-30s: %lu\n", "load_avg", static_cast<unsigned long>(cfs_rq->avg.load_avg));
	out(m, "  .%-30s: %lu\n", "runnable_avg", static_cast<unsigned long>(cfs_rq->avg.runnable_avg));
	out(m, "  .%-30s: %lu\n", "util_avg", static_cast<unsigned long>(cfs_rq->avg.util_avg));
	out(m, "  .%-30s: %u\n", "util_est", cfs_rq->avg.util_est);
	out(m, "  .%-30s: %ld\n", "removed.load_avg", static_cast<long>(cfs_rq->removed.load_avg));
	out(m, "  .%-30s: %ld\n", "removed.util_avg", static_cast<long>(cfs_rq->removed.util_avg));
	out(m, "  .%-30s: %ld\n", "removed.runnable_avg", static_cast<long>(cfs_rq->removed.runnable_avg));
	out(m, "  .%-30s: %lu\n", "tg_load_avg_contrib", static_cast<unsigned long>(cfs_rq->tg_load_avg_contrib));
	// Only the root group exists, whose load sum the fair class never keeps,
	// and no group queue is throttled.
	out(m, "  .%-30s: %ld\n", "tg_load_avg", 0l);
	out(m, "  .%-30s: %d\n", "throttled", 0);
	out(m, "  .%-30s: %d\n", "throttle_count", 0);
	if (cfs_rq->group && cfs_rq->group != &root_task_group)
		print_cfs_group_stats(m, cpu, cfs_rq->group);
}

void print_rt_rq(seq_buf *m, int cpu, rt_rq *rt_rq)
{
	out(m, "\n");
	out(m, "rt_rq[%d]:%s\n", cpu, task_group_path(rt_rq->group));
	out(m, "  .%-30s: %lu\n", "rt_nr_running", static_cast<unsigned long>(rt_rq->rt_nr_running));
	out(m, "  .%-30s: %lld\n", "rt_throttled", static_cast<long long>(rt_rq->rt_throttled));
	out(m, "  .%-30s: %s\n", "rt_time", split_ns(static_cast<s64>(rt_rq->rt_time)).s);
	out(m, "  .%-30s: %s\n", "rt_runtime", split_ns(static_cast<s64>(rt_rq->rt_runtime)).s);
}

void print_dl_rq(seq_buf *m, int cpu, dl_rq *dl_rq)
{
	out(m, "\n");
	out(m, "dl_rq[%d]:\n", cpu);
	out(m, "  .%-30s: %lu\n", "dl_nr_running", static_cast<unsigned long>(dl_rq->dl_nr_running));
}

void print_task(seq_buf *m, rq *rq, task_struct *p)
{
	schedulable_entity *se = &p->se;
	bool eligible = se->queue_cfs_rq && entity_eligible(se->queue_cfs_rq, se);

	if (task_current(rq, p))
		out(m, ">R");
	else
		out(m, " %c", task_state_to_char(p));
	out(m, " %15s %5d %s   %c   %s %c %s %s %9lld   %5d ", p->comm, p->tid,
	    split_ns(static_cast<s64>(se->vruntime), 9).s, eligible ? 'E' : 'N',
	    split_ns(static_cast<s64>(se->deadline), 9).s, se->slice_custom ? 'S' : ' ',
	    split_ns(static_cast<s64>(se->slice), 9).s, split_ns(static_cast<s64>(se->sum_exec_runtime), 9).s,
	    static_cast<long long>(p->nr_voluntary_switches + p->nr_involuntary_switches), p->prio);
	// No per-task wait, sleep and block statistics are kept.
	out(m, "%9lld.%06ld %9lld.%06ld %9lld.%06ld", 0ll, 0l, 0ll, 0l, 0ll, 0l);
	out(m, "        %s", task_group_path(p->cpu_group));
	out(m, "\n");
}

void print_rq(seq_buf *m, rq *rq, int cpu)
{
	out(m, "\n");
	out(m, "runnable tasks:\n");
	out(m, " S            task   PID       vruntime   eligible    deadline             slice          sum-exec      switches  prio         wait-time        sum-sleep       sum-block  group-path\n");
	dashes(m, 177);

	rcu_read_guard guard;
	// Every thread of every process, sleeping ones included.
	if (task_cpu(&init_task) == cpu)
		print_task(m, rq, &init_task);
	for (task_struct *g : list_entries<&task_struct::tasks>(&init_task.tasks))
		for (task_struct *t : list_entries<&task_struct::thread_link>(&g->signal->thread_list))
			if (task_cpu(t) == cpu)
				print_task(m, rq, t);
}

void print_cpu(seq_buf *m, int cpu)
{
	rq *rq = cpu_rq(cpu);

	out(m, "cpu#%d\n", cpu);
	out(m, "  .%-30s: %d\n", "nr_running", static_cast<int>(rq->nr_running));
	out(m, "  .%-30s: %lld\n", "nr_switches", static_cast<long long>(rq->nr_switches));
	out(m, "  .%-30s: %d\n", "nr_uninterruptible", static_cast<int>(rq->nr_uninterruptible));
	out(m, "  .%-30s: %s\n", "next_balance", split_ns(static_cast<s64>(rq->next_balance)).s);
	out(m, "  .%-30s: %ld\n", "curr->pid", static_cast<long>(READ_ONCE(rq->curr)->tid));
	out(m, "  .%-30s: %s\n", "clock", split_ns(static_cast<s64>(rq->clock)).s);
	out(m, "  .%-30s: %s\n", "clock_task", split_ns(static_cast<s64>(rq->clock_task)).s);
	out(m, "  .%-30s: %lld\n", "avg_idle", static_cast<long long>(rq->avg_idle));
	out(m, "  .%-30s: %lld\n", "max_idle_balance_cost", static_cast<long long>(rq->max_idle_balance_cost));

	print_cfs_rq(m, cpu, &rq->fair_rq);
	print_rt_rq(m, cpu, &rq->rt);
	print_dl_rq(m, cpu, &rq->dl);
	print_rq(m, rq, cpu);
	out(m, "\n");
}

dl_entity *fair_server_of(void *data)
{
	return &cpu_rq(static_cast<int>(reinterpret_cast<uintptr_t>(data)))->fair_server;
}

enum { FAIR_SERVER_RUNTIME, FAIR_SERVER_PERIOD };

constexpr u64 DL_PERIOD_MIN_NS = 100000;
constexpr u64 DL_PERIOD_MAX_NS = 4194304000ull;

ssize_t fair_server_write(void *data, const char *buf, size_t count, int which)
{
	int cpu = static_cast<int>(reinterpret_cast<uintptr_t>(data));
	rq *rq = cpu_rq(cpu);
	char text[24];
	u64 value;
	rq_lock_state rf;

	int err = kstrtoull(copy_written(text, sizeof(text), buf, count), 10, &value);
	if (err)
		return err;

	rq_lock_irqsave(rq, &rf);
	u64 runtime = rq->fair_server.max_runtime;
	u64 period = rq->fair_server.period;
	if (which == FAIR_SERVER_RUNTIME)
		runtime = value;
	else
		period = value;

	if (runtime > period || period < DL_PERIOD_MIN_NS || period > DL_PERIOD_MAX_NS) {
		err = -EINVAL;
	} else if (!cpu_online(static_cast<unsigned int>(cpu))) {
		err = -EBUSY;
	} else {
		update_rq_clock(rq);
		dl_server_stop(&rq->fair_server);
		err = dl_server_apply_params(&rq->fair_server, runtime, period, false);
		if (!runtime)
			printk_deferred("Fair server disabled in CPU %d, system may crash due to starvation.\n", cpu);
		if (rq->fair_rq.h_nr_queued)
			dl_server_start(&rq->fair_server);
	}
	rq_unlock_irqrestore(rq, &rf);
	return err ? err : static_cast<ssize_t>(count);
}

// "verbose": the domains view exists only while it is on.
dentry *sched_debugfs_dir;
dentry *sd_dentry;
dentry *sd_cpu_dentry[NR_CPUS];
cpumask sd_sysctl_cpus;

// The files of one domain's directory; data points at the domain's field.
int sd_ulong_show(seq_buf *m, void *data)
{
	seq_buf_printf(m, "%lu\n", *static_cast<unsigned long *>(data));
	return 0;
}

ssize_t sd_ulong_write(void *data, const char *buf, size_t count)
{
	char text[24];
	unsigned long value;

	if (kstrtoul(copy_written(text, sizeof(text), buf, count), 0, &value))
		return -EINVAL;
	*static_cast<unsigned long *>(data) = value;
	return static_cast<ssize_t>(count);
}

int sd_u64_show(seq_buf *m, void *data)
{
	seq_buf_printf(m, "%llu\n", static_cast<unsigned long long>(*static_cast<u64 *>(data)));
	return 0;
}

ssize_t sd_u64_write(void *data, const char *buf, size_t count)
{
	char text[24];
	u64 value;

	if (kstrtoull(copy_written(text, sizeof(text), buf, count), 0, &value))
		return -EINVAL;
	*static_cast<u64 *>(data) = value;
	return static_cast<ssize_t>(count);
}

int sd_name_show(seq_buf *m, void *data)
{
	seq_buf_printf(m, "%s\n", *static_cast<const char **>(data));
	return 0;
}

int sd_flags_show(seq_buf *m, void *data)
{
	int flags = *static_cast<int *>(data);

	for (int bit = 0; bit < SD_FLAG_COUNT; bit++)
		if (flags & (1 << bit))
			seq_buf_printf(m, "%s ", sd_flag_debug[bit].name);
	seq_buf_printf(m, "\n");
	return 0;
}

const debugfs_file_ops sd_ulong_fops = {sd_ulong_show, sd_ulong_write};
const debugfs_file_ops sd_u64_fops = {sd_u64_show, sd_u64_write};
const debugfs_file_ops sd_name_fops = {sd_name_show, nullptr};
const debugfs_file_ops sd_flags_fops = {sd_flags_show, nullptr};

void register_sd(sched_domain *sd, dentry *parent)
{
	debugfs_create_file_full("min_interval", 0644, parent, &sd->min_interval, &sd_ulong_fops);
	debugfs_create_file_full("max_interval", 0644, parent, &sd->longest_interval, &sd_ulong_fops);
	debugfs_create_file_full("max_newidle_lb_cost", 0644, parent, &sd->max_newidle_lb_cost, &sd_u64_fops);
	debugfs_create_u32("busy_factor", 0644, parent, &sd->busy_factor);
	debugfs_create_u32("imbalance_pct", 0644, parent, &sd->imbalance_pct);
	debugfs_create_u32("cache_nice_tries", 0644, parent, &sd->cache_nice_tries);
	debugfs_create_file_full("name", 0444, parent, &sd->name, &sd_name_fops);
	debugfs_create_file_full("flags", 0444, parent, &sd->flags, &sd_flags_fops);
	debugfs_create_file_full("groups_flags", 0444, parent, &sd->groups->flags, &sd_flags_fops);
	debugfs_create_u32("level", 0444, parent, reinterpret_cast<u32 *>(&sd->level));
	if (sd->flags & SD_ASYM_PACKING)
		debugfs_create_u32("group_asym_prefer_cpu", 0444, parent,
				   reinterpret_cast<u32 *>(&sd->groups->asym_preferred_cpu));
}

int verbose_show(seq_buf *m, void *)
{
	seq_buf_printf(m, "%c\n", sched_debug_verbose ? 'Y' : 'N');
	return 0;
}

ssize_t verbose_write(void *, const char *buf, size_t count)
{
	char text[16];
	bool on;

	if (kstrtobool(copy_written(text, sizeof(text), buf, count), &on))
		return -EINVAL;
	sched_domains_mutex_lock();
	sched_debug_verbose = on;
	if (on) {
		update_sched_domain_debugfs();
	} else {
		debugfs_remove(sd_dentry);
		sd_dentry = nullptr;
		for (auto &d : sd_cpu_dentry)
			d = nullptr;
	}
	sched_domains_mutex_unlock();
	return static_cast<ssize_t>(count);
}

int scaling_show(seq_buf *m, void *)
{
	seq_buf_printf(m, "%d\n", READ_ONCE(sysctl_sched_tunable_scaling));
	return 0;
}

const debugfs_file_ops sched_feat_fops = {sched_feat_show, sched_feat_write};
const debugfs_file_ops sched_verbose_fops = {verbose_show, verbose_write};
const debugfs_file_ops sched_scaling_fops = {scaling_show, sched_scaling_write};
const debugfs_file_ops sched_debug_fops = {sched_debug_show, nullptr};
const debugfs_file_ops fair_server_runtime_fops = {sched_fair_server_runtime_show, sched_fair_server_runtime_write};
const debugfs_file_ops fair_server_period_fops = {sched_fair_server_period_show, sched_fair_server_period_write};

DEFINE_RATELIMIT_STATE(latency_check_ratelimit, 60 * 60 * HZ, 1);

} // namespace

int sched_feat_show(seq_buf *m, void *)
{
	u32 features = READ_ONCE(sysctl_sched_features);

	for (unsigned int i = 0; i < SCHED_FEAT_NR; i++)
		seq_buf_printf(m, "%s%s ", (features & (1u << i)) ? "" : "NO_", sched_feat_names[i]);
	seq_buf_puts(m, "\n");
	return 0;
}

ssize_t sched_feat_write(void *, const char *buf, size_t count)
{
	char text[64];
	char *name = copy_written(text, sizeof(text), buf, count);
	bool off = !strncmp(name, "NO_", 3);

	if (off)
		name += 3;
	for (unsigned int i = 0; i < SCHED_FEAT_NR; i++) {
		if (strcmp(name, sched_feat_names[i]))
			continue;
		// Code tests the word on every use: the switch takes effect at once.
		mutex_lock(&sched_feat_lock);
		if (off)
			__atomic_fetch_and(&sysctl_sched_features, ~(1u << i), __ATOMIC_RELAXED);
		else
			__atomic_fetch_or(&sysctl_sched_features, 1u << i, __ATOMIC_RELAXED);
		mutex_unlock(&sched_feat_lock);
		return static_cast<ssize_t>(count);
	}
	return -EINVAL;
}

ssize_t sched_scaling_write(void *, const char *buf, size_t count)
{
	char text[16];
	unsigned int mode;

	if (kstrtouint(copy_written(text, sizeof(text), buf, count), 10, &mode))
		return -EINVAL;
	if (mode > SCHED_TUNABLESCALING_LINEAR)
		return -EINVAL;
	WRITE_ONCE(sysctl_sched_tunable_scaling, static_cast<int>(mode));
	if (sched_update_scaling())
		return -EINVAL;
	return static_cast<ssize_t>(count);
}

int sched_debug_show(seq_buf *m, void *)
{
	unsigned int cpu;

	sched_debug_header(m);
	for_each_online_cpu(cpu)
		print_cpu(m, static_cast<int>(cpu));
	return 0;
}

int sched_fair_server_runtime_show(seq_buf *m, void *data)
{
	seq_buf_printf(m, "%llu\n", static_cast<unsigned long long>(fair_server_of(data)->max_runtime));
	return 0;
}

int sched_fair_server_period_show(seq_buf *m, void *data)
{
	seq_buf_printf(m, "%llu\n", static_cast<unsigned long long>(fair_server_of(data)->period));
	return 0;
}

ssize_t sched_fair_server_runtime_write(void *data, const char *buf, size_t count)
{
	return fair_server_write(data, buf, count, FAIR_SERVER_RUNTIME);
}

ssize_t sched_fair_server_period_write(void *data, const char *buf, size_t count)
{
	return fair_server_write(data, buf, count, FAIR_SERVER_PERIOD);
}

void update_sched_domain_debugfs()
{
	unsigned int cpu;

	if (!sched_debugfs_dir || !sched_debug_verbose)
		return;
	if (!sd_dentry) {
		sd_dentry = debugfs_create_dir("domains", sched_debugfs_dir);
		if (cpumask_empty(&sd_sysctl_cpus))
			cpumask_copy(&sd_sysctl_cpus, cpu_online_mask);
	}
	// The chains are stable here: rebuilds hold the same lock.
	for_each_cpu(cpu, &sd_sysctl_cpus) {
		char name[16];
		int i = 0;

		snprintf(name, sizeof(name), "cpu%u", cpu);
		debugfs_remove(sd_cpu_dentry[cpu]);
		sd_cpu_dentry[cpu] = debugfs_create_dir(name, sd_dentry);
		for (sched_domain *sd = cpu_rq(static_cast<int>(cpu))->sd; sd; sd = sd->parent, i++) {
			snprintf(name, sizeof(name), "domain%d", i);
			register_sd(sd, debugfs_create_dir(name, sd_cpu_dentry[cpu]));
		}
		cpumask_clear_cpu(cpu, &sd_sysctl_cpus);
	}
}

void dirty_sched_domain_sysctl(int cpu)
{
	cpumask_set_cpu(static_cast<unsigned int>(cpu), &sd_sysctl_cpus);
}

void proc_sched_show_task(task_struct *p, pid_namespace *ns, seq_buf *m)
{
	int threads = p->signal ? READ_ONCE(p->signal->thread_total) : 1;

	out(m, "%s (%d, #threads: %d)\n", p->comm, __task_pid_nr_ns(p, PIDKIND_PID, ns), threads);
	dashes(m, 67);
	out(m, "%-45s:%s\n", "se.exec_start", split_ns(static_cast<s64>(p->se.exec_start), 14).s);
	out(m, "%-45s:%s\n", "se.vruntime", split_ns(static_cast<s64>(p->se.vruntime), 14).s);
	out(m, "%-45s:%s\n", "se.sum_exec_runtime", split_ns(static_cast<s64>(p->se.sum_exec_runtime), 14).s);

	const struct {
		const char *name;
		long long value;
	} values[] = {
		{"se.nr_migrations", static_cast<long long>(p->se.nr_migrations)},
		{"nr_switches", static_cast<long long>(p->nr_voluntary_switches + p->nr_involuntary_switches)},
		{"nr_voluntary_switches", static_cast<long long>(p->nr_voluntary_switches)},
		{"nr_involuntary_switches", static_cast<long long>(p->nr_involuntary_switches)},
		{"se.load.weight", static_cast<long long>(p->se.load.weight)},
		{"se.avg.load_sum", static_cast<long long>(p->se.avg.load_sum)},
		{"se.avg.runnable_sum", static_cast<long long>(p->se.avg.runnable_sum)},
		{"se.avg.util_sum", static_cast<long long>(p->se.avg.util_sum)},
		{"se.avg.load_avg", static_cast<long long>(p->se.avg.load_avg)},
		{"se.avg.runnable_avg", static_cast<long long>(p->se.avg.runnable_avg)},
		{"se.avg.util_avg", static_cast<long long>(p->se.avg.util_avg)},
		{"se.avg.last_update_time", static_cast<long long>(p->se.avg.last_update_time)},
		// The top bit marks an estimate left unchanged.
		{"se.avg.util_est", static_cast<long long>(p->se.avg.util_est & 0x7fffffff)},
		{"policy", static_cast<long long>(p->policy)},
		{"prio", static_cast<long long>(p->prio)},
	};
	for (const auto &v : values)
		out(m, "%-45s:%21lld\n", v.name, v.value);

	if (p->policy == SCHED_DEADLINE) {
		out(m, "%-45s:%21lld\n", "dl.runtime", static_cast<long long>(p->dl.runtime));
		out(m, "%-45s:%21lld\n", "dl.deadline", static_cast<long long>(p->dl.deadline));
	} else if (p->policy == SCHED_NORMAL || p->policy == SCHED_BATCH || p->policy == SCHED_IDLE) {
		out(m, "%-45s:%21lld\n", "se.slice", static_cast<long long>(p->se.slice));
	}

	u64 t0 = sched_clock();
	u64 t1 = sched_clock();
	out(m, "%-45s:%21lld\n", "clock-delta", static_cast<long long>(t1 - t0));
}

void proc_sched_set_task(task_struct *p)
{
	// No per-task statistics are kept, so there is nothing to reset.
	(void)p;
}

void sysrq_sched_debug_show()
{
	unsigned int cpu;

	sched_debug_header(nullptr);
	for_each_online_cpu(cpu)
		print_cpu(nullptr, static_cast<int>(cpu));
}

void resched_latency_warn(int cpu, u64 latency)
{
	if (!__ratelimit(&latency_check_ratelimit))
		return;
	pr_err("sched: CPU %d need_resched set for > %llu ns (%d ticks) without schedule\n", cpu,
	       static_cast<unsigned long long>(latency), cpu_rq(cpu)->resched_pending_ticks);
	dump_stack();
}

int sched_debug_setup(char *str)
{
	(void)str;
	sched_debug_verbose = true;
	return 0;
}
early_param("sched_verbose", sched_debug_setup);

int sched_init_debug()
{
	dentry *fair;
	unsigned int cpu;

	sched_debugfs_dir = debugfs_create_dir("sched", nullptr);
	debugfs_create_file_full("features", 0644, sched_debugfs_dir, nullptr, &sched_feat_fops);
	debugfs_create_file_full("verbose", 0644, sched_debugfs_dir, nullptr, &sched_verbose_fops);
	debugfs_create_u32("base_slice_ns", 0644, sched_debugfs_dir, &sysctl_sched_base_slice);
	// Signed settings share the word's representation with the unsigned file.
	debugfs_create_u32("latency_warn_ms", 0644, sched_debugfs_dir,
			   reinterpret_cast<u32 *>(&sysctl_resched_latency_warn_ms));
	debugfs_create_u32("latency_warn_once", 0644, sched_debugfs_dir,
			   reinterpret_cast<u32 *>(&sysctl_resched_latency_warn_once));
	debugfs_create_file_full("tunable_scaling", 0644, sched_debugfs_dir, nullptr, &sched_scaling_fops);
	debugfs_create_u32("migration_cost_ns", 0644, sched_debugfs_dir, &sysctl_sched_migration_cost);
	debugfs_create_u32("nr_migrate", 0644, sched_debugfs_dir, &sysctl_sched_nr_migrate);

	sched_domains_mutex_lock();
	update_sched_domain_debugfs();
	sched_domains_mutex_unlock();

	fair = debugfs_create_dir("fair_server", sched_debugfs_dir);
	for_each_possible_cpu(cpu) {
		char name[8];
		void *data = reinterpret_cast<void *>(static_cast<uintptr_t>(cpu));

		snprintf(name, sizeof(name), "cpu%u", cpu);
		dentry *d = debugfs_create_dir(name, fair);
		debugfs_create_file_full("runtime", 0644, d, data, &fair_server_runtime_fops);
		debugfs_create_file_full("period", 0644, d, data, &fair_server_period_fops);
	}

	debugfs_create_file_full("debug", 0444, sched_debugfs_dir, nullptr, &sched_debug_fops);
	return 0;
}
late_initcall(sched_init_debug);
