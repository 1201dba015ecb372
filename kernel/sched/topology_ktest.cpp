// Scheduling domains as booted, their replacement by a partition change, and
// the membarrier call's answers that need no address space.
#include <vorna/cpu.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/ktest.h>
#include <vorna/mutex.h>
#include <vorna/rcupdate.h>
#include <vorna/slab.h>
#include <vorna/string.h>
#include <vorna/syscalls.h>

#include "sched.h"

namespace {

// Two processors: one "PKG" domain each over both, with the processor's own
// single-processor group first. One processor: no domain at all.
void domains_as_booted()
{
	unsigned int cpu;

	sched_domains_mutex_lock();
	for_each_online_cpu(cpu) {
		rq *rq = cpu_rq(static_cast<int>(cpu));
		sched_domain *sd = rq->sd;

		KTEST_EXPECT(rq->root_dom != &def_root_domain);
		KTEST_EXPECT(cpumask_equal(&rq->root_dom->span, cpu_online_mask));
		KTEST_EXPECT(cpumask_test_cpu(cpu, &rq->root_dom->online));
		KTEST_EXPECT_EQ(per_cpu(llc_id, cpu), static_cast<int>(cpu));
		KTEST_EXPECT_EQ(per_cpu(llc_size, cpu), 1);
		KTEST_EXPECT_EQ(per_cpu(llc_domain, cpu), nullptr);
		if (num_online_cpus() == 1) {
			KTEST_EXPECT_EQ(sd, nullptr);
			continue;
		}
		KTEST_ASSERT(sd);
		KTEST_EXPECT_EQ(sd->flags, 0x1017);
		KTEST_EXPECT_EQ(sd->imbalance_pct, 117u);
		KTEST_EXPECT_EQ(sd->busy_factor, 16u);
		KTEST_EXPECT_EQ(sd->min_interval, 2ul);
		KTEST_EXPECT_EQ(sd->longest_interval, 4ul);
		KTEST_EXPECT_EQ(sd->cache_nice_tries, 1u);
		KTEST_EXPECT_EQ(sd->level, 0);
		KTEST_EXPECT_EQ(sd->span_count, 2u);
		KTEST_EXPECT(!strcmp(sd->name, "PKG"));
		KTEST_EXPECT_EQ(sd->parent, nullptr);
		KTEST_EXPECT_EQ(sd->child, nullptr);
		KTEST_EXPECT(cpumask_equal(&sd->span, cpu_online_mask));

		sched_group *own = sd->groups, *other = own->next;
		KTEST_EXPECT(cpumask_equal(sched_group_span(own), cpumask_of(cpu)));
		KTEST_EXPECT(cpumask_equal(sched_group_span(other), cpumask_of(cpu ^ 1)));
		KTEST_EXPECT_EQ(other->next, own);
		KTEST_EXPECT_EQ(own->cpu_count, 1u);
		KTEST_EXPECT_EQ(own->flags, 0);
		KTEST_EXPECT_EQ(group_balance_cpu(own), static_cast<int>(cpu));
		// Both processors' domains share each span's group.
		KTEST_EXPECT_EQ(atomic_read(&own->ref_count), 2);
	}
	KTEST_EXPECT(cpus_share_cache(0, 0));
	if (num_online_cpus() == 2) {
		KTEST_EXPECT(!cpus_share_cache(0, 1));
		KTEST_EXPECT_EQ(cpu_rq(0)->root_dom, cpu_rq(1)->root_dom);
	}
	sched_domains_mutex_unlock();
}

cpumask *active_partition()
{
	cpumask *doms = alloc_sched_domains(1);

	if (doms)
		cpumask_copy(doms, cpu_active_mask);
	return doms;
}

domain_attr *relax_attr(int level)
{
	domain_attr *attr = static_cast<domain_attr *>(kzalloc(sizeof(*attr), GFP_KERNEL));

	if (attr)
		attr->relax_domain_level = level;
	return attr;
}

// The same partition again changes nothing; a changed attribute builds new
// chains and a new root domain whose deadline accounting keeps the fair
// servers' reservations; the relax level clears newly-idle balancing.
void partition_replacement()
{
	cpus_read_lock();
	sched_domain *sd0 = cpu_rq(0)->sd;
	root_domain *rd0 = cpu_rq(0)->root_dom;
	u64 total_bw = rd0->dl_bw.total_bw;

	// The fair servers' reservations are admitted in the booted root domain.
	KTEST_EXPECT(total_bw != 0);

	partition_sched_domains(1, active_partition(), nullptr);
	KTEST_EXPECT_EQ(cpu_rq(0)->sd, sd0);
	KTEST_EXPECT_EQ(cpu_rq(0)->root_dom, rd0);

	partition_sched_domains(1, active_partition(), relax_attr(0));
	rcu_read_lock();
	root_domain *rd1 = cpu_rq(0)->root_dom;
	sched_domain *sd1 = rcu_dereference(cpu_rq(0)->sd);
	KTEST_EXPECT(rd1 != rd0);
	KTEST_EXPECT(cpumask_equal(&rd1->span, cpu_active_mask));
	KTEST_EXPECT_EQ(rd1->dl_bw.total_bw, total_bw);
	if (num_online_cpus() == 2) {
		KTEST_EXPECT(sd1 && sd1 != sd0);
		if (sd1)
			KTEST_EXPECT_EQ(sd1->flags, 0x1017 & ~SD_BALANCE_NEWIDLE);
	} else {
		KTEST_EXPECT_EQ(sd1, nullptr);
	}
	rcu_read_unlock();

	// Back to the boot partition.
	partition_sched_domains(1, active_partition(), nullptr);
	rcu_read_lock();
	sched_domain *sd2 = rcu_dereference(cpu_rq(0)->sd);
	if (num_online_cpus() == 2) {
		KTEST_EXPECT(sd2 != nullptr);
		if (sd2)
			KTEST_EXPECT_EQ(sd2->flags, 0x1017);
	}
	KTEST_EXPECT_EQ(cpu_rq(0)->root_dom->dl_bw.total_bw, total_bw);
	rcu_read_unlock();
	cpus_read_unlock();
}

// The commands a program without an address space can ask.
void membarrier_commands()
{
	KTEST_EXPECT_EQ(sys_membarrier(MEMBARRIER_QUERY, 0, 0), 0x21fl);
	KTEST_EXPECT_EQ(sys_membarrier(MEMBARRIER_QUERY, 1, 0), static_cast<long>(-EINVAL));
	KTEST_EXPECT_EQ(sys_membarrier(MEMBARRIER_PRIVATE_EXPEDITED_SYNC_CORE, 0, 0), static_cast<long>(-EINVAL));
	KTEST_EXPECT_EQ(sys_membarrier(MEMBARRIER_PRIVATE_EXPEDITED_RSEQ, 0, 0), static_cast<long>(-EINVAL));
	KTEST_EXPECT_EQ(sys_membarrier(MEMBARRIER_PRIVATE_EXPEDITED_RSEQ, 1, 0), static_cast<long>(-EINVAL));
	KTEST_EXPECT_EQ(sys_membarrier(3, 0, 0), static_cast<long>(-EINVAL));
	KTEST_EXPECT_EQ(sys_membarrier(MEMBARRIER_GLOBAL, 0, 0), 0l);
	KTEST_EXPECT_EQ(sys_membarrier(MEMBARRIER_GLOBAL_EXPEDITED, 0, 0), 0l);
}

} // namespace

KTEST_SUITE(topology, "sched_smp",
	{ "domains_as_booted", domains_as_booted },
	{ "partition_replacement", partition_replacement },
	{ "membarrier_commands", membarrier_commands });
