// Core dumps of processes killed by a signal of the core class.
#pragma once

struct siginfo;

// Writes the current process's core for the signal described by info.
void vfs_coredump(const siginfo *info);
