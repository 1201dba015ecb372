// Sysctl settings: the entries of /proc/sys and the shared handlers that turn a
// variable into text and text into a variable.
#pragma once

#include <vorna/types.h>

struct ctl_table;

// Turns a setting into text on a read and text into the setting on a write;
// 0 or a negative error. On a write the buffer holds *lenp bytes and a zero
// byte, and *lenp comes back as the bytes consumed; on a read it has room for
// *lenp bytes, and *lenp comes back as the bytes produced.
using proc_handler = int (*)(const ctl_table *table, int write, void *buffer, size_t *lenp,
			     loff_t *ppos);

// One file under /proc/sys.
struct ctl_table {
	const char *procname;
	void *data;
	int maxlen;		// bytes of the variable; bits of a bitmap
	u16 mode;
	proc_handler handler;
	void *poll;
	void *bound_min;	// lower and upper bound, or null for none
	void *bound_max;
};

struct ctl_table_header;

// How a write at a non-zero file position is taken: parsed from the start of
// the text (legacy), the same with a one-time warning, or (strict) ignored by
// the numeric handlers and continued at the position by the string handler.
constexpr int SYSCTL_WRITES_LEGACY = -1;
constexpr int SYSCTL_WRITES_WARN = 0;
constexpr int SYSCTL_WRITES_STRICT = 1;
extern int sysctl_writes_strict;

// The shared handlers. Rejected text, a value outside the bounds or the type,
// or an entry whose maxlen does not fit the handler gives -EINVAL; bounds never
// clamp.
int proc_dostring(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
// Vectors of maxlen / 4 ints: as they are, within the entry's int bounds.
int proc_dointvec(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int proc_dointvec_minmax(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
// Ints held in jiffies, given in seconds, in user ticks or in milliseconds (the
// minmax form bounds the jiffy value).
int proc_dointvec_jiffies(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int proc_dointvec_userhz_jiffies(const ctl_table *table, int write, void *buffer, size_t *lenp,
				 loff_t *ppos);
int proc_dointvec_ms_jiffies(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int proc_dointvec_ms_jiffies_minmax(const ctl_table *table, int write, void *buffer, size_t *lenp,
				    loff_t *ppos);
// One bool (maxlen 1), written as any integer (non-zero is true), read as 0 or 1.
int proc_dobool(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
// One unsigned int; negative text is invalid. The minmax form takes unsigned
// int bounds.
int proc_douintvec(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int proc_douintvec_minmax(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
// One u8 (maxlen 1) within the unsigned int bounds, 0 and 255 when absent.
int proc_dou8vec_minmax(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
// One unsigned int through the caller's conversion: on a write it checks *lvalp
// and stores it in *valp, on a read it sets *lvalp from *valp; 0 or an error.
int do_proc_douintvec(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos,
		      int (*conv)(unsigned long *lvalp, unsigned int *valp, int write, void *data),
		      void *data);
// Vectors of maxlen / sizeof(long) unsigned longs within unsigned long bounds;
// the ms_jiffies form holds jiffies given in milliseconds and bounds the jiffy
// value.
int proc_doulongvec_minmax(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int proc_doulongvec_ms_jiffies_minmax(const ctl_table *table, int write, void *buffer, size_t *lenp,
				      loff_t *ppos);
// data points to the pointer of a bitmap of maxlen bits, given as ranges "1-3,5".
int proc_do_large_bitmap(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
// data is a static key, given as 0 or 1; writing needs CAP_SYS_ADMIN.
int proc_do_static_key(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);

// Bound values the tables point at.
extern const int sysctl_vals[12];
#define SYSCTL_ZERO (const_cast<int *>(&sysctl_vals[0]))
#define SYSCTL_ONE (const_cast<int *>(&sysctl_vals[1]))
#define SYSCTL_TWO (const_cast<int *>(&sysctl_vals[2]))
#define SYSCTL_THREE_THOUSAND (const_cast<int *>(&sysctl_vals[8]))
#define SYSCTL_INT_MAX (const_cast<int *>(&sysctl_vals[9]))
#define SYSCTL_NEG_ONE (const_cast<int *>(&sysctl_vals[11]))
extern const long sysctl_long_vals[3];

// Registers count entries under /proc/sys/<path>; null on failure.
[[nodiscard]] ctl_table_header *register_sysctl_sz(const char *path, const ctl_table *table, size_t count);
// The same at start-up, reporting a failure under the table's name.
void __register_sysctl_init(const char *path, const ctl_table *table, const char *table_name, size_t count);
// The base "kernel" table, registered when /proc/sys is set up.
void sysctl_init_bases();

// Is param the boot-time alias of a sysctl setting? Such words are applied later
// by do_sysctl_args.
bool sysctl_is_alias(char *param);
// Applies the "sysctl.*" words of the command line, once start-up is over.
void do_sysctl_args();
