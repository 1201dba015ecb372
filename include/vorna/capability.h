// Capabilities: the privileges a task's credentials hold.
#pragma once

#include <vorna/types.h>

struct task_struct;

constexpr int CAP_FOWNER = 3;
constexpr int CAP_FSETID = 4;
constexpr int CAP_KILL = 5;
constexpr int CAP_IPC_LOCK = 14;
constexpr int CAP_SYS_RAWIO = 17;
constexpr int CAP_SYS_ADMIN = 21;
constexpr int CAP_SYS_BOOT = 22;
constexpr int CAP_SYS_NICE = 23;
constexpr int CAP_SYS_TIME = 25;
constexpr int CAP_SYSLOG = 34;
constexpr int CAP_CHECKPOINT_RESTORE = 40;
// The highest capability number.
constexpr int CAP_LAST_CAP = 40;

// Whether the task's credentials hold the capability in the initial user
// namespace; never audited.
bool has_capability_noaudit(task_struct *t, int cap);

// Whether the current task holds the capability in the initial user namespace.
bool capable(int cap);

// The capability module's checks before a scheduling or nice change of p:
// 0 or -EPERM.
int cap_task_setscheduler(task_struct *p);
int cap_task_setnice(task_struct *p, int nice);
// A mapping at addr: 0, or -EPERM below mmap_min_addr without CAP_SYS_RAWIO.
int cap_mmap_addr(unsigned long addr);
