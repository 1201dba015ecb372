// Process exit, the environment and a small heap for user programs.
#pragma once

#include <stddef.h>

extern "C" {

[[noreturn]] void exit(int status);

// The value of environment entry `name` ("name=value"), or null.
char *getenv(const char *name);

// Blocks come from a fixed arena, 8-byte aligned; malloc returns null when it is full.
void *malloc(size_t size);
void free(void *ptr);

}
