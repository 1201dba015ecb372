// The answer for system-call numbers that have no call.
#include <vorna/errno.h>
#include <vorna/syscalls.h>

long sys_ni_syscall(void)
{
	// Stand-in: also answers every call whose handler is not built yet (the
	// "no" rows of syscall_o32.tbl); it goes once all of them say "yes".
	return -ENOSYS;
}
