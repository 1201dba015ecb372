// Knobs of the host machine that the kernel log tests run on.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include <vorna/types.h>

extern u64 test_clock_ns;		// what local_clock() returns
extern int test_pid;			// the pid of the running task
extern bool test_memblock_fails;	// boot memory requests fail
extern std::vector<std::string> test_warnings;
extern int test_con_initcalls;
extern std::atomic<int> test_panic_cpu;	// the CPU in a panic, -1: none
