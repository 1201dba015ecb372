// Per-processor kernel threads run by a shared loop, and each processor's idle task.
#pragma once

#include <vorna/list.h>

struct task_struct;

// One thread per processor, created parked and unparked when its processor is
// online: the loop calls thread_fn while thread_should_run says so. Filled by
// its owner and registered once.
struct smpboot_thread {
	task_struct **store;		// the per-CPU variable holding each processor's task
	list_head list;			// on the registered descriptors' list
	int (*thread_should_run)(unsigned int cpu);
	void (*thread_fn)(unsigned int cpu);
	void (*create)(unsigned int cpu);	// the new thread is parked
	void (*setup)(unsigned int cpu);	// first run on its processor
	void (*cleanup)(unsigned int cpu, bool online);	// on stop, when setup ran
	void (*park)(unsigned int cpu);
	void (*unpark)(unsigned int cpu);
	bool selfparking;		// its owner parks and unparks it, not the hot-plug steps
	const char *thread_comm;	// name format with the processor number
};

// Creates and (unless self-parking) starts the thread of every online
// processor; 0, or the first error with every thread stopped again.
[[nodiscard]] int smpboot_register_percpu_thread(smpboot_thread *plug_thread);
void smpboot_unregister_percpu_thread(smpboot_thread *plug_thread);

// Records the boot task as the boot processor's idle thread.
void idle_thread_set_boot_cpu();
