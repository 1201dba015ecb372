// The processor priority map. Writers run under the owning processor's
// run-queue lock; readers take no lock, so a processor enters its new level
// before it leaves the old one and each side orders count and mask with full
// barriers: a search always finds the processor at one of the two levels.
#include "cpupri.h"

#include <arch/barrier.h>
#include <vorna/errno.h>
#include <vorna/gfp.h>
#include <vorna/sched.h>
#include <vorna/slab.h>

// Priority values below 100 are real-time; 99 means none queued.
static int convert_prio(int prio)
{
	if (prio == CPUPRI_INVALID)
		return CPUPRI_INVALID;
	if (prio == 99)
		return CPUPRI_NORMAL;
	if (prio == CPUPRI_HIGHER)
		return CPUPRI_HIGHER;
	return 99 - prio;	// 0..98 -> 99..1
}

// The level a task would need below it: deadline (-1) and no real-time (99 or
// more) search nothing.
static int task_level(const task_struct *p)
{
	if (p->prio < 0 || p->prio >= 99)
		return 0;
	return 99 - p->prio;
}

void cpupri_set(cpupri *cp, int cpu, int newpri)
{
	int *currpri = &cp->cpu_level[cpu];
	int oldpri = *currpri;

	newpri = convert_prio(newpri);
	if (newpri == oldpri)
		return;
	if (newpri != CPUPRI_INVALID) {
		cpupri_vec *vec = &cp->vectors[newpri];

		cpumask_set_cpu(cpu, &vec->cpus);
		// The mask before the count: a reader that sees the count sees the bit.
		smp_mb();
		atomic_inc(&vec->count);
	}
	if (oldpri != CPUPRI_INVALID) {
		cpupri_vec *vec = &cp->vectors[oldpri];

		// The new level is visible before the old one shrinks.
		smp_mb();
		atomic_dec(&vec->count);
		// The count before the mask: a reader that sees the bit gone saw the
		// count drop first, or finds the processor at its new level.
		smp_mb();
		cpumask_clear_cpu(cpu, &vec->cpus);
	}
	*currpri = newpri;
}

static bool __cpupri_find(cpupri *cp, task_struct *p, cpumask *lowest_mask, int idx)
{
	cpupri_vec *vec = &cp->vectors[idx];

	if (!atomic_read(&vec->count))
		return false;
	// Pairs with the writer's barrier between mask and count.
	smp_rmb();
	if (!cpumask_intersects(p->allowed_ptr, &vec->cpus))
		return false;
	if (lowest_mask) {
		cpumask_and(lowest_mask, p->allowed_ptr, &vec->cpus);
		cpumask_and(lowest_mask, lowest_mask, cpu_active_mask);
		// The level emptied under us: look further.
		if (cpumask_empty(lowest_mask))
			return false;
	}
	return true;
}

int cpupri_find(cpupri *cp, task_struct *p, cpumask *lowest_mask)
{
	return cpupri_find_fitness(cp, p, lowest_mask, nullptr);
}

int cpupri_find_fitness(cpupri *cp, task_struct *p, cpumask *lowest_mask,
			bool (*fitness_fn)(task_struct *p, int cpu))
{
	int task_pri = task_level(p);

	for (int idx = 0; idx < task_pri; idx++) {
		if (!__cpupri_find(cp, p, lowest_mask, idx))
			continue;
		if (!lowest_mask || !fitness_fn)
			return 1;
		unsigned int cpu;

		for_each_cpu(cpu, lowest_mask)
			if (!fitness_fn(p, static_cast<int>(cpu)))
				cpumask_clear_cpu(cpu, lowest_mask);
		if (!cpumask_empty(lowest_mask))
			return 1;
	}
	// No processor fits: any lower one is better than none.
	if (fitness_fn)
		return cpupri_find(cp, p, lowest_mask);
	return 0;
}

int cpupri_init(cpupri *cp)
{
	for (cpupri_vec &vec : cp->vectors) {
		atomic_set(&vec.count, 0);
		cpumask_clear(&vec.cpus);
	}
	cp->cpu_level = static_cast<int *>(kcalloc(nr_cpu_ids, sizeof(int), GFP_NOWAIT));
	if (!cp->cpu_level)
		return -ENOMEM;
	for (unsigned int i = 0; i < nr_cpu_ids; i++)
		cp->cpu_level[i] = CPUPRI_INVALID;
	return 0;
}
