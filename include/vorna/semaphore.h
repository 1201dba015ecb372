// Counting semaphores: sleeping locks that hold a number of permits.
#pragma once

#include <vorna/spinlock.h>
#include <vorna/types.h>

struct semaphore {
	raw_spinlock_t lock;
	unsigned int count;
};

#define __SEMAPHORE_INITIALIZER(n) { __RAW_SPIN_LOCK_UNLOCKED, n }
#define DEFINE_SEMAPHORE(name, n) semaphore name = __SEMAPHORE_INITIALIZER(n)

static inline void sema_init(semaphore *sem, unsigned int val)
{
	raw_spin_lock_init(&sem->lock);
	sem->count = val;
}

void down(semaphore *sem);
int down_trylock(semaphore *sem);
void up(semaphore *sem);
