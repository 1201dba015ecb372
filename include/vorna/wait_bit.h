// Waiting on single bits of a word, or on a variable, through one shared table
// of wait queues hashed by address (and bit): records need no queue of their own.
#pragma once

#include <vorna/bitops.h>
#include <vorna/wait.h>

// What a waiter waits on; wake-ups carry one too, and the wake functions compare.
struct bit_wait_key {
	unsigned long *word;	// the word (for variable waits, the variable's address)
	int bit;		// bit number within the word array; -1 for variable waits
	unsigned long timeout;	// absolute expiry in jiffies for timed bit waits, else 0
};

struct bit_wait_entry {
	bit_wait_key key;
	wait_entry entry;
};

// Sleeps once for a bit wait: 0 to keep waiting, or a negative error to give up.
using bit_wait_action = int (*)(bit_wait_key *key, unsigned int state);

wait_queue_head *bit_waitqueue(unsigned long *word, int bit);
wait_queue_head *__var_waitqueue(void *var);

int wake_bit_function(wait_entry *entry, unsigned int mode, int flags, void *key);
int var_wake_function(wait_entry *entry, unsigned int mode, int flags, void *key);
// The keyed woken_wake_function, for variable waiters that sleep with wait_woken.
int woken_wake_bit_function(wait_entry *entry, unsigned int mode, int flags, void *key);

// Wakes the waiters of the word and bit on head. Tests the head without its
// lock: the caller orders its change of the bit before the call with a full
// barrier (a value-returning atomic such as test_and_clear_bit is one).
void __wake_up_bit(wait_queue_head *head, unsigned long *word, int bit);
void wake_up_bit(unsigned long *word, int bit);
// As wake_up_bit, for waiters on a variable.
void wake_up_var(void *var);

// Sleeps with action while the bit is set; 0, or the action's error.
int __wait_on_bit(wait_queue_head *head, bit_wait_entry *entry, bit_wait_action action, unsigned int state);
int out_of_line_wait_on_bit(unsigned long *word, int bit, bit_wait_action action, unsigned int state);
// With an expiry timeout jiffies from now (-EAGAIN from bit_wait_timeout).
int out_of_line_wait_on_bit_timeout(unsigned long *word, int bit, bit_wait_action action, unsigned int state,
				    unsigned long timeout);
// Sleeps until the caller could set the bit itself; 0 (the bit is now the
// caller's), or the action's error.
int __wait_on_bit_lock(wait_queue_head *head, bit_wait_entry *entry, bit_wait_action action,
		       unsigned int state);
int out_of_line_wait_on_bit_lock(unsigned long *word, int bit, bit_wait_action action, unsigned int state);

// Actions: sleep, then 0 or -EINTR when a signal interrupts a sleep in state.
int bit_wait(bit_wait_key *key, unsigned int state);
int bit_wait_io(bit_wait_key *key, unsigned int state);
// Sleeps until the key's expiry; -EAGAIN once it has passed.
int bit_wait_timeout(bit_wait_key *key, unsigned int state);

// An unqueued entry of the current task waiting on var, for the event wait on
// __var_waitqueue(var).
void init_wait_var_entry(bit_wait_entry *entry, void *var, int flags);

// Sleeps in state until cond() holds, woken by wake_up_var(var); 0 or -ERESTARTSYS.
template <typename Cond> long __wait_var_event(void *var, Cond cond, unsigned int state)
{
	wait_queue_head *head = __var_waitqueue(var);
	bit_wait_entry entry;
	long ret = 0;

	init_wait_var_entry(&entry, var, 0);
	for (;;) {
		long intr = prepare_to_wait_event(head, &entry.entry, state);

		if (cond())
			break;
		if ((state & (TS_INTERRUPTIBLE | TS_WAKEKILL)) && intr) {
			ret = intr;
			break;
		}
		schedule();
	}
	finish_wait(head, &entry.entry);
	return ret;
}

template <typename Cond> void wait_var_event(void *var, Cond cond)
{
	if (!cond())
		__wait_var_event(var, cond, TS_UNINTERRUPTIBLE);
}
