// Shared by the scheduler's in-kernel suites (test images only).
#pragma once

#include <vorna/types.h>

struct task_struct;

// The task's run time so far, its current turn included when it is running.
u64 ktest_runtime_of(task_struct *p);
