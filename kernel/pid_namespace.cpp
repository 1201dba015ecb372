// Pid namespaces.
#include <vorna/errno.h>
#include <vorna/pid_namespace.h>

#include "internals.h"

int reboot_pid_ns(pid_namespace *pid_ns, int cmd)
{
	// Stand-in: only the initial namespace exists, and it never asks.
	(void)pid_ns;
	(void)cmd;
	return -EINVAL;
}

void zap_pid_ns_processes(pid_namespace *ns)
{
	// Stand-in: only the initial namespace exists, and the death of its init
	// stops the system before this could be reached.
	(void)ns;
}
