// Memory statistics beyond the counters themselves: folding the per-CPU
// differences, the periodic work, and the text views of the counters and the
// free lists.
#pragma once

#include <vorna/mmzone.h>
#include <vorna/sysctl.h>
#include <vorna/types.h>

struct seq_buf;

// Pages holding page records, allocated at boot.
void memmap_boot_pages_add(long delta);
void memmap_pages_add(long delta);

// Folds this CPU's differences into the counters (the "stat_refresh" step).
void refresh_vm_stats(void *arg);
// Before the tick stops on an idle CPU: folds what is left, without the page sets.
void quiet_vmstat();

// "stat_interval", in jiffies.
extern int sysctl_stat_interval;
int vmstat_refresh(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);

// Start-up: the work queue, hot-plug steps, the shepherd and the views
// (from kernel_init_freeable), and the thresholds once CPUs are up.
void init_mm_internals();
int vmstat_late_init();

// The text views. Each walks the single node: frag_start gives it for
// position 0, frag_next ends the walk.
pglist_data *frag_start(loff_t *pos);
pglist_data *frag_next(pglist_data *pgdat, loff_t *pos);
void frag_stop(pglist_data *pgdat);
int frag_show(seq_buf *m, pglist_data *pgdat);		// /proc/buddyinfo
int pagetypeinfo_show(seq_buf *m, pglist_data *pgdat);	// /proc/pagetypeinfo
int zoneinfo_show(seq_buf *m, pglist_data *pgdat);	// /proc/zoneinfo
int unusable_show(seq_buf *m, pglist_data *pgdat);	// extfrag/unusable_index
int extfrag_show(seq_buf *m, pglist_data *pgdat);	// extfrag/extfrag_index

// /proc/vmstat: one record per position, from a snapshot taken when a read
// pass starts (-ENOMEM from vmstat_start when it cannot be); vmstat_stop ends
// the pass and frees it.
constexpr unsigned int NR_VMSTAT_ITEMS = NR_VM_ZONE_STAT_ITEMS + NR_VM_NODE_STAT_ITEMS + 4 + NR_VM_EVENT_ITEMS;
struct vmstat_pass {
	unsigned long *snapshot;
};
void *vmstat_start(vmstat_pass *pass, loff_t *pos);
void *vmstat_next(vmstat_pass *pass, void *arg, loff_t *pos);
int vmstat_show(seq_buf *m, vmstat_pass *pass, void *arg);
void vmstat_stop(vmstat_pass *pass, void *arg);

// The fragmentation figures from a zone's free block counts per order.
int __fragmentation_index(unsigned int order, const unsigned long *nr_free);
