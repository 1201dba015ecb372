// Per-CPU memory for code under test outside the kernel. The named per-CPU
// section holds the static variables and a pool for dynamic allocations; CPU 0
// uses the section in place and every other CPU gets a copy of it, made on first
// use, so a pointer into the section plus a CPU's offset reaches that CPU's copy
// as in the kernel. Allocations are first fit over a small table of ranges.
#include <vorna/kernel.h>
#include <vorna/percpu.h>
#include <vorna/string.h>

#include <vorna/panic.h>

namespace {

constexpr size_t POOL_SIZE = 64 << 10;
constexpr size_t COPY_SIZE = 256 << 10;
constexpr int MAX_AREAS = 512;

struct alignas(4096) pool_t {
	char bytes[POOL_SIZE];
};
DEFINE_PER_CPU(pool_t, pcpu_pool);

alignas(4096) char copies[NR_CPUS - 1][COPY_SIZE];
unsigned long offsets[NR_CPUS];
bool ready;

struct area {
	size_t start, size;
};
area areas[MAX_AREAS];	// sorted by start
int nr_areas;

} // namespace

extern char __start_vorna_percpu[], __stop_vorna_percpu[];

unsigned long pcpu_hosted_offset(unsigned int cpu)
{
	if (!__atomic_load_n(&ready, __ATOMIC_ACQUIRE)) {
		size_t size = __stop_vorna_percpu - __start_vorna_percpu;
		if (size > COPY_SIZE)
			panic("per-CPU section larger than the test copies");
		for (unsigned int c = 1; c < NR_CPUS; c++) {
			memcpy(copies[c - 1], __start_vorna_percpu, size);
			offsets[c] = reinterpret_cast<unsigned long>(copies[c - 1]) -
				     reinterpret_cast<unsigned long>(__start_vorna_percpu);
		}
		__atomic_store_n(&ready, true, __ATOMIC_RELEASE);
	}
	return offsets[cpu];
}

void __percpu *pcpu_alloc_noprof(size_t size, size_t align, bool, gfp_t)
{
	if (align < PCPU_MIN_ALLOC_SIZE)
		align = PCPU_MIN_ALLOC_SIZE;
	size = ALIGN(size, PCPU_MIN_ALLOC_SIZE);
	if (!size || size > PCPU_MIN_UNIT_SIZE || align > 4096 || (align & (align - 1)) ||
	    nr_areas == MAX_AREAS)
		return nullptr;
	size_t start = 0;
	int i = 0;
	for (;; i++) {
		start = ALIGN(start, align);
		if (i == nr_areas || start + size <= areas[i].start)
			break;
		start = areas[i].start + areas[i].size;
	}
	if (start + size > POOL_SIZE)
		return nullptr;
	memmove(&areas[i + 1], &areas[i], (nr_areas - i) * sizeof(area));
	areas[i] = {start, size};
	nr_areas++;
	void *ptr = pcpu_pool.bytes + start;
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		memset(per_cpu_ptr(static_cast<char *>(ptr), cpu), 0, size);
	return ptr;
}

void free_percpu(void __percpu *ptr)
{
	if (!ptr)
		return;
	size_t start = static_cast<char *>(ptr) - pcpu_pool.bytes;
	for (int i = 0; i < nr_areas; i++) {
		if (areas[i].start == start) {
			memmove(&areas[i], &areas[i + 1], (nr_areas - i - 1) * sizeof(area));
			nr_areas--;
			return;
		}
	}
	panic("free_percpu of a pointer that was not allocated");
}

unsigned long pcpu_nr_pages()
{
	return 0;
}
