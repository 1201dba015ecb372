// Restart, halt and power-off.
#include <vorna/kmsg_dump.h>
#include <vorna/reboot.h>
#include <vorna/start.h>

pid *cad_pid;

void emergency_restart()
{
	kmsg_dump(KMSG_DUMP_EMERG);
	system_state = SYSTEM_RESTART;
	machine_restart(nullptr);
}
