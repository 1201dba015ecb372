// The processor priority map: for every level, the processors whose most
// urgent queued work is at that level, read without locks by placement.
#pragma once

#include <vorna/atomic.h>
#include <vorna/cpumask.h>
#include <vorna/types.h>

struct task_struct;

// Levels: -1 none (offline), 0 nothing real-time queued, 1..99 real-time
// (99 - priority value), 100 a deadline task queued.
constexpr int CPUPRI_INVALID = -1;
constexpr int CPUPRI_NORMAL = 0;
constexpr int CPUPRI_HIGHER = 100;
constexpr int CPUPRI_NR_PRIORITIES = CPUPRI_HIGHER + 1;

struct cpupri_vec {
	atomic_t count;			// processors at this level
	cpumask cpus;
};

struct cpupri {
	cpupri_vec vectors[CPUPRI_NR_PRIORITIES];
	int *cpu_level;			// per processor id; CPUPRI_INVALID when none
};

// 0, or -ENOMEM when the level array cannot be allocated.
[[nodiscard]] int cpupri_init(cpupri *cp);
// Moves cpu to the level of priority value prio (-1 offline, 0..98 real-time,
// 99 none, 100 deadline); the caller holds cpu's run-queue lock.
void cpupri_set(cpupri *cp, int cpu, int prio);
// 1 when some processor p may use runs at a lower level than p's own; with a
// mask, the mask receives the candidates of the lowest such level that has
// any (and that pass fitness, when given: else the search runs again without).
int cpupri_find(cpupri *cp, task_struct *p, cpumask *lowest_mask);
int cpupri_find_fitness(cpupri *cp, task_struct *p, cpumask *lowest_mask,
			bool (*fitness_fn)(task_struct *p, int cpu));
