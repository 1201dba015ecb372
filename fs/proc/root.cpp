#include <vorna/proc_fs.h>

void proc_root_init()
{
	// Stand-in: no /proc yet.
}
