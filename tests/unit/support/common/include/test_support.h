// Controls of the allocation, lock and RCU stand-ins that kernel code runs on in
// unit tests (host and target).
#pragma once

#include <stddef.h>

// Allocation: live-object counts and fault injection.
long test_alloc_live();			// objects and blocks handed out and not yet freed
void test_alloc_fail_after(long n);	// let n more allocations succeed, then fail them all
void test_alloc_fail_nth(long n);	// fail only the n-th allocation from now (1 = the next one)
void test_alloc_reset();		// no injected failures
long test_alloc_failures();		// allocations failed by injection so far

// RCU: callbacks wait for an explicit grace point.
void test_rcu_grace_period();		// waits for open read-side sections, then runs callbacks
long test_rcu_pending();		// callbacks queued and not yet run
long test_rcu_readers();		// read-side sections open in any thread

// Locks: pairing errors (unlocking a free lock, taking a held lock on the same
// thread) are reported by panic.
long test_locks_held();			// locks held by the calling thread

// Tasks: a host thread that runs kernel code as a task of its own points its
// current thread record at one (null: back to the shared default task, whose
// record is the task's stack). Sleeping tasks wait for a wake-up for real.
// Signals are raised on a task whose stack field points at its thread record.
struct thread_info;
struct task_struct;
void test_set_current(thread_info *ti);
void test_signal(task_struct *p, bool fatal);	// raise a signal (fatal: a SIGKILL) and wake p
void test_signal_clear(task_struct *p);

// Log: what kernel code printed, without level prefixes.
const char *test_log_text();
void test_log_clear();

// User memory: user pointers are plain addresses; a copy from user memory faults
// from the given address on (null: nothing faults).
void test_user_fault_from(const void *addr);

// Managed device resources: registering an action takes one allocation; the
// actions of a device run, newest first, when the test releases it.
struct device;
int test_devres_release(device *dev);		// runs and forgets dev's actions; how many ran
const char *test_devres_name(device *dev);	// name of dev's newest action, or null
