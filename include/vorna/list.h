// Intrusive lists: the circular doubly linked list_head with its corruption
// checks, and the hash-bucket list.
//
// Records embed the link; a list never allocates. Typed views named by the link
// member yield the records themselves:
//   for (task *t : list_entries<&task::node>(&run_list)) ...
#pragma once

#include <vorna/compiler.h>
#include <vorna/kernel.h>
#include <vorna/types.h>

struct list_head {
	list_head *next, *prev;
};

struct hlist_node {
	hlist_node *next, **pprev;
};

struct hash_list_head {
	hlist_node *first;
};
using hlist_head = hash_list_head;

// Written into deleted entries. Both lie in the unmapped lowest page, so any
// use of a deleted entry faults instead of walking into freed memory.
#define LIST_POISON1 (reinterpret_cast<list_head *>(0x100))
#define LIST_POISON2 (reinterpret_cast<list_head *>(0x122))
#define HLIST_POISON1 (reinterpret_cast<hlist_node *>(0x100))
#define HLIST_POISON2 (reinterpret_cast<hlist_node **>(0x122))

#define LIST_HEAD_INIT(name) { &(name), &(name) }
#define LIST_HEAD(name) list_head name = LIST_HEAD_INIT(name)

static inline void INIT_LIST_HEAD(list_head *list)
{
	WRITE_ONCE(list->next, list);
	WRITE_ONCE(list->prev, list);
}

// Diagnose a failed insertion or deletion test: print the report for the first
// fault found and return false; true when none of the faults is present.
bool __list_add_valid_or_report(list_head *new_, list_head *prev, list_head *next);
bool __list_del_entry_valid_or_report(list_head *entry);

// The list is only changed when both neighbours exist and agree with each
// other; a corrupted list is reported and left as it was rather than corrupted
// further. Missing neighbours are tested before they are followed, so that
// their reports can be given at all.
static __always_inline bool __list_add_ok(list_head *new_, list_head *prev, list_head *next)
{
	return prev && next && next->prev == prev && prev->next == next && new_ != prev &&
	       new_ != next;
}

static __always_inline bool __list_add_valid(list_head *new_, list_head *prev, list_head *next)
{
	if (likely(__list_add_ok(new_, prev, next)))
		return true;
	return __list_add_valid_or_report(new_, prev, next);
}

// Null and poisoned neighbours are told apart before they are followed, so that
// their reports can be given at all.
static __always_inline bool __list_del_entry_ok(list_head *entry)
{
	list_head *prev = entry->prev, *next = entry->next;

	return next && prev && next != LIST_POISON1 && prev != LIST_POISON2 &&
	       prev->next == entry && next->prev == entry;
}

static __always_inline bool __list_del_entry_valid(list_head *entry)
{
	if (likely(__list_del_entry_ok(entry)))
		return true;
	return __list_del_entry_valid_or_report(entry);
}

static __always_inline void __list_link(list_head *new_, list_head *prev, list_head *next)
{
	next->prev = new_;
	new_->next = next;
	new_->prev = prev;
	WRITE_ONCE(prev->next, new_);
}

static inline void __list_del(list_head *prev, list_head *next)
{
	next->prev = prev;
	WRITE_ONCE(prev->next, next);
}

// A failed test is handled out of line, the report and, should the second look
// find nothing wrong, the change: callers keep nothing alive across it.
void __list_add_checked(list_head *new_, list_head *prev, list_head *next);
void __list_del_entry_checked(list_head *entry);

static inline void __list_add(list_head *new_, list_head *prev, list_head *next)
{
	if (unlikely(!__list_add_ok(new_, prev, next))) {
		__list_add_checked(new_, prev, next);
		return;
	}
	__list_link(new_, prev, next);
}

// Insert after head (stack order).
static inline void list_add(list_head *new_, list_head *head) { __list_add(new_, head, head->next); }

// Insert before head (queue order).
static inline void list_add_tail(list_head *new_, list_head *head)
{
	__list_add(new_, head->prev, head);
}

static inline void __list_del_entry(list_head *entry)
{
	if (unlikely(!__list_del_entry_ok(entry))) {
		__list_del_entry_checked(entry);
		return;
	}
	__list_del(entry->prev, entry->next);
}

static inline void list_del(list_head *entry)
{
	__list_del_entry(entry);
	entry->next = LIST_POISON1;
	entry->prev = LIST_POISON2;
}

static inline void list_del_init(list_head *entry)
{
	__list_del_entry(entry);
	INIT_LIST_HEAD(entry);
}

// For links that another processor tests without the lock (list_empty_careful):
// the back pointer is reset first and the forward pointer last, with release
// ordering, so that a reader seeing both pointing home also sees the unlink done.
static inline void list_del_init_careful(list_head *entry)
{
	__list_del_entry(entry);
	WRITE_ONCE(entry->prev, entry);
	__atomic_store_n(&entry->next, entry, __ATOMIC_RELEASE);
}

// Replace old by new_ in old's place; old's links are left as they were.
static inline void list_replace(list_head *old, list_head *new_)
{
	new_->next = old->next;
	new_->next->prev = new_;
	new_->prev = old->prev;
	new_->prev->next = new_;
}

static inline void list_replace_init(list_head *old, list_head *new_)
{
	list_replace(old, new_);
	INIT_LIST_HEAD(old);
}

static inline void list_move(list_head *list, list_head *head)
{
	__list_del_entry(list);
	list_add(list, head);
}

static inline void list_move_tail(list_head *list, list_head *head)
{
	__list_del_entry(list);
	list_add_tail(list, head);
}

static inline bool list_is_head(const list_head *list, const list_head *head) { return list == head; }
static inline bool list_is_first(const list_head *list, const list_head *head)
{
	return list->prev == head;
}
static inline bool list_is_last(const list_head *list, const list_head *head)
{
	return list->next == head;
}
static inline bool list_empty(const list_head *head) { return READ_ONCE(head->next) == head; }

// Empty in both directions, tested without the lock: true only once an unlink by
// list_del_init_careful is complete, so the caller may then reuse the link.
static inline bool list_empty_careful(const list_head *head)
{
	list_head *next = __atomic_load_n(&head->next, __ATOMIC_ACQUIRE);

	return list_is_head(next, head) && next == READ_ONCE(head->prev);
}

static inline bool list_is_singular(const list_head *head)
{
	return !list_empty(head) && head->next == head->prev;
}

static inline void __list_splice(const list_head *list, list_head *prev, list_head *next)
{
	list_head *first = list->next, *last = list->prev;

	first->prev = prev;
	prev->next = first;
	last->next = next;
	next->prev = last;
}

// Join list's entries in front of head's first entry; list itself is left stale.
static inline void list_splice(const list_head *list, list_head *head)
{
	if (!list_empty(list))
		__list_splice(list, head, head->next);
}

static inline void list_splice_tail(const list_head *list, list_head *head)
{
	if (!list_empty(list))
		__list_splice(list, head->prev, head);
}

static inline void list_splice_init(list_head *list, list_head *head)
{
	if (!list_empty(list)) {
		__list_splice(list, head, head->next);
		INIT_LIST_HEAD(list);
	}
}

static inline void list_splice_tail_init(list_head *list, list_head *head)
{
	if (!list_empty(list)) {
		__list_splice(list, head->prev, head);
		INIT_LIST_HEAD(list);
	}
}

// RCU forms: readers walking the list without the writers' lock see either the
// old or the new list. The new entry is published only once complete; a deleted
// entry keeps its forward link so that a reader standing on it can go on, and
// may be reused only after the readers are done.
static inline void __list_add_rcu(list_head *new_, list_head *prev, list_head *next)
{
	if (!__list_add_valid(new_, prev, next))
		return;
	new_->next = next;
	new_->prev = prev;
	__atomic_store_n(&prev->next, new_, __ATOMIC_RELEASE);
	next->prev = new_;
}

static inline void list_add_rcu(list_head *new_, list_head *head)
{
	__list_add_rcu(new_, head, head->next);
}

static inline void list_add_tail_rcu(list_head *new_, list_head *head)
{
	__list_add_rcu(new_, head->prev, head);
}

static inline void list_del_rcu(list_head *entry)
{
	__list_del_entry(entry);
	entry->prev = LIST_POISON2;
}

// Link records to the records that hold them.
#define list_entry(ptr, type, member) container_of(ptr, &type::member)
#define list_first_entry(head, type, member) list_entry((head)->next, type, member)
#define list_last_entry(head, type, member) list_entry((head)->prev, type, member)

#define list_for_each(pos, head) \
	for ((pos) = (head)->next; !list_is_head((pos), (head)); (pos) = (pos)->next)

// The body may delete the entry it is given.
#define list_for_each_safe(pos, n, head) \
	for ((pos) = (head)->next, (n) = (pos)->next; !list_is_head((pos), (head)); \
	     (pos) = (n), (n) = (pos)->next)

template <typename T>
struct member_pointer_class;
template <typename C, typename M>
struct member_pointer_class<M C::*> {
	using type = C;
};

template <auto Member>
using list_member_class = typename member_pointer_class<decltype(Member)>::type;

template <auto Member>
static inline list_member_class<Member> *list_first_entry_or_null(const list_head *head)
{
	list_head *first = READ_ONCE(head->next);
	return first != head ? container_of(first, Member) : nullptr;
}

template <auto Member>
static inline list_member_class<Member> *list_next_entry(list_member_class<Member> *pos)
{
	return container_of((pos->*Member).next, Member);
}

template <auto Member>
static inline list_member_class<Member> *list_prev_entry(list_member_class<Member> *pos)
{
	return container_of((pos->*Member).prev, Member);
}

// The records of a list, in order (or in reverse order), reached through their
// link member. The following link is read before the body runs, so the body
// may delete or move the record it is given; the _rcu view reads each link
// with acquire ordering for readers that hold no lock.
template <auto Member, bool Reverse = false, bool Rcu = false>
class list_view {
	using T = list_member_class<Member>;

public:
	class iterator {
	public:
		iterator(list_head *n, const list_head *h) : pos(n), head(h)
		{
			if (pos != head)
				next = follow(pos);
		}
		T *operator*() const { return container_of(pos, Member); }
		iterator &operator++()
		{
			pos = next;
			if (pos != head)
				next = follow(pos);
			return *this;
		}
		bool operator!=(const iterator &other) const { return pos != other.pos; }

	private:
		static list_head *follow(list_head *n)
		{
			if constexpr (Reverse)
				return READ_ONCE(n->prev);
			else if constexpr (Rcu)
				return __atomic_load_n(&n->next, __ATOMIC_ACQUIRE);
			else
				return READ_ONCE(n->next);
		}
		list_head *pos;
		list_head *next = nullptr;
		const list_head *head;
	};

	explicit list_view(const list_head *h) : head(h) {}
	iterator begin() const
	{
		return iterator(iterator_first(), head);
	}
	iterator end() const { return iterator(const_cast<list_head *>(head), head); }

private:
	list_head *iterator_first() const
	{
		if constexpr (Reverse)
			return READ_ONCE(head->prev);
		else if constexpr (Rcu)
			return __atomic_load_n(&head->next, __ATOMIC_ACQUIRE);
		else
			return READ_ONCE(head->next);
	}
	const list_head *head;
};

template <auto Member>
static inline list_view<Member> list_entries(const list_head *head)
{
	return list_view<Member>(head);
}

template <auto Member>
static inline list_view<Member, true> list_entries_reverse(const list_head *head)
{
	return list_view<Member, true>(head);
}

template <auto Member>
static inline list_view<Member, false, true> list_entries_rcu(const list_head *head)
{
	return list_view<Member, false, true>(head);
}

// Hash-bucket lists: a one-pointer head, so that large tables stay small. They
// perform no integrity tests.

#define HLIST_HEAD_INIT { nullptr }
#define HLIST_HEAD(name) hash_list_head name = { nullptr }

static inline void INIT_HLIST_HEAD(hash_list_head *h) { h->first = nullptr; }

static inline void INIT_HLIST_NODE(hlist_node *n)
{
	n->next = nullptr;
	n->pprev = nullptr;
}

// A node is linked exactly when it has a back link.
static inline bool hlist_unhashed(const hlist_node *n)
{
	return !READ_ONCE(n->pprev);
}

static inline bool hlist_empty(const hash_list_head *h)
{
	return !READ_ONCE(h->first);
}

static inline void __hlist_del(hlist_node *n)
{
	hlist_node *next = n->next;
	hlist_node **pprev = n->pprev;

	WRITE_ONCE(*pprev, next);
	if (next)
		WRITE_ONCE(next->pprev, pprev);
}

static inline void hlist_del(hlist_node *n)
{
	__hlist_del(n);
	n->next = HLIST_POISON1;
	n->pprev = HLIST_POISON2;
}

static inline void hlist_del_init(hlist_node *n)
{
	if (hlist_unhashed(n))
		return;
	__hlist_del(n);
	INIT_HLIST_NODE(n);
}

static inline void hlist_add_head(hlist_node *n, hash_list_head *h)
{
	hlist_node *first = h->first;

	WRITE_ONCE(n->next, first);
	if (first)
		WRITE_ONCE(first->pprev, &n->next);
	WRITE_ONCE(h->first, n);
	WRITE_ONCE(n->pprev, &h->first);
}

// Insert n before next, which is linked.
static inline void hlist_add_before(hlist_node *n, hlist_node *next)
{
	WRITE_ONCE(n->pprev, next->pprev);
	WRITE_ONCE(n->next, next);
	WRITE_ONCE(next->pprev, &n->next);
	WRITE_ONCE(*(n->pprev), n);
}

// Insert n after prev, which is linked.
static inline void hlist_add_behind(hlist_node *n, hlist_node *prev)
{
	WRITE_ONCE(n->next, prev->next);
	WRITE_ONCE(prev->next, n);
	WRITE_ONCE(n->pprev, &prev->next);
	if (n->next)
		WRITE_ONCE(n->next->pprev, &n->next);
}

// The _rcu forms publish the node only once it is complete, so that readers
// walking the list without the writers' lock see either the old or the new list.
static inline void hlist_add_head_rcu(hlist_node *n, hash_list_head *h)
{
	hlist_node *first = h->first;

	n->next = first;
	n->pprev = &h->first;
	__atomic_store_n(&h->first, n, __ATOMIC_RELEASE);
	if (first)
		first->pprev = &n->next;
}

static inline void hlist_add_behind_rcu(hlist_node *n, hlist_node *prev)
{
	n->next = prev->next;
	n->pprev = &prev->next;
	__atomic_store_n(&prev->next, n, __ATOMIC_RELEASE);
	if (n->next)
		n->next->pprev = &n->next;
}

// The unlinked node keeps its forward link so that a reader standing on it can
// go on; it may be reused only after the readers are done.
static inline void hlist_del_rcu(hlist_node *n)
{
	__hlist_del(n);
	WRITE_ONCE(n->pprev, HLIST_POISON2);
}

static inline void hlist_del_init_rcu(hlist_node *n)
{
	if (hlist_unhashed(n))
		return;
	__hlist_del(n);
	WRITE_ONCE(n->pprev, static_cast<hlist_node **>(nullptr));
}

// The records of a hash list, reached through their link member:
//   for (console *c : hlist_entries<&console::node>(&console_list))
// The next link is read before the loop body runs, so that the body may unlink
// the record it is given.
template <auto Member>
class hlist_entries {
	using T = typename member_pointer_class<decltype(Member)>::type;

public:
	class iterator {
	public:
		explicit iterator(hlist_node *n) : pos(n), next(follow(n)) {}
		T *operator*() const { return container_of(pos, Member); }
		iterator &operator++()
		{
			pos = next;
			next = follow(pos);
			return *this;
		}
		bool operator!=(const iterator &other) const { return pos != other.pos; }

	private:
		static hlist_node *follow(hlist_node *n)
		{
			return n ? __atomic_load_n(&n->next, __ATOMIC_ACQUIRE) : nullptr;
		}
		hlist_node *pos, *next;
	};

	explicit hlist_entries(const hash_list_head *h) : head(h) {}
	iterator begin() const
	{
		return iterator(__atomic_load_n(&head->first, __ATOMIC_ACQUIRE));
	}
	iterator end() const { return iterator(nullptr); }

private:
	const hash_list_head *head;
};
