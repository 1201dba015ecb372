// Memory set-up of the architecture: the kernel page tables at boot, the zone
// limits handed to the page allocator, and the shared zero page.
#include <arch/cacheflush.h>
#include <arch/cpu-info.h>
#include <arch/page.h>
#include <arch/pgtable.h>
#include <arch/setup.h>
#include <vorna/highmem.h>
#include <vorna/init.h>
#include <vorna/memblock.h>
#include <vorna/mm.h>
#include <vorna/panic.h>
#include <vorna/pfn.h>
#include <vorna/printk.h>

unsigned long empty_zero_page;
// One zero page serves every cache colour.
unsigned long zero_page_mask;

// Frames below 16 MiB are reachable by ISA DMA.
constexpr unsigned long MAX_DMA_PFN = PFN_DOWN(16u << 20);

void __init paging_init()
{
	// Highest frame of the DMA, normal and high-memory zones.
	unsigned long max_zone_pfns[3];

	pagetable_init();
	max_zone_pfns[0] = MAX_DMA_PFN;
	max_zone_pfns[1] = low_mem_end_pfn;
	max_zone_pfns[2] = mem_end_pfn;
	// An aliasing data cache cannot keep high memory coherent through
	// temporary mappings, so it goes unused.
	if ((boot_cpu_data.dcache.flags & MIPS_CACHE_ALIASES) && low_mem_end_pfn != mem_end_pfn) {
		pr_warn("This processor doesn't support highmem. %ldk highmem ignored\n",
			static_cast<long>((mem_end_pfn - low_mem_end_pfn) << (PAGE_SHIFT - 10)));
		max_zone_pfns[2] = low_mem_end_pfn;
	}
	free_area_init(max_zone_pfns);
}

void maar_init()
{
	// Stand-in: the MAAR registers are left as reset left them (speculation
	// not restricted); their programming comes with the rest of the memory set-up.
}

static void __init setup_zero_pages()
{
	void *page = memblock_alloc(PAGE_SIZE, PAGE_SIZE);

	if (!page)
		panic("%s: Failed to allocate %lu bytes align=%lx\n", "setup_zero_pages", PAGE_SIZE,
		      PAGE_SIZE);
	empty_zero_page = reinterpret_cast<unsigned long>(page);
	zero_page_mask = 0;
}

void __init arch_mm_preinit()
{
	maar_init();
	setup_zero_pages();

	if (!high_mem_start_pfn || high_mem_end_pfn <= high_mem_start_pfn)
		return;
	if (boot_cpu_data.dcache.flags & MIPS_CACHE_ALIASES) {
		// paging_init left high memory out of the zones; keep the page
		// allocator from being handed it.
		memblock_remove(phys_addr_t(high_mem_start_pfn) << PAGE_SHIFT, 0xffffffffu);
		return;
	}
	// Holes in high memory must never reach the page allocator.
	for (unsigned long pfn = high_mem_start_pfn; pfn < high_mem_end_pfn; pfn++)
		if (!memblock_is_memory(phys_addr_t(pfn) << PAGE_SHIFT))
			reserve_bootmem_region(phys_addr_t(pfn) << PAGE_SHIFT,
					       phys_addr_t(pfn + 1) << PAGE_SHIFT, 0);
}

void free_initmem()
{
	// Stand-in: the boot-only sections are kept until the initial RAM file
	// system is unpacked from them; nothing is released yet.
}

// Two kernel and user addresses of one page that fall in different cache colours.
static bool pages_do_alias(unsigned long a, unsigned long b) { return (a ^ b) & shm_align_mask; }
static bool dcache_aliases() { return boot_cpu_data.dcache.flags & MIPS_CACHE_ALIASES; }

void clear_user_highpage(page *p, unsigned long vaddr)
{
	void *kaddr = kmap_local_page(p);

	clear_page(kaddr);
	// The user reads through its own colour: write the zeroes back.
	if (dcache_aliases() && pages_do_alias(reinterpret_cast<unsigned long>(kaddr), vaddr))
		flush_data_cache_page(reinterpret_cast<unsigned long>(kaddr));
	kunmap_local(kaddr);
}

void copy_user_highpage(page *to, page *from, unsigned long vaddr, vm_area_struct *)
{
	void *vto = kmap_local_page(to);
	void *vfrom = kmap_local_page(from);

	copy_page(vto, vfrom);
	kunmap_local(vfrom);
	if (dcache_aliases() && pages_do_alias(reinterpret_cast<unsigned long>(vto), vaddr))
		flush_data_cache_page(reinterpret_cast<unsigned long>(vto));
	kunmap_local(vto);
}
