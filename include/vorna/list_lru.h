// Reclaimable-object lists: the unused dentries and inodes of a super block,
// counted for its shrinker and walked with an isolate callback. This machine
// has one memory node and no memory control groups, so each list is one list
// with its lock and count.
#pragma once

#include <vorna/list.h>
#include <vorna/spinlock.h>
#include <vorna/types.h>

struct mem_cgroup;
struct shrinker;
struct shrink_request;

struct list_lru_one {
	list_head list;
	long nr_items;
};

struct list_lru {
	spinlock_t lock;
	list_lru_one one;
	bool initialised;
	bool memcg_aware;
	shrinker *shrinker;
};

// What an isolate callback did with the item it was given (LRU lock held).
enum lru_status {
	LRU_REMOVED,		// taken off the list
	LRU_REMOVED_RETRY,	// taken off; the lock was dropped and retaken
	LRU_ROTATE,		// move to the tail, keep
	LRU_SKIP,		// leave it where it is
	LRU_RETRY,		// not taken; the lock was dropped and retaken
	LRU_STOP,		// end the walk, lock still held
};

using list_lru_walk_cb = lru_status (*)(list_head *item, list_lru_one *list, spinlock_t *lock, void *cb_arg);

// 0 or -ENOMEM; the shrinker ties the list to its counts (may be null).
[[nodiscard]] int __list_lru_init(list_lru *lru, bool memcg_aware, shrinker *shrinker);
[[nodiscard]] static inline int list_lru_init(list_lru *lru) { return __list_lru_init(lru, false, nullptr); }
// A list never initialised is accepted.
void list_lru_destroy(list_lru *lru);

// True when the item was added (false: already on a list) or removed.
bool list_lru_add_obj(list_lru *lru, list_head *item);
bool list_lru_del_obj(list_lru *lru, list_head *item);

unsigned long list_lru_count_one(list_lru *lru, int nid, mem_cgroup *memcg);

// Walks from the head, at most *nr_to_walk items (decremented per item seen);
// returns how many the callback removed.
unsigned long list_lru_walk_one(list_lru *lru, int nid, mem_cgroup *memcg, list_lru_walk_cb isolate,
				void *cb_arg, unsigned long *nr_to_walk);
unsigned long list_lru_shrink_walk(list_lru *lru, shrink_request *sc, list_lru_walk_cb isolate, void *cb_arg);
unsigned long list_lru_shrink_count(list_lru *lru, shrink_request *sc);

// For isolate callbacks: take the item off the list, or move it to head.
void list_lru_isolate(list_lru_one *list, list_head *item);
void list_lru_isolate_move(list_lru_one *list, list_head *item, list_head *head);
