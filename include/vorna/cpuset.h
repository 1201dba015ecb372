#pragma once

#include <vorna/types.h>

int cpuset_init();
// Start-up once every processor is up: the top set takes the online processors.
void cpuset_init_smp();

struct task_struct;
// The count of deadline tasks in p's cpuset, kept as p enters and leaves the class.
void inc_dl_tasks_cs(task_struct *p);
void dec_dl_tasks_cs(task_struct *p);
// The cpuset mutex, which a change to or from the deadline policy holds.
void cpuset_lock();
void cpuset_unlock();
// The scheduler's hot-plug callbacks: a processor became active or inactive.
void cpuset_update_active_cpus();
