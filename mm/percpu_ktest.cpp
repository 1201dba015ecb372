// Per-CPU memory on the board: every possible CPU's copy of a dynamic allocation
// is its own and starts zeroed, alignment holds in every unit, freed space is
// reused, bad requests are refused, and static per-CPU variables live in their
// CPU's unit with the image's initial value.
#include <vorna/cpumask.h>
#include <vorna/ktest.h>
#include <vorna/percpu.h>
#include <vorna/string.h>
#include <vorna/vmalloc.h>

#include "percpu-internal.h"

namespace {

DEFINE_PER_CPU(u32, ktest_static_word) = 0x5a5a0001;
DEFINE_PER_CPU(u64[3], ktest_static_array);

#define for_each_possible(cpu) \
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) if (cpu_possible(cpu))

// Whether [p, p + size) lies inside cpu's unit of the first chunk's memory.
bool in_unit(const void *p, size_t size, unsigned int cpu)
{
	unsigned long a = reinterpret_cast<unsigned long>(p);
	unsigned long unit = reinterpret_cast<unsigned long>(pcpu_base_addr) + pcpu_unit_offsets[cpu];
	return a >= unit && a + size <= unit + pcpu_unit_size;
}

void values_per_cpu()
{
	constexpr int N = 8;
	u32 __percpu *p[N];

	for (int i = 0; i < N; i++) {
		p[i] = alloc_percpu(u32);
		KTEST_ASSERT(p[i]);
	}
	// A value per (allocation, CPU), written everywhere before any is read back.
	for (int i = 0; i < N; i++)
		for_each_possible(cpu)
			*per_cpu_ptr(p[i], cpu) = 0xc0de0000u | (i << 8) | cpu;
	for (int i = 0; i < N; i++) {
		for_each_possible(cpu) {
			KTEST_EXPECT_EQ(*per_cpu_ptr(p[i], cpu), 0xc0de0000u | (i << 8) | cpu);
			KTEST_EXPECT(in_unit(per_cpu_ptr(p[i], cpu), sizeof(u32), cpu));
			for_each_possible(other)
				if (other != cpu)
					KTEST_EXPECT(per_cpu_ptr(p[i], cpu) != per_cpu_ptr(p[i], other));
		}
	}
	KTEST_EXPECT_EQ(this_cpu_ptr(p[0]), per_cpu_ptr(p[0], smp_processor_id()));
	for (int i = 0; i < N; i++)
		free_percpu(p[i]);
}

void zeroed_and_reused()
{
	struct rec {
		u32 w[40];
	};
	int before = pcpu_first_chunk->free_bytes;

	rec __percpu *a = alloc_percpu(rec);
	KTEST_ASSERT(a);
	KTEST_EXPECT_EQ(pcpu_first_chunk->free_bytes, before - static_cast<int>(sizeof(rec)));
	for_each_possible(cpu)
		memset(per_cpu_ptr(a, cpu), 0xa5, sizeof(rec));
	free_percpu(a);
	KTEST_EXPECT_EQ(pcpu_first_chunk->free_bytes, before);

	// The same request takes the same place again, and finds it zeroed.
	rec __percpu *b = alloc_percpu(rec);
	KTEST_ASSERT(b);
	KTEST_EXPECT_EQ(b, a);
	for_each_possible(cpu) {
		const rec *r = per_cpu_ptr(b, cpu);
		for (u32 w : r->w)
			KTEST_EXPECT_EQ(w, 0);
	}
	free_percpu(b);
	free_percpu(nullptr);
	KTEST_EXPECT_EQ(pcpu_first_chunk->free_bytes, before);
}

void alignment()
{
	static const size_t aligns[] = { 4, 8, 16, 64, 256, 1024, 4096 };
	void __percpu *pad = __alloc_percpu(4, 4);	// so that offset 0 is not free by chance
	KTEST_EXPECT(pad);

	for (size_t align : aligns) {
		void __percpu *p = __alloc_percpu(12, align);
		KTEST_EXPECT(p);
		if (!p)
			continue;
		for_each_possible(cpu)
			KTEST_EXPECT_EQ(reinterpret_cast<unsigned long>(per_cpu_ptr(p, cpu)) & (align - 1), 0);
		free_percpu(p);
	}
	// Below 4, alignment is 4; sizes round up to 4 bytes.
	int before = pcpu_first_chunk->free_bytes;
	void __percpu *one = __alloc_percpu(1, 1);
	KTEST_EXPECT(one);
	KTEST_EXPECT_EQ(reinterpret_cast<unsigned long>(one) & 3, 0);
	KTEST_EXPECT_EQ(pcpu_first_chunk->free_bytes, before - 4);
	free_percpu(one);
	free_percpu(pad);
}

void refused()
{
	const gfp_t quiet = GFP_KERNEL | __GFP_NOWARN;

	KTEST_EXPECT(!__alloc_percpu_gfp(0, 4, quiet));
	KTEST_EXPECT(!__alloc_percpu_gfp(PCPU_MIN_UNIT_SIZE + 1, 4, quiet));
	KTEST_EXPECT(!__alloc_percpu_gfp(16, 8192, quiet));
	KTEST_EXPECT(!__alloc_percpu_gfp(16, 12, quiet));
}

void atomic_from_first_chunk()
{
	// The first chunk is populated for good: requests that cannot sleep are served.
	u64 __percpu *p = alloc_percpu_gfp(u64, GFP_ATOMIC);
	KTEST_ASSERT(p);
	for_each_possible(cpu)
		KTEST_EXPECT_EQ(*per_cpu_ptr(p, cpu), 0);
	free_percpu(p);
}

void reserved_region()
{
	int before = pcpu_reserved_chunk->free_bytes;
	void __percpu *p = __alloc_reserved_percpu(64, 8);
	KTEST_ASSERT(p);
	KTEST_EXPECT_EQ(pcpu_reserved_chunk->free_bytes, before - 64);
	for_each_possible(cpu) {
		void *copy = per_cpu_ptr(p, cpu);
		KTEST_EXPECT(in_unit(copy, 64, cpu));
		// The reserved region follows the static one in the unit.
		unsigned long unit_off = reinterpret_cast<unsigned long>(copy) -
					 reinterpret_cast<unsigned long>(pcpu_base_addr) - pcpu_unit_offsets[cpu];
		KTEST_EXPECT(unit_off >= static_cast<unsigned long>(__per_cpu_end - __per_cpu_start));
		KTEST_EXPECT(unit_off < static_cast<unsigned long>(__per_cpu_end - __per_cpu_start) +
						PERCPU_MODULE_RESERVE);
	}
	free_percpu(p);
	KTEST_EXPECT_EQ(pcpu_reserved_chunk->free_bytes, before);
}

// Chunks beyond the first live in the vmalloc window: their pages are mapped
// per CPU on demand, each page names its chunk, and the copies are distinct.
void chunk_in_vmalloc_window()
{
	constexpr int N = 4;
	constexpr size_t SIZE = 16384;
	void __percpu *p[N];
	int outside = 0;

	for (int i = 0; i < N; i++) {
		p[i] = __alloc_percpu(SIZE, PAGE_SIZE);
		KTEST_ASSERT(p[i]);
	}
	for (int i = 0; i < N; i++) {
		if (in_unit(per_cpu_ptr(p[i], 0), SIZE, 0))
			continue;
		outside++;
		for_each_possible(cpu) {
			u32 *w = static_cast<u32 *>(per_cpu_ptr(p[i], cpu));
			KTEST_EXPECT(is_vmalloc_addr(w));
			KTEST_EXPECT_EQ(reinterpret_cast<unsigned long>(w) & (PAGE_SIZE - 1), 0);
			bool zero = true;
			for (size_t k = 0; k < SIZE / 4; k++)
				zero &= w[k] == 0;
			KTEST_EXPECT(zero);
			for (size_t off = 0; off < SIZE; off += PAGE_SIZE) {
				page *pg = vmalloc_to_page(reinterpret_cast<char *>(w) + off);
				KTEST_EXPECT(pg);
				if (pg) {
					pcpu_chunk *chunk = pcpu_get_page_chunk(pg);
					KTEST_EXPECT(chunk && !chunk->immutable);
				}
			}
			for (size_t k = 0; k < SIZE / 4; k++)
				w[k] = (i << 24) | (cpu << 20) | k;
		}
	}
	// At most one 16 KiB request fits beside the boot users of the first chunk.
	KTEST_EXPECT(outside >= N - 1);
	for (int i = 0; i < N; i++) {
		if (in_unit(per_cpu_ptr(p[i], 0), SIZE, 0))
			continue;
		for_each_possible(cpu) {
			const u32 *w = static_cast<const u32 *>(per_cpu_ptr(p[i], cpu));
			bool same = true;
			for (size_t k = 0; k < SIZE / 4; k++)
				same &= w[k] == ((i << 24) | (cpu << 20) | k);
			KTEST_EXPECT(same);
		}
	}
	for (int i = 0; i < N; i++)
		free_percpu(p[i]);
}

void static_variables()
{
	for_each_possible(cpu) {
		u32 *w = per_cpu_ptr(&ktest_static_word, cpu);
		KTEST_EXPECT(in_unit(w, sizeof(*w), cpu));
		// Each unit starts as a copy of the image.
		KTEST_EXPECT_EQ(*w, 0x5a5a0001);
		// The copy sits at the variable's place in the section.
		unsigned long in_unit_off = reinterpret_cast<unsigned long>(w) -
					    reinterpret_cast<unsigned long>(pcpu_base_addr) - pcpu_unit_offsets[cpu];
		KTEST_EXPECT(in_unit_off == static_cast<unsigned long>(reinterpret_cast<char *>(&ktest_static_word) -
								       __per_cpu_start));
	}
	for_each_possible(cpu) {
		per_cpu(ktest_static_word, cpu) = 0x1000 + cpu;
		for (int i = 0; i < 3; i++)
			per_cpu(ktest_static_array, cpu)[i] = (u64(cpu) << 32) | i;
	}
	for_each_possible(cpu) {
		KTEST_EXPECT_EQ(per_cpu(ktest_static_word, cpu), 0x1000 + cpu);
		for (int i = 0; i < 3; i++)
			KTEST_EXPECT_EQ(per_cpu(ktest_static_array, cpu)[i], (u64(cpu) << 32) | i);
	}
	KTEST_EXPECT_EQ(this_cpu_ptr(&ktest_static_word), per_cpu_ptr(&ktest_static_word, smp_processor_id()));
	// The image itself is not any CPU's copy.
	KTEST_EXPECT_EQ(ktest_static_word, 0x5a5a0001);
	for_each_possible(cpu)
		per_cpu(ktest_static_word, cpu) = 0x5a5a0001;
}

} // namespace

KTEST_SUITE(percpu, "percpu",
	    { "values_per_cpu", values_per_cpu },
	    { "zeroed_and_reused", zeroed_and_reused },
	    { "alignment", alignment },
	    { "refused", refused },
	    { "atomic_from_first_chunk", atomic_from_first_chunk },
	    { "reserved_region", reserved_region },
	    { "chunk_in_vmalloc_window", chunk_in_vmalloc_window },
	    { "static_variables", static_variables });
