// Intrusive doubly linked lists and hash-bucket lists.
#pragma once

#include <vorna/compiler.h>
#include <vorna/kernel.h>

// Stand-in: only the link records and the few hash-list operations below; the
// full list library comes with the containers.
struct list_head {
	list_head *next, *prev;
};

struct hlist_node {
	hlist_node *next, **pprev;
};

struct hlist_head {
	hlist_node *first;
};

#define HLIST_HEAD_INIT { nullptr }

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

static inline bool hlist_empty(const hlist_head *h)
{
	return !READ_ONCE(h->first);
}

// The _rcu forms publish the node only once it is complete, so that readers
// walking the list without the writers' lock see either the old or the new list.
static inline void hlist_add_head_rcu(hlist_node *n, hlist_head *h)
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
static inline void hlist_del_init_rcu(hlist_node *n)
{
	if (hlist_unhashed(n))
		return;
	hlist_node *next = n->next;
	hlist_node **pprev = n->pprev;

	WRITE_ONCE(*pprev, next);
	if (next)
		next->pprev = pprev;
	WRITE_ONCE(n->pprev, static_cast<hlist_node **>(nullptr));
}

template <typename T>
struct member_pointer_class;
template <typename C, typename M>
struct member_pointer_class<M C::*> {
	using type = C;
};

// The records of a hash list, reached through their link member:
//   for (console *c : hlist_entries<&console::node>(&console_list))
// The next link is read before the loop body runs, so the body may unlink the
// record it is given.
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

	explicit hlist_entries(const hlist_head *h) : head(h) {}
	iterator begin() const
	{
		return iterator(__atomic_load_n(&head->first, __ATOMIC_ACQUIRE));
	}
	iterator end() const { return iterator(nullptr); }

private:
	const hlist_head *head;
};
