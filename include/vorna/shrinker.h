// Shrinkers: caches that page reclaim cannot see count and free their objects
// through a pair of callbacks when memory runs short.
#pragma once

#include <vorna/atomic.h>
#include <vorna/gfp.h>
#include <vorna/list.h>
#include <vorna/rcupdate.h>
#include <vorna/types.h>

struct mem_cgroup;

// What reclaim asks of one shrinker call.
struct shrink_request {
	gfp_t gfp_mask;
	int nid;
	unsigned long nr_to_scan;
	unsigned long nr_scanned;	// the scan callback may lower it
	mem_cgroup *memcg;
};

// Answers of the callbacks: scan ends the current pass; count has nothing here.
constexpr unsigned long SHRINK_STOP = ~0ul;
constexpr unsigned long SHRINK_EMPTY = ~0ul - 1;

// Flags.
constexpr unsigned int SHRINKER_REGISTERED = 0x1;
constexpr unsigned int SHRINKER_ALLOCATED = 0x2;
constexpr unsigned int SHRINKER_NUMA_AWARE = 0x4;
constexpr unsigned int SHRINKER_MEMCG_AWARE = 0x8;
constexpr unsigned int SHRINKER_NONSLAB = 0x10;

struct shrinker {
	unsigned long (*count)(shrinker *s, shrink_request *req);
	unsigned long (*scan)(shrinker *s, shrink_request *req);
	long batch;		// objects per scan call; 0: the default
	int seeks;		// cost of re-creating an object
	unsigned int flags;
	atomic_t refcount;	// 1 while registered, plus one per running caller
	rcu_head rcu;
	void *private_data;
	list_head list;
	int id;
	atomic_long_t *deferred;
};

// A zeroed shrinker for the caller to fill, or null; the name is not kept.
[[nodiscard]] shrinker *shrinker_alloc(unsigned int flags, const char *fmt, ...);
void shrinker_register(shrinker *s);
void shrinker_free(shrinker *s);
