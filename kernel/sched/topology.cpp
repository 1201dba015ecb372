// Scheduling domains and root domains.
#include "sched.h"

#include <vorna/mutex.h>
#include <vorna/panic.h>

root_domain def_root_domain;

const sd_flag_meta sd_flag_debug[SD_FLAG_COUNT] = {
	{META_SHARED_CHILD | META_NEEDS_GROUPS, "SD_BALANCE_NEWIDLE"},
	{META_SHARED_CHILD | META_NEEDS_GROUPS, "SD_BALANCE_EXEC"},
	{META_SHARED_CHILD | META_NEEDS_GROUPS, "SD_BALANCE_FORK"},
	{META_SHARED_CHILD | META_NEEDS_GROUPS, "SD_BALANCE_WAKE"},
	{META_SHARED_CHILD, "SD_WAKE_AFFINE"},
	{META_SHARED_PARENT | META_NEEDS_GROUPS, "SD_ASYM_CPUCAPACITY"},
	{META_SHARED_PARENT | META_NEEDS_GROUPS, "SD_ASYM_CPUCAPACITY_FULL"},
	{META_SHARED_CHILD | META_NEEDS_GROUPS, "SD_SHARE_CPUCAPACITY"},
	{META_NEEDS_GROUPS, "SD_CLUSTER"},
	{META_SHARED_CHILD | META_NEEDS_GROUPS, "SD_SHARE_LLC"},
	{META_SHARED_PARENT | META_NEEDS_GROUPS, "SD_SERIALIZE"},
	{META_NEEDS_GROUPS, "SD_ASYM_PACKING"},
	{META_NEEDS_GROUPS, "SD_PREFER_SIBLING"},
	{META_SHARED_PARENT | META_NEEDS_GROUPS, "SD_NUMA"},
};

DEFINE_PER_CPU(sched_domain *, llc_domain);
DEFINE_PER_CPU(int, llc_size);
DEFINE_PER_CPU(int, llc_id);
DEFINE_PER_CPU(domain_shared_state *, llc_shared);
DEFINE_PER_CPU(int, share_id);
DEFINE_PER_CPU(sched_domain *, numa_domain);
DEFINE_PER_CPU(sched_domain *, asym_packing_domain);
DEFINE_PER_CPU(sched_domain *, asym_capacity_domain);
int asym_capacity_active;
int cluster_active;
int max_domain_level;

int group_balance_cpu(sched_group *sg)
{
	return cpumask_first(group_balance_mask(sg));
}

sched_domain *highest_flag_domain(int cpu, int flag)
{
	sched_domain *found = nullptr;

	for (sched_domain *sd = rcu_dereference(cpu_rq(cpu)->sd); sd; sd = sd->parent) {
		if (!(sd->flags & flag))
			break;
		found = sd;
	}
	return found;
}

sched_domain *lowest_flag_domain(int cpu, int flag)
{
	for (sched_domain *sd = rcu_dereference(cpu_rq(cpu)->sd); sd; sd = sd->parent)
		if (sd->flags & flag)
			return sd;
	return nullptr;
}

// Serialises domain builds and those who must not race one.
static DEFINE_MUTEX(sched_domains_mutex);

void sched_domains_mutex_lock()
{
	mutex_lock(&sched_domains_mutex);
}

void sched_domains_mutex_unlock()
{
	mutex_unlock(&sched_domains_mutex);
}

void rebuild_sched_domains()
{
	// Stand-in: no domain builder yet; the default root domain stays as it is.
}

void init_defrootdomain()
{
	// Stand-in: no domain builder yet; the one default root domain holds both
	// processors, with nothing overloaded.
	atomic_set(&def_root_domain.refcount, 1);
	def_root_domain.overload_flag = 0;
	atomic_set(&def_root_domain.overload_count, 0);
	if (cpupri_init(&def_root_domain.prio_map))
		panic("sched: no memory for the processor priority map\n");
	atomic_set(&def_root_domain.dl_overload_count, 0);
	init_dl_bw(&def_root_domain.dl_bw);
	if (cpudl_init(&def_root_domain.cpudl))
		panic("sched: no memory for the deadline heap\n");
}

void rq_attach_root(rq *rq, root_domain *rd)
{
	// Stand-in: no domain builder yet; the run queue joins the default root
	// domain, online there while its processor is active.
	unsigned long flags;

	raw_spin_lock_irqsave(&rq->lock, flags);
	atomic_inc(&rd->refcount);
	rq->root_dom = rd;
	cpumask_set_cpu(rq->cpu, &rd->span);
	if (cpu_active(rq->cpu)) {
		cpumask_set_cpu(rq->cpu, &rd->online);
		rq->online = 1;
		// The real-time and deadline classes enter the processor in the
		// priority map and the deadline heap.
		realtime_class_table.rq_online(rq);
		deadline_class_table.rq_online(rq);
	}
	if (rq->fair_server.is_server)
		__dl_server_attach_root(&rq->fair_server, rq);
	raw_spin_unlock_irqrestore(&rq->lock, flags);
}

bool cpus_share_cache(int this_cpu, int that_cpu)
{
	// The one topology level brings no shared-cache flag, so each processor is
	// a last-level-cache domain of its own.
	return this_cpu == that_cpu;
}

bool cpus_share_resources(int this_cpu, int that_cpu)
{
	// No level shares resources either.
	return this_cpu == that_cpu;
}

bool cpus_equal_capacity(int this_cpu, int that_cpu)
{
	// Both processors are alike on this platform.
	return true;
}
