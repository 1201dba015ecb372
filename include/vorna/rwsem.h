// Reader-writer semaphores: sleeping locks that many readers or one writer hold.
#pragma once

#include <vorna/types.h>

struct rw_semaphore {
	s32 count;	// readers holding it, or -1 while a writer does
};

#define __RWSEM_INITIALIZER(name) { 0 }
#define DECLARE_RWSEM(name) rw_semaphore name = __RWSEM_INITIALIZER(name)

static inline void init_rwsem(rw_semaphore *sem) { sem->count = 0; }

static inline bool rwsem_is_locked(rw_semaphore *sem)
{
	return __atomic_load_n(&sem->count, __ATOMIC_RELAXED) != 0;
}

void down_read(rw_semaphore *sem);
int down_read_trylock(rw_semaphore *sem);
void up_read(rw_semaphore *sem);
void down_write(rw_semaphore *sem);
int down_write_trylock(rw_semaphore *sem);
void up_write(rw_semaphore *sem);
