// System calls for user programs. Every call here, like the generated sc_<name>
// stubs, returns its value on success and the negated error number on failure
// (there is no errno).
#pragma once

#include <stddef.h>
#include <sys/syscall.h>

using ssize_t = ptrdiff_t;

extern "C" {

// The program, called by the start-up code with argc and argv. Freestanding
// builds give main no special linkage, so this declaration fixes its name.
int main(int argc, char **argv);

// The environment handed over at process entry.
extern char **environ;

// Issues call `number` with up to seven arguments.
long syscall(long number, ...);

ssize_t write(int fd, const void *buf, size_t count);
[[noreturn]] void _exit(int status);

}
