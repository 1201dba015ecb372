// Reclaimable-object lists: objects no longer in use wait here, one list per
// memory node (and per memory cgroup for aware lists), until their owner's
// shrinker walks them with an isolate callback.
#pragma once

#include <vorna/atomic.h>
#include <vorna/cache.h>
#include <vorna/list.h>
#include <vorna/spinlock.h>
#include <vorna/types.h>
#include <vorna/xarray.h>

struct mem_cgroup;
struct shrinker;
struct shrink_request;

// One list with its count. LRU_ITEM_COUNT_DEAD: merged into the parent's, closed.
struct lru_item_list {
	list_head items;
	long item_count;
	spinlock_t lock;
};

constexpr long LRU_ITEM_COUNT_DEAD = static_cast<long>(0x80000000u);

struct lru_node_record {
	lru_item_list own_list;
	atomic_long_t node_total;	// objects of this node on all its lists
} __aligned(SMP_CACHE_BYTES);

struct list_lru {
	lru_node_record *nodes;		// one per memory node; null before init and after destroy
	list_head registry_link;
	int shrinker_id;		// -1: none
	bool memcg_aware;
	xarray group_lists;		// kmemcg_id -> lru_group_lists
};

// What an isolate callback did with the object it was shown.
enum lru_walk_status {
	walk_removed = 0,		// taken off with list_lru_isolate(_move); lock held
	walk_removed_relock = 1,	// as walk_removed, list lock released
	walk_rotate = 2,		// move to the tail; lock held
	walk_skip = 3,			// leave it; lock held
	walk_relock = 4,		// nothing removed, list lock released
	walk_stop = 5,			// end the walk, list lock released
};

using lru_isolate_fn = lru_walk_status (*)(list_head *item, lru_item_list *list, void *cb_arg);

[[nodiscard]] int __list_lru_init(list_lru *lru, bool memcg_aware, shrinker *shrink);
[[nodiscard]] static inline int list_lru_init(list_lru *lru) { return __list_lru_init(lru, false, nullptr); }
void list_lru_destroy(list_lru *lru);

bool list_lru_add(list_lru *lru, list_head *item, int nid, mem_cgroup *memcg);
bool list_lru_del(list_lru *lru, list_head *item, int nid, mem_cgroup *memcg);
bool list_lru_add_obj(list_lru *lru, list_head *item);
bool list_lru_del_obj(list_lru *lru, list_head *item);

// For isolate callbacks, with the list lock held.
void list_lru_isolate(lru_item_list *list, list_head *item);
void list_lru_isolate_move(lru_item_list *list, list_head *item, list_head *head);

unsigned long list_lru_count_one(list_lru *lru, int nid, mem_cgroup *memcg);
unsigned long list_lru_count_node(list_lru *lru, int nid);

unsigned long list_lru_walk_one(list_lru *lru, int nid, mem_cgroup *memcg, lru_isolate_fn isolate, void *cb_arg,
				unsigned long *nr_to_walk);
unsigned long list_lru_walk_one_irq(list_lru *lru, int nid, mem_cgroup *memcg, lru_isolate_fn isolate,
				    void *cb_arg, unsigned long *nr_to_walk);
unsigned long list_lru_walk_node(list_lru *lru, int nid, lru_isolate_fn isolate, void *cb_arg,
				 unsigned long *nr_to_walk);

// The list and the walk a shrink request names (its node and memory cgroup).
unsigned long list_lru_shrink_count(list_lru *lru, shrink_request *sc);
unsigned long list_lru_shrink_walk(list_lru *lru, shrink_request *sc, lru_isolate_fn isolate, void *cb_arg);
