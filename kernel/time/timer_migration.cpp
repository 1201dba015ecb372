// The timer-migration hierarchy: processors that stop their tick for idle
// leave their global wheel timers to one that is awake (the migrator of their
// group), and the last processor to go idle wakes in time for everybody's
// first global timer. Processors are leaves of a tree of groups of at most 8
// children; a group's state word says which children are active and which of
// them is migrator, and its queue holds the first events of its idle children.
#include <vorna/cpuhotplug.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/kernel.h>
#include <vorna/mutex.h>
#include <vorna/panic.h>
#include <vorna/percpu.h>
#include <vorna/printk.h>
#include <vorna/slab.h>
#include <vorna/smp.h>
#include <vorna/spinlock.h>
#include <vorna/tick.h>
#include <vorna/timer.h>
#include <vorna/timer_migration.h>
#include <vorna/workqueue.h>

#include "tmigr.h"

unsigned int tmigr_levels;
unsigned int tmigr_node_level;
migr_group *tmigr_top;

namespace {

DEFINE_PER_CPU(migr_cpu, tmigr_cpus);
DEFINE_MUTEX(tmigr_setup_lock);
list_head *tmigr_level_list;

// What each step of a walk up the tree gets and leaves.
struct walk_state {
	u64 next_expiry;
	u64 first_expiry;
	migr_event *event;
	u8 child_bit;
	bool remote;
	unsigned long basej;
	u64 now;
	bool check;
	bool cpu_active;
};

using walk_step = bool (*)(migr_group *group, migr_group *child, walk_state *walk);

bool tmigr_is_not_available(const migr_cpu *tmc)
{
	return !(READ_ONCE(tmc->online) && tmc->group);
}

migr_group *parent_of(migr_group *group)
{
	return __atomic_load_n(&group->parent, __ATOMIC_ACQUIRE);
}

u32 group_state(const migr_group *group)
{
	return static_cast<u32>(atomic_read(&group->state));
}

bool event_queued(const migr_event *evt)
{
	return !rb_node_is_empty(&evt->node.node);
}

u64 event_expiry(const migr_event *evt)
{
	return static_cast<u64>(evt->node.expires);
}

// The child may handle the group's events: it is the migrator, or there is none.
bool tmigr_check_migrator(const migr_group *group, u8 child_bit)
{
	u8 migrator = tmigr_migrator(group_state(group));

	return migrator == child_bit || migrator == TMIGR_NONE;
}

bool tmigr_check_lonely(const migr_group *group)
{
	u8 active = tmigr_active(group_state(group));

	return active && !(active & (active - 1));
}

// group_expiry is 64 bits wide: on this 32-bit processor an unlocked read can
// mix the halves of two values and come out later than both, which would let
// the last awake processor sleep past a global timer. Read it under the lock.
u64 read_group_expiry(migr_group *group)
{
	unsigned long flags;

	spin_lock_irqsave(&group->lock, flags);
	u64 expiry = group->group_expiry;
	spin_unlock_irqrestore(&group->lock, flags);
	return expiry;
}

u64 read_wakeup(migr_cpu *tmc)
{
	unsigned long flags;

	spin_lock_irqsave(&tmc->lock, flags);
	u64 wakeup = tmc->wakeup;
	spin_unlock_irqrestore(&tmc->lock, flags);
	return wakeup;
}

void __walk_groups_from(walk_step step, walk_state *walk, migr_group *child, migr_group *group)
{
	do {
		WARN_ON_ONCE(group->level >= tmigr_levels);
		if (step(group, child, walk))
			break;
		child = group;
		group = parent_of(group);
		walk->child_bit = child->group_bit;
		WARN_ON_ONCE(!walk->child_bit);
	} while (group);
}

void walk_groups(walk_step step, walk_state *walk, migr_cpu *tmc)
{
	walk->child_bit = tmc->group_bit;
	__walk_groups_from(step, walk, nullptr, tmc->group);
}

// The group's first event not ignored, dropping ignored ones on the way;
// group_expiry follows it. Group lock held.
migr_event *tmigr_next_groupevt(migr_group *group)
{
	timerqueue_node *node;

	group->group_expiry = TMIGR_NO_EVENT;
	while ((node = timerqueue_getnext(&group->events))) {
		migr_event *evt = container_of(node, &migr_event::node);

		if (!READ_ONCE(evt->ignore)) {
			group->group_expiry = event_expiry(evt);
			return evt;
		}
		if (!timerqueue_del(&group->events, node))
			break;
	}
	return nullptr;
}

// The first event, unlinked, when now has reached it. Group lock held.
migr_event *tmigr_next_expired_groupevt(migr_group *group, u64 now)
{
	migr_event *evt = tmigr_next_groupevt(group);

	if (!evt || now < event_expiry(evt))
		return nullptr;
	timerqueue_del(&group->events, &evt->node);
	tmigr_next_groupevt(group);
	return evt;
}

bool tmigr_active_up(migr_group *group, migr_group *child, walk_state *walk)
{
	(void)child;
	u32 cur = group_state(group), next;
	bool walk_done;

	do {
		u8 migrator = tmigr_migrator(cur);

		walk_done = true;
		if (migrator == TMIGR_NONE) {
			// The group was inactive: its parent must learn it is active.
			migrator = walk->child_bit;
			walk_done = false;
		}
		next = tmigr_state(tmigr_active(cur) | walk->child_bit, migrator,
				   static_cast<u16>(tmigr_seq(cur) + 1));
	} while (!atomic_try_cmpxchg(&group->state, reinterpret_cast<int *>(&cur), static_cast<int>(next)));

	// An active group handles its own timers.
	WRITE_ONCE(group->group_event.ignore, true);
	return walk_done;
}

// Queues (or drops) the child's first event in the group and, at the top of
// an all-idle tree, tells the walker when to wake.
bool tmigr_update_events(migr_group *group, migr_group *child, walk_state *walk)
{
	migr_event *evt;
	u64 nextexp;
	unsigned int first_cpu;
	bool remote = walk->remote, walk_done = false, ignore;
	u32 groupstate;

	if (child) {
		spin_lock(&child->lock);
		spin_lock(&group->lock);
		if (tmigr_active(group_state(child))) {
			walk_done = true;
			goto unlock;
		}
		migr_event *first = tmigr_next_groupevt(child);
		nextexp = child->group_expiry;
		evt = &child->group_event;
		first_cpu = first ? first->cpu : evt->cpu;
		ignore = nextexp == TMIGR_NO_EVENT;
		WRITE_ONCE(evt->ignore, ignore);
	} else {
		nextexp = walk->next_expiry;
		evt = walk->event;
		first_cpu = evt->cpu;
		ignore = READ_ONCE(evt->ignore);
		// The parent's walk removes the event.
		if (ignore && !remote && parent_of(group))
			return true;
		spin_lock(&group->lock);
	}
	groupstate = group_state(group);

	if (event_queued(evt)) {
		if (event_expiry(evt) == nextexp && !ignore) {
			evt->cpu = first_cpu;
			goto check_top;
		}
		if (!timerqueue_del(&group->events, &evt->node))
			group->group_expiry = TMIGR_NO_EVENT;
	}

	if (ignore) {
		// A remote expiry may have left events behind in an inactive
		// group: those must still reach the parent.
		if (!remote || tmigr_active(groupstate))
			walk_done = true;
	} else {
		evt->node.expires = static_cast<s64>(nextexp);
		evt->cpu = first_cpu;
		if (timerqueue_add(&group->events, &evt->node))
			group->group_expiry = nextexp;
	}

check_top:
	// The whole tree is idle: the walker is the last one awake and must wake
	// for the first event of all. An idle event from a remote expiry is
	// handled by the expirer.
	if (!parent_of(group) && tmigr_migrator(groupstate) == TMIGR_NONE) {
		walk_done = true;
		if (!remote) {
			tmigr_next_groupevt(group);
			walk->first_expiry = group->group_expiry;
		}
	}

unlock:
	spin_unlock(&group->lock);
	if (child)
		spin_unlock(&child->lock);
	return walk_done;
}

bool tmigr_new_timer_up(migr_group *group, migr_group *child, walk_state *walk)
{
	return tmigr_update_events(group, child, walk);
}

bool tmigr_inactive_up(migr_group *group, migr_group *child, walk_state *walk)
{
	u32 cur = static_cast<u32>(atomic_read_acquire(&group->state)), next;
	bool walk_done;

	do {
		u8 active = tmigr_active(cur), migrator = tmigr_migrator(cur);
		// A processor's own walk has no child group: it is going idle.
		bool child_active = child && tmigr_active(group_state(child));

		walk_done = true;
		if (!child_active) {
			active &= static_cast<u8>(~walk->child_bit);
			if (migrator == walk->child_bit) {
				if (active) {
					migrator = static_cast<u8>(1u << __ffs(active));
				} else {
					migrator = TMIGR_NONE;
					walk_done = false;
				}
			}
		}
		next = tmigr_state(active, migrator, static_cast<u16>(tmigr_seq(cur) + 1));
		WARN_ON_ONCE(migrator != TMIGR_NONE && !active);
	} while (!atomic_try_cmpxchg(&group->state, reinterpret_cast<int *>(&cur), static_cast<int>(next)));

	walk->remote = false;
	tmigr_update_events(group, child, walk);
	return walk_done;
}

bool tmigr_requires_handle_remote_up(migr_group *group, migr_group *child, walk_state *walk)
{
	(void)child;
	if (!tmigr_check_migrator(group, walk->child_bit))
		return true;
	walk->first_expiry = read_group_expiry(group);
	if (walk->now >= walk->first_expiry) {
		walk->check = true;
		return true;
	}
	return false;
}

void __tmigr_cpu_activate(migr_cpu *tmc)
{
	walk_state walk = {};

	tmc->cpu_event.ignore = true;
	WRITE_ONCE(tmc->wakeup, TMIGR_NO_EVENT);
	walk_groups(tmigr_active_up, &walk, tmc);
}

u64 __tmigr_cpu_deactivate(migr_cpu *tmc, u64 nextexp)
{
	walk_state walk = {};

	walk.next_expiry = nextexp;
	walk.first_expiry = TMIGR_NO_EVENT;
	walk.event = &tmc->cpu_event;
	if (nextexp != TMIGR_NO_EVENT)
		tmc->cpu_event.ignore = false;
	walk_groups(tmigr_inactive_up, &walk, tmc);
	return walk.first_expiry;
}

// Runs an idle processor's due global timers here, then queues its next
// global event in its stead.
void tmigr_handle_remote_cpu(unsigned int cpu, u64 now, unsigned long basej)
{
	migr_cpu *tmc = per_cpu_ptr(&tmigr_cpus, cpu);
	next_events tevt;
	walk_state walk = {};

	spin_lock_irq(&tmc->lock);
	if (!tmc->online || tmc->remote || tmc->cpu_event.ignore || now < event_expiry(&tmc->cpu_event)) {
		spin_unlock_irq(&tmc->lock);
		return;
	}
	tmc->remote = true;
	WRITE_ONCE(tmc->wakeup, TMIGR_NO_EVENT);
	spin_unlock_irq(&tmc->lock);

	timer_expire_remote(cpu);

	local_irq_disable();
	timer_lock_remote_bases(cpu);
	spin_lock(&tmc->lock);
	// A processor that woke meanwhile updates the hierarchy itself.
	if (!tmc->online || !tmc->idle) {
		timer_unlock_remote_bases(cpu);
		goto unlock;
	}
	fetch_next_timer_interrupt_remote(basej, static_cast<ktime_t>(now), &tevt, cpu);
	timer_unlock_remote_bases(cpu);

	walk.next_expiry = static_cast<u64>(tevt.global);
	walk.first_expiry = TMIGR_NO_EVENT;
	walk.event = &tmc->cpu_event;
	walk.remote = true;
	walk_groups(tmigr_new_timer_up, &walk, tmc);
unlock:
	tmc->remote = false;
	spin_unlock_irq(&tmc->lock);
}

bool tmigr_handle_remote_up(migr_group *group, migr_group *child, walk_state *walk)
{
	(void)child;
	for (;;) {
		if (!tmigr_check_migrator(group, walk->child_bit))
			return true;
		spin_lock_irq(&group->lock);
		migr_event *evt = tmigr_next_expired_groupevt(group, walk->now);
		if (!evt) {
			walk->first_expiry = group->group_expiry;
			spin_unlock_irq(&group->lock);
			return false;
		}
		unsigned int cpu = evt->cpu;
		spin_unlock_irq(&group->lock);
		tmigr_handle_remote_cpu(cpu, walk->now, walk->basej);
	}
}

void tmigr_init_group(migr_group *group, unsigned int level, int node)
{
	spin_lock_init(&group->lock);
	group->level = level;
	group->node = level < tmigr_node_level ? node : -1;
	group->child_count = 0;
	atomic_set(&group->state, static_cast<int>(tmigr_state(0, TMIGR_NONE, 0)));
	timerqueue_init_head(&group->events);
	timerqueue_init(&group->group_event.node);
	group->group_event.node.expires = static_cast<s64>(TMIGR_NO_EVENT);
	group->group_event.ignore = true;
	group->group_expiry = TMIGR_NO_EVENT;
}

migr_group *tmigr_get_group(int node, unsigned int level)
{
	for (migr_group *group : list_entries<&migr_group::level_link>(&tmigr_level_list[level])) {
		if (level < tmigr_node_level && group->node != node)
			continue;
		if (group->child_count >= TMIGR_CHILDREN_PER_GROUP)
			continue;
		return group;
	}
	migr_group *group = static_cast<migr_group *>(kzalloc(sizeof(*group), GFP_KERNEL));
	if (!group)
		return ERR_PTR<migr_group>(-ENOMEM);
	tmigr_init_group(group, level, node);
	list_add(&group->level_link, &tmigr_level_list[level]);
	return group;
}

void tmigr_connect_child_parent(migr_group *child, migr_group *parent, bool activate)
{
	if (activate) {
		// The old top keeps the bit reserved for it when parent was made.
		WARN_ON_ONCE(parent->child_count != 2);
		child->group_bit = 1;
	} else {
		child->group_bit = static_cast<u8>(1u << parent->child_count);
		parent->child_count++;
	}
	__atomic_store_n(&child->parent, parent, __ATOMIC_RELEASE);
}

int tmigr_setup_groups(int cpu, int node, migr_group *start, bool activate)
{
	int levels = static_cast<int>(tmigr_levels), start_lvl = 0, top = -1, i, err = 0;
	migr_group **stack = static_cast<migr_group **>(kcalloc(tmigr_levels, sizeof(*stack), GFP_KERNEL));

	if (!stack)
		return -ENOMEM;
	if (start) {
		stack[start->level] = start;
		start_lvl = static_cast<int>(start->level) + 1;
	}
	bool root_mismatch = tmigr_top && tmigr_top->node != node;

	for (i = start_lvl; i < levels; i++) {
		migr_group *group = tmigr_get_group(node, static_cast<unsigned int>(i));

		if (IS_ERR(group)) {
			err = static_cast<int>(PTR_ERR(group));
			break;
		}
		top = i;
		stack[i] = group;
		if (parent_of(group))
			break;
		if ((!root_mismatch || static_cast<unsigned int>(i) >= tmigr_node_level) &&
		    list_is_singular(&tmigr_level_list[i]))
			break;
	}
	if (!err && i == levels) {
		WARN_ON_ONCE(1);
		kfree(stack);
		return -EINVAL;
	}

	for (i = top; i >= start_lvl; i--) {
		migr_group *group = stack[i];

		if (err) {
			// Only groups made by this attempt have no children yet.
			if (!group->child_count) {
				list_del(&group->level_link);
				kfree(group);
			}
			continue;
		}
		WARN_ON_ONCE(group->level != static_cast<unsigned int>(i));
		if (i == top && !parent_of(group) && group != tmigr_top) {
			// A new top: bit 1 is set aside for the day it gets a parent,
			// and above level 0 its first slot is the old top's.
			WARN_ON_ONCE(activate);
			group->group_bit = 1;
			if (i > 0)
				group->child_count = 1;
		}
		if (i == 0) {
			migr_cpu *tmc = per_cpu_ptr(&tmigr_cpus, static_cast<unsigned int>(cpu));

			tmc->group = group;
			tmc->group_bit = static_cast<u8>(1u << group->child_count);
			group->child_count++;
		} else {
			tmigr_connect_child_parent(stack[i - 1], group, activate && stack[i - 1] == start);
		}
	}

	if (!err && activate) {
		walk_state walk = {};

		// The old top is active: the processor preparing this is awake.
		WARN_ON_ONCE(!parent_of(start));
		walk.child_bit = start->group_bit;
		if (parent_of(start))
			__walk_groups_from(tmigr_active_up, &walk, start, parent_of(start));
	}

	if (!err && list_is_singular(&tmigr_level_list[top])) {
		migr_group *group = stack[top];

		WARN_ON_ONCE(parent_of(group));
		WARN_ON_ONCE(tmigr_top && static_cast<int>(tmigr_top->level) > top);
		tmigr_top = group;
	}
	kfree(stack);
	return err;
}

long tmigr_trigger_active(void *unused)
{
	(void)unused;
	migr_cpu *tmc = per_cpu_ptr(&tmigr_cpus, smp_processor_id());

	// Running this work woke the processor; it takes over as migrator.
	WARN_ON_ONCE(!tmc->online || tmc->idle);
	return 0;
}

}

migr_cpu *tmigr_cpu_of(unsigned int cpu)
{
	return per_cpu_ptr(&tmigr_cpus, cpu);
}

u64 tmigr_cpu_deactivate(u64 nextexp)
{
	migr_cpu *tmc = this_cpu_ptr(&tmigr_cpus);

	if (tmigr_is_not_available(tmc))
		return nextexp;
	spin_lock(&tmc->lock);
	u64 ret = __tmigr_cpu_deactivate(tmc, nextexp);
	tmc->idle = true;
	WRITE_ONCE(tmc->wakeup, ret);
	spin_unlock(&tmc->lock);
	return ret;
}

u64 tmigr_cpu_new_timer(u64 nextexp)
{
	migr_cpu *tmc = this_cpu_ptr(&tmigr_cpus);

	if (tmigr_is_not_available(tmc))
		return nextexp;
	spin_lock(&tmc->lock);
	u64 ret = tmc->wakeup;
	if (nextexp != TMIGR_NO_EVENT &&
	    (nextexp != event_expiry(&tmc->cpu_event) || tmc->cpu_event.ignore)) {
		if (tmc->remote) {
			// The remote expirer updates the hierarchy when it is done.
			ret = TMIGR_NO_EVENT;
		} else {
			walk_state walk = {};

			tmc->cpu_event.ignore = false;
			walk.next_expiry = nextexp;
			walk.first_expiry = TMIGR_NO_EVENT;
			walk.event = &tmc->cpu_event;
			walk_groups(tmigr_new_timer_up, &walk, tmc);
			ret = walk.first_expiry;
		}
		WRITE_ONCE(tmc->wakeup, ret);
	}
	spin_unlock(&tmc->lock);
	return ret;
}

void tmigr_cpu_activate()
{
	migr_cpu *tmc = this_cpu_ptr(&tmigr_cpus);

	if (tmigr_is_not_available(tmc))
		return;
	if (WARN_ON_ONCE(!tmc->idle))
		return;
	spin_lock(&tmc->lock);
	tmc->idle = false;
	__tmigr_cpu_activate(tmc);
	spin_unlock(&tmc->lock);
}

u64 tmigr_quick_check(u64 nextevt)
{
	migr_cpu *tmc = this_cpu_ptr(&tmigr_cpus);
	migr_group *group = tmc->group;

	if (tmigr_is_not_available(tmc))
		return nextevt;
	if (WARN_ON_ONCE(tmc->idle))
		return nextevt;
	if (!tmigr_check_migrator(group, tmc->group_bit) || !tmigr_check_lonely(group))
		return TMIGR_NO_EVENT;
	// A lone active processor must itself wake for the hierarchy's first event.
	do {
		if (!tmigr_check_lonely(group))
			return TMIGR_NO_EVENT;
		u64 expiry = read_group_expiry(group);
		if (expiry < nextevt)
			nextevt = expiry;
		group = parent_of(group);
	} while (group);
	return nextevt;
}

bool tmigr_requires_handle_remote()
{
	migr_cpu *tmc = this_cpu_ptr(&tmigr_cpus);
	walk_state walk = {};
	unsigned long flags;

	if (tmigr_is_not_available(tmc))
		return false;
	walk.now = static_cast<u64>(get_jiffies_update(&walk.basej));
	walk.first_expiry = TMIGR_NO_EVENT;

	spin_lock_irqsave(&tmc->lock, flags);
	bool idle = tmc->idle;
	bool due = idle && walk.now >= tmc->wakeup;
	spin_unlock_irqrestore(&tmc->lock, flags);
	if (idle)
		return due;

	walk.cpu_active = true;
	walk_groups(tmigr_requires_handle_remote_up, &walk, tmc);
	return walk.check;
}

void tmigr_handle_remote()
{
	migr_cpu *tmc = this_cpu_ptr(&tmigr_cpus);
	walk_state walk = {};

	if (tmigr_is_not_available(tmc))
		return;
	if (!tmigr_check_migrator(tmc->group, tmc->group_bit) && read_wakeup(tmc) == TMIGR_NO_EVENT)
		return;

	walk.now = static_cast<u64>(get_jiffies_update(&walk.basej));
	walk.first_expiry = TMIGR_NO_EVENT;
	walk_groups(tmigr_handle_remote_up, &walk, tmc);

	spin_lock_irq(&tmc->lock);
	WRITE_ONCE(tmc->wakeup, walk.first_expiry);
	spin_unlock_irq(&tmc->lock);
}

int tmigr_cpu_prepare(unsigned int cpu)
{
	migr_cpu *tmc = per_cpu_ptr(&tmigr_cpus, cpu);
	int ret = 0;

	if (tmc->group)
		return 0;
	spin_lock_init(&tmc->lock);
	timerqueue_init(&tmc->cpu_event.node);
	tmc->cpu_event.node.expires = static_cast<s64>(TMIGR_NO_EVENT);
	tmc->cpu_event.ignore = true;
	tmc->cpu_event.cpu = cpu;
	tmc->remote = false;
	WRITE_ONCE(tmc->wakeup, TMIGR_NO_EVENT);

	mutex_lock(&tmigr_setup_lock);
	migr_group *old_top = tmigr_top;
	ret = tmigr_setup_groups(static_cast<int>(cpu), 0, nullptr, false);
	if (!ret && old_top && tmigr_top != old_top) {
		// The tree grew a level: hang the old top below the new one.
		WARN_ON_ONCE(static_cast<int>(cpu) == raw_smp_processor_id());
		ret = tmigr_setup_groups(-1, old_top->node, old_top, true);
	}
	mutex_unlock(&tmigr_setup_lock);
	if (ret)
		return ret;
	return tmc->group_bit ? 0 : -EINVAL;
}

int tmigr_cpu_online(unsigned int cpu)
{
	migr_cpu *tmc = per_cpu_ptr(&tmigr_cpus, cpu);

	if (WARN_ON_ONCE(!tmc->group))
		return -EINVAL;
	spin_lock_irq(&tmc->lock);
	tmc->idle = timer_base_is_idle();
	if (!tmc->idle)
		__tmigr_cpu_activate(tmc);
	WRITE_ONCE(tmc->online, true);
	spin_unlock_irq(&tmc->lock);
	return 0;
}

int tmigr_cpu_offline(unsigned int cpu)
{
	migr_cpu *tmc = per_cpu_ptr(&tmigr_cpus, cpu);

	spin_lock_irq(&tmc->lock);
	WRITE_ONCE(tmc->online, false);
	WRITE_ONCE(tmc->wakeup, TMIGR_NO_EVENT);
	// Its local timers go with it; it queues no event of its own.
	u64 firstexp = __tmigr_cpu_deactivate(tmc, TMIGR_NO_EVENT);
	spin_unlock_irq(&tmc->lock);

	if (firstexp != TMIGR_NO_EVENT) {
		// Somebody awake must take over the hierarchy's first event.
		unsigned int other;

		for_each_online_cpu(other) {
			if (other != cpu) {
				work_on_cpu_key(static_cast<int>(other), tmigr_trigger_active, nullptr, nullptr);
				break;
			}
		}
	}
	return 0;
}

int tmigr_init()
{
	unsigned int nr = num_possible_cpus();
	int ret;

	if (nr <= 1)
		return 0;

	// log2 of the children per group is 3; one memory node adds no levels.
	unsigned int cpu_levels = DIV_ROUND_UP(__fls(nr - 1) + 1, 3u);
	tmigr_levels = cpu_levels;
	tmigr_node_level = cpu_levels;

	tmigr_level_list = static_cast<list_head *>(kcalloc(tmigr_levels, sizeof(list_head), GFP_KERNEL));
	if (!tmigr_level_list) {
		ret = -ENOMEM;
		goto err;
	}
	for (unsigned int i = 0; i < tmigr_levels; i++)
		INIT_LIST_HEAD(&tmigr_level_list[i]);

	pr_info("Timer migration: %d hierarchy levels; %d children per group; %d crossnode level\n",
		tmigr_levels, TMIGR_CHILDREN_PER_GROUP, tmigr_node_level);

	ret = cpuhp_setup_state(CPUHP_TMIGR_PREPARE, "tmigr:prepare", tmigr_cpu_prepare, nullptr);
	if (ret)
		goto err;
	ret = cpuhp_setup_state(CPUHP_AP_TMIGR_ONLINE, "tmigr:online", tmigr_cpu_online, tmigr_cpu_offline);
	if (ret)
		goto err;
	return 0;
err:
	pr_err("Timer migration setup failed\n");
	return ret;
}
early_initcall(tmigr_init);
