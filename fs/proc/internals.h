// The /proc file system's internals, shared by its files.
#pragma once

// Creates /proc/sys and registers the base sysctl tables; 0.
int proc_sys_init();
