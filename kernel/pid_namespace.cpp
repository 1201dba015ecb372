// Pid namespaces.
#include <vorna/errno.h>
#include <vorna/pid_namespace.h>

int reboot_pid_ns(pid_namespace *pid_ns, int cmd)
{
	// Stand-in: only the initial namespace exists, and it never asks.
	(void)pid_ns;
	(void)cmd;
	return -EINVAL;
}
