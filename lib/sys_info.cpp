// Reports of the system state.
#include <vorna/sys_info.h>

void sys_info(unsigned long si_mask)
{
	// Stand-in: no task, memory, timer or lock reports exist yet; nothing is printed.
}
