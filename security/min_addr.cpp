// The lowest address an ordinary process may map: low pages stay unmapped so
// that a kernel null-pointer access cannot reach user-controlled memory.
#include <vorna/capability.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/mm.h>
#include <vorna/sysctl.h>

// The administrator's value, and the one the mapping code uses (always the
// same here: no security module raises it).
unsigned long dac_mmap_min_addr = 4096;
unsigned long mmap_min_addr = 4096;

static void update_mmap_min_addr() { mmap_min_addr = dac_mmap_min_addr; }

static int mmap_min_addr_handler(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	if (write && !capable(CAP_SYS_RAWIO))
		return -EPERM;
	int ret = proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
	update_mmap_min_addr();
	return ret;
}

static const ctl_table min_addr_sysctl_table[] = {
	{ "mmap_min_addr", &dac_mmap_min_addr, sizeof(unsigned long), 0644, mmap_min_addr_handler, nullptr,
	  nullptr, nullptr },
};

static int __init init_mmap_min_addr()
{
	__register_sysctl_init("vm", min_addr_sysctl_table, "min_addr_sysctl_table", 1);
	update_mmap_min_addr();
	return 0;
}
pure_initcall(init_mmap_min_addr);

int cap_mmap_addr(unsigned long addr)
{
	if (addr < dac_mmap_min_addr && !capable(CAP_SYS_RAWIO))
		return -EPERM;
	return 0;
}
