// Scheduling domains and root domains.
#include "sched.h"

#include <vorna/mutex.h>
#include <vorna/panic.h>

root_domain def_root_domain;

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

__weak int sched_init_domains(const cpumask *cpu_map)
{
	// Stand-in: no domain builder yet; every run queue stays in the default
	// root domain.
	return 0;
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
