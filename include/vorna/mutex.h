// Mutexes: sleeping locks with a single owner.
#pragma once

#include <vorna/types.h>

struct mutex {
	u32 locked;
};

#define __MUTEX_INITIALIZER { 0 }
#define DEFINE_MUTEX(name) mutex name = __MUTEX_INITIALIZER

void __mutex_init(mutex *lock);
void mutex_lock(mutex *lock);
int mutex_trylock(mutex *lock);
void mutex_unlock(mutex *lock);

static inline bool mutex_is_locked(mutex *lock)
{
	return __atomic_load_n(&lock->locked, __ATOMIC_RELAXED) != 0;
}
