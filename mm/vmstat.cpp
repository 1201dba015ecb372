// Memory statistics: zone and node page counters with per-CPU differences folded
// at a threshold, per-CPU event counts, fragmentation figures and summaries.
#include "internal.h"

#include <arch/irqflags.h>
#include <vorna/cpuhotplug.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/highmem.h>
#include <vorna/init.h>
#include <vorna/jiffies.h>
#include <vorna/kernel.h>
#include <vorna/mm.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/proc_fs.h>
#include <vorna/sched.h>
#include <vorna/seq_buf.h>
#include <vorna/slab.h>
#include <vorna/smp.h>
#include <vorna/start.h>
#include <vorna/string.h>
#include <vorna/swap.h>
#include <vorna/timer.h>
#include <vorna/vmstat.h>
#include <vorna/workqueue.h>
#include <vorna/writeback.h>

atomic_long_t vm_zone_stat[NR_VM_ZONE_STAT_ITEMS];
atomic_long_t vm_node_stat[NR_VM_NODE_STAT_ITEMS];
DEFINE_PER_CPU(unsigned long[NR_VM_EVENT_ITEMS], vm_event_states);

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

// The interrupt-safe forms: the same step with local interrupts off.
template <typename... Args> static void irqs_off(void (*step)(Args...), Args... args)
{
	unsigned long flags;

	local_irq_save(flags);
	step(args...);
	local_irq_restore(flags);
}

void mod_zone_page_state(zone *z, zone_stat_item item, long delta)
{
	irqs_off(__mod_zone_page_state, z, item, delta);
}

// One step up (dir 1) or down (dir -1) of a CPU's counter difference. Past
// the threshold the difference goes to the global counter together with half
// a threshold more, and the CPU goes on from that overstep the other way, so a
// steady run in one direction folds only every one and a half thresholds.
// Returns the new difference; *fold is what the global counter takes.
static int stat_step(int v, s8 t, int dir, long *fold)
{
	s8 overstep = t >> 1;

	*fold = 0;
	if (dir > 0 ? v > t : v < -t) {
		*fold = v + dir * overstep;
		return -dir * overstep;
	}
	return v;
}

void __inc_zone_state(zone *z, zone_stat_item item)
{
	per_cpu_zonestat *pcp = this_cpu_ptr(z->per_cpu_zonestats);
	long fold;

	pcp->vm_stat_diff[item] = stat_step(pcp->vm_stat_diff[item] + 1,
						pcp->stat_threshold, 1, &fold);
	if (fold)
		zone_page_state_add(fold, z, item);
}

void __dec_zone_state(zone *z, zone_stat_item item)
{
	per_cpu_zonestat *pcp = this_cpu_ptr(z->per_cpu_zonestats);
	long fold;

	pcp->vm_stat_diff[item] = stat_step(pcp->vm_stat_diff[item] - 1,
						pcp->stat_threshold, -1, &fold);
	if (fold)
		zone_page_state_add(fold, z, item);
}

void __mod_node_page_state(pglist_data *pgdat, node_stat_item item, long delta)
{
	per_cpu_nodestat *pcp = this_cpu_ptr(pgdat->per_cpu_nodestats);

	if (item == NR_SLAB_RECLAIMABLE_B || item == NR_SLAB_UNRECLAIMABLE_B)
		delta >>= PAGE_SHIFT;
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
	irqs_off(__mod_node_page_state, pgdat, item, delta);
}

void __inc_node_state(pglist_data *pgdat, node_stat_item item)
{
	per_cpu_nodestat *pcp = this_cpu_ptr(pgdat->per_cpu_nodestats);
	long fold;

	pcp->vm_node_stat_diff[item] = stat_step(pcp->vm_node_stat_diff[item] + 1,
						pcp->stat_threshold, 1, &fold);
	if (fold)
		node_page_state_add(fold, pgdat, item);
}

void __dec_node_state(pglist_data *pgdat, node_stat_item item)
{
	per_cpu_nodestat *pcp = this_cpu_ptr(pgdat->per_cpu_nodestats);
	long fold;

	pcp->vm_node_stat_diff[item] = stat_step(pcp->vm_node_stat_diff[item] - 1,
						pcp->stat_threshold, -1, &fold);
	if (fold)
		node_page_state_add(fold, pgdat, item);
}

void __inc_zone_page_state(page *p, zone_stat_item item) { __inc_zone_state(page_zone(p), item); }
void __dec_zone_page_state(page *p, zone_stat_item item) { __dec_zone_state(page_zone(p), item); }
void __inc_node_page_state(page *p, node_stat_item item) { __inc_node_state(&contig_page_data, item); }
void __dec_node_page_state(page *p, node_stat_item item) { __dec_node_state(&contig_page_data, item); }

void inc_zone_page_state(page *p, zone_stat_item item) { irqs_off(__inc_zone_page_state, p, item); }
void dec_zone_page_state(page *p, zone_stat_item item) { irqs_off(__dec_zone_page_state, p, item); }
void inc_node_state(pglist_data *pgdat, node_stat_item item)
{
	irqs_off(__inc_node_state, pgdat, item);
}

void inc_node_page_state(page *p, node_stat_item item) { irqs_off(__inc_node_page_state, p, item); }
void dec_node_page_state(page *p, node_stat_item item) { irqs_off(__dec_node_page_state, p, item); }

unsigned long zone_page_state_snapshot(zone *z, zone_stat_item item)
{
	long x = atomic_long_read(&z->vm_stat[item]);
	unsigned int cpu;

	for_each_online_cpu(cpu)
		x += per_cpu_ptr(z->per_cpu_zonestats, cpu)->vm_stat_diff[item];
	return x < 0 ? 0 : x;
}

void sum_vm_events(unsigned long *ret)
{
	unsigned int cpu;

	memset(ret, 0, NR_VM_EVENT_ITEMS * sizeof(unsigned long));
	for_each_online_cpu(cpu)
		for (unsigned int i = 0; i < NR_VM_EVENT_ITEMS; i++)
			ret[i] += per_cpu(vm_event_states, cpu)[i];
}

void all_vm_events(unsigned long *ret)
{
	// CPUs never go away here, so nothing holds them in place while summing.
	sum_vm_events(ret);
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
	unsigned long mem = zone_managed_pages(z) >> (27 - PAGE_SHIFT);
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

void set_pgdat_percpu_threshold(pglist_data *pgdat, int (*calculate_pressure)(zone *))
{
	for (int i = 0; i < pgdat->nr_zones; i++) {
		zone *z = &pgdat->node_zones[i];
		unsigned int cpu;

		if (!z->percpu_drift_mark)
			continue;
		int threshold = calculate_pressure(z);
		for_each_online_cpu(cpu)
			per_cpu_ptr(z->per_cpu_zonestats, cpu)->stat_threshold = threshold;
	}
}

// Adds what one fold took from the CPUs to the global counters: whether
// anything was there.
static bool fold_diff(const int *zone_diff, const int *node_diff)
{
	bool changes = false;

	for (unsigned int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++) {
		if (zone_diff[i]) {
			atomic_long_add(zone_diff[i], &vm_zone_stat[i]);
			changes = true;
		}
	}
	for (unsigned int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++) {
		if (node_diff[i]) {
			atomic_long_add(node_diff[i], &vm_node_stat[i]);
			changes = true;
		}
	}
	return changes;
}

// Takes one difference byte of this CPU and leaves 0 in its place.
static int take_diff(s8 *diff)
{
	unsigned long flags;

	local_irq_save(flags);
	int v = *diff;
	*diff = 0;
	local_irq_restore(flags);
	return v;
}

// Folds this CPU's differences into the zone, node and global counters; with
// do_pagesets also lets the page allocator shrink this CPU's page lists.
// Whether anything changed.
static bool refresh_cpu_vm_stats(bool do_pagesets)
{
	pglist_data *pgdat = &contig_page_data;
	int global_zone_diff[NR_VM_ZONE_STAT_ITEMS] = {};
	int global_node_diff[NR_VM_NODE_STAT_ITEMS] = {};
	bool changes = false;

	for_each_populated_zone(z) {
		per_cpu_zonestat *pzstats = this_cpu_ptr(z->per_cpu_zonestats);

		for (unsigned int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++) {
			int v = take_diff(&pzstats->vm_stat_diff[i]);
			if (v) {
				atomic_long_add(v, &z->vm_stat[i]);
				global_zone_diff[i] += v;
			}
		}
		if (do_pagesets) {
			cond_resched();
			if (decay_pcp_high(z, this_cpu_ptr(z->per_cpu_pageset)))
				changes = true;
		}
	}
	per_cpu_nodestat *p = this_cpu_ptr(pgdat->per_cpu_nodestats);
	for (unsigned int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++) {
		int v = take_diff(&p->vm_node_stat_diff[i]);
		if (v) {
			atomic_long_add(v, &pgdat->vm_stat[i]);
			global_node_diff[i] += v;
		}
	}
	if (fold_diff(global_zone_diff, global_node_diff))
		changes = true;
	return changes;
}

void refresh_vm_stats(void *)
{
	refresh_cpu_vm_stats(true);
}

// Whether the CPU holds any zone or node difference.
static bool need_update(int cpu)
{
	pglist_data *pgdat = &contig_page_data;

	for_each_populated_zone(z) {
		per_cpu_zonestat *pzstats = per_cpu_ptr(z->per_cpu_zonestats, cpu);
		for (unsigned int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
			if (pzstats->vm_stat_diff[i])
				return true;
	}
	per_cpu_nodestat *n = per_cpu_ptr(pgdat->per_cpu_nodestats, cpu);
	for (unsigned int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++)
		if (n->vm_node_stat_diff[i])
			return true;
	return false;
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

static void contig_info_from(const unsigned long *nr_free, unsigned int suitable_order, contig_page_info *info)
{
	*info = {};
	for (unsigned int order = 0; order < NR_PAGE_ORDERS; order++) {
		unsigned long blocks = nr_free[order];
		info->free_blocks_total += blocks;
		info->free_pages += blocks << order;
		if (order >= suitable_order)
			info->free_blocks_suitable += blocks << (order - suitable_order);
	}
}

static int fragmentation_of(unsigned int order, const contig_page_info *info)
{
	if (WARN_ON_ONCE(order > MAX_PAGE_ORDER))
		return 0;
	if (!info->free_blocks_total)
		return 0;
	if (info->free_blocks_suitable)
		return -1000;
	return 1000 - static_cast<int>((1000 + info->free_pages * 1000 / (1ul << order)) /
				       info->free_blocks_total);
}

int __fragmentation_index(unsigned int order, const unsigned long *nr_free)
{
	contig_page_info info;

	contig_info_from(nr_free, order, &info);
	return fragmentation_of(order, &info);
}

int fragmentation_index(zone *z, unsigned int order)
{
	contig_page_info info;

	fill_contig_page_info(z, order, &info);
	return fragmentation_of(order, &info);
}

int unusable_free_index(unsigned int order, const unsigned long *nr_free)
{
	contig_page_info info;

	contig_info_from(nr_free, order, &info);
	if (!info.free_pages)
		return 1000;
	return static_cast<int>((info.free_pages - (info.free_blocks_suitable << order)) * 1000 /
				info.free_pages);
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
	val->mem_unit = PAGE_SIZE;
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

#define K(x) ((x) << (PAGE_SHIFT - 10))

// kswapd gives up on a node after this many failed runs in a row.
static constexpr int MAX_RECLAIM_RETRIES = 16;

// Whether a node is left out of a memory report: only when the caller asks to
// filter by a node mask that does not hold it.
static bool show_mem_node_skip(unsigned int flags, int nid, const void *nodemask)
{
	if (!(flags & SHOW_MEM_FILTER_NODES) || !nodemask)
		return false;	// one node, always allowed to every task
	return !(*static_cast<const unsigned long *>(nodemask) & (1ul << nid));
}

static bool zone_shown(const zone *z, int max_zone_idx)
{
	return zone_idx(z) <= max_zone_idx;
}

// The migrate types with a non-empty free list at an order, as letters.
static void migration_types(unsigned char types, char *out)
{
	static const char letters[MIGRATE_TYPES + 1] = "UMEH";
	char *p = out;

	for (int i = 0; i < MIGRATE_TYPES; i++)
		if (types & (1 << i))
			*p++ = letters[i];
	*p = '\0';
}

void __show_mem(unsigned int filter, const void *nodemask, int max_zone_idx)
{
	pglist_data *pgdat = &contig_page_data;
	unsigned long free_pcp = 0;
	unsigned int cpu;

	printk("Mem-Info:\n");
	for_each_populated_zone(z) {
		if (!zone_shown(z, max_zone_idx) || show_mem_node_skip(filter, 0, nodemask))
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
	       global_node_page_state(NR_UNEVICTABLE), global_node_page_state(NR_FILE_DIRTY),
	       global_node_page_state(NR_WRITEBACK),
	       global_node_page_state(NR_SLAB_RECLAIMABLE_B), global_node_page_state(NR_SLAB_UNRECLAIMABLE_B),
	       global_node_page_state(NR_FILE_MAPPED), global_node_page_state(NR_SHMEM),
	       global_node_page_state(NR_PAGETABLE), global_node_page_state(NR_SECONDARY_PAGETABLE), 0ul,
	       global_node_page_state(NR_KERNEL_MISC_RECLAIMABLE), global_zone_page_state(NR_FREE_PAGES),
	       free_pcp, global_zone_page_state(NR_FREE_CMA_PAGES));

	bool node_shown = false;
	for_each_populated_zone(z)
		if (zone_shown(z, max_zone_idx) && managed_zone(z))
			node_shown = true;
	if (node_shown && !show_mem_node_skip(filter, pgdat->node_id, nodemask))
		printk("Node %d active_anon:%lukB inactive_anon:%lukB active_file:%lukB inactive_file:%lukB "
		       "unevictable:%lukB isolated(anon):%lukB isolated(file):%lukB mapped:%lukB dirty:%lukB "
		       "writeback:%lukB shmem:%lukB kernel_stack:%lukB pagetables:%lukB sec_pagetables:%lukB "
		       "all_unreclaimable? %s Balloon:%lukB\n",
		       pgdat->node_id, K(node_page_state(pgdat, NR_ACTIVE_ANON)),
		       K(node_page_state(pgdat, NR_INACTIVE_ANON)), K(node_page_state(pgdat, NR_ACTIVE_FILE)),
		       K(node_page_state(pgdat, NR_INACTIVE_FILE)), K(node_page_state(pgdat, NR_UNEVICTABLE)),
		       K(node_page_state(pgdat, NR_ISOLATED_ANON)), K(node_page_state(pgdat, NR_ISOLATED_FILE)),
		       K(node_page_state(pgdat, NR_FILE_MAPPED)), K(node_page_state(pgdat, NR_FILE_DIRTY)),
		       K(node_page_state(pgdat, NR_WRITEBACK)), K(node_page_state(pgdat, NR_SHMEM)),
		       node_page_state(pgdat, NR_KERNEL_STACK_KB), K(node_page_state(pgdat, NR_PAGETABLE)),
		       K(node_page_state(pgdat, NR_SECONDARY_PAGETABLE)),
		       pgdat->kswapd_failures >= MAX_RECLAIM_RETRIES ? "yes" : "no",
		       K(node_page_state(pgdat, NR_BALLOON_PAGES)));

	for_each_populated_zone(z) {
		if (!zone_shown(z, max_zone_idx) || show_mem_node_skip(filter, 0, nodemask))
			continue;
		unsigned long pcp = 0;
		for_each_online_cpu(cpu)
			pcp += per_cpu_ptr(z->per_cpu_pageset, cpu)->count;
		printk(KERN_CONT
		       "%s free:%lukB boost:%lukB min:%lukB low:%lukB high:%lukB reserved_highatomic:%luKB "
		       "free_highatomic:%luKB active_anon:%lukB inactive_anon:%lukB active_file:%lukB "
		       "inactive_file:%lukB unevictable:%lukB writepending:%lukB zspages:%lukB present:%lukB "
		       "managed:%lukB mlocked:%lukB bounce:%lukB free_pcp:%lukB local_pcp:%ukB free_cma:%lukB\n",
		       z->name, K(zone_page_state(z, NR_FREE_PAGES)), K(z->watermark_boost),
		       K(min_wmark_pages(z)), K(low_wmark_pages(z)), K(high_wmark_pages(z)),
		       K(z->nr_reserved_highatomic), K(static_cast<unsigned long>(atomic_long_read(&z->nr_free_highatomic))),
		       K(zone_page_state(z, NR_ZONE_ACTIVE_ANON)), K(zone_page_state(z, NR_ZONE_INACTIVE_ANON)),
		       K(zone_page_state(z, NR_ZONE_ACTIVE_FILE)), K(zone_page_state(z, NR_ZONE_INACTIVE_FILE)),
		       K(zone_page_state(z, NR_ZONE_UNEVICTABLE)), K(zone_page_state(z, NR_ZONE_WRITE_PENDING)),
		       K(zone_page_state(z, NR_ZSPAGES)), K(z->present_pages), K(zone_managed_pages(z)),
		       K(zone_page_state(z, NR_MLOCK)), 0ul, K(pcp),
		       static_cast<unsigned int>(K(this_cpu_ptr(z->per_cpu_pageset)->count)),
		       K(zone_page_state(z, NR_FREE_CMA_PAGES)));
		printk("lowmem_reserve[]:");
		for (int i = 0; i < MAX_NR_ZONES; i++)
			printk(KERN_CONT " %ld", z->lowmem_reserve[i]);
		printk(KERN_CONT "\n");
	}

	for_each_populated_zone(z) {
		unsigned long flags, nr[NR_PAGE_ORDERS], total = 0;
		unsigned char types[NR_PAGE_ORDERS];

		if (!zone_shown(z, max_zone_idx) || show_mem_node_skip(filter, 0, nodemask))
			continue;
		printk(KERN_CONT "%s: ", z->name);
		spin_lock_irqsave(&z->lock, flags);
		for (unsigned int order = 0; order < NR_PAGE_ORDERS; order++) {
			::free_area *area = &z->free_area[order];
			nr[order] = area->nr_free;
			total += nr[order] << order;
			types[order] = 0;
			for (int type = 0; type < MIGRATE_TYPES; type++)
				if (!list_empty(&area->free_list[type]))
					types[order] |= 1 << type;
		}
		spin_unlock_irqrestore(&z->lock, flags);
		for (unsigned int order = 0; order < NR_PAGE_ORDERS; order++) {
			printk(KERN_CONT "%lu*%lukB ", nr[order], K(1ul << order));
			if (nr[order]) {
				char letters[MIGRATE_TYPES + 1];
				migration_types(types[order], letters);
				printk(KERN_CONT "(%s) ", letters);
			}
		}
		printk(KERN_CONT "= %lukB\n", K(total));
	}

	printk("%ld total pagecache pages\n", static_cast<long>(global_node_page_state(NR_FILE_PAGES)));
	show_swap_cache_info();

	unsigned long total = 0, reserved = 0, highmem = 0;
	for_each_populated_zone(z) {
		total += z->present_pages;
		reserved += z->present_pages - zone_managed_pages(z);
		if (is_highmem(z) || (zone_idx(z) == ZONE_MOVABLE && movable_zone == ZONE_HIGHMEM))
			highmem += z->present_pages;
	}
	printk("%lu pages RAM\n", total);
	printk("%lu pages HighMem/MovableOnly\n", highmem);
	printk("%lu pages reserved\n", reserved);
}

// ---- Periodic folding ----

int sysctl_stat_interval = HZ;
static workqueue *mm_percpu_wq;
static DEFINE_PER_CPU(delayed_work, vmstat_work);
// A CPU's work runs only while its CPU is online (set in vmstat_cpu_online).
static DEFINE_PER_CPU(bool, vmstat_work_enabled);
static delayed_work shepherd;
static bool vmstat_late_init_done;

static void vmstat_update(work_item *w)
{
	if (refresh_cpu_vm_stats(true)) {
		// Keep folding while there is something to fold; the shepherd
		// restarts the work once it has stopped.
		int cpu = smp_processor_id();
		if (per_cpu(vmstat_work_enabled, cpu))
			queue_delayed_work_on(cpu, mm_percpu_wq, this_cpu_ptr(&vmstat_work),
					      round_jiffies_relative(sysctl_stat_interval));
	}
}

static void vmstat_shepherd(work_item *w)
{
	unsigned int cpu;

	for_each_online_cpu(cpu) {
		delayed_work *dw = &per_cpu(vmstat_work, cpu);

		// Isolated CPUs are left alone; none is isolated here.
		if (per_cpu(vmstat_work_enabled, cpu) && !delayed_work_pending(dw) && need_update(cpu))
			queue_delayed_work_on(cpu, mm_percpu_wq, dw, 0);
		cond_resched();
	}
	queue_delayed_work(system_percpu_wq, &shepherd, round_jiffies_relative(sysctl_stat_interval));
}

void quiet_vmstat()
{
	if (system_state != SYSTEM_RUNNING)
		return;
	if (!delayed_work_pending(this_cpu_ptr(&vmstat_work)))
		return;
	if (!need_update(smp_processor_id()))
		return;
	// The work may find nothing when it runs; the CPU is going idle, so fold
	// now rather than wake it later.
	refresh_cpu_vm_stats(false);
}

static int vmstat_cpu_dead(unsigned int cpu)
{
	refresh_zone_stat_thresholds();
	return 0;
}

static int vmstat_cpu_online(unsigned int cpu)
{
	if (vmstat_late_init_done)
		refresh_zone_stat_thresholds();
	per_cpu(vmstat_work_enabled, cpu) = true;
	return 0;
}

static int vmstat_cpu_down_prep(unsigned int cpu)
{
	per_cpu(vmstat_work_enabled, cpu) = false;
	cancel_delayed_work_sync(&per_cpu(vmstat_work, cpu));
	return 0;
}

// Runs in a cross-CPU call: the page sets are left alone, as the code it
// interrupted may hold their lock.
static void fold_cpu_counters(void *)
{
	refresh_cpu_vm_stats(false);
}

static void fold_every_cpu()
{
	on_each_cpu_cond_mask(nullptr, fold_cpu_counters, nullptr, true, cpu_online_mask);
}

int vmstat_refresh(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	fold_every_cpu();
	for (unsigned int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++) {
		// Only approximate while pages are written back or moved.
		if (i == NR_ZONE_WRITE_PENDING || i == NR_FREE_CMA_PAGES)
			continue;
		long val = atomic_long_read(&vm_zone_stat[i]);
		if (val < 0)
			pr_warn("%s: %s %ld\n", "vmstat_refresh", vmstat_text[i], val);
	}
	for (unsigned int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++) {
		if (i == NR_WRITEBACK)
			continue;
		long val = atomic_long_read(&vm_node_stat[i]);
		if (val < 0)
			pr_warn("%s: %s %ld\n", "vmstat_refresh", vmstat_text[NR_VM_ZONE_STAT_ITEMS + i], val);
	}
	// A write is taken whole; a read gives nothing.
	if (write)
		*ppos += *lenp;
	else
		*lenp = 0;
	return 0;
}

// "stat_interval" is kept in jiffies and shown in seconds.
static const ctl_table vmstat_table[] = {
	{ "stat_interval", &sysctl_stat_interval, sizeof(int), 0644, proc_dointvec_jiffies, nullptr,
	  nullptr, nullptr },
	{ "stat_refresh", nullptr, 0, 0600, vmstat_refresh, nullptr, nullptr, nullptr },
};

// The views as whole files: every node in turn, and every /proc/vmstat record.
template <int (*show)(seq_buf *, pglist_data *)>
static int show_node(seq_buf *m, void *)
{
	loff_t pos = 0;

	for (pglist_data *pgdat = frag_start(&pos); pgdat; pgdat = frag_next(pgdat, &pos))
		show(m, pgdat);
	return 0;
}

static int vmstat_file_show(seq_buf *m, void *)
{
	vmstat_pass pass = {};
	loff_t pos = 0;
	void *v = vmstat_start(&pass, &pos);

	if (IS_ERR(v))
		return static_cast<int>(PTR_ERR(v));
	for (; v; v = vmstat_next(&pass, v, &pos))
		vmstat_show(m, &pass, v);
	vmstat_stop(&pass, v);
	return 0;
}

// Belongs to the first thread's start-up, before the other CPUs come up.
void init_mm_internals()
{
	int ret;
	unsigned int cpu;

	mm_percpu_wq = alloc_workqueue("mm_percpu_wq", WQ_MEM_RECLAIM, 0);
	ret = cpuhp_setup_state_nocalls(CPUHP_MM_VMSTAT_DEAD, "mm/vmstat:dead", nullptr, vmstat_cpu_dead);
	if (ret < 0)
		pr_err("vmstat: failed to register 'dead' hotplug state\n");
	ret = cpuhp_setup_state_nocalls(CPUHP_AP_ONLINE_DYN, "mm/vmstat:online", vmstat_cpu_online,
					vmstat_cpu_down_prep);
	if (ret < 0)
		pr_err("vmstat: failed to register 'online' hotplug state\n");

	for_each_possible_cpu(cpu) {
		INIT_DELAYED_WORK(&per_cpu(vmstat_work, cpu), vmstat_update);
		// The online step enables the others' work as they come up.
		per_cpu(vmstat_work_enabled, cpu) = cpumask_test_cpu(cpu, cpu_online_mask);
	}
	INIT_DELAYED_WORK(&shepherd, vmstat_shepherd);
	queue_delayed_work(system_percpu_wq, &shepherd, round_jiffies_relative(sysctl_stat_interval));

	proc_create_single_data("buddyinfo", 0444, nullptr, show_node<frag_show>, nullptr);
	proc_create_single_data("pagetypeinfo", 0400, nullptr, show_node<pagetypeinfo_show>, nullptr);
	proc_create_single_data("zoneinfo", 0444, nullptr, show_node<zoneinfo_show>, nullptr);
	proc_create_single_data("vmstat", 0444, nullptr, vmstat_file_show, nullptr);
	__register_sysctl_init("vm", vmstat_table, "vmstat_table", sizeof(vmstat_table) / sizeof(vmstat_table[0]));
}

int vmstat_late_init()
{
	refresh_zone_stat_thresholds();
	vmstat_late_init_done = true;
	return 0;
}
late_initcall(vmstat_late_init);

// ---- Page-record counts ----

static atomic_long_t nr_memmap_pages;
static atomic_long_t nr_memmap_boot_pages;

void memmap_boot_pages_add(long delta) { atomic_long_add(delta, &nr_memmap_boot_pages); }
void memmap_pages_add(long delta) { atomic_long_add(delta, &nr_memmap_pages); }

// ---- Text views ----

pglist_data *frag_start(loff_t *pos)
{
	return *pos ? nullptr : first_online_pgdat();
}

pglist_data *frag_next(pglist_data *pgdat, loff_t *pos)
{
	(*pos)++;
	return next_online_pgdat(pgdat);
}

void frag_stop(pglist_data *) {}

// Runs show on every populated zone of the node under the zone's lock.
template <typename Show>
static void walk_zones_in_node(pglist_data *pgdat, Show show)
{
	for (int i = 0; i < MAX_NR_ZONES; i++) {
		zone *z = &pgdat->node_zones[i];
		unsigned long flags;

		if (!populated_zone(z))
			continue;
		spin_lock_irqsave(&z->lock, flags);
		show(z);
		spin_unlock_irqrestore(&z->lock, flags);
	}
}

int frag_show(seq_buf *m, pglist_data *pgdat)
{
	walk_zones_in_node(pgdat, [&](zone *z) {
		seq_buf_printf(m, "Node %d, zone %8s ", pgdat->node_id, z->name);
		for (unsigned int order = 0; order < NR_PAGE_ORDERS; order++)
			seq_buf_printf(m, "%6lu ", READ_ONCE(z->free_area[order].nr_free));
		seq_buf_putc(m, '\n');
	});
	return 0;
}

// Free lists longer than this are shown as ">100000": counting them would
// hold the zone lock too long.
static constexpr unsigned long FREE_LIST_SHOW_MAX = 100000;

static void pagetypeinfo_showfree(seq_buf *m, pglist_data *pgdat)
{
	seq_buf_printf(m, "%-43s ", "Free pages count per migrate type at order");
	for (unsigned int order = 0; order < NR_PAGE_ORDERS; order++)
		seq_buf_printf(m, "%6d ", order);
	seq_buf_putc(m, '\n');

	for (int i = 0; i < MAX_NR_ZONES; i++) {
		zone *z = &pgdat->node_zones[i];
		unsigned long flags;

		if (!populated_zone(z))
			continue;
		for (int mtype = 0; mtype < MIGRATE_TYPES; mtype++) {
			seq_buf_printf(m, "Node %4d, zone %8s, type %12s ", pgdat->node_id, z->name,
				       migratetype_names[mtype]);
			for (unsigned int order = 0; order < NR_PAGE_ORDERS; order++) {
				unsigned long freecount = 0;
				bool overflow = false;

				spin_lock_irqsave(&z->lock, flags);
				list_head *head = &z->free_area[order].free_list[mtype];
				for (list_head *pos = head->next; pos != head; pos = pos->next) {
					if (++freecount >= FREE_LIST_SHOW_MAX) {
						overflow = true;
						break;
					}
				}
				spin_unlock_irqrestore(&z->lock, flags);
				seq_buf_printf(m, "%s%6lu ", overflow ? ">" : "", freecount);
				cond_resched();
			}
			seq_buf_putc(m, '\n');
		}
	}
}

static void pagetypeinfo_showblockcount(seq_buf *m, pglist_data *pgdat)
{
	seq_buf_printf(m, "\n%-23s", "Number of blocks type ");
	for (int mtype = 0; mtype < MIGRATE_TYPES; mtype++)
		seq_buf_printf(m, "%12s ", migratetype_names[mtype]);
	seq_buf_putc(m, '\n');
	walk_zones_in_node(pgdat, [&](zone *z) {
		unsigned long count[MIGRATE_TYPES] = {};
		unsigned long end_pfn = zone_end_pfn(z);

		// Blocks whose first frame lies in the zone.
		for (unsigned long pfn = z->zone_start_pfn & ~(pageblock_nr_pages - 1); pfn < end_pfn;
		     pfn += pageblock_nr_pages) {
			if (pfn < z->zone_start_pfn || !pfn_valid(pfn))
				continue;
			page *p = pfn_to_page(pfn);
			if (page_zone(p) != z)
				continue;
			int mtype = get_pageblock_migratetype(p);
			if (mtype < MIGRATE_TYPES)
				count[mtype]++;
		}
		seq_buf_printf(m, "Node %d, zone %8s ", pgdat->node_id, z->name);
		for (int mtype = 0; mtype < MIGRATE_TYPES; mtype++)
			seq_buf_printf(m, "%12lu ", count[mtype]);
		seq_buf_putc(m, '\n');
	});
}

int pagetypeinfo_show(seq_buf *m, pglist_data *pgdat)
{
	if (!pgdat->node_present_pages)
		return 0;
	seq_buf_printf(m, "Page block order: %d\n", pageblock_order);
	seq_buf_printf(m, "Pages per block:  %lu\n", pageblock_nr_pages);
	seq_buf_putc(m, '\n');
	pagetypeinfo_showfree(m, pgdat);
	pagetypeinfo_showblockcount(m, pgdat);
	return 0;
}

static bool is_zone_first_populated(pglist_data *pgdat, zone *z)
{
	for (int i = 0; i < MAX_NR_ZONES; i++) {
		zone *compare = &pgdat->node_zones[i];
		if (populated_zone(compare))
			return z == compare;
	}
	return false;
}

static void zoneinfo_show_print(seq_buf *m, pglist_data *pgdat, zone *z)
{
	seq_buf_printf(m, "Node %d, zone %8s", pgdat->node_id, z->name);
	if (is_zone_first_populated(pgdat, z)) {
		seq_buf_printf(m, "\n  per-node stats");
		for (unsigned int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++)
			seq_buf_printf(m, "\n      %-12s %lu", vmstat_text[NR_VM_ZONE_STAT_ITEMS + i],
				       node_page_state(pgdat, static_cast<node_stat_item>(i)));
	}
	seq_buf_printf(m,
		       "\n  pages free     %lu"
		       "\n        boost    %lu"
		       "\n        min      %lu"
		       "\n        low      %lu"
		       "\n        high     %lu"
		       "\n        promo    %lu"
		       "\n        spanned  %lu"
		       "\n        present  %lu"
		       "\n        managed  %lu"
		       "\n        cma      %lu",
		       zone_page_state(z, NR_FREE_PAGES), z->watermark_boost, min_wmark_pages(z),
		       low_wmark_pages(z), high_wmark_pages(z), wmark_pages(z, WMARK_PROMO), z->spanned_pages,
		       z->present_pages, zone_managed_pages(z), 0ul);
	seq_buf_printf(m, "\n        protection: (%ld", z->lowmem_reserve[0]);
	for (int i = 1; i < MAX_NR_ZONES; i++)
		seq_buf_printf(m, ", %ld", z->lowmem_reserve[i]);
	seq_buf_putc(m, ')');

	// Nothing more for an empty zone: its lists and counters were never set up.
	if (!populated_zone(z)) {
		seq_buf_putc(m, '\n');
		return;
	}
	for (unsigned int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
		seq_buf_printf(m, "\n      %-12s %lu", vmstat_text[i], zone_page_state(z, static_cast<zone_stat_item>(i)));

	seq_buf_printf(m, "\n  pagesets");
	unsigned int cpu;
	for_each_online_cpu(cpu) {
		per_cpu_pages *pcp = per_cpu_ptr(z->per_cpu_pageset, cpu);
		per_cpu_zonestat *pzstats = per_cpu_ptr(z->per_cpu_zonestats, cpu);

		seq_buf_printf(m,
			       "\n    cpu: %i"
			       "\n              count:    %i"
			       "\n              high:     %i"
			       "\n              batch:    %i"
			       "\n              high_min: %i"
			       "\n              high_max: %i",
			       cpu, pcp->count, pcp->high, pcp->batch, pcp->high_min, pcp->high_max);
		seq_buf_printf(m, "\n  vm stats threshold: %d", pzstats->stat_threshold);
	}
	seq_buf_printf(m,
		       "\n  node_unreclaimable:  %u"
		       "\n  start_pfn:           %lu",
		       pgdat->kswapd_failures >= MAX_RECLAIM_RETRIES, z->zone_start_pfn);
	seq_buf_putc(m, '\n');
}

int zoneinfo_show(seq_buf *m, pglist_data *pgdat)
{
	// Every zone, populated or not.
	for (int i = 0; i < MAX_NR_ZONES; i++) {
		zone *z = &pgdat->node_zones[i];
		unsigned long flags;

		spin_lock_irqsave(&z->lock, flags);
		zoneinfo_show_print(m, pgdat, z);
		spin_unlock_irqrestore(&z->lock, flags);
	}
	return 0;
}

static void free_counts(const zone *z, unsigned long *nr_free)
{
	for (unsigned int order = 0; order < NR_PAGE_ORDERS; order++)
		nr_free[order] = z->free_area[order].nr_free;
}

int unusable_show(seq_buf *m, pglist_data *pgdat)
{
	if (!pgdat->node_present_pages)
		return 0;
	walk_zones_in_node(pgdat, [&](zone *z) {
		unsigned long nr_free[NR_PAGE_ORDERS];

		free_counts(z, nr_free);
		seq_buf_printf(m, "Node %d, zone %8s ", pgdat->node_id, z->name);
		for (unsigned int order = 0; order < NR_PAGE_ORDERS; order++) {
			int index = unusable_free_index(order, nr_free);
			seq_buf_printf(m, "%d.%03d ", index / 1000, index % 1000);
		}
		seq_buf_putc(m, '\n');
	});
	return 0;
}

int extfrag_show(seq_buf *m, pglist_data *pgdat)
{
	walk_zones_in_node(pgdat, [&](zone *z) {
		unsigned long nr_free[NR_PAGE_ORDERS];

		free_counts(z, nr_free);
		seq_buf_printf(m, "Node %d, zone %8s ", pgdat->node_id, z->name);
		for (unsigned int order = 0; order < NR_PAGE_ORDERS; order++) {
			int index = __fragmentation_index(order, nr_free);
			// Thousandths with the sign in front: -1000 reads -1.000 and
			// -500 reads -0.500.
			int whole = index / 1000, frac = index % 1000;
			if (index < 0 && !whole)
				seq_buf_printf(m, "-0.%03d ", -frac);
			else
				seq_buf_printf(m, "%2d.%03d ", whole, frac < 0 ? -frac : frac);
		}
		seq_buf_putc(m, '\n');
	});
	return 0;
}

void *vmstat_start(vmstat_pass *pass, loff_t *pos)
{
	if (*pos < 0 || *pos >= NR_VMSTAT_ITEMS)
		return nullptr;
	auto *v = static_cast<unsigned long *>(kmalloc_array(NR_VMSTAT_ITEMS, sizeof(unsigned long), GFP_KERNEL));
	pass->snapshot = v;
	if (!v)
		return ERR_PTR(-ENOMEM);

	unsigned long *p = v;
	for (unsigned int i = 0; i < NR_VM_ZONE_STAT_ITEMS; i++)
		*p++ = global_zone_page_state(static_cast<zone_stat_item>(i));
	for (unsigned int i = 0; i < NR_VM_NODE_STAT_ITEMS; i++)
		*p++ = global_node_page_state(static_cast<node_stat_item>(i));
	unsigned long background, dirty;
	global_dirty_limits(&background, &dirty);
	*p++ = dirty;
	*p++ = background;
	long memmap = atomic_long_read(&nr_memmap_pages), boot = atomic_long_read(&nr_memmap_boot_pages);
	*p++ = memmap < 0 ? 0 : memmap;
	*p++ = boot < 0 ? 0 : boot;
	all_vm_events(p);
	p[PGPGIN] /= 2;		// sectors to KiB
	p[PGPGOUT] /= 2;
	return v + *pos;
}

void *vmstat_next(vmstat_pass *pass, void *arg, loff_t *pos)
{
	(*pos)++;
	if (*pos >= NR_VMSTAT_ITEMS)
		return nullptr;
	return pass->snapshot + *pos;
}

int vmstat_show(seq_buf *m, vmstat_pass *pass, void *arg)
{
	auto *l = static_cast<unsigned long *>(arg);
	unsigned long off = static_cast<unsigned long>(l - pass->snapshot);

	seq_buf_printf(m, "%s %lu\n", vmstat_text[off], *l);
	// Kept for readers that still look for it.
	if (off == NR_VMSTAT_ITEMS - 1)
		seq_buf_puts(m, "nr_unstable 0\n");
	return 0;
}

void vmstat_stop(vmstat_pass *pass, void *)
{
	kfree(pass->snapshot);
	pass->snapshot = nullptr;
}
