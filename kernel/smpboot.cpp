// Per-processor kernel threads.
#include <vorna/smpboot.h>

int smpboot_register_percpu_thread(smp_hotplug_thread *plug_thread)
{
	// Stand-in: no kernel threads yet; none is created and the task slots stay
	// null, which their users take as "no thread yet".
	(void)plug_thread;
	return 0;
}
