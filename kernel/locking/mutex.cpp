// Mutexes.
#include <vorna/compiler.h>
#include <vorna/mutex.h>

void __mutex_init(mutex *lock)
{
	lock->locked = 0;
}

void mutex_lock(mutex *lock)
{
	// Stand-in: no scheduler yet; a waiter spins instead of sleeping.
	while (!mutex_trylock(lock)) {
		while (READ_ONCE(lock->locked))
			barrier();
	}
}

int mutex_trylock(mutex *lock)
{
	// Stand-in: no owner tracking or wait list yet; the lock word alone decides.
	return !__atomic_exchange_n(&lock->locked, 1u, __ATOMIC_ACQUIRE);
}

void mutex_unlock(mutex *lock)
{
	// Stand-in: no wait list yet; spinning waiters see the release by themselves.
	__atomic_store_n(&lock->locked, 0u, __ATOMIC_RELEASE);
}
