// Grouping the CPUs evenly: the present CPUs are spread over the groups first,
// then the possible ones that are absent, so that a CPU plugged in later
// already belongs to a group. Groups are spread over memory nodes in
// proportion to their CPUs; this machine has one node, which holds them all.
#include <vorna/group_cpus.h>
#include <vorna/kernel.h>
#include <vorna/panic.h>
#include <vorna/slab.h>
#include <vorna/topology.h>

namespace {

constexpr unsigned int nr_node_ids = 1;

unsigned int cpu_to_node(unsigned int) { return 0; }

// A node and, first, its CPU count (all ones: none of the set), then its groups.
struct node_groups {
	unsigned int id;
	union {
		unsigned int ngroups;
		unsigned int ncpus;
	};
};

// Takes cpus_per_grp CPUs of nmsk into grp: each CPU brings its hardware
// siblings along while the group has room.
void grp_spread_init_one(cpumask *grp, cpumask *nmsk, unsigned int cpus_per_grp)
{
	while (cpus_per_grp > 0) {
		unsigned int cpu = cpumask_first(nmsk);

		if (cpu >= nr_cpu_ids)
			return;
		cpumask_clear_cpu(cpu, nmsk);
		cpumask_set_cpu(cpu, grp);
		cpus_per_grp--;

		const cpumask *siblings = topology_sibling_cpumask(cpu);
		for (int sibl = -1; cpus_per_grp > 0;) {
			sibl = static_cast<int>(cpumask_next(sibl, siblings));
			if (static_cast<unsigned int>(sibl) >= nr_cpu_ids)
				break;
			if (!cpumask_test_and_clear_cpu(static_cast<unsigned int>(sibl), nmsk))
				continue;
			cpumask_set_cpu(static_cast<unsigned int>(sibl), grp);
			cpus_per_grp--;
		}
	}
}

unsigned int get_nodes_in_cpumask(const cpumask *node_to_cpumask, const cpumask *mask, bool *nodes)
{
	unsigned int n = 0;

	for (unsigned int i = 0; i < nr_node_ids; i++) {
		nodes[i] = cpumask_intersects(mask, &node_to_cpumask[i]);
		n += nodes[i];
	}
	return n;
}

// Each node's share of numgrps, in proportion to its CPUs of mask and at least
// one, smallest nodes first so that the rounding favours the large ones.
void alloc_nodes_groups(unsigned int numgrps, const cpumask *node_to_cpumask, const cpumask *mask,
			const bool *nodes, node_groups *ng)
{
	unsigned int remaining_ncpus = 0;

	for (unsigned int n = 0; n < nr_node_ids; n++) {
		ng[n].id = n;
		ng[n].ncpus = ~0u;
	}
	for (unsigned int n = 0; n < nr_node_ids; n++) {
		if (!nodes[n])
			continue;
		unsigned int ncpus = cpumask_weight_and(mask, &node_to_cpumask[n]);
		if (!ncpus)
			continue;
		remaining_ncpus += ncpus;
		ng[n].ncpus = ncpus;
	}
	numgrps = min(numgrps, remaining_ncpus);

	// Increasing CPU count; nodes without CPUs (all ones) sort last.
	for (unsigned int i = 1; i < nr_node_ids; i++)
		for (unsigned int j = i; j > 0 && ng[j].ncpus < ng[j - 1].ncpus; j--) {
			node_groups t = ng[j];
			ng[j] = ng[j - 1];
			ng[j - 1] = t;
		}

	for (unsigned int n = 0; n < nr_node_ids; n++) {
		if (ng[n].ncpus == ~0u)
			continue;
		WARN_ON_ONCE(numgrps == 0);
		unsigned int ncpus = ng[n].ncpus;
		unsigned int ngroups = max(1u, numgrps * ncpus / remaining_ncpus);
		WARN_ON_ONCE(ngroups > ncpus);
		ng[n].ngroups = ngroups;
		remaining_ncpus -= ncpus;
		numgrps -= ngroups;
	}
}

// Spreads mask over numgrps groups from startgrp on, wrapping to 0; returns
// the number of groups handed out.
unsigned int __group_cpus_evenly(unsigned int startgrp, unsigned int numgrps, const cpumask *node_to_cpumask,
			const cpumask *mask, cpumask *nmsk, cpumask *masks)
{
	unsigned int curgrp = startgrp, done = 0;
	bool nodes[nr_node_ids];

	if (cpumask_empty(mask))
		return 0;

	unsigned int nr_nodes = get_nodes_in_cpumask(node_to_cpumask, mask, nodes);
	// No more groups than nodes: every node's CPUs go into one group.
	if (numgrps <= nr_nodes) {
		for (unsigned int n = 0; n < nr_node_ids; n++) {
			if (!nodes[n])
				continue;
			if (curgrp >= numgrps)
				curgrp = 0;
			cpumask_and(nmsk, mask, &node_to_cpumask[n]);
			cpumask_or(&masks[curgrp], &masks[curgrp], nmsk);
			curgrp++;
		}
		return numgrps;
	}

	node_groups ng[nr_node_ids];
	alloc_nodes_groups(numgrps, node_to_cpumask, mask, nodes, ng);
	for (const node_groups &nv : ng) {
		if (nv.ngroups == ~0u)
			continue;
		cpumask_and(nmsk, mask, &node_to_cpumask[nv.id]);
		unsigned int ncpus = cpumask_weight(nmsk);
		if (!ncpus)
			continue;
		WARN_ON_ONCE(nv.ngroups > ncpus);

		// n / k CPUs each; the first n mod k groups one more.
		unsigned int extra_grps = ncpus - nv.ngroups * (ncpus / nv.ngroups);
		for (unsigned int v = 0; v < nv.ngroups; v++, curgrp++) {
			unsigned int cpus_per_grp = ncpus / nv.ngroups;

			if (extra_grps) {
				cpus_per_grp++;
				extra_grps--;
			}
			if (curgrp >= numgrps)
				curgrp = 0;
			grp_spread_init_one(&masks[curgrp], nmsk, cpus_per_grp);
		}
		done += nv.ngroups;
	}
	return done;
}

} // namespace

cpumask *group_cpus_evenly(unsigned int numgrps, unsigned int *nummasks)
{
	cpumask node_to_cpumask[nr_node_ids] = {};
	cpumask nmsk, npresmsk;
	unsigned int cpu;

	// An array whose size does not fit the 32-bit size computation.
	if (!numgrps || numgrps >= 1u << 30)
		return nullptr;
	auto *masks = static_cast<cpumask *>(kcalloc(numgrps, sizeof(cpumask), GFP_KERNEL));
	if (!masks)
		return nullptr;
	for_each_possible_cpu(cpu)
		cpumask_set_cpu(cpu, &node_to_cpumask[cpu_to_node(cpu)]);

	// Both stages see the same present set, whatever hot-plug does meanwhile.
	cpumask_copy(&npresmsk, cpu_present_mask);
	unsigned int nr_present = __group_cpus_evenly(0, numgrps, node_to_cpumask, &npresmsk, &nmsk, masks);

	unsigned int curgrp = nr_present >= numgrps ? 0 : nr_present;
	cpumask_andnot(&npresmsk, cpu_possible_mask, &npresmsk);
	unsigned int nr_others = __group_cpus_evenly(curgrp, numgrps, node_to_cpumask, &npresmsk, &nmsk, masks);

	*nummasks = min(nr_present + nr_others, numgrps);
	return masks;
}
