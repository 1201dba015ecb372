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

// Locks: pairing errors (unlocking a free lock, taking a held lock on the same
// thread) are reported by panic.
long test_locks_held();			// locks held by the calling thread

// Log: what kernel code printed, without level prefixes.
const char *test_log_text();
void test_log_clear();
