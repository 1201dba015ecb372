// Reader-writer semaphores.
#include <vorna/compiler.h>
#include <vorna/rwsem.h>

int down_read_trylock(rw_semaphore *sem)
{
	// Stand-in: no wait list or writer preference yet; the count word alone decides.
	s32 c = __atomic_load_n(&sem->count, __ATOMIC_RELAXED);

	while (c >= 0)
		if (__atomic_compare_exchange_n(&sem->count, &c, c + 1, false, __ATOMIC_ACQUIRE,
						__ATOMIC_RELAXED))
			return 1;
	return 0;
}

void down_read(rw_semaphore *sem)
{
	// Stand-in: no scheduler yet; a waiting reader spins instead of sleeping.
	while (!down_read_trylock(sem))
		barrier();
}

void up_read(rw_semaphore *sem)
{
	// Stand-in: no wait list yet; spinning waiters see the release by themselves.
	__atomic_fetch_sub(&sem->count, 1, __ATOMIC_RELEASE);
}

int down_write_trylock(rw_semaphore *sem)
{
	// Stand-in: no wait list or writer preference yet; the count word alone decides.
	s32 expected = 0;

	return __atomic_compare_exchange_n(&sem->count, &expected, -1, false, __ATOMIC_ACQUIRE,
					   __ATOMIC_RELAXED);
}

void down_write(rw_semaphore *sem)
{
	// Stand-in: no scheduler yet; a waiting writer spins instead of sleeping.
	while (!down_write_trylock(sem))
		barrier();
}

void up_write(rw_semaphore *sem)
{
	// Stand-in: no wait list yet; spinning waiters see the release by themselves.
	__atomic_store_n(&sem->count, 0, __ATOMIC_RELEASE);
}
