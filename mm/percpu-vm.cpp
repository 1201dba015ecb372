// Chunks beyond the first: areas in the vmalloc window, one unit per possible CPU
// at congruent places, and order-0 pages mapped into them on demand.
#include "percpu-internal.h"

#include <arch/cacheflush.h>
#include <arch/tlbflush.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/gfp.h>
#include <vorna/mm.h>
#include <vorna/panic.h>
#include <vorna/vmalloc.h>

static void pcpu_flush_cache_vmap()
{
	if (__flush_cache_vmap)
		__flush_cache_vmap();
}

static void pcpu_flush_cache_vunmap()
{
	if (__flush_cache_vunmap)
		__flush_cache_vunmap();
}

static page *pcpu_chunk_page(pcpu_chunk *chunk, unsigned int cpu, int page_idx)
{
	// The first and reserved chunks are never backed page by page.
	WARN_ON(chunk->immutable);
	return vmalloc_to_page(reinterpret_cast<void *>(pcpu_chunk_addr(chunk, cpu, page_idx)));
}

// One array of page pointers for all units, made on first use and kept; only
// used under pcpu_alloc_mutex.
static page **pcpu_get_pages()
{
	static page **pages;

	if (!pages)
		pages = static_cast<page **>(
			pcpu_mem_zalloc(pcpu_nr_units * pcpu_unit_pages * sizeof(page *), GFP_KERNEL));
	return pages;
}

static inline int pcpu_page_idx(unsigned int cpu, int page_idx)
{
	return pcpu_unit_map[cpu] * pcpu_unit_pages + page_idx;
}

#define for_each_possible_cpu_id(cpu) \
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) if (cpu_possible(cpu))

void pcpu_free_pages(pcpu_chunk *, page **pages, int page_start, int page_end)
{
	for_each_possible_cpu_id(cpu) {
		for (int i = page_start; i < page_end; i++) {
			page *pg = pages[pcpu_page_idx(cpu, i)];
			if (pg)
				__free_page(pg);
		}
	}
}

static int pcpu_alloc_pages(page **pages, int page_start, int page_end, gfp_t gfp)
{
	gfp |= __GFP_HIGHMEM;
	for_each_possible_cpu_id(cpu) {
		for (int i = page_start; i < page_end; i++) {
			page **pagep = &pages[pcpu_page_idx(cpu, i)];
			*pagep = alloc_page(gfp);
			if (*pagep)
				continue;
			// Give back what this call took, for this CPU and the ones before.
			while (--i >= page_start)
				__free_page(pages[pcpu_page_idx(cpu, i)]);
			for (unsigned int tcpu = 0; tcpu < cpu; tcpu++) {
				if (!cpu_possible(tcpu))
					continue;
				for (int j = page_start; j < page_end; j++)
					__free_page(pages[pcpu_page_idx(tcpu, j)]);
			}
			return -ENOMEM;
		}
	}
	return 0;
}

void pcpu_post_unmap_tlb_flush(pcpu_chunk *chunk, int page_start, int page_end)
{
	flush_tlb_kernel_range(pcpu_chunk_addr(chunk, pcpu_low_unit_cpu, page_start),
			       pcpu_chunk_addr(chunk, pcpu_high_unit_cpu, page_end));
}

static void pcpu_unmap(pcpu_chunk *chunk, unsigned int cpu, int page_start, int page_end)
{
	unsigned long addr = pcpu_chunk_addr(chunk, cpu, page_start);
	vunmap_range_noflush(addr, addr + ((page_end - page_start) << PAGE_SHIFT));
}

static int pcpu_map_pages(pcpu_chunk *chunk, page **pages, int page_start, int page_end)
{
	for_each_possible_cpu_id(cpu) {
		unsigned long addr = pcpu_chunk_addr(chunk, cpu, page_start);
		int err = vmap_pages_range_noflush(addr, addr + ((page_end - page_start) << PAGE_SHIFT),
						   pgprot_kernel(), &pages[pcpu_page_idx(cpu, page_start)],
						   PAGE_SHIFT);
		if (err < 0) {
			for (unsigned int tcpu = 0; tcpu < cpu; tcpu++)
				if (cpu_possible(tcpu))
					pcpu_unmap(chunk, tcpu, page_start, page_end);
			pcpu_post_unmap_tlb_flush(chunk, page_start, page_end);
			return err;
		}
		for (int i = page_start; i < page_end; i++)
			pcpu_set_page_chunk(pages[pcpu_page_idx(cpu, i)], chunk);
	}
	return 0;
}

int pcpu_populate_chunk(pcpu_chunk *chunk, int page_start, int page_end, gfp_t gfp)
{
	page **pages = pcpu_get_pages();
	if (!pages)
		return -ENOMEM;
	if (pcpu_alloc_pages(pages, page_start, page_end, gfp))
		return -ENOMEM;
	if (pcpu_map_pages(chunk, pages, page_start, page_end)) {
		pcpu_free_pages(chunk, pages, page_start, page_end);
		return -ENOMEM;
	}
	pcpu_flush_cache_vmap();
	return 0;
}

void pcpu_depopulate_chunk(pcpu_chunk *chunk, int page_start, int page_end)
{
	page **pages = pcpu_get_pages();
	BUG_ON(!pages);

	pcpu_flush_cache_vunmap();
	for_each_possible_cpu_id(cpu) {
		for (int i = page_start; i < page_end; i++) {
			page *pg = pcpu_chunk_page(chunk, cpu, i);
			WARN_ON(!pg);
			pages[pcpu_page_idx(cpu, i)] = pg;
		}
		pcpu_unmap(chunk, cpu, page_start, page_end);
	}
	// The caller flushes the TLB once for everything it unmapped.
	pcpu_free_pages(chunk, pages, page_start, page_end);
}

pcpu_chunk *pcpu_create_chunk(gfp_t gfp)
{
	pcpu_chunk *chunk = pcpu_alloc_chunk(gfp);
	if (!chunk)
		return nullptr;

	vm_struct **vms = pcpu_get_vm_areas(pcpu_group_offsets, pcpu_group_sizes, pcpu_nr_groups,
					    pcpu_atom_size);
	if (!vms) {
		pcpu_free_chunk(chunk);
		return nullptr;
	}
	chunk->data = vms;
	chunk->base_addr = static_cast<char *>(vms[0]->addr) - pcpu_group_offsets[0];
	return chunk;
}

void pcpu_destroy_chunk(pcpu_chunk *chunk)
{
	if (!chunk)
		return;
	if (chunk->data)
		pcpu_free_vm_areas(chunk->data, pcpu_nr_groups);
	pcpu_free_chunk(chunk);
}

page *pcpu_addr_to_page(void *addr)
{
	return vmalloc_to_page(addr);
}
