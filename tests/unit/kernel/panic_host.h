// Child processes for panics under test (panic_host.cpp).
#pragma once

#include <stddef.h>

// Runs fn in a child; its reports land in out. Returns the child's exit status.
int run_in_child(void (*fn)(), char *out, size_t size);
void child_write(const char *text);
[[noreturn]] void child_exit(int status);

// Exit statuses of the child's ends.
constexpr int CHILD_RESTARTED = 3;
constexpr int CHILD_SPINNING = 4;
constexpr int CHILD_SELF_STOPPED = 5;
