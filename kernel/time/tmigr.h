// The timer-migration hierarchy's records, for its own file and its tests.
#pragma once

#include <vorna/atomic.h>
#include <vorna/list.h>
#include <vorna/spinlock.h>
#include <vorna/timerqueue.h>
#include <vorna/types.h>

constexpr unsigned int TMIGR_CHILDREN_PER_GROUP = 8;
constexpr u8 TMIGR_NONE = 0xff;	// no migrator
constexpr u64 TMIGR_NO_EVENT = 0x7fffffffffffffffULL;

// The first global event a child queues in its parent.
struct migr_event {
	timerqueue_node node;	// expires: absolute monotonic ns
	unsigned int cpu;	// whose global timers it stands for
	bool ignore;		// its owner is active, or it has nothing pending
};

struct migr_group {
	spinlock_t lock;	// events, group_expiry and group_event's membership
	migr_group *parent;	// published with release ordering
	migr_event group_event;	// this group's first event, in the parent
	u64 group_expiry;	// the first event not ignored
	timer_queue events;
	atomic_t state;		// active << 24 | migrator << 16 | seq
	unsigned int level;
	int node;
	unsigned int child_count;
	u8 group_bit;		// among the parent's children
	list_head level_link;
};

struct migr_cpu {
	spinlock_t lock;
	bool online;
	bool idle;
	bool remote;		// another processor expires our global timers now
	migr_group *group;
	u8 group_bit;
	u64 wakeup;		// when this idle processor must wake for hierarchy work
	migr_event cpu_event;
};

// The group state word's fields.
static inline u8 tmigr_active(u32 state) { return static_cast<u8>(state >> 24); }
static inline u8 tmigr_migrator(u32 state) { return static_cast<u8>(state >> 16); }
static inline u16 tmigr_seq(u32 state) { return static_cast<u16>(state); }
static inline u32 tmigr_state(u8 active, u8 migrator, u16 seq)
{
	return static_cast<u32>(active) << 24 | static_cast<u32>(migrator) << 16 | seq;
}

migr_cpu *tmigr_cpu_of(unsigned int cpu);
extern unsigned int tmigr_levels;
extern unsigned int tmigr_node_level;
extern migr_group *tmigr_top;

int tmigr_init();
int tmigr_cpu_prepare(unsigned int cpu);
int tmigr_cpu_online(unsigned int cpu);
int tmigr_cpu_offline(unsigned int cpu);
