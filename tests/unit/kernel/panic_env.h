// The recording services of panic_env.cpp.
#pragma once

#include <vorna/compiler.h>

extern char panic_trace[1024];
extern unsigned long panic_waited_us;
__printf(1, 2) void trace(const char *fmt, ...);
[[noreturn]] void child_finish(int status, const char *how);
