// RCU readers for kernel code in unit tests: open sections are counted, so
// that the grace points of rcu.cpp can wait for them. An object of its own, so
// that a test linking the real grace-period code takes only these from here.
#include <vorna/rcupdate.h>

int test_rcu_open_readers;

void __rcu_read_lock() { __atomic_fetch_add(&test_rcu_open_readers, 1, __ATOMIC_ACQ_REL); }
void __rcu_read_unlock() { __atomic_fetch_sub(&test_rcu_open_readers, 1, __ATOMIC_ACQ_REL); }
