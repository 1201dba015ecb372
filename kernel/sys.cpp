// Process-wide settings: priorities, resource limits and resource usage.
#include <vorna/cputime.h>
#include <vorna/errno.h>
#include <vorna/math64.h>
#include <vorna/mm.h>
#include <vorna/pid.h>
#include <vorna/rcupdate.h>
#include <vorna/rlimit.h>
#include <vorna/sched_task.h>
#include <vorna/seqlock.h>
#include <vorna/signal_records.h>
#include <vorna/string.h>
#include <vorna/syscalls.h>
#include <vorna/uaccess.h>

#include "internals.h"

// The initial limits (soft, hard) of the memory limits; the others start at 0
// here until the limits are kept.
static constexpr struct {
	unsigned int limit;
	unsigned long cur, max;
} initial_rlimits[] = {
	{ RLIMIT_FSIZE, RLIM_INFINITY, RLIM_INFINITY },
	{ RLIMIT_DATA, RLIM_INFINITY, RLIM_INFINITY },
	{ RLIMIT_STACK, 8388608, RLIM_INFINITY },
	{ RLIMIT_NOFILE, 1024, 4096 },
	{ RLIMIT_AS, RLIM_INFINITY, RLIM_INFINITY },
	{ RLIMIT_MEMLOCK, 8388608, 8388608 },
};

unsigned long task_rlimit(const task_struct *p, unsigned int limit)
{
	// Stand-in: no resource limits yet; every process has the initial ones,
	// and those of the nice and real-time priority limits are 0.
	(void)p;
	if (limit == RLIMIT_SIGPENDING)
		return thread_limit / 2;
	for (const auto &r : initial_rlimits)
		if (r.limit == limit)
			return r.cur;
	return 0;
}

unsigned long task_rlimit_max(const task_struct *p, unsigned int limit)
{
	// Stand-in: the initial hard limits, as for task_rlimit.
	(void)p;
	for (const auto &r : initial_rlimits)
		if (r.limit == limit)
			return r.max;
	return 0;
}

static rusage_timeval ns_to_rusage_timeval(u64 ns)
{
	u32 rem;
	u64 sec = div_u64_rem(ns, 1000000000u, &rem);

	return { static_cast<s32>(sec), static_cast<s32>(rem / 1000) };
}

void getrusage(task_struct *p, int who, rusage *r)
{
	signal_state *sig = p->signal;
	u64 utime = 0, stime = 0;
	unsigned long maxrss = 0;

	memset(r, 0, sizeof(*r));

	if (who == RUSAGE_THREAD) {
		task_cputime_adjusted(get_current(), &utime, &stime);
		r->ru_nvcsw = static_cast<s32>(p->nr_voluntary_switches);
		r->ru_nivcsw = static_cast<s32>(p->nr_involuntary_switches);
		r->ru_minflt = static_cast<s32>(p->min_flt);
		r->ru_majflt = static_cast<s32>(p->maj_flt);
		maxrss = sig->max_rss;
	} else {
		if (WARN_ON(who != RUSAGE_SELF && who != RUSAGE_CHILDREN && who != RUSAGE_BOTH))
			return;
		// A writer between the reads makes them start over.
		read_seqcount_stable(&sig->stats_seq, [&] {
			s32 nvcsw = 0, nivcsw = 0, minflt = 0, majflt = 0, inblock = 0, oublock = 0;
			unsigned long rss = 0;

			utime = stime = 0;
			if (who != RUSAGE_SELF) {
				utime = sig->children_utime;
				stime = sig->children_stime;
				nvcsw = static_cast<s32>(sig->children_voluntary_switches);
				nivcsw = static_cast<s32>(sig->children_involuntary_switches);
				minflt = static_cast<s32>(sig->children_minor_faults);
				majflt = static_cast<s32>(sig->children_major_faults);
				inblock = static_cast<s32>(sig->children_in_blocks);
				oublock = static_cast<s32>(sig->children_out_blocks);
				rss = sig->children_max_rss;
			}
			if (who != RUSAGE_CHILDREN) {
				nvcsw += static_cast<s32>(sig->voluntary_switches);
				nivcsw += static_cast<s32>(sig->involuntary_switches);
				minflt += static_cast<s32>(sig->minor_faults);
				majflt += static_cast<s32>(sig->major_faults);
				inblock += static_cast<s32>(sig->in_blocks);
				oublock += static_cast<s32>(sig->out_blocks);
				for (task_struct *t : list_entries_rcu<&task_struct::thread_link>(&sig->thread_list)) {
					nvcsw += static_cast<s32>(t->nr_voluntary_switches);
					nivcsw += static_cast<s32>(t->nr_involuntary_switches);
					minflt += static_cast<s32>(t->min_flt);
					majflt += static_cast<s32>(t->maj_flt);
				}
				if (rss < sig->max_rss)
					rss = sig->max_rss;
			}
			r->ru_nvcsw = nvcsw;
			r->ru_nivcsw = nivcsw;
			r->ru_minflt = minflt;
			r->ru_majflt = majflt;
			r->ru_inblock = inblock;
			r->ru_oublock = oublock;
			maxrss = rss;
		});
		if (who != RUSAGE_CHILDREN) {
			u64 tgutime, tgstime;

			thread_group_cputime_adjusted(p, &tgutime, &tgstime);
			utime += tgutime;
			stime += tgstime;
		}
	}

	if (who != RUSAGE_CHILDREN) {
		if (mm_struct *mm = get_task_mm(p)) {
			unsigned long rss = get_mm_rss(mm);
			if (maxrss < mm->hiwater_rss)
				maxrss = mm->hiwater_rss;
			if (maxrss < rss)
				maxrss = rss;
			mmput(mm);
		}
	}
	r->ru_utime = ns_to_rusage_timeval(utime);
	r->ru_stime = ns_to_rusage_timeval(stime);
	r->ru_maxrss = static_cast<s32>(maxrss * (PAGE_SIZE / 1024));
}

long sys_getrusage(int who, rusage __user *ru)
{
	rusage r;

	if (who != RUSAGE_SELF && who != RUSAGE_CHILDREN && who != RUSAGE_THREAD)
		return -EINVAL;
	getrusage(get_current(), who, &r);
	return copy_to_user(ru, &r, sizeof(r)) ? -EFAULT : 0;
}

// Identity calls, numbered as the caller's pid namespace sees them.
long sys_getpid(void)
{
	return __task_pid_nr_ns(get_current(), PIDKIND_TGID, nullptr);
}

long sys_gettid(void)
{
	return __task_pid_nr_ns(get_current(), PIDKIND_PID, nullptr);
}

long sys_getppid(void)
{
	// The parent may exit and be released meanwhile: its record stays
	// until the read side ends.
	rcu_read_lock();
	long nr = __task_pid_nr_ns(READ_ONCE(get_current()->birth_parent), PIDKIND_TGID, nullptr);
	rcu_read_unlock();
	return nr;
}
