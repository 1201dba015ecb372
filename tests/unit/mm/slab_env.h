// The simulated machine under the object allocator's host tests.
#pragma once

#include <vector>

#include <vorna/gfp.h>
#include <vorna/mmzone.h>

struct irq_work;

constexpr unsigned long SIM_PAGES = 4096;

struct sim_state {
	struct attempt {
		gfp_t gfp;
		unsigned int order;
	};
	std::vector<attempt> attempts;		// every page request, in order
	int fail_above_order = -1;		// requests of a higher order fail
	int fail_next = 0;			// so many requests fail
	int reserve_pages = 0;			// so many blocks come from the reserves
	void (*before_next_request)() = nullptr;	// runs once, first thing in the next
						// request, as an interrupt on this CPU could
	long pages_out = 0;
	long bad_frees = 0;			// pages given back in a state the allocator rejects
	long node_stat[NR_VM_NODE_STAT_ITEMS] = {};
	int (*cpu_dead)(unsigned int cpu) = nullptr;
	std::vector<::irq_work *> irq_work;
	std::vector<int> work_cpus;
	const char *workqueue_name = nullptr;
	unsigned long long rng = 1;
	int vmalloc_calls = 0;
	gfp_t vmalloc_gfp = 0;
	std::vector<const void *> vfreed;
};

extern sim_state sim;

void sim_boot();
void sim_run_irq_work();
void on_cpu(int cpu);
int this_cpu();
