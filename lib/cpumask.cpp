// Picking one CPU out of a mask, and the constant masks.
#include <vorna/cpumask.h>
#include <vorna/panic.h>
#include <vorna/smp.h>

const unsigned long cpu_all_bits[BITS_TO_LONGS(NR_CPUS)] = { (1UL << NR_CPUS) - 1 };

// Row k has only bit k - 1.
const unsigned long cpu_bit_bitmap[BITS_PER_LONG + 1][BITS_TO_LONGS(NR_CPUS)] = {
#define ROW(k) { 1UL << ((k) - 1) }
#define ROWS8(k) ROW(k), ROW(k + 1), ROW(k + 2), ROW(k + 3), ROW(k + 4), ROW(k + 5), ROW(k + 6), ROW(k + 7)
	{ 0 }, ROWS8(1), ROWS8(9), ROWS8(17), ROWS8(25),
#if __SIZEOF_LONG__ == 8
	ROWS8(33), ROWS8(41), ROWS8(49), ROWS8(57),
#endif
#undef ROWS8
#undef ROW
};

// This CPU's previous pick; only its own CPU touches it, and kernel code is
// not preempted, so no atomics are needed.
static unsigned int distribute_cpu_mask_prev[NR_CPUS];

// First bit at or after start, else the first from 0 below start.
static unsigned int find_next_wrap(const unsigned long *bits, unsigned int start)
{
	unsigned int cpu = find_next_bit(bits, NR_CPUS, start);

	if (cpu < NR_CPUS || start == 0)
		return cpu;
	cpu = find_first_bit(bits, NR_CPUS);
	return cpu < start ? cpu : NR_CPUS;
}

static unsigned int distribute(const unsigned long *bits)
{
	unsigned int *prev = &distribute_cpu_mask_prev[smp_processor_id()];
	unsigned int next = find_next_wrap(bits, *prev + 1);

	if (next < nr_cpu_ids)
		*prev = next;
	return next;
}

unsigned int cpumask_any_distribute(const cpumask *srcp)
{
	return distribute(cpumask_bits(srcp));
}

unsigned int cpumask_any_and_distribute(const cpumask *src1p, const cpumask *src2p)
{
	cpumask both;

	bitmap_and(cpumask_bits(&both), cpumask_bits(src1p), cpumask_bits(src2p), NR_CPUS);
	return distribute(cpumask_bits(&both));
}

unsigned int cpumask_local_spread(unsigned int i, int node)
{
	unsigned int online = num_online_cpus();

	// No CPU online leaves nothing to pick: the search below reports that.
	if (online)
		i %= online;
	unsigned int cpu = cpumask_nth(i, cpu_online_mask);

	WARN_ON(cpu >= nr_cpu_ids);
	return cpu;
}
