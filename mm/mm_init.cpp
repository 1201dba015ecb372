// Node, zone and page-map set-up, and the memory start-up sequence that hands
// boot memory to the page allocator.
#include "internal.h"

#include <arch/page.h>
#include <vorna/cache.h>
#include <vorna/cmdline.h>
#include <vorna/errno.h>
#include <vorna/fs.h>
#include <vorna/highmem.h>
#include <vorna/init.h>
#include <vorna/kernel.h>
#include <vorna/kstrtox.h>
#include <vorna/memblock.h>
#include <vorna/mm.h>
#include <vorna/panic.h>
#include <vorna/pfn.h>
#include <vorna/printk.h>
#include <vorna/sched.h>
#include <vorna/sscanf.h>
#include <vorna/string.h>
#include <vorna/vmalloc.h>
#include <vorna/vmstat.h>

void *high_memory;
static unsigned long arch_zone_lowest_possible_pfn[MAX_NR_ZONES];
static unsigned long arch_zone_highest_possible_pfn[MAX_NR_ZONES];
static unsigned long zone_movable_pfn;
int movable_zone;	// the zone the movable zone's pages come from
static unsigned long required_kernelcore, required_kernelcore_percent;
static unsigned long required_movablecore, required_movablecore_percent;
static bool mirrored_kernelcore;
unsigned long nr_kernel_pages, nr_all_pages;
static bool want_init_on_alloc, want_init_on_free;

page *pfn_to_page(unsigned long pfn)
{
	return mem_map + pfn;
}

// ---- Iteration ----

pglist_data *first_online_pgdat() { return &contig_page_data; }
pglist_data *next_online_pgdat(pglist_data *) { return nullptr; }

zone *next_zone(zone *z)
{
	pglist_data *pgdat = z->zone_pgdat ? z->zone_pgdat : &contig_page_data;

	if (z < pgdat->node_zones + MAX_NR_ZONES - 1)
		return z + 1;
	return nullptr;
}

zoneref *__next_zones_zonelist(zoneref *z, int highest_zoneidx, const void *)
{
	while (z->zone_ && z->zone_idx > highest_zoneidx)
		z++;
	return z;
}

void lruvec_init(lruvec *lruvec)
{
	memset(lruvec, 0, sizeof(*lruvec));
	spin_lock_init(&lruvec->lru_lock);
	for (auto &l : lruvec->lists)
		INIT_LIST_HEAD(&l);
	// The unevictable list is never linked: poison it so that a use faults.
	lruvec->lists[4].next = LIST_POISON1;
	lruvec->lists[4].prev = LIST_POISON2;
}

// ---- Hole arithmetic ----

template <typename F>
static void for_each_mem_pfn_range(F fn)
{
	int i = -1;
	unsigned long start, end;

	for (__next_mem_pfn_range(&i, 0, &start, &end, nullptr); i >= 0;
	     __next_mem_pfn_range(&i, 0, &start, &end, nullptr))
		fn(start, end);
}

unsigned long absent_pages_in_range(unsigned long start_pfn, unsigned long end_pfn)
{
	unsigned long nr_absent = end_pfn - start_pfn;

	for_each_mem_pfn_range([&](unsigned long s, unsigned long e) {
		s = clamp(s, start_pfn, end_pfn);
		e = clamp(e, start_pfn, end_pfn);
		nr_absent -= e - s;
	});
	return nr_absent;
}

static void get_pfn_range_for_nid(unsigned long *start_pfn, unsigned long *end_pfn)
{
	*start_pfn = ~0ul;
	*end_pfn = 0;
	for_each_mem_pfn_range([&](unsigned long s, unsigned long e) {
		*start_pfn = min(*start_pfn, s);
		*end_pfn = max(*end_pfn, e);
	});
	if (*start_pfn == ~0ul)
		*start_pfn = 0;
}

// ---- Page records ----

void __init_single_page(page *p, unsigned long pfn, unsigned long zone, int nid)
{
	memset(p, 0, sizeof(*p));
	set_page_zone(p, zone);
	set_page_count(p, 1);
	atomic_set(&p->_mapcount, -1);
	INIT_LIST_HEAD(&p->lru);
}

void memmap_init_range(unsigned long size, int nid, unsigned long zone, unsigned long start_pfn,
		       unsigned long zone_end_pfn, int context, int migratetype)
{
	unsigned long end_pfn = start_pfn + size;

	for (unsigned long pfn = start_pfn; pfn < end_pfn; pfn++) {
		page *p = pfn_to_page(pfn);

		__init_single_page(p, pfn, zone, nid);
		if ((pfn & (pageblock_nr_pages - 1)) == 0) {
			init_pageblock_migratetype(p, migratetype, false);
			cond_resched();
		}
	}
}

static void init_unavailable_range(unsigned long spfn, unsigned long epfn, int zone, int node)
{
	unsigned long pgcnt = 0;

	for (unsigned long pfn = spfn; pfn < epfn && pfn < max_mapnr; pfn++) {
		__init_single_page(pfn_to_page(pfn), pfn, zone, node);
		SetPageReserved(pfn_to_page(pfn));
		pgcnt++;
	}
	if (pgcnt)
		pr_info("On node %d, zone %s: %lld pages in unavailable ranges\n", node, zone_names[zone],
			static_cast<long long>(pgcnt));
}

void reserve_bootmem_region(phys_addr_t start, phys_addr_t end, int nid)
{
	unsigned long start_pfn = PFN_DOWN(start);
	unsigned long end_pfn = PFN_UP(end);

	for (unsigned long pfn = start_pfn; pfn < end_pfn; pfn++)
		if (pfn_valid(pfn))
			SetPageReserved(pfn_to_page(pfn));
}

void memblock_free_pages(page *p, unsigned long pfn, unsigned int order)
{
	__free_pages_core(p, order, 0);
}

// The hand-over counts every page it gives; start from nothing.
void reset_all_zones_managed_pages()
{
	for (auto &z : contig_page_data.node_zones)
		atomic_long_set(&z.managed_pages, 0);
}

void totalram_pages_add(long count)
{
	atomic_long_add(count, &_totalram_pages);
}

void init_currently_empty_zone(zone *z, unsigned long zone_start_pfn, unsigned long size)
{
	pglist_data *pgdat = z->zone_pgdat;
	int idx = zone_idx(z) + 1;

	if (idx > pgdat->nr_zones)
		pgdat->nr_zones = idx;
	z->zone_start_pfn = zone_start_pfn;
	for (unsigned int order = 0; order < NR_PAGE_ORDERS; order++) {
		for (auto &l : z->free_area[order].free_list)
			INIT_LIST_HEAD(&l);
		z->free_area[order].nr_free = 0;
	}
	z->initialized = 1;
}

void set_zone_contiguous(zone *z)
{
	unsigned long block_start_pfn = z->zone_start_pfn;
	unsigned long block_end_pfn = (block_start_pfn + pageblock_nr_pages) & ~(pageblock_nr_pages - 1);

	for (; block_start_pfn < zone_end_pfn(z);
	     block_start_pfn = block_end_pfn, block_end_pfn += pageblock_nr_pages) {
		block_end_pfn = min(block_end_pfn, zone_end_pfn(z));
		if (!__pageblock_pfn_to_page(block_start_pfn, block_end_pfn, z))
			return;
		cond_resched();
	}
	z->contiguous = true;
}

// ---- Zone boundaries ----

static void find_zone_movable_pfns_for_nodes()
{
	unsigned long totalpages = 0;

	zone_movable_pfn = 0;
	if (mirrored_kernelcore) {
		pr_warn("The system has no mirror memory, ignore kernelcore=mirror.\n");
		return;
	}
	for_each_mem_pfn_range([&](unsigned long s, unsigned long e) { totalpages += e - s; });

	if (required_kernelcore_percent)
		required_kernelcore = required_kernelcore_percent * totalpages * 100 / 10000;
	if (required_movablecore_percent)
		required_movablecore = required_movablecore_percent * totalpages * 100 / 10000;
	if (required_movablecore) {
		required_movablecore = (required_movablecore + MAX_ORDER_NR_PAGES - 1) & ~(MAX_ORDER_NR_PAGES - 1);
		required_movablecore = min(totalpages, required_movablecore);
		unsigned long corepages = totalpages - required_movablecore;
		required_kernelcore = max(required_kernelcore, corepages);
	}
	if (!required_kernelcore || required_kernelcore >= totalpages)
		return;

	unsigned long usable_startpfn = arch_zone_lowest_possible_pfn[movable_zone];
	unsigned long kernelcore_remaining = required_kernelcore;
	for_each_mem_pfn_range([&](unsigned long start_pfn, unsigned long end_pfn) {
		if (!kernelcore_remaining)
			return;
		start_pfn = max(start_pfn, zone_movable_pfn);
		if (start_pfn >= end_pfn)
			return;
		if (start_pfn < usable_startpfn) {
			unsigned long kernel_pages = min(end_pfn, usable_startpfn) - start_pfn;
			kernelcore_remaining -= min(kernel_pages, kernelcore_remaining);
			if (end_pfn <= usable_startpfn) {
				zone_movable_pfn = end_pfn;
				return;
			}
			start_pfn = usable_startpfn;
		}
		unsigned long size_pages = end_pfn - start_pfn;
		if (size_pages > kernelcore_remaining)
			size_pages = kernelcore_remaining;
		zone_movable_pfn = start_pfn + size_pages;
		kernelcore_remaining -= size_pages;
	});
	zone_movable_pfn = (zone_movable_pfn + MAX_ORDER_NR_PAGES - 1) & ~(MAX_ORDER_NR_PAGES - 1);

	unsigned long start_pfn, end_pfn;
	get_pfn_range_for_nid(&start_pfn, &end_pfn);
	if (zone_movable_pfn >= end_pfn)
		zone_movable_pfn = 0;
}

static void zone_spanned_range(int zone_type, unsigned long node_start_pfn, unsigned long node_end_pfn,
			       unsigned long *zone_start_pfn, unsigned long *zone_end_pfn)
{
	unsigned long zone_low = arch_zone_lowest_possible_pfn[zone_type];
	unsigned long zone_high = arch_zone_highest_possible_pfn[zone_type];

	*zone_start_pfn = clamp(node_start_pfn, zone_low, zone_high);
	*zone_end_pfn = clamp(node_end_pfn, zone_low, zone_high);
	if (zone_movable_pfn) {
		if (zone_type == ZONE_MOVABLE) {
			*zone_start_pfn = zone_movable_pfn;
			*zone_end_pfn = min(node_end_pfn, arch_zone_highest_possible_pfn[movable_zone]);
		} else if (*zone_start_pfn < zone_movable_pfn && *zone_end_pfn > zone_movable_pfn) {
			*zone_end_pfn = zone_movable_pfn;
		} else if (*zone_start_pfn >= zone_movable_pfn) {
			*zone_start_pfn = *zone_end_pfn;
		}
	}
	if (*zone_end_pfn < node_start_pfn || *zone_start_pfn > node_end_pfn ||
	    *zone_start_pfn >= *zone_end_pfn) {
		*zone_start_pfn = 0;
		*zone_end_pfn = 0;
	}
}

static void calculate_node_totalpages(pglist_data *pgdat, unsigned long node_start_pfn,
				      unsigned long node_end_pfn)
{
	unsigned long realtotalpages = 0;

	for (int i = 0; i < MAX_NR_ZONES; i++) {
		zone *z = pgdat->node_zones + i;
		unsigned long zs, ze;

		zone_spanned_range(i, node_start_pfn, node_end_pfn, &zs, &ze);
		unsigned long spanned = ze - zs;
		unsigned long absent = spanned ? absent_pages_in_range(zs, ze) : 0;
		z->zone_start_pfn = spanned ? zs : 0;
		z->spanned_pages = spanned;
		z->present_pages = spanned - absent;
		realtotalpages += z->present_pages;
	}
	pgdat->node_spanned_pages = node_end_pfn - node_start_pfn;
	pgdat->node_present_pages = realtotalpages;
}

static void alloc_node_mem_map(pglist_data *pgdat)
{
	if (!pgdat->node_spanned_pages)
		return;
	unsigned long start = pgdat->node_start_pfn & ~(MAX_ORDER_NR_PAGES - 1);
	unsigned long end = (pgdat->node_start_pfn + pgdat->node_spanned_pages + MAX_ORDER_NR_PAGES - 1) &
			    ~(MAX_ORDER_NR_PAGES - 1);
	unsigned long size = (end - start) * sizeof(page);
	void *map = memblock_alloc_try_nid_raw(size, SMP_CACHE_BYTES, 0, MEMBLOCK_ALLOC_ACCESSIBLE, 0);
	if (!map)
		panic("Failed to allocate %ld bytes for node %d memory map\n", static_cast<long>(size), 0);
	pgdat->node_mem_map = static_cast<page *>(map) + (pgdat->node_start_pfn - start);
	mem_map = static_cast<page *>(map) - start;
	max_mapnr = end;
	memmap_boot_pages_add(PFN_UP(size));
}

static void setup_usemap(zone *z)
{
	unsigned long usemapsize = ((z->zone_start_pfn & (pageblock_nr_pages - 1)) + z->spanned_pages +
				    pageblock_nr_pages - 1) >> pageblock_order;
	usemapsize = ((usemapsize * 4 + 31) / 32) * 4;
	z->pageblock_flags = static_cast<u32 *>(memblock_alloc_try_nid(usemapsize, 64, 0,
								       MEMBLOCK_ALLOC_ACCESSIBLE, 0));
	if (!z->pageblock_flags)
		panic("Failed to allocate %ld bytes for zone %s pageblock flags on node %d\n",
		      static_cast<long>(usemapsize), z->name, 0);
}

static void free_area_init_core(pglist_data *pgdat)
{
	lruvec_init(&pgdat->__lruvec);
	pgdat->per_cpu_nodestats = &boot_nodestats;
	for (int j = 0; j < MAX_NR_ZONES; j++) {
		zone *z = pgdat->node_zones + j;

		atomic_long_set(&z->managed_pages, z->present_pages);
		z->name = zone_names[j];
		z->zone_pgdat = pgdat;
		spin_lock_init(&z->lock);
		zone_pcp_init(z);
		if (!z->spanned_pages)
			continue;
		setup_usemap(z);
		init_currently_empty_zone(z, z->zone_start_pfn, z->spanned_pages);
	}
}

static void calc_nr_kernel_pages()
{
	unsigned long high_zone_low = arch_zone_lowest_possible_pfn[ZONE_HIGHMEM];
	u64 i;
	phys_addr_t start_addr, end_addr;

	nr_all_pages = nr_kernel_pages = 0;
	for_each_free_mem_range(i, NUMA_NO_NODE, MEMBLOCK_NONE, &start_addr, &end_addr, nullptr) {
		unsigned long start_pfn = PFN_UP(start_addr);
		unsigned long end_pfn = PFN_DOWN(end_addr);
		if (start_pfn < end_pfn) {
			nr_all_pages += end_pfn - start_pfn;
			if (start_pfn < high_zone_low)
				nr_kernel_pages += min(end_pfn, high_zone_low) - start_pfn;
		}
	}
}

static void memmap_init()
{
	unsigned long hole_pfn = 0;
	int zone_id = 0;
	int last_zone = -1;

	for_each_mem_pfn_range([&](unsigned long start_pfn, unsigned long end_pfn) {
		for (int j = 0; j < MAX_NR_ZONES; j++) {
			zone *z = contig_page_data.node_zones + j;
			if (!populated_zone(z))
				continue;
			unsigned long spfn = clamp(start_pfn, z->zone_start_pfn, zone_end_pfn(z));
			unsigned long epfn = clamp(end_pfn, z->zone_start_pfn, zone_end_pfn(z));
			if (spfn < epfn) {
				memmap_init_range(epfn - spfn, 0, j, spfn, zone_end_pfn(z), 0, MIGRATE_MOVABLE);
				if (hole_pfn < spfn)
					init_unavailable_range(hole_pfn, spfn, j, 0);
				hole_pfn = epfn;
				zone_id = j;
				last_zone = j;
			}
		}
	});
	if (last_zone < 0)
		return;
	unsigned long end_pfn = (hole_pfn + MAX_ORDER_NR_PAGES - 1) & ~(MAX_ORDER_NR_PAGES - 1);
	if (hole_pfn < end_pfn)
		init_unavailable_range(hole_pfn, end_pfn, zone_id, 0);
}

void free_area_init(unsigned long *max_zone_pfn)
{
	unsigned long start_pfn = memblock_start_of_DRAM() >> PAGE_SHIFT;

	memset(arch_zone_lowest_possible_pfn, 0, sizeof(arch_zone_lowest_possible_pfn));
	memset(arch_zone_highest_possible_pfn, 0, sizeof(arch_zone_highest_possible_pfn));
	for (int i = 0; i <= ZONE_HIGHMEM; i++) {
		unsigned long end_pfn = max(max_zone_pfn[i], start_pfn);
		arch_zone_lowest_possible_pfn[i] = start_pfn;
		arch_zone_highest_possible_pfn[i] = end_pfn;
		start_pfn = end_pfn;
	}
	movable_zone = ZONE_DMA;
	for (int zone_index = ZONE_HIGHMEM; zone_index >= 0; zone_index--) {
		if (arch_zone_highest_possible_pfn[zone_index] > arch_zone_lowest_possible_pfn[zone_index]) {
			movable_zone = zone_index;
			break;
		}
	}
	find_zone_movable_pfns_for_nodes();

	pr_info("Zone ranges:\n");
	for (int i = 0; i <= ZONE_HIGHMEM; i++) {
		pr_info("  %-8s ", zone_names[i]);
		if (arch_zone_lowest_possible_pfn[i] == arch_zone_highest_possible_pfn[i])
			pr_cont("empty\n");
		else
			pr_cont("[mem %#018Lx-%#018Lx]\n",
				static_cast<unsigned long long>(PFN_PHYS(arch_zone_lowest_possible_pfn[i])),
				static_cast<unsigned long long>(PFN_PHYS(arch_zone_highest_possible_pfn[i])) - 1);
	}
	pr_info("Movable zone start for each node\n");
	if (zone_movable_pfn)
		pr_info("  Node %d: %#018Lx\n", 0, static_cast<unsigned long long>(PFN_PHYS(zone_movable_pfn)));
	pr_info("Early memory node ranges\n");
	for_each_mem_pfn_range([](unsigned long s, unsigned long e) {
		pr_info("  node %3d: [mem %#018Lx-%#018Lx]\n", 0, static_cast<unsigned long long>(PFN_PHYS(s)),
			static_cast<unsigned long long>(PFN_PHYS(e)) - 1);
	});

	pglist_data *pgdat = &contig_page_data;
	WARN_ON(pgdat->nr_zones || pgdat->kswapd_highest_zoneidx);
	unsigned long node_start, node_end;
	get_pfn_range_for_nid(&node_start, &node_end);
	pgdat->node_id = 0;
	pgdat->node_start_pfn = node_start;
	if (node_start != node_end) {
		pr_info("Initmem setup node %d [mem %#018Lx-%#018Lx]\n", 0,
			static_cast<unsigned long long>(PFN_PHYS(node_start)),
			static_cast<unsigned long long>(PFN_PHYS(node_end)) - 1);
		calculate_node_totalpages(pgdat, node_start, node_end);
	} else {
		pr_info("Initmem setup node %d as memoryless\n", 0);
		for (auto &z : pgdat->node_zones)
			z.zone_start_pfn = z.spanned_pages = z.present_pages = 0;
	}
	alloc_node_mem_map(pgdat);
	free_area_init_core(pgdat);
	calc_nr_kernel_pages();
	memmap_init();
	if (!high_memory) {
		u64 end = min(static_cast<u64>(memblock_end_of_DRAM()),
			      static_cast<u64>(PFN_PHYS(arch_zone_lowest_possible_pfn[ZONE_HIGHMEM])));
		high_memory = static_cast<u8 *>(__va(0)) + end;
	}
}

// ---- Large hash tables ----

void *alloc_large_system_hash(const char *tablename, unsigned long bucketsize,
			      unsigned long numentries, int scale, int flags,
			      unsigned int *hash_shift, unsigned int *hash_mask,
			      unsigned long low_limit, unsigned long high_limit)
{
	unsigned long long max = high_limit;
	unsigned long size = 0;
	unsigned int log2qty;
	void *table = nullptr;
	bool virt = false;

	if (!numentries) {
		// One bucket per 2^scale bytes of low memory, at least a page of them.
		numentries = (nr_kernel_pages + 255) & ~255ul;
		if (scale > static_cast<int>(PAGE_SHIFT))
			numentries >>= (scale - PAGE_SHIFT);
		else
			numentries <<= (PAGE_SHIFT - scale);
		if (numentries * bucketsize < PAGE_SIZE)
			numentries = PAGE_SIZE / bucketsize;
	}
	if (numentries & (numentries - 1))
		numentries = 1ul << (__fls(numentries) + 1);
	if (!max) {
		max = (static_cast<unsigned long long>(nr_all_pages) << PAGE_SHIFT) >> 4;
		max /= bucketsize;
	}
	max = min(max, 0x80000000ull);
	if (numentries < low_limit)
		numentries = low_limit;
	if (numentries > max)
		numentries = max;
	log2qty = __fls(numentries);

	do {
		size = bucketsize << log2qty;
		virt = false;
		if (flags & HASH_EARLY) {
			table = (flags & HASH_ZERO) ? memblock_alloc(size, 64) : memblock_alloc_raw(size, 64);
		} else {
			gfp_t gfp = GFP_ATOMIC | ((flags & HASH_ZERO) ? __GFP_ZERO : 0);
			unsigned int order = 0;
			while ((PAGE_SIZE << order) < size)
				order++;
			if (order > MAX_PAGE_ORDER) {
				table = vmalloc_huge(size, gfp);
				virt = true;
			} else {
				table = alloc_pages_exact(size, gfp);
			}
		}
	} while (!table && size > PAGE_SIZE && --log2qty);
	if (!table)
		panic("Failed to allocate %s hash table\n", tablename);

	unsigned int order = 0;
	while ((PAGE_SIZE << order) < size)
		order++;
	pr_info("%s hash table entries: %ld (order: %d, %lu bytes, %s)\n", tablename, 1l << log2qty,
		order, size, virt ? "vmalloc" : "linear");
	if (hash_shift)
		*hash_shift = log2qty;
	if (hash_mask)
		*hash_mask = (1u << log2qty) - 1;
	return table;
}

// ---- Start-up ----

static int __init early_init_on_alloc(char *buf)
{
	return kstrtobool(buf, &want_init_on_alloc);
}
early_param("init_on_alloc", early_init_on_alloc);

static int __init early_init_on_free(char *buf)
{
	return kstrtobool(buf, &want_init_on_free);
}
early_param("init_on_free", early_init_on_free);

static int __init cmdline_parse_core(char *p, unsigned long *core, unsigned long *percent)
{
	char *endptr;

	if (!p)
		return -EINVAL;
	unsigned long long coremem = simple_strtoull(p, &endptr, 0);
	if (*endptr == '%') {
		WARN_ON(coremem > 100);
		*percent = coremem;
	} else {
		coremem = memparse(p, &p);
		coremem >>= PAGE_SHIFT;
		WARN_ON(coremem > ~0u);
		*core = coremem;
	}
	return 0;
}

static int __init cmdline_parse_kernelcore(char *p)
{
	if (p && !strcmp(p, "mirror")) {
		mirrored_kernelcore = true;
		return 0;
	}
	return cmdline_parse_core(p, &required_kernelcore, &required_kernelcore_percent);
}
early_param("kernelcore", cmdline_parse_kernelcore);

static int __init cmdline_parse_movablecore(char *p)
{
	return cmdline_parse_core(p, &required_movablecore, &required_movablecore_percent);
}
early_param("movablecore", cmdline_parse_movablecore);

void mm_core_init()
{
	arch_mm_preinit();
	build_all_zonelists(nullptr);
	page_alloc_init_cpuhp();
	init_on_alloc = want_init_on_alloc;
	init_on_free = want_init_on_free;
	page_checks_enabled = init_on_alloc || init_on_free;
	pr_info("mem auto-init: stack:%s, heap alloc:%s, heap free:%s\n", "off",
		init_on_alloc ? "on" : "off", init_on_free ? "on" : "off");
	if (init_on_free)
		pr_info("mem auto-init: clearing system memory may take some time...\n");
	memblock_free_all();
	kmem_cache_init();
	vmalloc_init();
	// mem_init and pgtable_cache_init have nothing to do on this machine;
	// mm_cache_init and execmem_init come with their owners.
}


// Image section bounds, fixed at link time.
extern "C" char _text_start[], _etext[], __start_rodata[], __end_rodata[], _sdata[], _edata[];
extern "C" char __init_begin[], __init_end[], __bss_start[], __bss_stop[];

static unsigned long section_kib(const char *start, const char *end)
{
	return static_cast<unsigned long>(end - start) >> 10;
}

static void mem_init_print_info()
{
	unsigned long present = contig_page_data.node_present_pages;
	unsigned long total = totalram_pages();
	unsigned long cma = 0;	// no contiguous-allocation areas on this machine
	unsigned long reserved = present > total + cma ? present - total - cma : 0;

	pr_info("Memory: %luK/%luK available (%luK kernel code, %luK rwdata, %luK rodata, %luK init, "
		"%luK bss, %luK reserved, %luK cma-reserved, %luK highmem)\n",
		global_zone_page_state(NR_FREE_PAGES) << (PAGE_SHIFT - 10), present << (PAGE_SHIFT - 10),
		section_kib(_text_start, _etext), section_kib(_sdata, _edata),
		section_kib(__start_rodata, __end_rodata), section_kib(__init_begin, __init_end),
		section_kib(__bss_start, __bss_stop), reserved << (PAGE_SHIFT - 10),
		cma << (PAGE_SHIFT - 10), __totalhigh_pages() << (PAGE_SHIFT - 10));
}

void page_alloc_init_late()
{
	mem_init_print_info();
	buffer_init();
	for_each_populated_zone(z)
		set_zone_contiguous(z);
	page_alloc_sysctl_init();
}
