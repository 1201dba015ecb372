// Counting semaphores.
#include <vorna/compiler.h>
#include <vorna/semaphore.h>

void down(semaphore *sem)
{
	// Stand-in: no scheduler yet; a waiter spins instead of sleeping.
	while (down_trylock(sem)) {
		while (!READ_ONCE(sem->count))
			barrier();
	}
}

int down_trylock(semaphore *sem)
{
	// Stand-in: no wait list yet; a permit is taken under the lock or not at all.
	unsigned long flags;
	int busy = 1;

	raw_spin_lock_irqsave(&sem->lock, flags);
	if (sem->count) {
		sem->count--;
		busy = 0;
	}
	raw_spin_unlock_irqrestore(&sem->lock, flags);
	return busy;
}

void up(semaphore *sem)
{
	// Stand-in: no wait list yet; spinning waiters see the permit by themselves.
	unsigned long flags;

	raw_spin_lock_irqsave(&sem->lock, flags);
	sem->count++;
	raw_spin_unlock_irqrestore(&sem->lock, flags);
}
