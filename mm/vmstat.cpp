// Memory statistics: zone and node page counters with per-CPU differences folded
// at a threshold, per-CPU event counts, fragmentation figures and summaries.
#include "internal.h"

#include <arch/irqflags.h>
#include <vorna/cpumask.h>
#include <vorna/highmem.h>
#include <vorna/kernel.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/string.h>

atomic_long_t vm_zone_stat[NR_VM_ZONE_STAT_ITEMS];
atomic_long_t vm_node_stat[NR_VM_NODE_STAT_ITEMS];
static DEFINE_PER_CPU(unsigned long[NR_VM_EVENT_ITEMS], vm_event_states);

const char *const vmstat_text[] = {
	"nr_free_pages", "nr_free_pages_blocks", "nr_zone_inactive_anon", "nr_zone_active_anon",
	"nr_zone_inactive_file", "nr_zone_active_file", "nr_zone_unevictable",
	"nr_zone_write_pending", "nr_mlock", "nr_zspages", "nr_free_cma",

	"nr_inactive_anon", "nr_active_anon", "nr_inactive_file", "nr_active_file",
	"nr_unevictable", "nr_slab_reclaimable", "nr_slab_unreclaimable", "nr_isolated_anon",
	"nr_isolated_file", "workingset_nodes", "workingset_refault_anon",
	"workingset_refault_file", "workingset_activate_anon", "workingset_activate_file",
	"workingset_restore_anon", "workingset_restore_file", "workingset_nodereclaim",
	"nr_anon_pages", "nr_mapped", "nr_file_pages", "nr_dirty", "nr_writeback", "nr_shmem",
	"nr_shmem_hugepages", "nr_shmem_pmdmapped", "nr_file_hugepages", "nr_file_pmdmapped",
	"nr_anon_transparent_hugepages", "nr_vmscan_write", "nr_vmscan_immediate_reclaim",
	"nr_dirtied", "nr_written", "nr_throttled_written", "nr_kernel_misc_reclaimable",
	"nr_foll_pin_acquired", "nr_foll_pin_released", "nr_kernel_stack", "nr_page_table_pages",
	"nr_sec_page_table_pages", "nr_swapcached", "pgdemote_kswapd", "pgdemote_direct",
	"pgdemote_khugepaged", "pgdemote_proactive", "nr_balloon_pages", "nr_kernel_file_pages",

	"nr_dirty_threshold", "nr_dirty_background_threshold", "nr_memmap_pages",
	"nr_memmap_boot_pages",

	"pgpgin", "pgpgout", "pswpin", "pswpout", "pgalloc_dma", "pgalloc_normal", "pgalloc_high",
	"pgalloc_movable", "allocstall_dma", "allocstall_normal", "allocstall_high",
	"allocstall_movable", "pgskip_dma", "pgskip_normal", "pgskip_high", "pgskip_movable",
	"pgfree", "pgactivate", "pgdeactivate", "pglazyfree", "pgfault", "pgmajfault",
	"pglazyfreed", "pgrefill", "pgreuse", "pgsteal_kswapd", "pgsteal_direct",
	"pgsteal_khugepaged", "pgsteal_proactive", "pgscan_kswapd", "pgscan_direct",
	"pgscan_khugepaged", "pgscan_proactive", "pgscan_direct_throttle", "pgscan_anon",
	"pgscan_file", "pgsteal_anon", "pgsteal_file", "pginodesteal", "slabs_scanned",
	"kswapd_inodesteal", "kswapd_low_wmark_hit_quickly", "kswapd_high_wmark_hit_quickly",
	"pageoutrun", "pgrotated", "drop_pagecache", "drop_slab", "oom_kill", "pgmigrate_success",
	"pgmigrate_fail", "thp_migration_success", "thp_migration_fail", "thp_migration_split",
	"compact_migrate_scanned", "compact_free_scanned", "compact_isolated", "compact_stall",
	"compact_fail", "compact_success", "compact_daemon_wake", "compact_daemon_migrate_scanned",
	"compact_daemon_free_scanned", "unevictable_pgs_culled", "unevictable_pgs_scanned",
	"unevictable_pgs_rescued", "unevictable_pgs_mlocked", "unevictable_pgs_munlocked",
	"unevictable_pgs_cleared", "unevictable_pgs_stranded", "swap_ra", "swap_ra_hit",
	"swpin_zero", "swpout_zero",
};
static_assert(sizeof(vmstat_text) / sizeof(vmstat_text[0]) ==
	      NR_VM_ZONE_STAT_ITEMS + NR_VM_NODE_STAT_ITEMS + 4 + NR_VM_EVENT_ITEMS);

static void zone_page_state_add(long x, zone *z, zone_stat_item item)
{
	atomic_long_add(x, &z->vm_stat[item]);
	atomic_long_add(x, &vm_zone_stat[item]);
}

static void node_page_state_add(long x, pglist_data *pgdat, node_stat_item item)
{
	atomic_long_add(x, &pgdat->vm_stat[item]);
	atomic_long_add(x, &vm_node_stat[item]);
}

void __mod_zone_page_state(zone *z, zone_stat_item item, long delta)
{
	per_cpu_zonestat *pcp = this_cpu_ptr(z->per_cpu_zonestats);
	long x = pcp->vm_stat_diff[item] + delta;
	long t = pcp->stat_threshold;

	if (x > t || x < -t) {
		zone_page_state_add(x, z, item);
		x = 0;
	}
	pcp->vm_stat_diff[item] = x;
}

void mod_zone_page_state(zone *z, zone_stat_item item, long delta)
{
	unsigned long flags;

	local_irq_save(flags);
	__mod_zone_page_state(z, item, delta);
	local_irq_restore(flags);
}

void __inc_zone_state(zone *z, zone_stat_item item)
{
	per_cpu_zonestat *pcp = this_cpu_ptr(z->per_cpu_zonestats);
	s8 t = pcp->stat_threshold;
	int v = pcp->vm_stat_diff[item] + 1;

	if (v > t) {
		s8 overstep = t >> 1;
		zone_page_state_add(v + overstep, z, item);
		v = -overstep;
	}
	pcp->vm_stat_diff[item] = v;
}

void __dec_zone_state(zone *z, zone_stat_item item)
{
	per_cpu_zonestat *pcp = this_cpu_ptr(z->per_cpu_zonestats);
	s8 t = pcp->stat_threshold;
	int v = pcp->vm_stat_diff[item] - 1;

	if (v < -t) {
		s8 overstep = t >> 1;
		zone_page_state_add(v - overstep, z, item);
		v = overstep;
	}
	pcp->vm_stat_diff[item] = v;
}

void __mod_node_page_state(pglist_data *pgdat, node_stat_item item, long delta)
{
	per_cpu_nodestat *pcp = this_cpu_ptr(pgdat->per_cpu_nodestats);

	if (item == NR_SLAB_RECLAIMABLE_B || item == NR_SLAB_UNRECLAIMABLE_B)
		delta >>= PAGE_SHIFT_MM;
	long x = pcp->vm_node_stat_diff[item] + delta;
	long t = pcp->stat_threshold;
	if (x > t || x < -t) {
		node_page_state_add(x, pgdat, item);
		x = 0;
	}
	pcp->vm_node_stat_diff[item] = x;
}

void mod_node_page_state(pglist_data *pgdat, node_stat_item item, long delta)
{
	unsigned long flags;

	local_irq_save(flags);
	__mod_node_page_state(pgdat, item, delta);
	local_irq_restore(flags);
}

unsigned long zone_page_state_snapshot(zone *z, zone_stat_item item)
{
	long x = atomic_long_read(&z->vm_stat[item]);
	unsigned int cpu;

	for_each_online_cpu(cpu)
		x += per_cpu_ptr(z->per_cpu_zonestats, cpu)->vm_stat_diff[item];
	return x < 0 ? 0 : x;
}

void __count_vm_events(vm_event_item item, long delta)
{
	per_cpu(vm_event_states, smp_processor_id())[item] += delta;
}

void sum_vm_events(unsigned long *ret)
{
	unsigned int cpu;

	memset(ret, 0, NR_VM_EVENT_ITEMS * sizeof(unsigned long));
	for_each_online_cpu(cpu)
		for (unsigned int i = 0; i < NR_VM_EVENT_ITEMS; i++)
			ret[i] += per_cpu(vm_event_states, cpu)[i];
}

void vm_events_fold_cpu(int cpu)
{
	for (unsigned int i = 0; i < NR_VM_EVENT_ITEMS; i++) {
		__count_vm_events(static_cast<vm_event_item>(i), per_cpu(vm_event_states, cpu)[i]);
		per_cpu(vm_event_states, cpu)[i] = 0;
	}
}

static int fls_int(unsigned long x) { return x ? __fls(x) + 1 : 0; }

int calculate_normal_threshold(zone *z)
{
	unsigned long mem = zone_managed_pages(z) >> (27 - PAGE_SHIFT_MM);
	int threshold = 2 * fls_int(num_online_cpus()) * (1 + fls_int(mem));

	return min(125, threshold);
}

int calculate_pressure_threshold(zone *z)
{
	int watermark_distance = low_wmark_pages(z) - min_wmark_pages(z);
	int threshold = max(1, static_cast<int>(watermark_distance / num_online_cpus()));

	return min(125, threshold);
}

void refresh_zone_stat_thresholds()
{
	pglist_data *pgdat = &contig_page_data;
	unsigned int cpu;

	for_each_online_cpu(cpu)
		per_cpu_ptr(pgdat->per_cpu_nodestats, cpu)->stat_threshold = 0;
	for_each_populated_zone(z) {
		int threshold = calculate_normal_threshold(z);

		for_each_online_cpu(cpu) {
			per_cpu_ptr(z->per_cpu_zonestats, cpu)->stat_threshold = threshold;
			per_cpu_nodestat *n = per_cpu_ptr(pgdat->per_cpu_nodestats, cpu);
			n->stat_threshold = max(threshold, static_cast<int>(n->stat_threshold));
		}
		unsigned long tolerate_drift = low_wmark_pages(z) - min_wmark_pages(z);
		unsigned long max_drift = num_online_cpus() * threshold;
		if (max_drift > tolerate_drift)
			z->percpu_drift_mark = high_wmark_pages(z) + max_drift;
	}
}

void cpu_vm_stats_fold(int cpu)
{
	pglist_data *pgdat = &contig_page_data;

	for_each_populated_zone(z) {
		per_cpu_zonestat *pzstats = per_cpu_ptr(z->per_cpu_zonestats, cpu);
		for (unsigned int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++) {
			if (pzstats->vm_stat_diff[i]) {
				zone_page_state_add(pzstats->vm_stat_diff[i], z, static_cast<zone_stat_item>(i));
				pzstats->vm_stat_diff[i] = 0;
			}
		}
	}
	per_cpu_nodestat *p = per_cpu_ptr(pgdat->per_cpu_nodestats, cpu);
	for (unsigned int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++) {
		if (p->vm_node_stat_diff[i]) {
			node_page_state_add(p->vm_node_stat_diff[i], pgdat, static_cast<node_stat_item>(i));
			p->vm_node_stat_diff[i] = 0;
		}
	}
}

// Fragmentation figures from the free block counts of one zone.
struct contig_page_info {
	unsigned long free_pages, free_blocks_total, free_blocks_suitable;
};

static void fill_contig_page_info(zone *z, unsigned int suitable_order, contig_page_info *info)
{
	*info = {};
	for (unsigned int order = 0; order < NR_PAGE_ORDERS; order++) {
		unsigned long blocks = READ_ONCE(z->free_area[order].nr_free);
		info->free_blocks_total += blocks;
		info->free_pages += blocks << order;
		if (order >= suitable_order)
			info->free_blocks_suitable += blocks << (order - suitable_order);
	}
}

int fragmentation_index(zone *z, unsigned int order)
{
	contig_page_info info;

	if (WARN_ON_ONCE(order > MAX_PAGE_ORDER))
		return 0;
	fill_contig_page_info(z, order, &info);
	if (!info.free_blocks_total)
		return 0;
	if (info.free_blocks_suitable)
		return -1000;
	return 1000 - static_cast<int>((1000 + info.free_pages * 1000 / (1ul << order)) /
				       info.free_blocks_total);
}

unsigned int extfrag_for_order(zone *z, unsigned int order)
{
	contig_page_info info;

	fill_contig_page_info(z, order, &info);
	if (!info.free_pages)
		return 0;
	return (info.free_pages - (info.free_blocks_suitable << order)) * 100 / info.free_pages;
}

void si_meminfo(sysinfo_mem *val)
{
	val->totalram = totalram_pages();
	val->sharedram = global_node_page_state(NR_SHMEM);
	val->freeram = global_zone_page_state(NR_FREE_PAGES);
	val->bufferram = 0;	// no block-device cache yet
	val->totalhigh = __totalhigh_pages();
	val->freehigh = __nr_free_highpages();
	val->mem_unit = PAGE_SIZE_MM;
}

long si_mem_available()
{
	unsigned long wmark_low = 0;

	for_each_zone(z)
		wmark_low += low_wmark_pages(z);
	long available = global_zone_page_state(NR_FREE_PAGES) - totalreserve_pages;
	long pagecache = global_node_page_state(NR_ACTIVE_FILE) + global_node_page_state(NR_INACTIVE_FILE);
	pagecache -= min(static_cast<unsigned long>(pagecache / 2), wmark_low);
	available += pagecache;
	long reclaimable = global_node_page_state(NR_SLAB_RECLAIMABLE_B) +
			   global_node_page_state(NR_KERNEL_MISC_RECLAIMABLE);
	reclaimable -= min(static_cast<unsigned long>(reclaimable / 2), wmark_low);
	available += reclaimable;
	return available < 0 ? 0 : available;
}

#define K(x) ((x) << (PAGE_SHIFT_MM - 10))

void __show_mem(unsigned int filter, const void *nodemask, int max_zone_idx)
{
	unsigned long free_pcp = 0;
	unsigned int cpu;

	printk("Mem-Info:\n");
	for_each_populated_zone(z) {
		if (zone_idx(z) > max_zone_idx)
			continue;
		for_each_online_cpu(cpu)
			free_pcp += per_cpu_ptr(z->per_cpu_pageset, cpu)->count;
	}
	printk("active_anon:%lu inactive_anon:%lu isolated_anon:%lu\n"
	       " active_file:%lu inactive_file:%lu isolated_file:%lu\n"
	       " unevictable:%lu dirty:%lu writeback:%lu\n"
	       " slab_reclaimable:%lu slab_unreclaimable:%lu\n"
	       " mapped:%lu shmem:%lu pagetables:%lu\n"
	       " sec_pagetables:%lu bounce:%lu\n"
	       " kernel_misc_reclaimable:%lu\n"
	       " free:%lu free_pcp:%lu free_cma:%lu\n",
	       global_node_page_state(NR_ACTIVE_ANON), global_node_page_state(NR_INACTIVE_ANON),
	       global_node_page_state(NR_ISOLATED_ANON), global_node_page_state(NR_ACTIVE_FILE),
	       global_node_page_state(NR_INACTIVE_FILE), global_node_page_state(NR_ISOLATED_FILE),
	       global_node_page_state(NR_UNEVICTABLE), global_node_page_state(static_cast<node_stat_item>(20)),
	       global_node_page_state(static_cast<node_stat_item>(21)),
	       global_node_page_state(NR_SLAB_RECLAIMABLE_B), global_node_page_state(NR_SLAB_UNRECLAIMABLE_B),
	       global_node_page_state(static_cast<node_stat_item>(18)), global_node_page_state(NR_SHMEM),
	       global_node_page_state(NR_PAGETABLE), global_node_page_state(NR_SECONDARY_PAGETABLE), 0ul,
	       global_node_page_state(NR_KERNEL_MISC_RECLAIMABLE), global_zone_page_state(NR_FREE_PAGES),
	       free_pcp, global_zone_page_state(NR_FREE_CMA_PAGES));

	for_each_populated_zone(z) {
		if (zone_idx(z) > max_zone_idx)
			continue;
		unsigned long pcp = 0;
		for_each_online_cpu(cpu)
			pcp += per_cpu_ptr(z->per_cpu_pageset, cpu)->count;
		printk("%s free:%lukB boost:%lukB min:%lukB low:%lukB high:%lukB present:%lukB managed:%lukB free_pcp:%lukB\n",
		       z->name, K(zone_page_state(z, NR_FREE_PAGES)), K(z->watermark_boost),
		       K(min_wmark_pages(z)), K(low_wmark_pages(z)), K(high_wmark_pages(z)),
		       K(z->present_pages), K(zone_managed_pages(z)), K(pcp));
		printk("lowmem_reserve[]:");
		for (int i = 0; i < MAX_NR_ZONES; i++)
			printk(KERN_CONT " %ld", z->lowmem_reserve[i]);
		printk(KERN_CONT "\n");
	}
	for_each_populated_zone(z) {
		unsigned long flags, nr[NR_PAGE_ORDERS], total = 0;

		if (zone_idx(z) > max_zone_idx)
			continue;
		printk("%s: ", z->name);
		spin_lock_irqsave(&z->lock, flags);
		for (unsigned int order = 0; order < NR_PAGE_ORDERS; order++) {
			nr[order] = z->free_area[order].nr_free;
			total += nr[order] << order;
		}
		spin_unlock_irqrestore(&z->lock, flags);
		for (unsigned int order = 0; order < NR_PAGE_ORDERS; order++)
			printk(KERN_CONT "%lu*%lukB ", nr[order], K(1ul << order));
		printk(KERN_CONT "= %lukB\n", K(total));
	}
	printk("%lu pages RAM\n", totalram_pages());
	printk("%lu pages HighMem/MovableOnly\n", __totalhigh_pages());
	printk("%lu pages reserved\n", contig_page_data.node_present_pages - totalram_pages());
}
