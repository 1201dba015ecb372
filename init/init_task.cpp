// The boot task and its stack area.
#include <arch/thread_info.h>
#include <vorna/jiffies.h>
#include <vorna/sched_task.h>
#include <vorna/smp.h>

thread_union init_thread_union __attribute__((section(".data..init_task"), aligned(THREAD_SIZE))) = {
	.info = { .task = &init_task, .flags = 0, .cpu = 0 },
};

static signal_struct init_signals = {
	.live = ATOMIC_INIT(1),
	.thread_head = { &init_task.thread_node, &init_task.thread_node },
};

task_struct init_task = {
	.stack = &init_thread_union,
	.stack_canary = 0,
	.comm = "swapper",
	.flags = TASK_KTHREAD,
	.wake_list_node = { { nullptr }, CSD_TYPE_TTWU },
	.prio = 120,
	.nice_prio = 120,
	.base_prio = 120,
	.se = { .task_link = LIST_HEAD_INIT(init_task.se.task_link) },
	.rt = { .queue_link = LIST_HEAD_INIT(init_task.rt.queue_link), .slice_left = 100 * HZ / 1000 },
	.policy = 0,
	.allowed_cpu_count = NR_CPUS,
	.allowed_ptr = &init_task.allowed_mask,
	.allowed_mask = { { (1ul << NR_CPUS) - 1 } },
	.mm = nullptr,
	.group_leader = &init_task,
	.signal = &init_signals,
	.tasks = LIST_HEAD_INIT(init_task.tasks),
	.thread_node = { &init_signals.thread_head, &init_signals.thread_head },
};
