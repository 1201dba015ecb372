// Core dumps.
#include <vorna/coredump.h>

void vfs_coredump(const siginfo *info)
{
	// Stand-in: no core files until exec and the file systems exist; the
	// process dies without a dump.
	(void)info;
}
