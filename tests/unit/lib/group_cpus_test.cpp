// Grouping the CPUs evenly, on tables of present and possible CPUs: present
// CPUs fill the first groups, absent ones follow; hardware siblings share a
// group only while it has room.
#include <gtest/gtest.h>

#include <test_support.h>
#include <vorna/group_cpus.h>
#include <vorna/slab.h>
#include <vorna/topology.h>


cpumask __cpu_possible_mask, __cpu_present_mask, __cpu_online_mask;
atomic_t __num_online_cpus;

namespace {

cpumask sibling_map[NR_CPUS];

} // namespace

const cpumask *topology_sibling_cpumask(unsigned int cpu)
{
	return &sibling_map[cpu];
}

namespace {

cpumask mask_of(unsigned long bits)
{
	cpumask m = {};
	m.bits[0] = bits;
	return m;
}

TEST(GroupCpus, Tables)
{
	static const struct {
		const char *what;
		unsigned long possible, present;
		bool siblings;
		unsigned int groups;
		unsigned long masks[4];	// every group, filled or not
		unsigned int count;
	} cases[] = {
		{ "one group takes every possible CPU", 3, 3, false, 1, { 3 }, 1 },
		{ "one group takes the absent CPU too", 3, 1, false, 1, { 3 }, 1 },
		{ "two groups, one CPU each", 3, 3, false, 2, { 1, 2 }, 2 },
		{ "siblings are split when each group's share is one", 3, 3, true, 2, { 1, 2 }, 2 },
		{ "the absent CPU gets the next group", 3, 1, false, 2, { 1, 2 }, 2 },
		{ "a third group stays empty", 3, 3, false, 3, { 1, 2, 0 }, 2 },
		{ "more groups than possible CPUs", 3, 1, true, 4, { 1, 2, 0, 0 }, 2 },
		{ "one CPU in all", 1, 1, false, 3, { 1, 0, 0 }, 1 },
	};

	for (const auto &k : cases) {
		__cpu_possible_mask = mask_of(k.possible);
		__cpu_present_mask = mask_of(k.present);
		for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
			sibling_map[cpu] = mask_of(k.siblings ? k.possible : 1ul << cpu);

		unsigned int count = 99;
		cpumask *masks = group_cpus_evenly(k.groups, &count);
		ASSERT_NE(masks, nullptr) << k.what;
		EXPECT_EQ(count, k.count) << k.what;
		for (unsigned int g = 0; g < k.groups; g++)
			EXPECT_EQ(masks[g].bits[0], k.masks[g]) << k.what << ", group " << g;
		kfree(masks);
	}
}

TEST(GroupCpus, Refused)
{
	unsigned int count = 99;

	__cpu_possible_mask = __cpu_present_mask = mask_of(3);
	EXPECT_EQ(group_cpus_evenly(0, &count), nullptr);
	EXPECT_EQ(group_cpus_evenly(1u << 30, &count), nullptr);
	test_alloc_fail_after(0);
	EXPECT_EQ(group_cpus_evenly(2, &count), nullptr);
	test_alloc_reset();
	EXPECT_EQ(count, 99u);
}

} // namespace
