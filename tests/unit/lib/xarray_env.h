// The machine around the XArray, the radix tree and the ID allocators in a test:
// the node cache, the processor and context the caller runs in, and the record of
// the hot-plug registration made at start-up.
#pragma once

#include <leak_check.h>

// Creates the node cache (radix_tree_init) on first use.
void xa_test_init();

// The leak check of the tree tests: the node cache is the program's, not the test's.
struct xa_leak_check : leak_check {
	xa_leak_check() : leak_check(xa_test_init) {}
};

// Which processor the calling thread runs on, and whether it is in an
// interrupt handler.
void test_set_cpu(int cpu);
extern bool test_in_interrupt;

// The last hot-plug state registered.
struct test_cpuhp_call {
	int calls;
	int state;
	const char *name;
	bool invoke;
	int (*startup)(unsigned int cpu);
	int (*teardown)(unsigned int cpu);
	bool multi_instance;
};
extern test_cpuhp_call test_cpuhp;
