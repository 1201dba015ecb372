// Program execution.
#pragma once

// Executes a program in the current task: a negative error, or 0 and the task
// continues in the program when it next leaves the kernel.
int kernel_execve(const char *filename, const char *const *argv, const char *const *envp);
