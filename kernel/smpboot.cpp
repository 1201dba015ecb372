// Per-processor kernel threads.
#include <vorna/percpu.h>
#include <vorna/sched_task.h>
#include <vorna/smp.h>
#include <vorna/smpboot.h>

int smpboot_register_percpu_thread(smp_hotplug_thread *plug_thread)
{
	// Stand-in: no kernel threads yet; none is created and the task slots stay
	// null, which their users take as "no thread yet".
	(void)plug_thread;
	return 0;
}

// Each processor's idle thread, the boot processor's from start-up on.
DEFINE_PER_CPU(task_struct *, idle_threads);

void idle_thread_set_boot_cpu()
{
	per_cpu(idle_threads, smp_processor_id()) = get_current();
}
