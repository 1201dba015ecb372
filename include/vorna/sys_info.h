// Reports of the system state that panics and lock-up detectors can print.
#pragma once

constexpr unsigned long SYS_INFO_TASKS = 0x1;
constexpr unsigned long SYS_INFO_MEM = 0x2;
constexpr unsigned long SYS_INFO_TIMERS = 0x4;
constexpr unsigned long SYS_INFO_LOCKS = 0x8;
constexpr unsigned long SYS_INFO_FTRACE = 0x10;
constexpr unsigned long SYS_INFO_ALL_CPU_BT = 0x40;
constexpr unsigned long SYS_INFO_BLOCKED_TASKS = 0x80;

// Prints the reports the mask selects.
void sys_info(unsigned long si_mask);
