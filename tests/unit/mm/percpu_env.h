// The simulated machine under the per-CPU allocator's host tests: boot memory
// from the host heap, a kernel image whose static per-CPU section is 24720 bytes,
// chunks beyond the first backed by host memory whose pages count as mapped only
// once populated, and a recording work queue.
#pragma once

#include <vector>

#include "../../../mm/percpu-internal.h"

struct pcpu_sim {
	struct range {
		pcpu_chunk *chunk;
		int start, end;
	};
	std::vector<range> populated;		// pcpu_populate_chunk calls that succeeded
	std::vector<range> depopulated;		// pcpu_depopulate_chunk calls
	std::vector<range> tlb_flushes;		// pcpu_post_unmap_tlb_flush calls
	int populate_fail = 0;			// so many population calls fail
	int create_fail = 0;			// so many area reservations fail
	int chunks_created = 0;
	int chunks_destroyed = 0;
	int queued = 0;				// balance work queued on the per-CPU queue
	int queued_elsewhere = 0;		// queued on any other queue
	bool slab_ready = true;
	int kmalloc_fail_nth = 0;		// the n-th object allocation from now fails
	long kmalloc_live = 0;			// objects allocated and not freed
	phys_addr_t unit_min_addr = 0;		// lowest address asked for the units
};

extern pcpu_sim sim;

constexpr size_t SIM_STATIC_SIZE = 24720;

// Forgets every chunk and all allocator state; possible CPUs 0 .. nr_cpus - 1.
void sim_reset(unsigned int nr_cpus);
// Whether page `page_idx` of a chunk beyond the first is backed for every CPU.
bool sim_page_mapped(const pcpu_chunk *chunk, int page_idx);
// Live boot-memory allocations.
long sim_memblock_live();
