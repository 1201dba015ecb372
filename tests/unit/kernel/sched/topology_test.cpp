// Scheduling domains built from one and two processors, the removal of levels
// that add nothing, the relax level, partition replacement and the verbose
// domain output, on the two run queues of the core's test environment.
#include <gtest/gtest.h>

#include <test_support.h>
#include <vorna/errno.h>
#include <vorna/sched_task.h>
#include <vorna/slab.h>
#include <vorna/string.h>

#include "core_env.h"
#include "kernel/sched/sched.h"

namespace {

void set_cpus(unsigned long bits)
{
	__cpu_online_mask.bits[0] = bits;
	__cpu_active_mask.bits[0] = bits;
	atomic_set(&__num_online_cpus, __builtin_popcountl(bits));
}

// Run queues attached to the default root domain as at boot, with the
// processors of bits online and active; on leaving, everything goes back to
// the default root domain and every record is freed.
struct booted {
	topology_level *table = sched_domain_topology;
	bool live = false;

	explicit booted(unsigned long bits) { boot(bits); }
	~booted() { shut_down(); }
	booted(const booted &) = delete;

	void boot(unsigned long bits)
	{
		env_reset();
		INIT_LIST_HEAD(&init_task.tasks);
		set_cpus(bits);
		init_defrootdomain();
		for (int cpu = 0; cpu < 2; cpu++) {
			cpu_rq(cpu)->root_dom = nullptr;
			cpu_rq(cpu)->sd = nullptr;
			cpu_rq(cpu)->online = 0;
			rq_attach_root(cpu_rq(cpu), &def_root_domain);
		}
		default_relax_domain_level = -1;
		sched_debug_verbose = false;
		current_partitions = nullptr;
		current_partition_count = 0;
		current_partition_attrs = nullptr;
		live = true;
	}

	void shut_down()
	{
		if (!live)
			return;
		live = false;
		for (int cpu = 0; cpu < 2; cpu++)
			cpu_attach_domain(nullptr, &def_root_domain, cpu);
		test_rcu_grace_period();
		if (current_partitions != &fallback_partition)
			free_sched_domains(current_partitions, current_partition_count);
		kfree(current_partition_attrs);
		kfree(def_root_domain.prio_map.cpu_level);
		cpudl_cleanup(&def_root_domain.cpudl);
		set_cpus(3);
		sched_debug_verbose = false;
		sched_domain_topology = table;
	}
};

cpumask *partition(unsigned long bits)
{
	cpumask *doms = alloc_sched_domains(1);

	doms->bits[0] = bits;
	return doms;
}

domain_attr *attr(int level)
{
	domain_attr *a = static_cast<domain_attr *>(kzalloc(sizeof(*a), GFP_KERNEL));

	a->relax_domain_level = level;
	return a;
}

bool span_is(const cpumask *m, unsigned long bits)
{
	return m->bits[0] == bits;
}

TEST(Topology, TwoProcessorsGetOnePkgDomainEach)
{
	booted env(3);
	ASSERT_EQ(sched_init_domains(cpu_active_mask), 0);

	root_domain *rd = cpu_rq(0)->root_dom;
	ASSERT_NE(rd, &def_root_domain);
	EXPECT_EQ(cpu_rq(1)->root_dom, rd);
	EXPECT_EQ(atomic_read(&rd->refcount), 2);
	EXPECT_EQ(atomic_read(&def_root_domain.refcount), 1);
	EXPECT_TRUE(span_is(&rd->span, 3));
	EXPECT_TRUE(span_is(&rd->online, 3));
	EXPECT_TRUE(span_is(&def_root_domain.span, 0));

	for (int cpu = 0; cpu < 2; cpu++) {
		sched_domain *sd = cpu_rq(cpu)->sd;

		ASSERT_NE(sd, nullptr);
		EXPECT_EQ(sd->flags, 0x1017);
		EXPECT_EQ(sd->imbalance_pct, 117u);
		EXPECT_EQ(sd->busy_factor, 16u);
		EXPECT_EQ(sd->min_interval, 2ul);
		EXPECT_EQ(sd->longest_interval, 4ul);
		EXPECT_EQ(sd->balance_period, 2u);
		EXPECT_EQ(sd->cache_nice_tries, 1u);
		EXPECT_EQ(sd->newidle_calls, 512u);
		EXPECT_EQ(sd->newidle_successes, 256u);
		EXPECT_EQ(sd->newidle_ratio, 512u);
		EXPECT_EQ(sd->numa_imbalance_allowance, 0u);
		EXPECT_EQ(sd->level, 0);
		EXPECT_STREQ(sd->name, "PKG");
		EXPECT_EQ(sd->parent, nullptr);
		EXPECT_EQ(sd->child, nullptr);
		EXPECT_EQ(sd->shared, nullptr);
		EXPECT_TRUE(span_is(&sd->span, 3));

		// Its own group first, then the other processor's, in a circle.
		sched_group *own = sd->groups, *other = own->next;
		EXPECT_TRUE(span_is(sched_group_span(own), 1ul << cpu));
		EXPECT_TRUE(span_is(sched_group_span(other), 1ul << (cpu ^ 1)));
		EXPECT_EQ(other->next, own);
		EXPECT_EQ(own->capacity->capacity, 1024ul);
		EXPECT_EQ(own->capacity->id, cpu);
		EXPECT_EQ(group_balance_cpu(own), cpu);
		EXPECT_EQ(own->cpu_count, 1u);
		EXPECT_EQ(own->flags, 0);

		EXPECT_EQ(per_cpu(llc_domain, cpu), nullptr);
		EXPECT_EQ(per_cpu(llc_size, cpu), 1);
		EXPECT_EQ(per_cpu(llc_id, cpu), cpu);
		EXPECT_EQ(per_cpu(share_id, cpu), cpu);
	}
	// One group record per span, shared by both processors' domains.
	EXPECT_EQ(cpu_rq(0)->sd->groups, cpu_rq(1)->sd->groups->next);
	EXPECT_EQ(atomic_read(&cpu_rq(0)->sd->groups->ref_count), 2);
	EXPECT_EQ(atomic_read(&cpu_rq(0)->sd->groups->capacity->ref_count), 2);
	EXPECT_FALSE(cpus_share_cache(0, 1));
	EXPECT_TRUE(cpus_share_cache(1, 1));
}

TEST(Topology, OneProcessorKeepsNoDomain)
{
	booted env(1);
	ASSERT_EQ(sched_init_domains(cpu_active_mask), 0);

	EXPECT_EQ(cpu_rq(0)->sd, nullptr);
	root_domain *rd = cpu_rq(0)->root_dom;
	EXPECT_NE(rd, &def_root_domain);
	EXPECT_TRUE(span_is(&rd->span, 1));
	EXPECT_TRUE(span_is(&rd->online, 1));
	EXPECT_EQ(atomic_read(&rd->refcount), 1);
	// The processor that is not up stays where it was.
	EXPECT_EQ(cpu_rq(1)->root_dom, &def_root_domain);
	EXPECT_EQ(per_cpu(llc_id, 0), 0);
	EXPECT_EQ(per_cpu(llc_size, 0), 1);
}

TEST(Topology, VerboseOutputShowsChainsAndGroups)
{
	booted env(3);
	sched_debug_verbose = true;
	test_log_clear();
	ASSERT_EQ(sched_init_domains(cpu_active_mask), 0);
	EXPECT_STREQ(test_log_text(),
		  "CPU0 attaching sched-domain(s):\n"
		  " domain-0: span=0-1 level=PKG\n"
		  "  groups: 0:{ span=0 }, 1:{ span=1 }\n"
		  "CPU1 attaching sched-domain(s):\n"
		  " domain-0: span=0-1 level=PKG\n"
		  "  groups: 1:{ span=1 }, 0:{ span=0 }\n"
		  "root domain span: 0-1\n");

	env.shut_down();
	env.boot(1);
	sched_debug_verbose = true;
	test_log_clear();
	ASSERT_EQ(sched_init_domains(cpu_active_mask), 0);
	EXPECT_STREQ(test_log_text(), "CPU0 attaching NULL sched-domain.\nroot domain span: 0\n");
}

TEST(Topology, RelaxLevelClearsNewIdleBalancing)
{
	const struct {
		int boot_default;
		int partition;		// -2: no attributes
		int flags;
	} cases[] = {
		{-1, -2, 0x1017},
		{0, -2, 0x1016},
		{0, -1, 0x1016},	// -1 falls back to the boot default
		{-1, 0, 0x1016},
		{0, 1, 0x1017},		// a request above the level keeps it
	};

	for (const auto &c : cases) {
		booted env(3);
		default_relax_domain_level = c.boot_default;
		ASSERT_EQ(sched_init_domains(cpu_active_mask), 0);
		if (c.partition != -2)
			partition_sched_domains(1, partition(3), attr(c.partition));
		for (int cpu = 0; cpu < 2; cpu++) {
			ASSERT_NE(cpu_rq(cpu)->sd, nullptr);
			EXPECT_EQ(cpu_rq(cpu)->sd->flags, c.flags) << c.boot_default << " " << c.partition;
		}
	}
}

TEST(Topology, PartitionRebuildsOnlyWhatChanged)
{
	booted env(3);
	ASSERT_EQ(sched_init_domains(cpu_active_mask), 0);
	sched_domain *sd0 = cpu_rq(0)->sd, *sd1 = cpu_rq(1)->sd;
	root_domain *rd = cpu_rq(0)->root_dom;

	// The same set without attributes: nothing is rebuilt.
	partition_sched_domains(1, partition(3), nullptr);
	EXPECT_EQ(cpu_rq(0)->sd, sd0);
	EXPECT_EQ(cpu_rq(1)->sd, sd1);
	EXPECT_EQ(cpu_rq(0)->root_dom, rd);
	// None given is the active set: still the same.
	partition_sched_domains(1, nullptr, nullptr);
	EXPECT_EQ(cpu_rq(0)->sd, sd0);

	// A changed attribute: new chains in a new root domain; the old ones go
	// after a grace period (the sanitizer sees any later use).
	partition_sched_domains(1, partition(3), attr(0));
	EXPECT_NE(cpu_rq(0)->sd, sd0);
	EXPECT_NE(cpu_rq(1)->sd, sd1);
	root_domain *rd2 = cpu_rq(0)->root_dom;
	EXPECT_NE(rd2, rd);
	EXPECT_EQ(cpu_rq(1)->root_dom, rd2);
	EXPECT_EQ(atomic_read(&rd2->refcount), 2);
	test_rcu_grace_period();

	// Equal attributes again: kept.
	sched_domain *kept = cpu_rq(0)->sd;
	partition_sched_domains(1, partition(3), attr(0));
	EXPECT_EQ(cpu_rq(0)->sd, kept);

	// Split into two partitions of one processor: no domains, two root domains.
	cpumask *two = alloc_sched_domains(2);
	two[0].bits[0] = 1;
	two[1].bits[0] = 2;
	partition_sched_domains(2, two, nullptr);
	EXPECT_EQ(cpu_rq(0)->sd, nullptr);
	EXPECT_EQ(cpu_rq(1)->sd, nullptr);
	EXPECT_NE(cpu_rq(0)->root_dom, cpu_rq(1)->root_dom);
	EXPECT_TRUE(span_is(&cpu_rq(0)->root_dom->span, 1));
	EXPECT_TRUE(span_is(&cpu_rq(1)->root_dom->span, 2));
	EXPECT_EQ(current_partition_count, 2);
	test_rcu_grace_period();
}

TEST(Topology, EmptySetIsRefused)
{
	booted env(3);
	ASSERT_EQ(sched_init_domains(cpu_active_mask), 0);
	sched_domain *sd0 = cpu_rq(0)->sd;
	cpumask none = {};

	EXPECT_EQ(build_sched_domains(&none, nullptr), -ENOMEM);
	EXPECT_EQ(cpu_rq(0)->sd, sd0);
}

TEST(Topology, RootDomainFreedWithItsLastReference)
{
	booted env(3);
	ASSERT_EQ(sched_init_domains(cpu_active_mask), 0);
	root_domain *rd = cpu_rq(0)->root_dom;

	sched_get_rd(rd);
	partition_sched_domains(1, partition(3), attr(0));
	// Both run queues left; the extra reference keeps it whole.
	EXPECT_EQ(atomic_read(&rd->refcount), 1);
	EXPECT_TRUE(span_is(&rd->span, 0));
	EXPECT_TRUE(span_is(&rd->online, 0));
	test_rcu_grace_period();
	EXPECT_EQ(atomic_read(&rd->refcount), 1);
	sched_put_rd(rd);
	test_rcu_grace_period();
}

// Levels of one processor below the package level are degenerate: the
// parent that adds nothing goes first, then the bottom level itself, and the
// package domain keeps its level number with no child and groups without flags.
const cpumask *own_cpu(topology_level *, int cpu)
{
	return cpumask_of(cpu);
}

const cpumask *online(topology_level *, int)
{
	return cpu_online_mask;
}

TEST(Topology, SingleProcessorLevelsAreRemoved)
{
	static topology_level three_levels[] = {
		{own_cpu, nullptr, 0, nullptr, nullptr, nullptr, nullptr, "LOW"},
		{own_cpu, nullptr, 0, nullptr, nullptr, nullptr, nullptr, "MID"},
		{online, nullptr, 0, nullptr, nullptr, nullptr, nullptr, "TOP"},
		{nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
	};

	booted env(3);
	set_sched_topology(three_levels);
	sched_debug_verbose = true;
	test_log_clear();
	ASSERT_EQ(build_sched_domains(cpu_active_mask, nullptr), 0);
	for (int cpu = 0; cpu < 2; cpu++) {
		sched_domain *sd = cpu_rq(cpu)->sd;

		ASSERT_NE(sd, nullptr);
		EXPECT_STREQ(sd->name, "TOP");
		EXPECT_EQ(sd->level, 2);
		EXPECT_EQ(sd->parent, nullptr);
		EXPECT_EQ(sd->child, nullptr);
		EXPECT_EQ(sd->flags, 0x1017);
		sched_group *sg = sd->groups;
		EXPECT_TRUE(span_is(sched_group_span(sg), 1ul << cpu));
		EXPECT_EQ(sg->flags, 0);
		EXPECT_EQ(sg->next->flags, 0);
	}
	EXPECT_EQ(max_domain_level, 2);
	// The debug walk finds no inconsistency in what remains.
	EXPECT_EQ(strstr(test_log_text(), "ERROR"), nullptr);
	EXPECT_NE(strstr(test_log_text(), " domain-0: span=0-1 level=TOP\n"), nullptr);
}

// A level whose processors' masks overlap without being equal is refused.
const cpumask *overlapping(topology_level *, int cpu)
{
	return cpu == 0 ? cpumask_of(0) : cpu_online_mask;
}

TEST(Topology, OverlappingLevelMasksAreRefused)
{
	static topology_level bad[] = {
		{overlapping, nullptr, 0, nullptr, nullptr, nullptr, nullptr, "BAD"},
		{online, nullptr, 0, nullptr, nullptr, nullptr, nullptr, "TOP"},
		{nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
	};

	booted env(3);
	set_sched_topology(bad);
	EXPECT_EQ(build_sched_domains(cpu_active_mask, nullptr), -ENOMEM);
	EXPECT_EQ(cpu_rq(0)->sd, nullptr);
	EXPECT_EQ(cpu_rq(0)->root_dom, &def_root_domain);
}

} // namespace
