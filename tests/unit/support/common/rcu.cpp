// RCU for kernel code in unit tests: callbacks wait for an explicit grace point
// (test_rcu_grace_period), which first waits until no read-side section is open.
#include <test_support.h>
#include <vorna/rcupdate.h>

// Read-side sections open in any thread (rcu_readers.cpp).
extern int test_rcu_open_readers;

namespace {

rcu_head *pending;
rcu_head **pending_tail = &pending;
long pending_count;
unsigned long completed;	// grace periods ended
int invoking;			// threads running a batch of callbacks
int queue_lock;

void lock_queue()
{
	while (__atomic_exchange_n(&queue_lock, 1, __ATOMIC_ACQUIRE))
		;
}

void unlock_queue() { __atomic_store_n(&queue_lock, 0, __ATOMIC_RELEASE); }

void wait_for_readers()
{
	while (__atomic_load_n(&test_rcu_open_readers, __ATOMIC_ACQUIRE))
		;
}

}

void call_rcu(rcu_head *head, rcu_callback_t func)
{
	head->func = func;
	head->next = nullptr;
	lock_queue();
	*pending_tail = head;
	pending_tail = &head->next;
	pending_count++;
	unlock_queue();
}

void synchronize_rcu()
{
	wait_for_readers();
	__atomic_fetch_add(&completed, 1, __ATOMIC_SEQ_CST);
}

void test_rcu_grace_period()
{
	lock_queue();
	rcu_head *list = pending;
	pending = nullptr;
	pending_tail = &pending;
	pending_count = 0;
	unlock_queue();
	wait_for_readers();
	__atomic_fetch_add(&completed, 1, __ATOMIC_SEQ_CST);
	__atomic_fetch_add(&invoking, 1, __ATOMIC_ACQ_REL);
	while (list) {
		rcu_head *head = list;
		list = head->next;
		head->func(head);
	}
	__atomic_fetch_sub(&invoking, 1, __ATOMIC_ACQ_REL);
}

// Also waits for callbacks that another thread's grace point is running.
void rcu_barrier()
{
	test_rcu_grace_period();
	while (__atomic_load_n(&invoking, __ATOMIC_ACQUIRE))
		;
}

long test_rcu_pending()
{
	lock_queue();
	long n = pending_count;
	unlock_queue();
	return n;
}

long test_rcu_readers() { return __atomic_load_n(&test_rcu_open_readers, __ATOMIC_ACQUIRE); }

// A cookie completes with the next grace period (explicit or synchronous).
unsigned long get_state_synchronize_rcu() { return __atomic_load_n(&completed, __ATOMIC_SEQ_CST) + 1; }

bool poll_state_synchronize_rcu(unsigned long cookie)
{
	return static_cast<long>(__atomic_load_n(&completed, __ATOMIC_SEQ_CST) - cookie) >= 0;
}

void get_state_synchronize_rcu_full(rcu_full_cookie *cookie)
{
	cookie->norm = get_state_synchronize_rcu();
	cookie->exp = cookie->norm;
}

bool poll_state_synchronize_rcu_full(rcu_full_cookie *cookie) { return poll_state_synchronize_rcu(cookie->norm); }
