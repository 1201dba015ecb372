// Lock-free singly linked lists: any number of producers push at the front with
// compare-and-exchange; one consumer at a time removes the first node, or anyone
// takes the whole chain with one exchange. The chain runs newest first.
#pragma once

#include <vorna/compiler.h>
#include <vorna/kernel.h>

struct lockless_list_node {
	lockless_list_node *next;
};

struct lockless_list {
	lockless_list_node *first;
};

#define LLIST_HEAD_INIT(name) { nullptr }

static inline void init_llist_head(lockless_list *list) { WRITE_ONCE(list->first, nullptr); }

static inline bool llist_empty(const lockless_list *head)
{
	return READ_ONCE(head->first) == nullptr;
}

// Push the chain new_first..new_last; true when the list was empty before.
static inline bool llist_add_batch(lockless_list_node *new_first, lockless_list_node *new_last,
				   lockless_list *head)
{
	lockless_list_node *first = READ_ONCE(head->first);

	do {
		new_last->next = first;
	} while (!__atomic_compare_exchange_n(&head->first, &first, new_first, false,
					      __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));
	return !first;
}

static inline bool llist_add(lockless_list_node *node, lockless_list *head)
{
	return llist_add_batch(node, node, head);
}

// Take the whole chain, newest first.
static inline lockless_list_node *llist_del_all(lockless_list *head)
{
	return __atomic_exchange_n(&head->first, nullptr, __ATOMIC_SEQ_CST);
}

lockless_list_node *llist_reverse_order(lockless_list_node *head);
lockless_list_node *llist_del_first(lockless_list *head);
bool llist_del_first_this(lockless_list *head, lockless_list_node *this_);
