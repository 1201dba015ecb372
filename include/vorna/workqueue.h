#pragma once

#include <vorna/list.h>
#include <vorna/types.h>

void workqueue_init_early();

struct work_item;
using work_func_t = void (*)(work_item *work);

// A callback record handed to a work queue to run later in process context.
struct work_item {
	u32 data;
	list_head entry;
	work_func_t func;
};

constexpr u32 WORK_PENDING = 1u << 0;
// No pool, not pending, not disabled.
constexpr u32 WORK_DATA_INIT = 0xffe00000u;
// Any CPU (the number of CPUs).
constexpr int WORK_CPU_UNBOUND = 2;

static inline void INIT_WORK(work_item *work, work_func_t func)
{
	work->data = WORK_DATA_INIT;
	work->entry.next = &work->entry;
	work->entry.prev = &work->entry;
	work->func = func;
}

struct workqueue;
extern workqueue *system_unbound_wq;

// Queues the item unless it is already pending; returns whether it was queued.
bool queue_work_on(int cpu, workqueue *wq, work_item *work);
