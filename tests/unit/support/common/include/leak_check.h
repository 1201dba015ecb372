// What a test leaves allocated: made at the start of a test, read at its end.
// Objects that RCU frees after a grace period count as freed, on both sides, so
// that a free still pending from an earlier test neither hides a leak nor looks
// like one. The set-up that the program keeps (a cache made on first use) goes
// in prepare, ahead of the count.
#pragma once

#include <test_support.h>

struct leak_check {
	long live;

	explicit leak_check(void (*prepare)() = nullptr)
	{
		if (prepare)
			prepare();
		test_alloc_reset();
		test_rcu_grace_period();
		live = test_alloc_live();
	}

	// Objects allocated since, and not freed (injected failures end first).
	long leaked()
	{
		test_alloc_reset();
		test_rcu_grace_period();
		return test_alloc_live() - live;
	}
};
