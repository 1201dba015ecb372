// Waiting for children: wait4/waitid options and waitid's id types (MIPS o32
// values). waitid fills a user_siginfo (signal.h).
#pragma once

constexpr long WNOHANG = 0x1;
constexpr long WEXITED = 0x4;
constexpr long WNOWAIT = 0x01000000;
constexpr long __WALL = 0x40000000;

constexpr long P_ALL = 0;
constexpr long P_PID = 1;
