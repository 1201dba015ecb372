// Removals from lock-free lists. Producers only ever push, so a remover may read
// the first node's next before exchanging it out: no other remover runs at the
// same time, and nothing else can take that node away.
#include <vorna/llist.h>

lockless_list_node *llist_del_first(lockless_list *head)
{
	lockless_list_node *entry = __atomic_load_n(&head->first, __ATOMIC_ACQUIRE);

	while (entry) {
		lockless_list_node *next = READ_ONCE(entry->next);

		if (__atomic_compare_exchange_n(&head->first, &entry, next, false,
						__ATOMIC_SEQ_CST, __ATOMIC_ACQUIRE))
			return entry;
		// A producer pushed in front: entry now holds the new first node.
	}
	return nullptr;
}

bool llist_del_first_this(lockless_list *head, lockless_list_node *this_)
{
	lockless_list_node *entry = __atomic_load_n(&head->first, __ATOMIC_ACQUIRE);

	while (entry == this_) {
		lockless_list_node *next = READ_ONCE(entry->next);

		if (__atomic_compare_exchange_n(&head->first, &entry, next, false,
						__ATOMIC_SEQ_CST, __ATOMIC_ACQUIRE))
			return true;
	}
	return false;
}

lockless_list_node *llist_reverse_order(lockless_list_node *head)
{
	lockless_list_node *new_head = nullptr;

	while (head) {
		lockless_list_node *next = head->next;

		head->next = new_head;
		new_head = head;
		head = next;
	}
	return new_head;
}
