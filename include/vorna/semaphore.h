// Counting semaphores: a count of available units and a first-come first-served
// list of sleepers. A release while someone waits hands the unit to the first
// waiter directly, so a newcomer cannot take it in between.
#pragma once

#include <vorna/list.h>
#include <vorna/spinlock.h>
#include <vorna/types.h>

struct semaphore {
	raw_spinlock_t lock;	// always taken with local interrupts disabled
	unsigned int count;
	list_head wait_list;
};

#define __SEMAPHORE_INITIALIZER(name, n) \
	{ __RAW_SPIN_LOCK_UNLOCKED, n, LIST_HEAD_INIT((name).wait_list) }
#define DEFINE_SEMAPHORE(name, n) semaphore name = __SEMAPHORE_INITIALIZER(name, n)

static inline void sema_init(semaphore *sem, unsigned int val)
{
	raw_spin_lock_init(&sem->lock);
	sem->count = val;
	INIT_LIST_HEAD(&sem->wait_list);
}

void down(semaphore *sem);
int down_interruptible(semaphore *sem);
int down_killable(semaphore *sem);
int down_timeout(semaphore *sem, long timeout);
// 0 when a unit was taken, 1 when none was available.
int down_trylock(semaphore *sem);
// Callable from any context.
void up(semaphore *sem);
