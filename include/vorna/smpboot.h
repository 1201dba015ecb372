// Per-processor kernel threads run by a shared loop.
#pragma once

struct task_struct;

// One thread per online processor: the loop calls thread_fn while thread_should_run says so.
struct smp_hotplug_thread {
	void *store;			// the per-CPU variable holding each processor's task
	int (*thread_should_run)(unsigned int cpu);
	void (*thread_fn)(unsigned int cpu);
	void (*create)(unsigned int cpu);
	void (*setup)(unsigned int cpu);
	void (*cleanup)(unsigned int cpu, bool online);
	void (*park)(unsigned int cpu);
	void (*unpark)(unsigned int cpu);
	bool selfparking;
	const char *thread_comm;	// name format with the processor number
};

[[nodiscard]] int smpboot_register_percpu_thread(smp_hotplug_thread *plug_thread);
// Records the boot task as the boot processor's idle thread.
void idle_thread_set_boot_cpu();

