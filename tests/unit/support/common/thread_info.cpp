// The running thread for kernel code in unit tests: one task on one thread
// record, unless a host thread runs as a task of its own (test_set_current).
// Tests that need their own define current_thread_info.
#include <arch/thread_info.h>
#include <test_support.h>
#include <vorna/compiler.h>
#include <vorna/sched_task.h>

namespace {

extern thread_info test_thread;
task_struct test_task = {.stack = &test_thread, .prio = 120};
thread_info test_thread = {&test_task, 0, 0};

#ifdef VORNA_HOSTED
thread_local thread_info *own;
#else
thread_info *own;
#endif

}

void test_set_current(thread_info *ti)
{
	own = ti;
}

__weak thread_info *current_thread_info()
{
	return own ? own : &test_thread;
}
