// The boot task and its stack area.
#include <arch/thread_info.h>
#include <vorna/sched_task.h>

thread_union init_thread_union __attribute__((section(".data..init_task"), aligned(THREAD_SIZE))) = {
	.info = { .task = &init_task, .flags = 0, .cpu = 0 },
};

task_struct init_task = {
	.stack = &init_thread_union,
	.stack_canary = 0,
	.comm = "swapper",
};
