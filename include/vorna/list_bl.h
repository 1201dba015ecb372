// Hash lists whose head word carries its own lock: bit 0 of the head's first
// pointer is a bit spin lock, so a large table costs one word per bucket.
// Writers take the bucket's bit; readers walk under RCU without it.
#pragma once

#include <arch/processor.h>
#include <vorna/compiler.h>
#include <vorna/kernel.h>
#include <vorna/list.h>
#include <vorna/preempt.h>
#include <vorna/types.h>

struct hlist_bl_node {
	hlist_bl_node *next, **pprev;	// a null pprev means unhashed
};

struct hlist_bl_head {
	hlist_bl_node *first;		// bit 0: the bucket lock
};

constexpr uintptr_t LIST_BL_LOCKMASK = 1;

static inline void INIT_HLIST_BL_HEAD(hlist_bl_head *h) { h->first = nullptr; }

static inline void INIT_HLIST_BL_NODE(hlist_bl_node *n)
{
	n->next = nullptr;
	n->pprev = nullptr;
}

static inline bool hlist_bl_unhashed(const hlist_bl_node *n) { return !READ_ONCE(n->pprev); }

static inline hlist_bl_node *__hlist_bl_ptr(hlist_bl_node *p)
{
	return reinterpret_cast<hlist_bl_node *>(reinterpret_cast<uintptr_t>(p) & ~LIST_BL_LOCKMASK);
}

// The first node, without the lock bit; safe for RCU readers (the load orders
// the reader's later loads of the node after the writer's stores into it).
static inline hlist_bl_node *hlist_bl_first(const hlist_bl_head *h)
{
	return __hlist_bl_ptr(__atomic_load_n(&h->first, __ATOMIC_ACQUIRE));
}

static inline bool hlist_bl_empty(const hlist_bl_head *h) { return !hlist_bl_first(h); }

static inline hlist_bl_node *hlist_bl_next(const hlist_bl_node *n)
{
	return __atomic_load_n(&n->next, __ATOMIC_ACQUIRE);
}

// Replaces the first node, keeping the lock bit the caller holds.
static inline void hlist_bl_set_first(hlist_bl_head *h, hlist_bl_node *n)
{
	uintptr_t lock = reinterpret_cast<uintptr_t>(h->first) & LIST_BL_LOCKMASK;

	__atomic_store_n(&h->first, reinterpret_cast<hlist_bl_node *>(reinterpret_cast<uintptr_t>(n) | lock),
			 __ATOMIC_RELEASE);
}

// The bucket lock: a test-and-set of bit 0 with acquire order, released with
// release order; preemption stays off while it is held, as for a spin lock.
static inline void hlist_bl_lock(hlist_bl_head *h)
{
	auto *word = reinterpret_cast<uintptr_t *>(&h->first);

	preempt_disable();
	while (__atomic_fetch_or(word, LIST_BL_LOCKMASK, __ATOMIC_ACQUIRE) & LIST_BL_LOCKMASK) {
		preempt_enable();
		while (__atomic_load_n(word, __ATOMIC_RELAXED) & LIST_BL_LOCKMASK)
			cpu_relax();
		preempt_disable();
	}
}

static inline void hlist_bl_unlock(hlist_bl_head *h)
{
	__atomic_fetch_and(reinterpret_cast<uintptr_t *>(&h->first), ~LIST_BL_LOCKMASK, __ATOMIC_RELEASE);
	preempt_enable();
}

static inline bool hlist_bl_is_locked(const hlist_bl_head *h)
{
	return __atomic_load_n(reinterpret_cast<const uintptr_t *>(&h->first), __ATOMIC_RELAXED) &
	       LIST_BL_LOCKMASK;
}

// Inserts at the head (bucket lock held); the node is published complete, so
// RCU readers see either the old chain or the new one.
static inline void hlist_bl_add_head_rcu(hlist_bl_node *n, hlist_bl_head *h)
{
	hlist_bl_node *first = hlist_bl_first(h);

	n->next = first;
	if (first)
		first->pprev = &n->next;
	n->pprev = &h->first;
	hlist_bl_set_first(h, n);
}

static inline void hlist_bl_add_head(hlist_bl_node *n, hlist_bl_head *h) { hlist_bl_add_head_rcu(n, h); }

// Unlinks (bucket lock held). The predecessor may be the head, whose word also
// holds the lock bit: that bit is kept.
static inline void __hlist_bl_del(hlist_bl_node *n)
{
	hlist_bl_node *next = n->next;
	hlist_bl_node **pprev = n->pprev;
	uintptr_t keep = reinterpret_cast<uintptr_t>(*pprev) & LIST_BL_LOCKMASK;

	__atomic_store_n(pprev, reinterpret_cast<hlist_bl_node *>(reinterpret_cast<uintptr_t>(next) | keep),
			 __ATOMIC_RELEASE);
	if (next)
		next->pprev = pprev;
}

// The unlinked node keeps its forward link for a reader standing on it; the
// back pointer is poisoned, so it still counts as hashed until reinitialised.
static inline void hlist_bl_del_rcu(hlist_bl_node *n)
{
	__hlist_bl_del(n);
	WRITE_ONCE(n->pprev, reinterpret_cast<hlist_bl_node **>(0x122));
}

static inline void hlist_bl_del_init_rcu(hlist_bl_node *n)
{
	if (hlist_bl_unhashed(n))
		return;
	__hlist_bl_del(n);
	WRITE_ONCE(n->pprev, static_cast<hlist_bl_node **>(nullptr));
}

// The records of a bit-locked hash list, reached through their link member;
// the next link is read before the body runs.
template <auto Member>
class hlist_bl_entries {
	using T = typename member_pointer_class<decltype(Member)>::type;

public:
	class iterator {
	public:
		explicit iterator(hlist_bl_node *n) : pos(n), next(n ? hlist_bl_next(n) : nullptr) {}
		T *operator*() const { return container_of(pos, Member); }
		iterator &operator++()
		{
			pos = next;
			next = pos ? hlist_bl_next(pos) : nullptr;
			return *this;
		}
		bool operator!=(const iterator &other) const { return pos != other.pos; }

	private:
		hlist_bl_node *pos, *next;
	};

	explicit hlist_bl_entries(const hlist_bl_head *h) : head(h) {}
	iterator begin() const { return iterator(hlist_bl_first(head)); }
	iterator end() const { return iterator(nullptr); }

private:
	const hlist_bl_head *head;
};
