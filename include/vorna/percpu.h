// Per-CPU variables and the per-CPU allocator: every possible CPU has its own copy
// of each variable at the same offset inside that CPU's unit; a per-CPU pointer
// plus a CPU's offset gives that CPU's copy.
#pragma once

#include <vorna/gfp.h>
#include <vorna/smp.h>
#include <vorna/threads.h>
#include <vorna/types.h>

// Marks a per-CPU pointer: never dereferenced as it is, only through per_cpu_ptr.
#define __percpu

// Smallest allocation and its granularity; the largest allocation; the dynamic
// room the first chunk keeps for early callers; the modules' reserve.
constexpr size_t PCPU_MIN_ALLOC_SHIFT = 2;
constexpr size_t PCPU_MIN_ALLOC_SIZE = 1u << PCPU_MIN_ALLOC_SHIFT;
constexpr size_t PCPU_MIN_UNIT_SIZE = 32 << 10;
constexpr size_t PERCPU_DYNAMIC_EARLY_SIZE = 20 << 10;
constexpr size_t PERCPU_DYNAMIC_RESERVE = 20 << 10;
constexpr size_t PERCPU_MODULE_RESERVE = 8 << 10;

#ifdef __KERNEL__
// The static per-CPU section: the image of every CPU's copy, copied into each
// unit by setup_per_cpu_areas.
#define PER_CPU_SECTION ".data..percpu"
extern char __per_cpu_start[], __per_cpu_end[];
// CPU n's copy = per-CPU pointer + __per_cpu_offset[n]; 0 (the image itself)
// until setup_per_cpu_areas has run.
extern unsigned long __per_cpu_offset[NR_CPUS];
#define per_cpu_offset(cpu) (__per_cpu_offset[(cpu)])
#else
// Tests run outside the kernel: the section is a named one, and the copies of
// CPUs other than 0 are made on first use by the test support.
#define PER_CPU_SECTION "vorna_percpu"
unsigned long pcpu_hosted_offset(unsigned int cpu);
#define per_cpu_offset(cpu) pcpu_hosted_offset(cpu)
#endif

#define DEFINE_PER_CPU(type, name) __attribute__((section(PER_CPU_SECTION))) __typeof__(type) name
#define DECLARE_PER_CPU(type, name) extern __typeof__(type) name

// The copy of CPU `cpu`; the compiler must not reason about the sum as staying
// inside the per-CPU object, so the address is laundered through an empty asm.
template <typename T>
static __always_inline T *per_cpu_ptr(T __percpu *ptr, unsigned int cpu)
{
	unsigned long addr = reinterpret_cast<unsigned long>(ptr);
	__asm__("" : "+r"(addr));
	return reinterpret_cast<T *>(addr + per_cpu_offset(cpu));
}

#define per_cpu(var, cpu) (*per_cpu_ptr(&(var), (cpu)))
// The caller must stay on its processor while it uses the copy.
#define raw_cpu_ptr(ptr) per_cpu_ptr((ptr), raw_smp_processor_id())
#define this_cpu_ptr(ptr) per_cpu_ptr((ptr), smp_processor_id())

// Boot: lays out the first chunk and every CPU's offset.
void setup_per_cpu_areas();

// Allocation: every possible CPU's copy starts zeroed; null on failure.
[[nodiscard]] void __percpu *pcpu_alloc_noprof(size_t size, size_t align, bool reserved, gfp_t gfp);
void free_percpu(void __percpu *ptr);
// Pages used by per-CPU memory, all units counted.
unsigned long pcpu_nr_pages();

[[nodiscard]] static inline void __percpu *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp)
{
	return pcpu_alloc_noprof(size, align, false, gfp);
}
[[nodiscard]] static inline void __percpu *__alloc_percpu(size_t size, size_t align)
{
	return pcpu_alloc_noprof(size, align, false, GFP_KERNEL);
}
[[nodiscard]] static inline void __percpu *__alloc_reserved_percpu(size_t size, size_t align)
{
	return pcpu_alloc_noprof(size, align, true, GFP_KERNEL);
}

#define alloc_percpu_gfp(type, gfp) \
	static_cast<__typeof__(type) __percpu *>(__alloc_percpu_gfp(sizeof(type), alignof(type), (gfp)))
#define alloc_percpu(type) \
	static_cast<__typeof__(type) __percpu *>(__alloc_percpu(sizeof(type), alignof(type)))
