// CPU masks: the constant masks, and picking CPUs from masks in rotation and
// by index over the online CPUs.
#include <gtest/gtest.h>

#include <arch/thread_info.h>
#include <vorna/cpumask.h>

#include "report_capture.h"

// The kernel-wide masks and counts, set by each test.
cpumask __cpu_possible_mask, __cpu_present_mask, __cpu_enabled_mask, __cpu_online_mask,
	__cpu_active_mask, __cpu_dying_mask;
atomic_t __num_online_cpus;

namespace {

thread_info test_thread;

// Run the following calls as CPU cpu: the running thread's record is what the
// processor's global-pointer register holds, in the kernel as here.
void run_on(int cpu)
{
	test_thread.cpu = cpu;
#ifndef VORNA_HOSTED
	__asm__ __volatile__("move $28, %0" : : "r"(&test_thread) : "memory");
#endif
}

cpumask mask_of(unsigned long bits)
{
	cpumask m;
	m.bits[0] = bits;
	return m;
}

void set_online(unsigned long bits)
{
	__cpu_online_mask = mask_of(bits);
	atomic_set(&__num_online_cpus, static_cast<int>((bits & 1) + (bits >> 1 & 1)));
}

}  // namespace

#ifdef VORNA_HOSTED
thread_info *current_thread_info() { return &test_thread; }
#endif

TEST(Cpumask, ConstantMasks)
{
	EXPECT_EQ(cpumask_bits(cpu_all_mask)[0], 3UL);
	EXPECT_EQ(cpu_bit_bitmap[0][0], 0UL);
	for (unsigned int k = 1; k <= BITS_PER_LONG; k++)
		EXPECT_EQ(cpu_bit_bitmap[k][0], 1UL << (k - 1)) << k;
	EXPECT_EQ(cpumask_bits(cpumask_of(0))[0], 1UL);
	EXPECT_EQ(cpumask_bits(cpumask_of(1))[0], 2UL);
	EXPECT_EQ(cpumask_first(cpumask_of(1)), 1u);
	EXPECT_EQ(cpumask_weight(cpu_all_mask), 2u);
}

TEST(Cpumask, WalksStopAtNrCpus)
{
	// Bits past NR_CPUS are not CPUs.
	cpumask m = mask_of(0x6);
	unsigned int cpu, seen = 0, count = 0;

	for_each_cpu(cpu, &m) {
		seen |= 1u << cpu;
		count++;
	}
	EXPECT_EQ(count, 1u);
	EXPECT_EQ(seen, 2u);
	EXPECT_EQ(cpumask_weight(&m), 1u);
	EXPECT_EQ(cpumask_next(1, &m), NR_CPUS);
	EXPECT_TRUE(cpumask_full(cpu_all_mask));
	m = mask_of(0x4);
	EXPECT_TRUE(cpumask_empty(&m));
	EXPECT_EQ(cpumask_first(&m), NR_CPUS);
}

TEST(CpuSelection, DistributeRotates)
{
	cpumask both = mask_of(3), zero = mask_of(1), none = mask_of(0);

	run_on(0);
	// The previous pick starts at 0, so CPU 1 comes first.
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(cpumask_any_distribute(&both), i % 2 ? 0u : 1u) << i;
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(cpumask_any_distribute(&zero), 0u);

	// The last pick is now 0; an empty mask leaves it so.
	EXPECT_GE(cpumask_any_distribute(&none), nr_cpu_ids);
	EXPECT_EQ(cpumask_any_distribute(&both), 1u);
	EXPECT_GE(cpumask_any_distribute(&none), nr_cpu_ids);
	EXPECT_EQ(cpumask_any_distribute(&both), 0u);

	// Each CPU keeps its own previous pick.
	run_on(1);
	EXPECT_EQ(cpumask_any_distribute(&both), 1u);
	EXPECT_EQ(cpumask_any_distribute(&both), 0u);
	run_on(0);
	EXPECT_EQ(cpumask_any_distribute(&both), 1u);
}

TEST(CpuSelection, DistributeOverIntersection)
{
	cpumask both = mask_of(3), one = mask_of(2), zero = mask_of(1);

	run_on(1);
	EXPECT_EQ(cpumask_any_and_distribute(&both, &one), 1u);
	EXPECT_EQ(cpumask_any_and_distribute(&both, &one), 1u);
	EXPECT_GE(cpumask_any_and_distribute(&zero, &one), nr_cpu_ids);
	EXPECT_EQ(cpumask_any_and_distribute(&both, &both), 0u);
	EXPECT_EQ(cpumask_any_and_distribute(&both, &both), 1u);
}

TEST(CpuSelection, LocalSpread)
{
	report_clear();
	set_online(3);
	EXPECT_EQ(cpumask_local_spread(5, -1), 1u);
	EXPECT_EQ(cpumask_local_spread(4, 0), 0u);
	set_online(2);
	EXPECT_EQ(cpumask_local_spread(0, -1), 1u);
	EXPECT_EQ(cpumask_local_spread(7, -1), 1u);
	EXPECT_EQ(report_warnings(), 0u);

	// No CPU online: no valid pick, and a warning with the place.
	set_online(0);
	EXPECT_GE(cpumask_local_spread(1, -1), nr_cpu_ids);
	EXPECT_EQ(report_warnings(), 1u);
	EXPECT_NE(__builtin_strstr(report_last_file(), "lib/cpumask.cpp"), nullptr) << report_last_file();
}
