// Resource limits of a task (its process's current limits).
#pragma once

struct task_struct;

// No limit (the value on this build).
constexpr unsigned long RLIM_INFINITY = 0x7fffffff;

constexpr unsigned int RLIMIT_DATA = 2;	// bytes of private writable memory
constexpr unsigned int RLIMIT_STACK = 3;	// bytes of stack
constexpr unsigned int RLIMIT_AS = 6;	// bytes of address space
constexpr unsigned int RLIMIT_MEMLOCK = 9;	// bytes of locked memory
constexpr unsigned int RLIMIT_SIGPENDING = 11;	// queued signals of the user
constexpr unsigned int RLIMIT_NICE = 13;	// lowest nice value allowed, as 20 - nice
constexpr unsigned int RLIMIT_RTPRIO = 14;	// highest real-time priority allowed

// The current (soft) limit of the resource for p.
unsigned long task_rlimit(const task_struct *p, unsigned int limit);
// The hard limit.
unsigned long task_rlimit_max(const task_struct *p, unsigned int limit);
