// The running thread for kernel code in unit tests: one task on one thread
// record. Tests that need their own define current_thread_info.
#include <arch/thread_info.h>
#include <vorna/compiler.h>
#include <vorna/sched_task.h>

namespace {

task_struct test_task;
thread_info test_thread = {&test_task, 0, 0};

}

__weak thread_info *current_thread_info()
{
	return &test_thread;
}
