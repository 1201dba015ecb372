#include <vorna/proc_fs.h>
#include <vorna/sysctl.h>

#include "internals.h"

void proc_root_init()
{
	// Stand-in: no /proc yet; of its parts only /proc/sys registers its base
	// tables.
	proc_sys_init();
}

int proc_sys_init()
{
	// Stand-in: no /proc/sys directory yet; the base tables are registered as
	// start-up tables are. It lives here rather than beside the registration
	// stand-ins so that what links those does not pull in the handlers.
	sysctl_init_bases();
	return 0;
}
