// A small machine for the per-CPU allocator in a host process. Boot memory comes
// from the host heap; the image's static per-CPU section is a 24720-byte block,
// the size of the kernel's; chunks beyond the first get host memory for all
// their units, and a page of it counts as mapped (with its page record naming
// the chunk) only between population and depopulation. Freshly populated pages
// hold garbage, as real pages may.
#include "percpu_env.h"

#include <stdlib.h>
#include <string.h>

#include <map>

#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/memblock.h>
#include <vorna/mmzone.h>
#include <vorna/panic.h>
#include <vorna/slab.h>
#include <vorna/vmalloc.h>
#include <vorna/workqueue.h>

// The static per-CPU section of the simulated image.
asm(".pushsection .data.sim_percpu,\"aw\"\n"
    ".balign 4096\n"
    ".globl __per_cpu_start\n"
    "__per_cpu_start:\n"
    ".fill 24720,1,0\n"
    ".globl __per_cpu_end\n"
    "__per_cpu_end:\n"
    ".popsection\n");

cpumask __cpu_possible_mask, __cpu_present_mask, __cpu_online_mask;

pcpu_sim sim;

namespace {

struct sim_chunk {
	char *mem;
	page *pages;		// one record per page of every unit
	bool *mapped;
};

std::map<pcpu_chunk *, sim_chunk> chunks;
std::map<void *, size_t> boot_blocks;

sim_chunk *find_sim(const pcpu_chunk *chunk)
{
	auto it = chunks.find(const_cast<pcpu_chunk *>(chunk));
	return it == chunks.end() ? nullptr : &it->second;
}

void free_sim(sim_chunk &s)
{
	free(s.mem);
	free(s.pages);
	free(s.mapped);
}

} // namespace

bool queue_work_on(int, workqueue *wq, work_item *work)
{
	if (wq == system_percpu_wq && work == &pcpu_balance_work)
		sim.queued++;
	else
		sim.queued_elsewhere++;
	return true;
}

bool slab_is_available()
{
	return sim.slab_ready;
}

// Object allocation with the size classes' natural alignment, as the kernel's
// power-of-two classes give it, and failure injection.
void *__kmalloc_noprof(size_t size, gfp_t flags)
{
	if (sim.kmalloc_fail_nth > 0 && !--sim.kmalloc_fail_nth)
		return nullptr;
	size_t align = 16;
	while (align < size && align < PAGE_SIZE)
		align <<= 1;
	void *p = aligned_alloc(align, (size + align - 1) / align * align);
	if (p && (flags & __GFP_ZERO))
		memset(p, 0, size);
	if (p)
		sim.kmalloc_live++;
	return p;
}

void *__kvmalloc_node_noprof(size_t size, gfp_t flags, int)
{
	return __kmalloc_noprof(size, flags);
}

void *__kmalloc_node_noprof(size_t size, kmem_buckets *, gfp_t flags, int)
{
	return __kmalloc_noprof(size, flags);
}

void *vzalloc_noprof(unsigned long size)
{
	return __kmalloc_noprof(size, GFP_KERNEL | __GFP_ZERO);
}

void kfree(const void *p)
{
	if (!p)
		return;
	sim.kmalloc_live--;
	free(const_cast<void *>(p));
}

void kvfree(const void *p)
{
	kfree(p);
}

// Boot memory.

void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr, phys_addr_t,
			     int)
{
	if (min_addr)
		sim.unit_min_addr = min_addr;
	size_t a = align < 16 ? 16 : align;
	void *p = aligned_alloc(a, (size + a - 1) / a * a);
	if (!p)
		return nullptr;
	memset(p, 0, size);
	boot_blocks[p] = size;
	return p;
}

void *__memblock_alloc_or_panic(phys_addr_t size, phys_addr_t align, const char *func)
{
	void *p = memblock_alloc_try_nid(size, align, 0, 0, -1);
	if (!p)
		panic("%s: Failed to allocate %u bytes", func, size);
	return p;
}

void memblock_free(void *ptr, size_t size)
{
	auto it = boot_blocks.find(ptr);
	// Parts of a block (unit tails, unused units) stay with the block.
	if (it == boot_blocks.end() || it->second != size)
		return;
	free(ptr);
	boot_blocks.erase(it);
}

long sim_memblock_live()
{
	return boot_blocks.size();
}

// Chunks beyond the first.

pcpu_chunk *pcpu_create_chunk(gfp_t gfp)
{
	if (sim.create_fail > 0) {
		sim.create_fail--;
		return nullptr;
	}
	pcpu_chunk *chunk = pcpu_alloc_chunk(gfp);
	if (!chunk)
		return nullptr;
	size_t size = static_cast<size_t>(pcpu_nr_units) * pcpu_unit_size;
	sim_chunk s;
	s.mem = static_cast<char *>(aligned_alloc(PAGE_SIZE, size));
	memset(s.mem, 0xdb, size);
	s.pages = static_cast<page *>(calloc(pcpu_nr_units * pcpu_unit_pages, sizeof(page)));
	s.mapped = static_cast<bool *>(calloc(pcpu_nr_units * pcpu_unit_pages, sizeof(bool)));
	chunk->base_addr = s.mem;
	chunks[chunk] = s;
	sim.chunks_created++;
	return chunk;
}

void pcpu_destroy_chunk(pcpu_chunk *chunk)
{
	sim_chunk *s = find_sim(chunk);
	if (!s)
		panic("destroying a chunk that was never created");
	for (int i = 0; i < pcpu_nr_units * pcpu_unit_pages; i++)
		if (s->mapped[i])
			panic("destroying a chunk with mapped pages");
	free_sim(*s);
	chunks.erase(chunk);
	pcpu_free_chunk(chunk);
	sim.chunks_destroyed++;
}

int pcpu_populate_chunk(pcpu_chunk *chunk, int page_start, int page_end, gfp_t)
{
	sim_chunk *s = find_sim(chunk);
	if (!s)
		panic("populating a chunk that is not the allocator's to populate");
	if (sim.populate_fail > 0) {
		sim.populate_fail--;
		return -ENOMEM;
	}
	for (int unit = 0; unit < pcpu_nr_units; unit++) {
		for (int i = page_start; i < page_end; i++) {
			int idx = unit * pcpu_unit_pages + i;
			if (s->mapped[idx])
				panic("populating page %d twice", i);
			s->mapped[idx] = true;
			pcpu_set_page_chunk(&s->pages[idx], chunk);
			memset(s->mem + static_cast<size_t>(idx) * PAGE_SIZE, 0xa5, PAGE_SIZE);
		}
	}
	sim.populated.push_back({chunk, page_start, page_end});
	return 0;
}

void pcpu_depopulate_chunk(pcpu_chunk *chunk, int page_start, int page_end)
{
	sim_chunk *s = find_sim(chunk);
	if (!s)
		panic("depopulating a chunk that is not the allocator's to depopulate");
	for (int unit = 0; unit < pcpu_nr_units; unit++) {
		for (int i = page_start; i < page_end; i++) {
			int idx = unit * pcpu_unit_pages + i;
			if (!s->mapped[idx])
				panic("depopulating page %d that is not mapped", i);
			s->mapped[idx] = false;
			s->pages[idx].private_ = 0;
			memset(s->mem + static_cast<size_t>(idx) * PAGE_SIZE, 0xdb, PAGE_SIZE);
		}
	}
	sim.depopulated.push_back({chunk, page_start, page_end});
}

void pcpu_post_unmap_tlb_flush(pcpu_chunk *chunk, int page_start, int page_end)
{
	sim.tlb_flushes.push_back({chunk, page_start, page_end});
}

page *pcpu_addr_to_page(void *addr)
{
	char *a = static_cast<char *>(addr);
	for (auto &[chunk, s] : chunks) {
		size_t off = a - s.mem;
		if (a < s.mem || off >= static_cast<size_t>(pcpu_nr_units) * pcpu_unit_size)
			continue;
		size_t idx = off / PAGE_SIZE;
		return s.mapped[idx] ? &s.pages[idx] : nullptr;
	}
	return nullptr;
}

bool sim_page_mapped(const pcpu_chunk *chunk, int page_idx)
{
	const sim_chunk *s = find_sim(chunk);
	if (!s)
		return false;
	for (int unit = 0; unit < pcpu_nr_units; unit++)
		if (!s->mapped[unit * pcpu_unit_pages + page_idx])
			return false;
	return true;
}

void sim_reset(unsigned int nr_cpus)
{
	for (auto &[chunk, s] : chunks) {
		free_sim(s);
		pcpu_free_chunk(chunk);
	}
	chunks.clear();
	for (auto &[p, size] : boot_blocks)
		free(p);
	boot_blocks.clear();
	long live = sim.kmalloc_live;
	sim = pcpu_sim{};
	sim.kmalloc_live = live;

	nr_cpu_ids = nr_cpus;
	cpumask_clear(&__cpu_possible_mask);
	for (unsigned int cpu = 0; cpu < nr_cpus; cpu++)
		cpumask_set_cpu(cpu, &__cpu_possible_mask);

	pcpu_first_chunk = pcpu_reserved_chunk = nullptr;
	pcpu_chunk_lists = nullptr;
	pcpu_nr_empty_pop_pages = 0;
	pcpu_nr_populated = 0;
	pcpu_atomic_alloc_failed = false;
	pcpu_async_enabled = false;
	pcpu_warn_limit = 10;
	pcpu_base_addr = nullptr;
	pcpu_unit_map = nullptr;
	pcpu_unit_offsets = nullptr;
	for (unsigned long &off : __per_cpu_offset)
		off = 0;
}

// List-corruption reports describe the objects involved; nothing to add here.
void mem_dump_obj(void *)
{
}
