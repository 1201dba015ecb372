// Waiting on bits and variables. Unrelated waiters share the hashed heads, so
// every wake-up carries a key and the wake functions skip entries of other
// words, bits or variables without spending the wake-up's budget.
#include <vorna/jiffies.h>
#include <vorna/wait_bit.h>

#include "sched.h"

namespace {

constexpr unsigned int BIT_WAIT_TABLE_BITS = 8;
// The 32-bit golden-ratio multiplier of the multiplicative hash.
constexpr u32 GOLDEN_RATIO_32 = 0x61C88647;

wait_queue_head bit_wait_heads[1u << BIT_WAIT_TABLE_BITS];

wait_queue_head *hashed_head(u32 v)
{
	return &bit_wait_heads[(v * GOLDEN_RATIO_32) >> (32 - BIT_WAIT_TABLE_BITS)];
}

bit_wait_entry *to_bit_wait_entry(wait_entry *entry) { return container_of(entry, &bit_wait_entry::entry); }

bool key_matches(wait_entry *entry, const void *arg)
{
	const bit_wait_key *key = static_cast<const bit_wait_key *>(arg);
	const bit_wait_key *own = &to_bit_wait_entry(entry)->key;

	return key && own->word == key->word && own->bit == key->bit;
}

bool bit_is_set(const bit_wait_key *key) { return test_bit(static_cast<unsigned long>(key->bit), key->word); }

void init_bit_wait_entry(bit_wait_entry *entry, unsigned long *word, int bit, wait_queue_func_t wake_fn)
{
	entry->key = {word, bit, 0};
	init_wait_entry(&entry->entry, 0);
	entry->entry.wake_fn = wake_fn;
}

// The sleep of the actions: 0, or -EINTR when a signal interrupts a sleep in state.
int signal_ends_wait(unsigned int state) { return signal_pending_state(state, get_current()) ? -EINTR : 0; }

}

void wait_bit_init()
{
	for (wait_queue_head &head : bit_wait_heads)
		init_waitqueue_head(&head);
}

wait_queue_head *bit_waitqueue(unsigned long *word, int bit)
{
	u32 addr = static_cast<u32>(reinterpret_cast<uintptr_t>(word));

	return hashed_head((addr << 5) | static_cast<u32>(bit));
}

wait_queue_head *__var_waitqueue(void *var)
{
	return hashed_head(static_cast<u32>(reinterpret_cast<uintptr_t>(var)));
}

int wake_bit_function(wait_entry *entry, unsigned int mode, int flags, void *key)
{
	// A waiter whose bit is set again already lost the race; it stays asleep.
	if (!key_matches(entry, key) || bit_is_set(&to_bit_wait_entry(entry)->key))
		return 0;
	return autoremove_wake_function(entry, mode, flags, key);
}

int var_wake_function(wait_entry *entry, unsigned int mode, int flags, void *key)
{
	if (!key_matches(entry, key))
		return 0;
	return autoremove_wake_function(entry, mode, flags, key);
}

int woken_wake_bit_function(wait_entry *entry, unsigned int mode, int flags, void *key)
{
	if (!key_matches(entry, key))
		return 0;
	return woken_wake_function(entry, mode, flags, key);
}

void __wake_up_bit(wait_queue_head *head, unsigned long *word, int bit)
{
	bit_wait_key key = {word, bit, 0};

	if (waitqueue_active(head))
		__wake_up(head, TS_NORMAL, 1, &key);
}

void wake_up_bit(unsigned long *word, int bit)
{
	__wake_up_bit(bit_waitqueue(word, bit), word, bit);
}

void wake_up_var(void *var)
{
	__wake_up_bit(__var_waitqueue(var), static_cast<unsigned long *>(var), -1);
}

int __wait_on_bit(wait_queue_head *head, bit_wait_entry *entry, bit_wait_action action, unsigned int state)
{
	int ret = 0;

	do {
		prepare_to_wait(head, &entry->entry, state);
		if (bit_is_set(&entry->key))
			ret = action(&entry->key, state);
	} while (test_bit_acquire(static_cast<unsigned long>(entry->key.bit), entry->key.word) && !ret);
	finish_wait(head, &entry->entry);
	return ret;
}

int out_of_line_wait_on_bit(unsigned long *word, int bit, bit_wait_action action, unsigned int state)
{
	bit_wait_entry entry;

	init_bit_wait_entry(&entry, word, bit, wake_bit_function);
	return __wait_on_bit(bit_waitqueue(word, bit), &entry, action, state);
}

int out_of_line_wait_on_bit_timeout(unsigned long *word, int bit, bit_wait_action action, unsigned int state,
				    unsigned long timeout)
{
	bit_wait_entry entry;

	init_bit_wait_entry(&entry, word, bit, wake_bit_function);
	entry.key.timeout = jiffies + timeout;
	return __wait_on_bit(bit_waitqueue(word, bit), &entry, action, state);
}

int __wait_on_bit_lock(wait_queue_head *head, bit_wait_entry *entry, bit_wait_action action,
		       unsigned int state)
{
	unsigned long bit = static_cast<unsigned long>(entry->key.bit);
	int ret = 0;

	for (;;) {
		prepare_to_wait_exclusive(head, &entry->entry, state);
		if (bit_is_set(&entry->key)) {
			ret = action(&entry->key, state);
			// Off the queue before the next test-and-set, so that a waiter that
			// gives up cannot absorb a wake-up meant for another.
			if (ret)
				finish_wait(head, &entry->entry);
		}
		if (!test_and_set_bit(bit, entry->key.word)) {
			if (!ret)
				finish_wait(head, &entry->entry);
			return 0;
		}
		if (ret)
			return ret;
	}
}

int out_of_line_wait_on_bit_lock(unsigned long *word, int bit, bit_wait_action action, unsigned int state)
{
	bit_wait_entry entry;

	init_bit_wait_entry(&entry, word, bit, wake_bit_function);
	return __wait_on_bit_lock(bit_waitqueue(word, bit), &entry, action, state);
}

int bit_wait(bit_wait_key *key, unsigned int state)
{
	(void)key;
	schedule();
	return signal_ends_wait(state);
}

int bit_wait_io(bit_wait_key *key, unsigned int state)
{
	(void)key;
	io_schedule();
	return signal_ends_wait(state);
}

int bit_wait_timeout(bit_wait_key *key, unsigned int state)
{
	unsigned long now = jiffies;

	if (time_after_eq(now, key->timeout))
		return -EAGAIN;
	schedule_timeout(static_cast<long>(key->timeout - now));
	return signal_ends_wait(state);
}

void init_wait_var_entry(bit_wait_entry *entry, void *var, int flags)
{
	entry->key = {static_cast<unsigned long *>(var), -1, 0};
	init_wait_entry(&entry->entry, flags);
	entry->entry.wake_fn = var_wake_function;
}
