// clone's flag bits for user programs (MIPS o32 values).
#pragma once

constexpr unsigned long CLONE_VM = 0x100;
constexpr unsigned long CLONE_FS = 0x200;
constexpr unsigned long CLONE_FILES = 0x400;
constexpr unsigned long CLONE_SIGHAND = 0x800;
constexpr unsigned long CLONE_PIDFD = 0x1000;
constexpr unsigned long CLONE_VFORK = 0x4000;
constexpr unsigned long CLONE_THREAD = 0x10000;
constexpr unsigned long CLONE_SYSVSEM = 0x40000;
constexpr unsigned long CLONE_PARENT_SETTID = 0x100000;
constexpr unsigned long CLONE_CHILD_CLEARTID = 0x200000;
constexpr unsigned long CLONE_DETACHED = 0x400000;
constexpr unsigned long CLONE_CHILD_SETTID = 0x01000000;
constexpr unsigned long CLONE_NEWUSER = 0x10000000;
