// Scheduling domains and root domains: the topology table, building a
// partition's domain chains and groups, removing useless levels, attaching a
// processor to its chain and root domain, and replacing the partitions.
#include "sched.h"

#include <vorna/cpu.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/kernel.h>
#include <vorna/kstrtox.h>
#include <vorna/list.h>
#include <vorna/mutex.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/rcupdate.h>
#include <vorna/sched_task.h>
#include <vorna/signal_records.h>
#include <vorna/slab.h>

root_domain def_root_domain;

const sd_flag_meta sd_flag_debug[SD_FLAG_COUNT] = {
	{META_SHARED_CHILD | META_NEEDS_GROUPS, "SD_BALANCE_NEWIDLE"},
	{META_SHARED_CHILD | META_NEEDS_GROUPS, "SD_BALANCE_EXEC"},
	{META_SHARED_CHILD | META_NEEDS_GROUPS, "SD_BALANCE_FORK"},
	{META_SHARED_CHILD | META_NEEDS_GROUPS, "SD_BALANCE_WAKE"},
	{META_SHARED_CHILD, "SD_WAKE_AFFINE"},
	{META_SHARED_PARENT | META_NEEDS_GROUPS, "SD_ASYM_CPUCAPACITY"},
	{META_SHARED_PARENT | META_NEEDS_GROUPS, "SD_ASYM_CPUCAPACITY_FULL"},
	{META_SHARED_CHILD | META_NEEDS_GROUPS, "SD_SHARE_CPUCAPACITY"},
	{META_NEEDS_GROUPS, "SD_CLUSTER"},
	{META_SHARED_CHILD | META_NEEDS_GROUPS, "SD_SHARE_LLC"},
	{META_SHARED_PARENT | META_NEEDS_GROUPS, "SD_SERIALIZE"},
	{META_NEEDS_GROUPS, "SD_ASYM_PACKING"},
	{META_NEEDS_GROUPS, "SD_PREFER_SIBLING"},
	{META_SHARED_PARENT | META_NEEDS_GROUPS, "SD_NUMA"},
};

DEFINE_PER_CPU(sched_domain *, llc_domain);
DEFINE_PER_CPU(int, llc_size);
DEFINE_PER_CPU(int, llc_id);
DEFINE_PER_CPU(domain_shared_state *, llc_shared);
DEFINE_PER_CPU(int, share_id);
DEFINE_PER_CPU(sched_domain *, numa_domain);
DEFINE_PER_CPU(sched_domain *, asym_packing_domain);
DEFINE_PER_CPU(sched_domain *, asym_capacity_domain);
int asym_capacity_active;
int cluster_active;
int max_domain_level;

cpumask *current_partitions;
int current_partition_count;
domain_attr *current_partition_attrs;
cpumask fallback_partition;
int default_relax_domain_level = -1;

// Serialises domain builds, partitioning and the domains debug view.
static DEFINE_MUTEX(sched_domains_mutex);

namespace {

// Scratch sets, used under sched_domains_mutex only.
cpumask domains_scratch, domains_scratch2;

// Capacity classes, largest first: empty on a symmetric machine.
struct capacity_class {
	list_head link;
	rcu_head rcu;
	unsigned long capacity;
	cpumask cpus;
};
LIST_HEAD(capacity_classes);

const cpumask *tl_pkg_mask(topology_level *, int)
{
	return cpu_online_mask;
}

topology_level default_topology[] = {
	{tl_pkg_mask, nullptr, 0, nullptr, nullptr, nullptr, nullptr, "PKG"},
	{nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

#define for_each_sd_topology(tl) for (tl = sched_domain_topology; tl->mask; tl++)

unsigned int first_cpu_of(const cpumask *m)
{
	return cpumask_first(m);
}

} // namespace

topology_level *sched_domain_topology = default_topology;

void sched_domains_mutex_lock()
{
	mutex_lock(&sched_domains_mutex);
}

void sched_domains_mutex_unlock()
{
	mutex_unlock(&sched_domains_mutex);
}

int group_balance_cpu(sched_group *sg)
{
	return cpumask_first(group_balance_mask(sg));
}

sched_domain *highest_flag_domain(int cpu, int flag)
{
	sched_domain *found = nullptr;

	for (sched_domain *sd = rcu_dereference(cpu_rq(cpu)->sd); sd; sd = sd->parent) {
		if (!(sd->flags & flag))
			break;
		found = sd;
	}
	return found;
}

sched_domain *lowest_flag_domain(int cpu, int flag)
{
	for (sched_domain *sd = rcu_dereference(cpu_rq(cpu)->sd); sd; sd = sd->parent)
		if (sd->flags & flag)
			return sd;
	return nullptr;
}

void set_sched_topology(topology_level *tl)
{
	if (WARN_ON_ONCE(sched_smp_initialized))
		return;
	sched_domain_topology = tl;
}

// ---- Root domains ----

namespace {

void free_rootdomain(rcu_head *rcu)
{
	root_domain *rd = container_of(rcu, &root_domain::rcu);

	kfree(rd->prio_map.cpu_level);
	cpudl_cleanup(&rd->cpudl);
	kfree(rd);
}

int init_rootdomain(root_domain *rd)
{
	cpumask_clear(&rd->span);
	cpumask_clear(&rd->online);
	cpumask_clear(&rd->dl_overload_mask);
	cpumask_clear(&rd->overload_mask);
	rd->push_target_cpu = -1;
	raw_spin_lock_init(&rd->push_lock);
	init_irq_work(&rd->push_chain_work, rto_push_irq_work_func);
	rd->visit_cookie = 0;
	init_dl_bw(&rd->dl_bw);
	if (cpudl_init(&rd->cpudl))
		return -ENOMEM;
	if (cpupri_init(&rd->prio_map)) {
		cpudl_cleanup(&rd->cpudl);
		return -ENOMEM;
	}
	return 0;
}

root_domain *alloc_rootdomain()
{
	root_domain *rd = static_cast<root_domain *>(kzalloc(sizeof(*rd), GFP_KERNEL));

	if (!rd)
		return nullptr;
	if (init_rootdomain(rd)) {
		kfree(rd);
		return nullptr;
	}
	return rd;
}

} // namespace

void init_defrootdomain()
{
	if (init_rootdomain(&def_root_domain))
		panic("sched: no memory for the default root domain\n");
	atomic_set(&def_root_domain.refcount, 1);
}

void rq_attach_root(rq *rq, root_domain *rd)
{
	root_domain *old_rd = nullptr;
	rq_lock_state rf;

	rq_lock_irqsave(rq, &rf);
	if (rq->root_dom) {
		old_rd = rq->root_dom;
		if (cpumask_test_cpu(rq->cpu, &old_rd->online))
			set_rq_offline(rq);
		cpumask_clear_cpu(rq->cpu, &old_rd->span);
		// Freed below when this was its last run queue.
		if (!atomic_dec_and_test(&old_rd->refcount))
			old_rd = nullptr;
	}
	atomic_inc(&rd->refcount);
	rq->root_dom = rd;
	cpumask_set_cpu(rq->cpu, &rd->span);
	if (cpumask_test_cpu(rq->cpu, cpu_active_mask))
		set_rq_online(rq);
	// The fair server's reservation moves with the run queue.
	if (rq->fair_server.is_server)
		__dl_server_attach_root(&rq->fair_server, rq);
	rq_unlock_irqrestore(rq, &rf);

	if (old_rd)
		call_rcu(&old_rd->rcu, free_rootdomain);
}

void sched_get_rd(root_domain *rd)
{
	atomic_inc(&rd->refcount);
}

void sched_put_rd(root_domain *rd)
{
	if (!atomic_dec_and_test(&rd->refcount))
		return;
	call_rcu(&rd->rcu, free_rootdomain);
}

// ---- Freeing domains ----

namespace {

void free_sched_groups(sched_group *sg, bool free_capacity)
{
	sched_group *first = sg;

	if (!sg)
		return;
	do {
		sched_group *next = sg->next;

		if (free_capacity && atomic_dec_and_test(&sg->capacity->ref_count))
			kfree(sg->capacity);
		if (atomic_dec_and_test(&sg->ref_count))
			kfree(sg);
		sg = next;
	} while (sg != first);
}

void destroy_sched_domain(sched_domain *sd)
{
	free_sched_groups(sd->groups, true);
	if (sd->shared && atomic_dec_and_test(&sd->shared->ref_count))
		kfree(sd->shared);
	kfree(sd);
}

void destroy_sched_domains_rcu(rcu_head *rcu)
{
	sched_domain *sd = container_of(rcu, &sched_domain::rcu);

	while (sd) {
		sched_domain *parent = sd->parent;

		destroy_sched_domain(sd);
		sd = parent;
	}
}

void destroy_sched_domains(sched_domain *sd)
{
	if (sd)
		call_rcu(&sd->rcu, destroy_sched_domains_rcu);
}

// ---- Debug output ----

void print_flag_errors(sched_domain *sd)
{
	for (int bit = 0; bit < SD_FLAG_COUNT; bit++) {
		int flag = 1 << bit;

		if (!(sd->flags & flag))
			continue;
		if ((sd_flag_debug[bit].meta_flags & META_SHARED_CHILD) && sd->child && !(sd->child->flags & flag))
			printk(KERN_ERR "ERROR: flag %s set here but not in child\n", sd_flag_debug[bit].name);
		if ((sd_flag_debug[bit].meta_flags & META_SHARED_PARENT) && sd->parent &&
		    !(sd->parent->flags & flag))
			printk(KERN_ERR "ERROR: flag %s set here but not in parent\n", sd_flag_debug[bit].name);
	}
}

void sched_domain_debug_one(sched_domain *sd, int cpu, int level, cpumask *groupmask)
{
	sched_group *group = sd->groups;

	cpumask_clear(groupmask);
	printk(KERN_DEBUG "%*s domain-%d: ", level, "", level);
	printk(KERN_CONT "span=%*pbl level=%s\n", nr_cpu_ids, cpumask_bits(&sd->span), sd->name);
	if (!cpumask_test_cpu(cpu, &sd->span))
		printk(KERN_ERR "ERROR: domain->span does not contain CPU%d\n", cpu);
	if (group && !cpumask_test_cpu(cpu, sched_group_span(group)))
		printk(KERN_ERR "ERROR: domain->groups does not contain CPU%d\n", cpu);
	print_flag_errors(sd);

	printk(KERN_DEBUG "%*s groups:", level + 1, "");
	do {
		if (!group) {
			printk(KERN_CONT "\n");
			printk(KERN_ERR "ERROR: group is NULL\n");
			return;
		}
		if (cpumask_empty(sched_group_span(group))) {
			printk(KERN_CONT "\n");
			printk(KERN_ERR "ERROR: empty group\n");
			return;
		}
		if (!(sd->flags & SD_NUMA) && cpumask_intersects(groupmask, sched_group_span(group))) {
			printk(KERN_CONT "\n");
			printk(KERN_ERR "ERROR: repeated CPUs\n");
			return;
		}
		cpumask_or(groupmask, groupmask, sched_group_span(group));

		printk(KERN_CONT " %d:{ span=%*pbl", group->capacity->id, nr_cpu_ids,
		       cpumask_bits(sched_group_span(group)));
		if ((sd->flags & SD_NUMA) && !cpumask_equal(group_balance_mask(group), sched_group_span(group)))
			printk(KERN_CONT " mask=%*pbl", nr_cpu_ids, cpumask_bits(group_balance_mask(group)));
		if (group->capacity->capacity != SCHED_CAPACITY_SCALE)
			printk(KERN_CONT " cap=%lu", group->capacity->capacity);
		if (group == sd->groups && sd->child &&
		    !cpumask_equal(&sd->child->span, sched_group_span(group))) {
			printk(KERN_CONT "\n");
			printk(KERN_ERR "ERROR: domain->groups does not match domain->child\n");
			return;
		}
		printk(KERN_CONT " }");
		group = group->next;
		if (group != sd->groups)
			printk(KERN_CONT ",");
	} while (group != sd->groups);
	printk(KERN_CONT "\n");

	if (!cpumask_equal(&sd->span, groupmask))
		printk(KERN_ERR "ERROR: groups don't span domain->span\n");
	if (sd->parent && !cpumask_subset(&sd->span, &sd->parent->span))
		printk(KERN_ERR "ERROR: parent span is not a superset of domain->span\n");
}

void sched_domain_debug(sched_domain *sd, int cpu)
{
	cpumask groupmask;

	if (!sched_debug_verbose)
		return;
	if (!sd) {
		printk(KERN_DEBUG "CPU%d attaching NULL sched-domain.\n", cpu);
		return;
	}
	printk(KERN_DEBUG "CPU%d attaching sched-domain(s):\n", cpu);
	for (int level = 0; sd; level++, sd = sd->parent)
		sched_domain_debug_one(sd, cpu, level, &groupmask);
}

// ---- Attaching ----

bool sd_degenerate(sched_domain *sd)
{
	if (cpumask_weight(&sd->span) == 1)
		return true;
	// Balancing flags mean something with two groups or more.
	if ((sd->flags & DEGENERATE_GROUP_FLAGS) && sd->groups != sd->groups->next)
		return false;
	if (sd->flags & SD_WAKE_AFFINE)
		return false;
	return true;
}

bool sd_parent_degenerate(sched_domain *sd, sched_domain *parent)
{
	int pflags = parent->flags;

	if (sd_degenerate(parent))
		return true;
	if (!cpumask_equal(&sd->span, &parent->span))
		return false;
	if (parent->groups == parent->groups->next)
		pflags &= ~DEGENERATE_GROUP_FLAGS;
	return !(pflags & ~sd->flags);
}

void update_top_cache_domain(int cpu)
{
	domain_shared_state *sds = nullptr;
	sched_domain *sd;
	int id = cpu, size = 1;

	sd = highest_flag_domain(cpu, SD_SHARE_LLC);
	if (sd) {
		id = static_cast<int>(first_cpu_of(&sd->span));
		size = static_cast<int>(cpumask_weight(&sd->span));
		sds = sd->shared;
	}
	rcu_assign_pointer(per_cpu(llc_domain, cpu), sd);
	per_cpu(llc_size, cpu) = size;
	per_cpu(llc_id, cpu) = id;
	rcu_assign_pointer(per_cpu(llc_shared, cpu), sds);

	sd = lowest_flag_domain(cpu, SD_CLUSTER);
	per_cpu(share_id, cpu) = sd ? static_cast<int>(first_cpu_of(&sd->span)) : id;
	rcu_assign_pointer(per_cpu(numa_domain, cpu), lowest_flag_domain(cpu, SD_NUMA));
	rcu_assign_pointer(per_cpu(asym_packing_domain, cpu), highest_flag_domain(cpu, SD_ASYM_PACKING));
	rcu_assign_pointer(per_cpu(asym_capacity_domain, cpu), lowest_flag_domain(cpu, SD_ASYM_CPUCAPACITY_FULL));
}

} // namespace

void cpu_attach_domain(sched_domain *sd, root_domain *rd, int cpu)
{
	rq *rq = cpu_rq(cpu);
	sched_domain *tmp;

	// Remove the parents that add nothing to their child.
	for (tmp = sd; tmp;) {
		sched_domain *parent = tmp->parent;

		if (!parent)
			break;
		if (sd_parent_degenerate(tmp, parent)) {
			tmp->parent = parent->parent;
			if (parent->parent) {
				parent->parent->child = tmp;
				parent->parent->groups->flags = tmp->flags;
			}
			if (parent->flags & SD_PREFER_SIBLING)
				tmp->flags |= SD_PREFER_SIBLING;
			destroy_sched_domain(parent);
		} else {
			tmp = tmp->parent;
		}
	}

	if (sd && sd_degenerate(sd)) {
		tmp = sd;
		sd = sd->parent;
		destroy_sched_domain(tmp);
		if (sd) {
			sched_group *sg = sd->groups;

			do {
				sg->flags = 0;
				sg = sg->next;
			} while (sg != sd->groups);
			sd->child = nullptr;
		}
	}

	sched_domain_debug(sd, cpu);
	rq_attach_root(rq, rd);
	tmp = rq->sd;
	rcu_assign_pointer(rq->sd, sd);
	dirty_sched_domain_sysctl(cpu);
	destroy_sched_domains(tmp);
	update_top_cache_domain(cpu);
}

// ---- Building a partition ----

namespace {

void free_slots(const cpumask *cpu_map)
{
	topology_level *tl;
	unsigned int j;

	for_each_sd_topology(tl) {
		for_each_cpu(j, cpu_map) {
			if (tl->sd)
				kfree(tl->sd[j]);
			if (tl->sds)
				kfree(tl->sds[j]);
			if (tl->sg)
				kfree(tl->sg[j]);
			if (tl->sgc)
				kfree(tl->sgc[j]);
		}
		kfree(tl->sd);
		kfree(tl->sds);
		kfree(tl->sg);
		kfree(tl->sgc);
		tl->sd = nullptr;
		tl->sds = nullptr;
		tl->sg = nullptr;
		tl->sgc = nullptr;
	}
}

int alloc_slots(const cpumask *cpu_map)
{
	topology_level *tl;
	unsigned int j;

	for_each_sd_topology(tl) {
		tl->sd = static_cast<sched_domain **>(kcalloc(nr_cpu_ids, sizeof(void *), GFP_KERNEL));
		tl->sds = static_cast<domain_shared_state **>(kcalloc(nr_cpu_ids, sizeof(void *), GFP_KERNEL));
		tl->sg = static_cast<sched_group **>(kcalloc(nr_cpu_ids, sizeof(void *), GFP_KERNEL));
		tl->sgc = static_cast<group_capacity **>(kcalloc(nr_cpu_ids, sizeof(void *), GFP_KERNEL));
		if (!tl->sd || !tl->sds || !tl->sg || !tl->sgc)
			return -ENOMEM;
		for_each_cpu(j, cpu_map) {
			tl->sd[j] = static_cast<sched_domain *>(kzalloc(sizeof(sched_domain), GFP_KERNEL));
			tl->sds[j] = static_cast<domain_shared_state *>(kzalloc(sizeof(domain_shared_state), GFP_KERNEL));
			tl->sg[j] = static_cast<sched_group *>(kzalloc(sizeof(sched_group), GFP_KERNEL));
			tl->sgc[j] = static_cast<group_capacity *>(kzalloc(sizeof(group_capacity), GFP_KERNEL));
			if (!tl->sd[j] || !tl->sds[j] || !tl->sg[j] || !tl->sgc[j])
				return -ENOMEM;
			tl->sg[j]->next = tl->sg[j];
			tl->sgc[j]->id = static_cast<int>(j);
		}
	}
	return 0;
}

// Asymmetry flags of a span: two capacity classes meet it, and FULL when none
// of cpu_map's classes is missing from it.
int asym_cpu_capacity_classify(const cpumask *span, const cpumask *cpu_map)
{
	int meeting = 0, missed = 0;

	for (capacity_class *c : list_entries<&capacity_class::link>(&capacity_classes)) {
		if (cpumask_intersects(span, &c->cpus))
			meeting++;
		else if (cpumask_intersects(cpu_map, &c->cpus))
			missed++;
	}
	WARN_ON_ONCE(!meeting && !list_empty(&capacity_classes));
	if (meeting < 2)
		return 0;
	return missed ? SD_ASYM_CPUCAPACITY : SD_ASYM_CPUCAPACITY | SD_ASYM_CPUCAPACITY_FULL;
}

int relax_request(const domain_attr *attr)
{
	if (attr && attr->relax_domain_level >= 0)
		return attr->relax_domain_level;
	return default_relax_domain_level;
}

sched_domain *build_sched_domain(topology_level *tl, const cpumask *cpu_map, const domain_attr *attr,
				 sched_domain *child, int cpu)
{
	sched_domain *sd = tl->sd[cpu];
	cpumask span;
	int flags = 0;

	cpumask_and(&span, tl->mask(tl, cpu), cpu_map);
	unsigned int count = cpumask_weight(&span);
	unsigned int first = cpumask_empty(&span) ? 2 : first_cpu_of(&span);

	if (tl->flags) {
		flags = tl->flags();
		if (WARN_ONCE(flags & ~TOPOLOGY_DOMAIN_FLAGS, "wrong sd_flags in topology description\n"))
			flags &= TOPOLOGY_DOMAIN_FLAGS;
	}
	flags |= asym_cpu_capacity_classify(&span, cpu_map);

	memset(static_cast<void *>(sd), 0, sizeof(*sd));
	sd->span = span;
	sd->min_interval = count;
	sd->longest_interval = 2 * count;
	sd->busy_factor = 16;
	sd->imbalance_pct = 117;
	sd->cache_nice_tries = 0;
	sd->flags = SD_BALANCE_NEWIDLE | SD_BALANCE_EXEC | SD_BALANCE_FORK | SD_WAKE_AFFINE | SD_PREFER_SIBLING |
		    flags;
	sd->last_balance = jiffies;
	sd->newidle_cost_decay_time = jiffies;
	sd->balance_period = count;
	sd->newidle_calls = 512;
	sd->newidle_successes = 256;
	sd->newidle_ratio = 512;
	sd->name = tl->name;
	sd->child = child;

	WARN_ONCE((sd->flags & SD_SHARE_CPUCAPACITY) && (sd->flags & SD_ASYM_CPUCAPACITY),
		  "CPU capacity asymmetry not supported on SMT\n");
	if ((sd->flags & SD_ASYM_CPUCAPACITY) && child)
		child->flags &= ~SD_PREFER_SIBLING;

	if (sd->flags & SD_SHARE_CPUCAPACITY) {
		sd->imbalance_pct = 110;
	} else if (sd->flags & SD_SHARE_LLC) {
		sd->imbalance_pct = 117;
		sd->cache_nice_tries = 1;
	} else {
		sd->cache_nice_tries = 1;
	}
	if ((sd->flags & SD_SHARE_LLC) && first < nr_cpu_ids) {
		sd->shared = tl->sds[first];
		atomic_inc(&sd->shared->ref_count);
		atomic_set(&sd->shared->busy_cpu_count, static_cast<int>(count));
	}

	sd->build_level = tl;
	if (child) {
		sd->level = child->level + 1;
		if (sd->level > max_domain_level)
			max_domain_level = sd->level;
		child->parent = sd;
		if (!cpumask_subset(&child->span, &sd->span)) {
			printk(KERN_ERR "BUG: arch topology borken\n");
			printk(KERN_ERR "     the %s domain not a subset of the %s domain\n", child->name, sd->name);
			cpumask_or(&sd->span, &sd->span, &child->span);
		}
	}

	int request = relax_request(attr);
	if (request >= 0 && sd->level >= request)
		sd->flags &= ~(SD_BALANCE_WAKE | SD_BALANCE_NEWIDLE);
	return sd;
}

// Every CPU's level mask either equals the mask of its lowest CPU or meets no
// mask seen before.
bool topology_span_sane(topology_level *tl, const cpumask *cpu_map)
{
	cpumask *covered = &domains_scratch, *seen = &domains_scratch2;
	unsigned int i;

	if (tl->flags && (tl->flags() & SD_NUMA))
		return true;
	cpumask_clear(covered);
	cpumask_clear(seen);
	for_each_cpu(i, cpu_map) {
		const cpumask *mask = tl->mask(tl, static_cast<int>(i));
		unsigned int id = first_cpu_of(mask);

		if (id >= nr_cpu_ids)
			return false;
		if (cpumask_test_cpu(id, seen)) {
			if (!cpumask_equal(tl->mask(tl, static_cast<int>(id)), mask))
				return false;
			continue;
		}
		if (cpumask_intersects(mask, covered))
			return false;
		cpumask_or(covered, covered, mask);
		cpumask_set_cpu(id, seen);
	}
	return true;
}

sched_group *get_group(int cpu, topology_level *tl)
{
	sched_domain *sd = tl->sd[cpu];
	sched_domain *child = sd->child;

	if (child)
		cpu = static_cast<int>(first_cpu_of(&child->span));
	sched_group *sg = tl->sg[cpu];
	sg->capacity = tl->sgc[cpu];

	bool group_used = atomic_inc_return(&sg->ref_count) > 1;
	bool capacity_used = atomic_inc_return(&sg->capacity->ref_count) > 1;

	WARN_ON_ONCE(group_used != capacity_used);
	if (group_used)
		return sg;

	if (child) {
		cpumask_copy(sched_group_span(sg), &child->span);
		cpumask_copy(group_balance_mask(sg), &child->span);
		sg->flags = child->flags;
	} else {
		cpumask_copy(sched_group_span(sg), cpumask_of(cpu));
		cpumask_copy(group_balance_mask(sg), cpumask_of(cpu));
	}
	sg->capacity->capacity = SCHED_CAPACITY_SCALE * cpumask_weight(sched_group_span(sg));
	sg->capacity->least_capacity = SCHED_CAPACITY_SCALE;
	sg->capacity->most_capacity = SCHED_CAPACITY_SCALE;
	return sg;
}

// The groups of sd: one per child span, walked from cpu with wrap-around, so
// that the first holds cpu.
void build_sched_groups(sched_domain *sd, int cpu)
{
	topology_level *tl = sd->build_level;
	cpumask *covered = &domains_scratch;
	sched_group *first = nullptr, *last = nullptr;

	cpumask_clear(covered);
	for (unsigned int k = 0; k < nr_cpu_ids; k++) {
		int j = static_cast<int>((static_cast<unsigned int>(cpu) + k) % nr_cpu_ids);

		if (!cpumask_test_cpu(j, &sd->span) || cpumask_test_cpu(j, covered))
			continue;
		sched_group *sg = get_group(j, tl);

		cpumask_or(covered, covered, sched_group_span(sg));
		if (!first)
			first = sg;
		if (last)
			last->next = sg;
		last = sg;
	}
	if (last)
		last->next = first;
	sd->groups = first;
}

// Allowed imbalance between NUMA groups; 0 on a machine without such levels.
void set_numa_allowance(sched_domain *sd)
{
	sched_domain *child = sd->child;

	if (!(sd->flags & SD_SHARE_LLC) && child && (child->flags & SD_SHARE_LLC)) {
		unsigned int ratio = sd->span_count / child->span_count;
		unsigned int allowance = ratio == 1 ? sd->span_count / 8 : ratio;

		sd->numa_imbalance_allowance = allowance > 1 ? allowance : 1;
		return;
	}
	if (!child)
		return;
	unsigned int scale = sd->span_count;
	for (sched_domain *p = sd; p; p = p->parent)
		if (p->flags & SD_NUMA) {
			scale = p->span_count;
			break;
		}
	unsigned int factor = scale ? sd->span_count / scale : 1;
	sd->numa_imbalance_allowance = child->numa_imbalance_allowance * (factor > 1 ? factor : 1);
}

// Takes the records sd uses out of the build slots, so that the final free
// leaves them alone.
void claim_allocations(int cpu, sched_domain *sd)
{
	topology_level *tl = sd->build_level;

	WARN_ON_ONCE(tl->sd[cpu] != sd);
	tl->sd[cpu] = nullptr;
	if (tl->sds[cpu] && atomic_read(&tl->sds[cpu]->ref_count))
		tl->sds[cpu] = nullptr;
	if (tl->sg[cpu] && atomic_read(&tl->sg[cpu]->ref_count))
		tl->sg[cpu] = nullptr;
	if (tl->sgc[cpu] && atomic_read(&tl->sgc[cpu]->ref_count))
		tl->sgc[cpu] = nullptr;
}

void init_sched_groups_capacity(int cpu, sched_domain *sd)
{
	sched_group *sg = sd->groups;

	do {
		sg->cpu_count = cpumask_weight(sched_group_span(sg));
		sg->core_count = sg->cpu_count;
		if (sd->flags & SD_ASYM_PACKING)
			// Lower numbers have the higher priority.
			sg->asym_preferred_cpu =
				cpumask_empty(sched_group_span(sg)) ? -1 : int(first_cpu_of(sched_group_span(sg)));
		sg = sg->next;
	} while (sg != sd->groups);

	if (cpu != group_balance_cpu(sg))
		return;
	update_group_capacity(sd, cpu);
}

} // namespace

int build_sched_domains(const cpumask *cpu_map, const domain_attr *attr)
{
	sched_domain **scratch = nullptr;
	root_domain *rd = nullptr;
	topology_level *tl;
	bool has_asym = false, has_cluster = false;
	unsigned int i;
	int ret = -ENOMEM;

	if (WARN_ON_ONCE(cpumask_empty(cpu_map)))
		return -ENOMEM;
	if (alloc_slots(cpu_map))
		goto out;
	scratch = static_cast<sched_domain **>(kcalloc(nr_cpu_ids, sizeof(void *), GFP_KERNEL));
	if (!scratch)
		goto out;
	rd = alloc_rootdomain();
	if (!rd)
		goto out;

	for_each_cpu(i, cpu_map) {
		sched_domain *sd = nullptr;

		for_each_sd_topology(tl) {
			sd = build_sched_domain(tl, cpu_map, attr, sd, static_cast<int>(i));
			has_asym |= !!(sd->flags & SD_ASYM_CPUCAPACITY);
			if (tl == sched_domain_topology)
				scratch[i] = sd;
			if (cpumask_equal(&sd->span, cpu_map))
				break;
		}
	}

	for_each_sd_topology(tl)
		if (WARN_ON_ONCE(!topology_span_sane(tl, cpu_map)))
			goto out;

	for_each_cpu(i, cpu_map)
		for (sched_domain *sd = scratch[i]; sd; sd = sd->parent) {
			sd->span_count = cpumask_weight(&sd->span);
			build_sched_groups(sd, static_cast<int>(i));
		}

	for_each_cpu(i, cpu_map)
		for (sched_domain *sd = scratch[i]; sd; sd = sd->parent)
			set_numa_allowance(sd);

	for (int c = static_cast<int>(nr_cpu_ids) - 1; c >= 0; c--) {
		if (!cpumask_test_cpu(c, cpu_map))
			continue;
		for (sched_domain *sd = scratch[c]; sd; sd = sd->parent) {
			claim_allocations(c, sd);
			init_sched_groups_capacity(c, sd);
		}
	}

	for_each_cpu(i, cpu_map) {
		cpu_attach_domain(scratch[i], rd, static_cast<int>(i));
		if (lowest_flag_domain(static_cast<int>(i), SD_CLUSTER))
			has_cluster = true;
	}
	if (has_asym)
		asym_capacity_active++;
	if (has_cluster)
		cluster_active++;
	if (sched_debug_verbose)
		pr_info("root domain span: %*pbl\n", nr_cpu_ids, cpumask_bits(cpu_map));
	ret = 0;

out:
	// On failure the half-built chains are still in the slots and go with them.
	if (rd && !atomic_read(&rd->refcount))
		free_rootdomain(&rd->rcu);
	kfree(scratch);
	free_slots(cpu_map);
	return ret;
}

// ---- Capacity classes ----

namespace {

void free_capacity_class(rcu_head *rcu)
{
	kfree(container_of(rcu, &capacity_class::rcu));
}

void asym_cpu_capacity_update_data(int cpu)
{
	unsigned long capacity = SCHED_CAPACITY_SCALE;
	capacity_class *entry = nullptr;

	for (capacity_class *c : list_entries<&capacity_class::link>(&capacity_classes)) {
		if (c->capacity == capacity) {
			entry = c;
			goto add;
		}
		if (c->capacity < capacity)
			break;
		entry = c;
	}
	{
		capacity_class *c = static_cast<capacity_class *>(kzalloc(sizeof(*c), GFP_KERNEL));

		if (WARN_ONCE(!c, "Failed to allocate memory for asymmetry data\n"))
			return;
		c->capacity = capacity;
		// Behind the last larger class, so the list stays largest first.
		list_add_rcu(&c->link, entry ? &entry->link : &capacity_classes);
		entry = c;
	}
add:
	cpumask_set_cpu(cpu, &entry->cpus);
}

void asym_cpu_capacity_scan()
{
	unsigned int cpu;

	for (capacity_class *c : list_entries<&capacity_class::link>(&capacity_classes))
		cpumask_clear(&c->cpus);
	for_each_possible_cpu(cpu)
		asym_cpu_capacity_update_data(static_cast<int>(cpu));

	list_head *pos, *n;
	list_for_each_safe(pos, n, &capacity_classes) {
		capacity_class *c = list_entry(pos, capacity_class, link);

		if (cpumask_empty(&c->cpus)) {
			list_del_rcu(&c->link);
			call_rcu(&c->rcu, free_capacity_class);
		}
	}
	// One class left: the machine is symmetric after all.
	if (list_is_singular(&capacity_classes)) {
		capacity_class *c = list_first_entry(&capacity_classes, capacity_class, link);

		list_del_rcu(&c->link);
		call_rcu(&c->rcu, free_capacity_class);
	}
}

int arch_update_cpu_topology()
{
	return 0;
}

} // namespace

int sched_init_domains(const cpumask *cpu_map)
{
	cpumask_clear(&domains_scratch);
	cpumask_clear(&domains_scratch2);
	cpumask_clear(&fallback_partition);
	arch_update_cpu_topology();
	asym_cpu_capacity_scan();
	current_partition_count = 1;
	current_partitions = alloc_sched_domains(1);
	if (!current_partitions)
		current_partitions = &fallback_partition;
	cpumask_and(current_partitions, cpu_map, cpu_possible_mask);
	return build_sched_domains(current_partitions, nullptr);
}

// ---- Partitions ----

cpumask *alloc_sched_domains(unsigned int n)
{
	if (!n)
		return nullptr;
	return static_cast<cpumask *>(kcalloc(n, sizeof(cpumask), GFP_KERNEL));
}

void free_sched_domains(cpumask *doms, unsigned int n)
{
	(void)n;
	kfree(doms);
}

namespace {

bool dattrs_equal(const domain_attr *a, int i, const domain_attr *b, int j)
{
	const domain_attr none = {-1};

	if (!a && !b)
		return true;
	const domain_attr *x = a ? &a[i] : &none;
	const domain_attr *y = b ? &b[j] : &none;
	return x->relax_domain_level == y->relax_domain_level;
}

// The deadline bandwidth of every root domain from scratch: the fair servers'
// reservations, then every deadline task's.
void dl_rebuild_rd_accounting()
{
	static u64 generation;
	unsigned int cpu;

	generation++;
	for_each_cpu(cpu, cpu_active_mask)
		if (!dl_bw_visited(static_cast<int>(cpu), generation))
			dl_clear_root_domain_cpu(static_cast<int>(cpu));

	read_lock(&task_list_lock);
	for (task_struct *g : list_entries<&task_struct::tasks>(&init_task.tasks))
		for (task_struct *p : list_entries<&task_struct::thread_link>(&g->signal->thread_list))
			dl_add_task_root_domain(p);
	read_unlock(&task_list_lock);
}

void partition_sched_domains_locked(int ndoms_new, cpumask *doms_new, domain_attr *dattr_new)
{
	int new_topology = arch_update_cpu_topology();
	int i, j, n;

	if (new_topology)
		asym_cpu_capacity_scan();

	// None given: one partition over the active processors.
	n = ndoms_new;
	if (!doms_new) {
		WARN_ON_ONCE(dattr_new);
		n = 0;
		doms_new = alloc_sched_domains(1);
		if (doms_new) {
			n = 1;
			cpumask_and(doms_new, cpu_active_mask, cpu_possible_mask);
		}
	}

	// Tear down the current partitions that do not stay as they are.
	for (i = 0; i < current_partition_count; i++) {
		bool kept = false;

		for (j = 0; j < n && !new_topology && !kept; j++)
			kept = cpumask_equal(&current_partitions[i], &doms_new[j]) &&
			       dattrs_equal(current_partition_attrs, i, dattr_new, j);
		if (kept)
			continue;
		unsigned int first = cpumask_first(&current_partitions[i]);
		if (first < nr_cpu_ids && rcu_dereference(per_cpu(asym_capacity_domain, first)))
			asym_capacity_active--;
		if (cluster_active)
			cluster_active--;
		unsigned int cpu;
		for_each_cpu(cpu, &current_partitions[i])
			cpu_attach_domain(nullptr, &def_root_domain, static_cast<int>(cpu));
	}

	// Still none: the fallback, with nothing current to match.
	n = current_partition_count;
	if (!doms_new) {
		n = 0;
		doms_new = &fallback_partition;
		cpumask_and(doms_new, cpu_active_mask, cpu_possible_mask);
		WARN_ON_ONCE(dattr_new);
	}

	// Build the partitions that are new.
	for (i = 0; i < ndoms_new; i++) {
		bool kept = false;

		for (j = 0; j < n && !new_topology && !kept; j++)
			kept = cpumask_equal(&doms_new[i], &current_partitions[j]) &&
			       dattrs_equal(dattr_new, i, current_partition_attrs, j);
		if (!kept)
			build_sched_domains(&doms_new[i], dattr_new ? &dattr_new[i] : nullptr);
	}

	if (current_partitions != &fallback_partition)
		free_sched_domains(current_partitions, static_cast<unsigned int>(current_partition_count));
	kfree(current_partition_attrs);
	current_partitions = doms_new;
	current_partition_attrs = dattr_new;
	current_partition_count = ndoms_new;
	update_sched_domain_debugfs();
	dl_rebuild_rd_accounting();
}

} // namespace

void partition_sched_domains(int ndoms_new, cpumask *doms_new, domain_attr *dattr_new)
{
	mutex_lock(&sched_domains_mutex);
	partition_sched_domains_locked(ndoms_new, doms_new, dattr_new);
	mutex_unlock(&sched_domains_mutex);
}

void rebuild_sched_domains()
{
	// No processor-set controller: one partition over the active processors.
	cpus_read_lock();
	partition_sched_domains(1, nullptr, nullptr);
	cpus_read_unlock();
}

static int __init setup_relax_domain_level(char *str)
{
	if (kstrtoint(str, 0, &default_relax_domain_level))
		pr_warn("Unable to set relax_domain_level\n");
	return 1;
}
__setup("relax_domain_level=", setup_relax_domain_level);

// ---- Topology questions of the wake-up and balancing paths ----

bool cpus_share_cache(int this_cpu, int that_cpu)
{
	if (this_cpu == that_cpu)
		return true;
	return per_cpu(llc_id, this_cpu) == per_cpu(llc_id, that_cpu);
}

bool cpus_share_resources(int this_cpu, int that_cpu)
{
	if (this_cpu == that_cpu)
		return true;
	return per_cpu(share_id, this_cpu) == per_cpu(share_id, that_cpu);
}

bool cpus_equal_capacity(int this_cpu, int that_cpu)
{
	// Every processor has the full capacity here.
	(void)this_cpu;
	(void)that_cpu;
	return true;
}
