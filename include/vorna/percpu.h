#pragma once

#include <vorna/smp.h>
#include <vorna/threads.h>
#include <vorna/types.h>

void setup_per_cpu_areas();

// Per-CPU variables: every processor has its own copy, reached by processor number.
// Stand-in: the copies are an array in the image, one element per processor,
// until the per-CPU areas and their offsets exist.
template <typename T>
struct per_cpu_copies {
	T copy[NR_CPUS];
};

#define DEFINE_PER_CPU(type, name) per_cpu_copies<type> name
#define DECLARE_PER_CPU(type, name) extern per_cpu_copies<type> name
#define per_cpu_ptr(ptr, cpu) (&(ptr)->copy[(cpu)])
#define per_cpu(var, cpu) ((var).copy[(cpu)])
// The caller must stay on its processor while it uses the copy.
#define this_cpu_ptr(ptr) per_cpu_ptr(ptr, smp_processor_id())
