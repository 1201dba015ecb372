// The shared sysctl handlers and bound values.
#include <vorna/errno.h>
#include <vorna/sysctl.h>

const int sysctl_vals[12] = { 0, 1, 2, 3, 4, 100, 200, 1000, 3000, 2147483647, 65535, -1 };

int proc_dointvec(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	// Stand-in: no /proc/sys yet, so no setting is read or written as text.
	return -ENOSYS;
}

int proc_dointvec_minmax(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	// Stand-in: no /proc/sys yet, so no setting is read or written as text.
	return -ENOSYS;
}

int proc_doulongvec_minmax(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	// Stand-in: no /proc/sys yet, so no setting is read or written as text.
	return -ENOSYS;
}

int proc_dointvec_jiffies(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	// Stand-in: no /proc/sys yet, so no setting is read or written as text.
	return -ENOSYS;
}
