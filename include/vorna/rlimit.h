// Resource limits of a task (its process's current limits).
#pragma once

#include <vorna/types.h>

struct task_struct;

// No limit (the value on this build).
constexpr unsigned long RLIM_INFINITY = 0x7fffffff;

constexpr unsigned int RLIMIT_FSIZE = 1;	// bytes of the largest file written
constexpr unsigned int RLIMIT_DATA = 2;	// bytes of private writable memory
constexpr unsigned int RLIMIT_STACK = 3;	// bytes of stack
constexpr unsigned int RLIMIT_NOFILE = 5;	// descriptors: one more than the largest
constexpr unsigned int RLIMIT_AS = 6;	// bytes of address space
constexpr unsigned int RLIMIT_MEMLOCK = 9;	// bytes of locked memory
constexpr unsigned int RLIMIT_SIGPENDING = 11;	// queued signals of the user
constexpr unsigned int RLIMIT_NICE = 13;	// lowest nice value allowed, as 20 - nice
constexpr unsigned int RLIMIT_RTPRIO = 14;	// highest real-time priority allowed

// The current (soft) limit of the resource for p.
unsigned long task_rlimit(const task_struct *p, unsigned int limit);

// Resource usage (the 72-byte user record): times as seconds and
// microseconds, the largest resident size in KiB, then counts.
struct rusage_timeval {
	s32 tv_sec;
	s32 tv_usec;
};
struct rusage {
	rusage_timeval ru_utime;
	rusage_timeval ru_stime;
	s32 ru_maxrss;
	s32 ru_ixrss;
	s32 ru_idrss;
	s32 ru_isrss;
	s32 ru_minflt;
	s32 ru_majflt;
	s32 ru_nswap;
	s32 ru_inblock;
	s32 ru_oublock;
	s32 ru_msgsnd;
	s32 ru_msgrcv;
	s32 ru_nsignals;
	s32 ru_nvcsw;
	s32 ru_nivcsw;
};
#ifndef VORNA_HOSTED
static_assert(sizeof(rusage) == 72 && __builtin_offsetof(rusage, ru_minflt) == 32);
static_assert(__builtin_offsetof(rusage, ru_nvcsw) == 64);
#endif

// Whose usage: the caller's process, its reaped children, the calling thread,
// and (inside the kernel only) the process and its children together.
constexpr int RUSAGE_SELF = 0;
constexpr int RUSAGE_CHILDREN = -1;
constexpr int RUSAGE_THREAD = 1;
constexpr int RUSAGE_BOTH = -2;

// Fills r with p's usage of the kind who.
void getrusage(task_struct *p, int who, rusage *r);

// The hard limit.
unsigned long task_rlimit_max(const task_struct *p, unsigned int limit);
