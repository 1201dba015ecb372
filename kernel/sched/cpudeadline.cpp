// The deadline heap of a root domain: a binary max-heap of the processors'
// earliest deadlines, so that the processor running the latest deadline (the
// best one to preempt) sits at the root, and the set of processors with no
// deadline work at all.
#include "sched.h"

#include <vorna/errno.h>
#include <vorna/panic.h>
#include <vorna/slab.h>

namespace {

int parent(int i) { return (i - 1) >> 1; }
int left_child(int i) { return (i << 1) + 1; }
int right_child(int i) { return (i << 1) + 2; }

bool dl_time_before(u64 a, u64 b) { return s64(a - b) < 0; }

void heapify_down(cpudl *cp, int idx)
{
	cpudl_item *e = cp->elements;
	int orig_cpu = e[idx].cpu;
	u64 orig_dl = e[idx].dl;

	if (left_child(idx) >= cp->size)
		return;
	// Moves the larger child up until the saved element fits, then stores it.
	for (;;) {
		int l = left_child(idx), r = right_child(idx), largest = idx;
		u64 largest_dl = orig_dl;

		if (l < cp->size && dl_time_before(orig_dl, e[l].dl)) {
			largest = l;
			largest_dl = e[l].dl;
		}
		if (r < cp->size && dl_time_before(largest_dl, e[r].dl))
			largest = r;
		if (largest == idx)
			break;
		e[idx].cpu = e[largest].cpu;
		e[idx].dl = e[largest].dl;
		e[e[idx].cpu].index = idx;
		idx = largest;
	}
	e[idx].cpu = orig_cpu;
	e[idx].dl = orig_dl;
	e[orig_cpu].index = idx;
}

void heapify_up(cpudl *cp, int idx)
{
	cpudl_item *e = cp->elements;
	int orig_cpu = e[idx].cpu;
	u64 orig_dl = e[idx].dl;

	if (idx == 0)
		return;
	do {
		int p = parent(idx);

		if (dl_time_before(orig_dl, e[p].dl))
			break;
		e[idx].cpu = e[p].cpu;
		e[idx].dl = e[p].dl;
		e[e[idx].cpu].index = idx;
		idx = p;
	} while (idx != 0);
	e[idx].cpu = orig_cpu;
	e[idx].dl = orig_dl;
	e[orig_cpu].index = idx;
}

void heapify(cpudl *cp, int idx)
{
	if (idx > 0 && dl_time_before(cp->elements[parent(idx)].dl, cp->elements[idx].dl))
		heapify_up(cp, idx);
	else
		heapify_down(cp, idx);
}

// Whether processors of unequal capacity exist, so that a task's density
// decides which ones fit it.
bool asym_capacity()
{
	unsigned int first = cpumask_first(cpu_possible_mask), cpu;

	for_each_possible_cpu(cpu)
		if (!cpus_equal_capacity(first, cpu))
			return true;
	return false;
}

unsigned long cpu_capacity_of(int cpu) { return cpu_rq(cpu)->cpu_capacity; }

}

int cpudl_find(cpudl *cp, task_struct *p, cpumask *later_mask)
{
	if (later_mask && cpumask_and(later_mask, &cp->unused_cpus, &p->allowed_mask)) {
		if (asym_capacity()) {
			unsigned long need = p->dl.density >> (BW_SHIFT - 10), max_cap = 0;
			int max_cpu = -1;
			unsigned int cpu;

			// Drops the processors too small for the task's density; when
			// none is left, the largest dropped one comes back.
			for_each_cpu(cpu, later_mask) {
				unsigned long cap = cpu_capacity_of(cpu);

				if (cap >= need)
					continue;
				if (cap > max_cap || (cap == max_cap && int(cpu) == task_cpu(p))) {
					max_cap = cap;
					max_cpu = cpu;
				}
				__cpumask_clear_cpu(cpu, later_mask);
			}
			if (cpumask_empty(later_mask) && max_cpu >= 0)
				cpumask_set_cpu(max_cpu, later_mask);
		}
		return 1;
	}

	int best_cpu = READ_ONCE(cp->elements[0].cpu);
	u64 dl = READ_ONCE(cp->elements[0].dl);

	if (cp->size == 0)
		return 0;
	WARN_ON(best_cpu != -1 && !cpu_present(best_cpu));
	if (best_cpu >= 0 && cpumask_test_cpu(best_cpu, &p->allowed_mask) &&
	    dl_time_before(p->dl.deadline, dl)) {
		if (later_mask)
			cpumask_set_cpu(best_cpu, later_mask);
		return 1;
	}
	return 0;
}

void cpudl_clear(cpudl *cp, int cpu, bool online)
{
	unsigned long flags;

	WARN_ON(!cpu_present(cpu));
	raw_spin_lock_irqsave(&cp->lock, flags);
	int old_idx = cp->elements[cpu].index;

	if (old_idx != -1) {
		int new_cpu = cp->elements[cp->size - 1].cpu;

		cp->elements[old_idx].dl = cp->elements[cp->size - 1].dl;
		cp->elements[old_idx].cpu = new_cpu;
		cp->size--;
		cp->elements[new_cpu].index = old_idx;
		cp->elements[cpu].index = -1;
		if (old_idx < cp->size)
			heapify(cp, old_idx);
	}
	if (online)
		cpumask_set_cpu(cpu, &cp->unused_cpus);
	else
		cpumask_clear_cpu(cpu, &cp->unused_cpus);
	raw_spin_unlock_irqrestore(&cp->lock, flags);
}

void cpudl_set(cpudl *cp, int cpu, u64 dl)
{
	unsigned long flags;

	WARN_ON(!cpu_present(cpu));
	raw_spin_lock_irqsave(&cp->lock, flags);
	int old_idx = cp->elements[cpu].index;

	if (old_idx == -1) {
		int new_idx = cp->size++;

		cp->elements[new_idx].dl = dl;
		cp->elements[new_idx].cpu = cpu;
		cp->elements[cpu].index = new_idx;
		heapify_up(cp, new_idx);
		cpumask_clear_cpu(cpu, &cp->unused_cpus);
	} else {
		cp->elements[old_idx].dl = dl;
		heapify(cp, old_idx);
	}
	raw_spin_unlock_irqrestore(&cp->lock, flags);
}

int cpudl_init(cpudl *cp)
{
	unsigned int cpu;

	raw_spin_lock_init(&cp->lock);
	cp->size = 0;
	cp->elements = static_cast<cpudl_item *>(kcalloc(nr_cpu_ids, sizeof(cpudl_item), GFP_KERNEL));
	if (!cp->elements)
		return -ENOMEM;
	cpumask_clear(&cp->unused_cpus);
	for_each_possible_cpu(cpu)
		cp->elements[cpu].index = -1;
	return 0;
}

void cpudl_cleanup(cpudl *cp)
{
	kfree(cp->elements);
	cp->elements = nullptr;
}
