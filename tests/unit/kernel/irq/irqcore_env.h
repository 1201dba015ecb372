// The services the interrupt core calls, for its host tests: kernel threads on
// host threads, a clock, a poll timer and a notification queue the tests drive,
// and counts of what was asked of them.
#pragma once

#include <vorna/types.h>

struct task_struct;
struct work_item;

// The scheduler clock, in nanoseconds; tests advance it from inside handlers.
extern u64 env_clock_ns;
// Arming of the spurious poll timer: how often, and the last expiry.
extern unsigned int env_timer_arms;
extern unsigned long env_timer_expires;
struct timer_list;
extern timer_list *env_timer;
// Notification work queued and not yet run; env_run_work runs it.
extern work_item *env_queued_work;
void env_run_work();
// Handler threads created and still alive, and the name of the last one.
extern int env_threads_alive;
extern char env_last_thread_name[32];
// Processor masks given to set_cpus_allowed_ptr.
extern unsigned int env_cpus_allowed_calls;
