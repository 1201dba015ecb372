// Sysctl settings.
#pragma once

#include <vorna/types.h>

struct ctl_table;

// Turns a setting into text on a read and text into the setting on a write;
// 0 or a negative error.
using proc_handler = int (*)(const ctl_table *table, int write, void *buffer, size_t *lenp,
			     loff_t *ppos);

// One file under /proc/sys.
struct ctl_table {
	const char *procname;
	void *data;
	int maxlen;
	u16 mode;
	proc_handler handler;
	void *poll;
	void *bound_min;	// lower and upper bound, or null for none
	void *bound_max;
};

struct ctl_table_header;

// The shared handlers: one or more integers (minmax: within the entry's bounds,
// writes outside them fail with -EINVAL and change nothing) and unsigned longs.
int proc_dointvec(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int proc_dointvec_minmax(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int proc_doulongvec_minmax(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
// An int held in jiffies, read and written in seconds.
int proc_dointvec_jiffies(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);

// Bound values the tables point at.
extern const int sysctl_vals[12];
#define SYSCTL_ZERO (const_cast<int *>(&sysctl_vals[0]))
#define SYSCTL_ONE (const_cast<int *>(&sysctl_vals[1]))
#define SYSCTL_TWO (const_cast<int *>(&sysctl_vals[2]))
#define SYSCTL_THREE_THOUSAND (const_cast<int *>(&sysctl_vals[8]))
#define SYSCTL_INT_MAX (const_cast<int *>(&sysctl_vals[9]))

// Registers count entries under /proc/sys/<path>; null on failure.
[[nodiscard]] ctl_table_header *register_sysctl_sz(const char *path, const ctl_table *table, size_t count);
// The same at start-up, reporting a failure under the table's name.
void __register_sysctl_init(const char *path, const ctl_table *table, const char *table_name, size_t count);

// Is param the boot-time alias of a sysctl setting? Such words are applied later
// by do_sysctl_args.
bool sysctl_is_alias(char *param);
// Applies the "sysctl.*" words of the command line, once start-up is over.
void do_sysctl_args();
