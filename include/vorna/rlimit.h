// Resource limits of a task (its process's current limits).
#pragma once

struct task_struct;

constexpr unsigned int RLIMIT_SIGPENDING = 11;	// queued signals of the user
constexpr unsigned int RLIMIT_NICE = 13;	// lowest nice value allowed, as 20 - nice
constexpr unsigned int RLIMIT_RTPRIO = 14;	// highest real-time priority allowed

// The current (soft) limit of the resource for p.
unsigned long task_rlimit(const task_struct *p, unsigned int limit);
