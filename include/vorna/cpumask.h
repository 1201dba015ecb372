// CPU masks: bitmaps whose members are CPU numbers. The image is built for at
// most NR_CPUS = 2 processors, so a mask is one word, passed by address like
// any bitmap and copied by value. Walks look at no more than NR_CPUS bits.
#pragma once

#include <vorna/atomic.h>
#include <vorna/bitmap.h>
#include <vorna/threads.h>

struct cpumask {
	DECLARE_BITMAP(bits, NR_CPUS);
};
using cpumask_t = cpumask;

#define cpumask_bits(maskp) ((maskp)->bits)
#define to_cpumask(bitmap) (reinterpret_cast<const cpumask *>(bitmap))

// Usable CPU ids: one more than the highest possible CPU once start-up set it.
extern unsigned int nr_cpu_ids;

// Kept by the CPU hot-plug code; the library only reads them.
extern cpumask __cpu_possible_mask;
extern cpumask __cpu_present_mask;
extern cpumask __cpu_enabled_mask;
extern cpumask __cpu_online_mask;
extern cpumask __cpu_active_mask;
extern cpumask __cpu_dying_mask;
extern atomic_t __num_online_cpus;

#define cpu_possible_mask (static_cast<const cpumask *>(&__cpu_possible_mask))
#define cpu_present_mask (static_cast<const cpumask *>(&__cpu_present_mask))
#define cpu_enabled_mask (static_cast<const cpumask *>(&__cpu_enabled_mask))
#define cpu_online_mask (static_cast<const cpumask *>(&__cpu_online_mask))
#define cpu_active_mask (static_cast<const cpumask *>(&__cpu_active_mask))
#define cpu_dying_mask (static_cast<const cpumask *>(&__cpu_dying_mask))

// All NR_CPUS bits set.
extern const unsigned long cpu_all_bits[BITS_TO_LONGS(NR_CPUS)];
#define cpu_all_mask to_cpumask(cpu_all_bits)

// Row 0 is empty, row k has only bit k - 1: a single CPU can be passed as a
// mask without building one.
extern const unsigned long cpu_bit_bitmap[BITS_PER_LONG + 1][BITS_TO_LONGS(NR_CPUS)];

static inline const cpumask *get_cpu_mask(unsigned int cpu)
{
	return to_cpumask(cpu_bit_bitmap[1 + cpu % BITS_PER_LONG]);
}
#define cpumask_of(cpu) (get_cpu_mask(cpu))

static inline unsigned int cpumask_first(const cpumask *srcp)
{
	return find_first_bit(cpumask_bits(srcp), NR_CPUS);
}

static inline unsigned int cpumask_first_zero(const cpumask *srcp)
{
	return find_first_zero_bit(cpumask_bits(srcp), NR_CPUS);
}

static inline unsigned int cpumask_first_and(const cpumask *srcp1, const cpumask *srcp2)
{
	return find_first_and_bit(cpumask_bits(srcp1), cpumask_bits(srcp2), NR_CPUS);
}

static inline unsigned int cpumask_last(const cpumask *srcp)
{
	return find_last_bit(cpumask_bits(srcp), NR_CPUS);
}

// The next CPU after n (n = -1 starts the walk).
static inline unsigned int cpumask_next(int n, const cpumask *srcp)
{
	return find_next_bit(cpumask_bits(srcp), NR_CPUS, n + 1);
}

static inline unsigned int cpumask_next_zero(int n, const cpumask *srcp)
{
	return find_next_zero_bit(cpumask_bits(srcp), NR_CPUS, n + 1);
}

static inline unsigned int cpumask_next_and(int n, const cpumask *src1p, const cpumask *src2p)
{
	return find_next_and_bit(cpumask_bits(src1p), cpumask_bits(src2p), NR_CPUS, n + 1);
}

// The cpu-th CPU of the mask counting from 0, or a value >= nr_cpu_ids.
static inline unsigned int cpumask_nth(unsigned int cpu, const cpumask *srcp)
{
	return find_nth_bit(cpumask_bits(srcp), NR_CPUS, cpu);
}

static inline unsigned int cpumask_nth_and(unsigned int cpu, const cpumask *srcp1,
					   const cpumask *srcp2)
{
	return find_nth_and_bit(cpumask_bits(srcp1), cpumask_bits(srcp2), NR_CPUS, cpu);
}

#define cpumask_any(srcp) cpumask_first(srcp)
#define cpumask_any_and(mask1, mask2) cpumask_first_and((mask1), (mask2))

#define for_each_cpu(cpu, mask) for_each_set_bit(cpu, cpumask_bits(mask), NR_CPUS)
#define for_each_cpu_and(cpu, mask1, mask2)                                        \
	for ((cpu) = 0;                                                             \
	     (cpu) = find_next_and_bit(cpumask_bits(mask1), cpumask_bits(mask2), NR_CPUS, (cpu)), \
	     (cpu) < NR_CPUS;                                                       \
	     (cpu)++)
#define for_each_possible_cpu(cpu) for_each_cpu((cpu), cpu_possible_mask)
#define for_each_online_cpu(cpu) for_each_cpu((cpu), cpu_online_mask)
#define for_each_present_cpu(cpu) for_each_cpu((cpu), cpu_present_mask)

static __always_inline void cpumask_set_cpu(unsigned int cpu, cpumask *dstp)
{
	set_bit(cpu, cpumask_bits(dstp));
}

static __always_inline void __cpumask_set_cpu(unsigned int cpu, cpumask *dstp)
{
	__set_bit(cpu, cpumask_bits(dstp));
}

static __always_inline void cpumask_clear_cpu(unsigned int cpu, cpumask *dstp)
{
	clear_bit(cpu, cpumask_bits(dstp));
}

static __always_inline void __cpumask_clear_cpu(unsigned int cpu, cpumask *dstp)
{
	__clear_bit(cpu, cpumask_bits(dstp));
}

static __always_inline bool cpumask_test_cpu(unsigned int cpu, const cpumask *cpumask)
{
	return test_bit(cpu, cpumask_bits(cpumask));
}

static __always_inline bool cpumask_test_and_set_cpu(unsigned int cpu, cpumask *cpumask)
{
	return test_and_set_bit(cpu, cpumask_bits(cpumask));
}

static __always_inline bool cpumask_test_and_clear_cpu(unsigned int cpu, cpumask *cpumask)
{
	return test_and_clear_bit(cpu, cpumask_bits(cpumask));
}

static inline void cpumask_setall(cpumask *dstp) { bitmap_fill(cpumask_bits(dstp), NR_CPUS); }
static inline void cpumask_clear(cpumask *dstp) { bitmap_zero(cpumask_bits(dstp), NR_CPUS); }

static inline bool cpumask_and(cpumask *dstp, const cpumask *src1p, const cpumask *src2p)
{
	return bitmap_and(cpumask_bits(dstp), cpumask_bits(src1p), cpumask_bits(src2p), NR_CPUS);
}

static inline void cpumask_or(cpumask *dstp, const cpumask *src1p, const cpumask *src2p)
{
	bitmap_or(cpumask_bits(dstp), cpumask_bits(src1p), cpumask_bits(src2p), NR_CPUS);
}

static inline void cpumask_xor(cpumask *dstp, const cpumask *src1p, const cpumask *src2p)
{
	bitmap_xor(cpumask_bits(dstp), cpumask_bits(src1p), cpumask_bits(src2p), NR_CPUS);
}

static inline bool cpumask_andnot(cpumask *dstp, const cpumask *src1p, const cpumask *src2p)
{
	return bitmap_andnot(cpumask_bits(dstp), cpumask_bits(src1p), cpumask_bits(src2p), NR_CPUS);
}

static inline bool cpumask_equal(const cpumask *src1p, const cpumask *src2p)
{
	return bitmap_equal(cpumask_bits(src1p), cpumask_bits(src2p), NR_CPUS);
}

static inline bool cpumask_intersects(const cpumask *src1p, const cpumask *src2p)
{
	return bitmap_intersects(cpumask_bits(src1p), cpumask_bits(src2p), NR_CPUS);
}

static inline bool cpumask_subset(const cpumask *src1p, const cpumask *src2p)
{
	return bitmap_subset(cpumask_bits(src1p), cpumask_bits(src2p), NR_CPUS);
}

static inline bool cpumask_empty(const cpumask *srcp) { return bitmap_empty(cpumask_bits(srcp), NR_CPUS); }
static inline bool cpumask_full(const cpumask *srcp) { return bitmap_full(cpumask_bits(srcp), NR_CPUS); }

static inline unsigned int cpumask_weight(const cpumask *srcp)
{
	return bitmap_weight(cpumask_bits(srcp), NR_CPUS);
}

static inline unsigned int cpumask_weight_and(const cpumask *srcp1, const cpumask *srcp2)
{
	return bitmap_weight_and(cpumask_bits(srcp1), cpumask_bits(srcp2), NR_CPUS);
}

static inline void cpumask_copy(cpumask *dstp, const cpumask *srcp)
{
	bitmap_copy(cpumask_bits(dstp), cpumask_bits(srcp), NR_CPUS);
}

static inline unsigned int num_online_cpus()
{
	return static_cast<unsigned int>(atomic_read(&__num_online_cpus));
}
static inline unsigned int num_possible_cpus() { return cpumask_weight(cpu_possible_mask); }
static inline unsigned int num_present_cpus() { return cpumask_weight(cpu_present_mask); }
static inline bool cpu_possible(unsigned int cpu) { return cpumask_test_cpu(cpu, cpu_possible_mask); }
static inline bool cpu_present(unsigned int cpu) { return cpumask_test_cpu(cpu, cpu_present_mask); }
static inline bool cpu_active(unsigned int cpu) { return cpumask_test_cpu(cpu, cpu_active_mask); }

// Picks that rotate over the mask from this CPU's previous pick; a value >=
// nr_cpu_ids when the mask (or the intersection) is empty.
unsigned int cpumask_any_distribute(const cpumask *srcp);
unsigned int cpumask_any_and_distribute(const cpumask *src1p, const cpumask *src2p);
// The i-th online CPU, i taken modulo the number of online CPUs.
unsigned int cpumask_local_spread(unsigned int i, int node);
