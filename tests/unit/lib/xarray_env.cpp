// The machine around the XArray, the radix tree and the ID allocators in a test.
#include "xarray_env.h"

#include <arch/thread_info.h>
#include <vorna/cpuhotplug.h>
#include <vorna/preempt.h>
#include <vorna/radix_tree.h>

#ifdef VORNA_HOSTED
// Each host thread is a task of its own, on processor 0 unless told otherwise.
static thread_local thread_info test_thread;

thread_info *current_thread_info()
{
	return &test_thread;
}
#endif

void test_set_cpu(int cpu)
{
	current_thread_info()->cpu = cpu;
}

bool test_in_interrupt;

bool in_task()
{
	return !test_in_interrupt;
}

test_cpuhp_call test_cpuhp;

int __cpuhp_setup_state(int state, const char *name, bool invoke, int (*startup)(unsigned int cpu),
			int (*teardown)(unsigned int cpu), bool multi_instance)
{
	test_cpuhp = { test_cpuhp.calls + 1, state, name, invoke, startup, teardown, multi_instance };
	return 0;
}

void xa_test_init()
{
	if (!radix_tree_node_cachep)
		radix_tree_init();
}
