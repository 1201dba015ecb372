// The dentry cache: allocation, references and the last put, the per-super-
// block LRU and shrinking, the global hash with its lockless and locked
// lookups, parallel lookups of one name, and binding inodes to names.
#include <vorna/dcache.h>
#include <vorna/errno.h>
#include <vorna/fs.h>
#include <vorna/init.h>
#include <vorna/jiffies.h>
#include <vorna/list_lru.h>
#include <vorna/mm.h>
#include <vorna/mount.h>
#include <vorna/mutex.h>
#include <vorna/namei.h>
#include <vorna/panic.h>
#include <vorna/percpu.h>
#include <vorna/printk.h>
#include <vorna/ratelimit.h>
#include <vorna/rwsem.h>
#include <vorna/sched.h>
#include <vorna/shrinker.h>
#include <vorna/slab.h>
#include <vorna/super.h>
#include <vorna/sprintf.h>
#include <vorna/sscanf.h>
#include <vorna/stat.h>
#include <vorna/string.h>
#include <vorna/sysctl.h>
#include <vorna/wait.h>
#include <vorna/wait_bit.h>

#include "internals.h"

DEFINE_SEQLOCK(rename_lock);

kmem_cache *names_cachep;
static kmem_cache *dentry_cache;

// The global table: bucket = top bits of the salted hash.
static unsigned int d_hash_shift;
static hlist_bl_head *dentry_bucket_table;
static unsigned long dhash_entries;

// Dentries in parallel lookup, by parent and hash.
static hlist_bl_head parallel_lookup_table[1u << IN_LOOKUP_SHIFT];

static DEFINE_PER_CPU(long, nr_dentry);
static DEFINE_PER_CPU(long, nr_dentry_unused);
static DEFINE_PER_CPU(long, nr_dentry_negative);

static int sysctl_vfs_cache_pressure = 100;
static int sysctl_vfs_cache_pressure_denom = 100;
static int negative_unhash_setting;

static inline void count_add(long &counter, long delta) { *this_cpu_ptr(&counter) += delta; }

static long count_sum(long &counter)
{
	long sum = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		sum += per_cpu(counter, cpu);
	return sum < 0 ? 0 : sum;
}

static hlist_bl_head *d_bucket(u32 hash) { return dentry_bucket_table + d_bucket_index(hash, d_hash_shift); }

static hlist_bl_head *in_lookup_bucket(const dentry *parent, u32 hash)
{
	return parallel_lookup_table + in_lookup_bucket_index(parent, hash);
}

// ---- Names ----

static long_name_block *external_name(const char *name)
{
	return reinterpret_cast<long_name_block *>(const_cast<char *>(name) - __builtin_offsetof(long_name_block, name));
}

static bool dname_external(const dentry *d) { return d->d_name.name != d->d_iname; }

static void free_long_name(rcu_head *head) { kfree(container_of(head, &long_name_block::head)); }

static void put_long_name(long_name_block *p)
{
	if (atomic_dec_and_test(&p->count))
		call_rcu(&p->head, free_long_name);
}

// The dentry's name against len bytes at ct. The name may change under a
// lockless reader (who validates with the sequence afterwards), so the pointer
// is read once and its bytes are compared as they are found.
static int dentry_cmp(const dentry *d, const char *ct, unsigned int tcount)
{
	const char *cs = __atomic_load_n(&d->d_name.name, __ATOMIC_ACQUIRE);

	return dentry_string_cmp(cs, ct, tcount);
}

// ---- Allocation ----

static u32 d_op_flags(const dentry_ops *op)
{
	u32 flags = 0;

	if (!op)
		return 0;
	if (op->d_hash)
		flags |= DF_HAS_HASH_OP;
	if (op->d_compare)
		flags |= DF_HAS_COMPARE_OP;
	if (op->d_revalidate)
		flags |= DF_HAS_REVALIDATE_OP;
	if (op->d_weak_revalidate)
		flags |= DF_HAS_WEAK_REVALIDATE_OP;
	if (op->d_delete)
		flags |= DF_HAS_DELETE_OP;
	if (op->d_prune)
		flags |= DF_HAS_PRUNE_OP;
	if (op->d_real)
		flags |= DF_HAS_REAL_OP;
	return flags;
}

static void d_set_d_op(dentry *d, const dentry_ops *op)
{
	WARN_ON_ONCE(d->d_op);
	WARN_ON_ONCE(d->d_flags & DF_OP_FLAGS);
	d->d_op = op;
	d->d_flags = (d->d_flags & ~DF_OP_FLAGS) | d_op_flags(op);
}

void set_default_d_op(super_block *sb, const dentry_ops *ops)
{
	sb->s_d_op = ops;
	sb->s_d_flags = (sb->s_d_flags & ~DF_OP_FLAGS) | d_op_flags(ops);
}

static dentry *__d_alloc(super_block *sb, const qstr *name)
{
	static const qstr slash = QSTR_INIT("/", 1);
	auto *d = static_cast<dentry *>(kmem_cache_alloc_lru(dentry_cache, &sb->s_dentry_lru, GFP_KERNEL));
	char *dname;

	if (!d)
		return nullptr;
	d->d_iname[DNAME_INLINE_LEN - 1] = 0;
	if (!name)
		name = &slash;
	if (name->len >= DNAME_INLINE_LEN) {
		size_t size = __builtin_offsetof(long_name_block, name) + name->len + 1;
		auto *p = static_cast<long_name_block *>(kmalloc(size, GFP_KERNEL_ACCOUNT | __GFP_RECLAIMABLE));

		if (!p) {
			kmem_cache_free(dentry_cache, d);
			return nullptr;
		}
		atomic_set(&p->count, 1);
		dname = p->name;
	} else {
		dname = d->d_iname;
	}
	d->d_name.len = name->len;
	d->d_name.hash = name->hash;
	memcpy(dname, name->name, name->len);
	dname[name->len] = 0;
	// The bytes are complete before the pointer to them is.
	__atomic_store_n(&d->d_name.name, dname, __ATOMIC_RELEASE);

	d->d_flags = sb->s_d_flags;
	d->d_seq.sequence = 0;
	INIT_HLIST_BL_NODE(&d->d_hash);
	d->d_parent = d;
	d->d_inode = nullptr;
	d->d_op = sb->s_d_op;
	d->d_sb = sb;
	d->d_fsdata = nullptr;
	spin_lock_init(&d->d_lockref.lock);
	d->d_lockref.count = 1;
	INIT_LIST_HEAD(&d->d_lru);
	INIT_HLIST_NODE(&d->d_sib);
	d->d_children.first = nullptr;
	INIT_HLIST_NODE(&d->d_alias);

	if (d->d_op && d->d_op->d_init) {
		if (d->d_op->d_init(d)) {
			if (dname_external(d))
				kfree(external_name(d->d_name.name));
			kmem_cache_free(dentry_cache, d);
			return nullptr;
		}
	}
	count_add(nr_dentry, 1);
	return d;
}

dentry *d_alloc(dentry *parent, const qstr *name)
{
	dentry *d = __d_alloc(parent->d_sb, name);

	if (!d)
		return nullptr;
	spin_lock(dentry_lock(parent));
	d->d_parent = dget_dlock(parent);
	hlist_add_head(&d->d_sib, &parent->d_children);
	spin_unlock(dentry_lock(parent));
	return d;
}

dentry *d_alloc_name(dentry *parent, const char *name)
{
	qstr q;
	u64 hashlen = hashlen_string(parent, name);

	q.name = name;
	q.len = hashlen_len(hashlen);
	q.hash = hashlen_hash(hashlen);
	return d_alloc(parent, &q);
}

dentry *d_alloc_anon(super_block *sb) { return __d_alloc(sb, nullptr); }

static const dentry_ops anon_ops = { .d_dname = simple_dname };

dentry *d_alloc_pseudo(super_block *sb, const qstr *name)
{
	dentry *d = __d_alloc(sb, name);

	if (d) {
		d->d_flags |= DF_NO_RCU_FREE;
		if (!sb->s_d_op)
			d_set_d_op(d, &anon_ops);
	}
	return d;
}

dentry *d_alloc_cursor(dentry *parent)
{
	dentry *d = d_alloc_anon(parent->d_sb);

	if (d) {
		d->d_flags |= DF_CURSOR;
		d->d_parent = dget(parent);
	}
	return d;
}

dentry *dget_parent(dentry *d)
{
	dentry *ret;
	unsigned int seq;

	// Optimistic: a reference on whatever parent we see, kept only if no
	// rename moved the dentry meanwhile.
	rcu_read_lock();
	seq = raw_seqcount_begin(&d->d_seq);
	ret = READ_ONCE(d->d_parent);
	if (lockref_get_not_zero(&ret->d_lockref)) {
		rcu_read_unlock();
		if (!read_seqcount_retry(&d->d_seq, seq))
			return ret;
		dput(ret);
	} else {
		rcu_read_unlock();
	}

	for (;;) {
		rcu_read_lock();
		ret = READ_ONCE(d->d_parent);
		spin_lock(dentry_lock(ret));
		if (likely(ret == READ_ONCE(d->d_parent)))
			break;
		spin_unlock(dentry_lock(ret));
		rcu_read_unlock();
	}
	rcu_read_unlock();
	BUG_ON(!ret->d_lockref.count);
	ret->d_lockref.count++;
	spin_unlock(dentry_lock(ret));
	return ret;
}

// ---- LRU bookkeeping (dentry lock held) ----

static void d_lru_add(dentry *d)
{
	WARN_ON_ONCE(d->d_flags & DF_ON_LRU);
	d->d_flags |= DF_ON_LRU;
	count_add(nr_dentry_unused, 1);
	if (d_is_negative(d))
		count_add(nr_dentry_negative, 1);
	WARN_ON_ONCE(!list_lru_add_obj(&d->d_sb->s_dentry_lru, &d->d_lru));
}

static void d_lru_del(dentry *d)
{
	WARN_ON_ONCE(!(d->d_flags & DF_ON_LRU));
	d->d_flags &= ~DF_ON_LRU;
	count_add(nr_dentry_unused, -1);
	if (d_is_negative(d))
		count_add(nr_dentry_negative, -1);
	WARN_ON_ONCE(!list_lru_del_obj(&d->d_sb->s_dentry_lru, &d->d_lru));
}

static void d_shrink_del(dentry *d)
{
	WARN_ON_ONCE(!(d->d_flags & DF_ON_SHRINK_LIST));
	list_del_init(&d->d_lru);
	d->d_flags &= ~(DF_ON_SHRINK_LIST | DF_ON_LRU);
	count_add(nr_dentry_unused, -1);
}

static void d_shrink_add(dentry *d, list_head *list)
{
	WARN_ON_ONCE(!list_empty(&d->d_lru));
	list_add(&d->d_lru, list);
	d->d_flags |= DF_ON_SHRINK_LIST | DF_ON_LRU;
	count_add(nr_dentry_unused, 1);
}

// From the LRU walk (LRU lock held): off the LRU altogether.
static void d_lru_isolate(lru_item_list *lru, dentry *d)
{
	d->d_flags &= ~DF_ON_LRU;
	count_add(nr_dentry_unused, -1);
	if (d_is_negative(d))
		count_add(nr_dentry_negative, -1);
	list_lru_isolate(lru, &d->d_lru);
}

// From the LRU walk onto a shrink list: still counted unused, no longer negative.
static void d_lru_shrink_move(lru_item_list *lru, dentry *d, list_head *list)
{
	d->d_flags |= DF_ON_SHRINK_LIST;
	if (d_is_negative(d))
		count_add(nr_dentry_negative, -1);
	list_lru_isolate_move(lru, &d->d_lru, list);
}

// ---- The last reference ----

// Whether an unused dentry stays cached (dentry lock held, count 0); a kept
// one goes on the LRU or is marked as recently used there.
static bool retain_dentry(dentry *d)
{
	if (d_unhashed(d))
		return false;
	if (d->d_flags & DF_UNCONNECTED)
		return false;
	if ((d->d_flags & DF_HAS_DELETE_OP) && d->d_op->d_delete(d))
		return false;
	if (d->d_flags & DF_NO_CACHE)
		return false;
	if (!(d->d_flags & DF_ON_LRU))
		d_lru_add(d);
	else if (!(d->d_flags & DF_RECENT))
		d->d_flags |= DF_RECENT;
	return true;
}

static void __d_free(rcu_head *head) { kmem_cache_free(dentry_cache, container_of(head, &dentry::d_rcu)); }

static void __d_free_external(rcu_head *head)
{
	dentry *d = container_of(head, &dentry::d_rcu);

	kfree(external_name(d->d_name.name));
	kmem_cache_free(dentry_cache, d);
}

static void dentry_free(dentry *d)
{
	WARN_ON(!hlist_unhashed(&d->d_alias));
	if (dname_external(d)) {
		long_name_block *p = external_name(d->d_name.name);

		if (atomic_dec_and_test(&p->count)) {
			call_rcu(&d->d_rcu, __d_free_external);
			return;
		}
	}
	if (d->d_flags & DF_NO_RCU_FREE)
		__d_free(&d->d_rcu);
	else
		call_rcu(&d->d_rcu, __d_free);
}

// Clears the type and the inode (dentry lock held, sequence open).
static void __d_clear_type_and_inode(dentry *d)
{
	WRITE_ONCE(d->d_flags, d->d_flags & ~(DF_TYPE_MASK | DF_AUTOMOUNT));
	WRITE_ONCE(d->d_inode, static_cast<inode *>(nullptr));
	if ((d->d_flags & (DF_ON_LRU | DF_ON_SHRINK_LIST)) == DF_ON_LRU)
		count_add(nr_dentry_negative, 1);
}

static void __d_set_inode_and_type(dentry *d, inode *inode, u32 type_flags)
{
	WRITE_ONCE(d->d_inode, inode);
	WRITE_ONCE(d->d_flags, (d->d_flags & ~(DF_TYPE_MASK | DF_AUTOMOUNT)) | type_flags);
}

// Unbinds the inode (dentry and inode locks held; both released).
static void dentry_unlink_inode(dentry *d)
{
	inode *inode = d->d_inode;

	write_seqcount_begin(&d->d_seq);
	__d_clear_type_and_inode(d);
	hlist_del_init(&d->d_alias);
	write_seqcount_end(&d->d_seq);
	spin_unlock(dentry_lock(d));
	spin_unlock(&inode->i_lock);
	if (d->d_op && d->d_op->d_iput)
		d->d_op->d_iput(d, inode);
	else
		iput(inode);
}

// Takes the inode's lock as well, in the right order (dentry lock held, RCU
// read section held so that the records stay while the lock is dropped).
// Fails, dentry lock still held, when the count is not 0.
static bool lock_for_kill(dentry *d)
{
	inode *inode = d->d_inode;

	if (d->d_lockref.count)
		return false;
	if (!inode || likely(spin_trylock(&inode->i_lock)))
		return true;
	do {
		spin_unlock(dentry_lock(d));
		spin_lock(&inode->i_lock);
		spin_lock(dentry_lock(d));
		if (likely(inode == d->d_inode))
			break;
		spin_unlock(&inode->i_lock);
		inode = d->d_inode;
	} while (inode);
	if (likely(!d->d_lockref.count))
		return true;
	if (inode)
		spin_unlock(&inode->i_lock);
	return false;
}

// Leaves the parent's children; a dead dentry's next-sibling link skips the
// cursors after it, so that a walk resuming from it never lands on a cursor
// that may move.
static void dentry_unlist(dentry *d)
{
	if (hlist_unhashed(&d->d_sib))
		return;
	__hlist_del(&d->d_sib);
	hlist_node *next = d->d_sib.next;
	while (next && (container_of(next, &dentry::d_sib)->d_flags & DF_CURSOR))
		next = next->next;
	d->d_sib.next = next;
}

// Kills a dentry (dentry and inode locks held, count 0). Returns the parent,
// locked, when this was its last reference; else null.
static dentry *__dentry_kill(dentry *d)
{
	dentry *parent = nullptr;
	bool can_free = true;

	lockref_mark_dead(&d->d_lockref);
	if (d->d_flags & DF_HAS_PRUNE_OP)
		d->d_op->d_prune(d);
	if ((d->d_flags & (DF_ON_LRU | DF_ON_SHRINK_LIST)) == DF_ON_LRU)
		d_lru_del(d);
	__d_drop(d);
	if (d->d_inode)
		dentry_unlink_inode(d);
	else
		spin_unlock(dentry_lock(d));
	count_add(nr_dentry, -1);
	if (d->d_op && d->d_op->d_release)
		d->d_op->d_release(d);

	cond_resched();
	if (!IS_ROOT(d)) {
		parent = d->d_parent;
		spin_lock(dentry_lock(parent));
	}
	spin_lock(dentry_lock(d));
	d->d_flags |= DF_KILLED;
	dentry_unlist(d);
	if (d->d_flags & DF_ON_SHRINK_LIST)
		can_free = false;
	spin_unlock(dentry_lock(d));
	if (can_free)
		dentry_free(d);
	if (parent && --parent->d_lockref.count) {
		spin_unlock(dentry_lock(parent));
		return nullptr;
	}
	return parent;
}

// Kills d and the ancestors it held last (dentry lock and RCU read section
// held; both released).
static void finish_dput(dentry *d)
{
	while (lock_for_kill(d)) {
		rcu_read_unlock();
		d = __dentry_kill(d);
		if (!d)
			return;
		if (retain_dentry(d)) {
			spin_unlock(dentry_lock(d));
			return;
		}
		rcu_read_lock();
	}
	spin_unlock(dentry_lock(d));
	rcu_read_unlock();
}

// Drops one reference (dentry lock held, released unless the count reached 0
// and the dentry must go); true when the caller has more to do.
static bool put_dlock(dentry *d)
{
	if (unlikely(d->d_lockref.count <= 0)) {
		WARN_ONCE(1, "dput of dentry %p with count %d\n", d, d->d_lockref.count);
		spin_unlock(dentry_lock(d));
		return false;
	}
	if (--d->d_lockref.count > 0 || retain_dentry(d)) {
		spin_unlock(dentry_lock(d));
		return false;
	}
	return true;
}

void dput(dentry *d)
{
	if (!d)
		return;
	rcu_read_lock();
	spin_lock(dentry_lock(d));
	if (!put_dlock(d)) {
		rcu_read_unlock();
		return;
	}
	finish_dput(d);
}

static void to_shrink_list(dentry *d, list_head *list)
{
	if (!(d->d_flags & DF_ON_SHRINK_LIST)) {
		if (d->d_flags & DF_ON_LRU)
			d_lru_del(d);
		d_shrink_add(d, list);
	}
}

void dput_to_list(dentry *d, list_head *list)
{
	spin_lock(dentry_lock(d));
	if (!put_dlock(d))
		return;
	to_shrink_list(d, list);
	spin_unlock(dentry_lock(d));
}

// Kills d (locked for kill) and then each parent it held last, for as long
// as the parent can be locked for kill; shrinking keeps no parents cached.
static void shrink_kill(dentry *d)
{
	for (;;) {
		d = __dentry_kill(d);
		if (!d)
			return;
		rcu_read_lock();
		bool locked = lock_for_kill(d);
		rcu_read_unlock();
		if (!locked) {
			spin_unlock(dentry_lock(d));
			return;
		}
	}
}

void shrink_dentry_list(list_head *list)
{
	while (!list_empty(list)) {
		dentry *d = container_of(list->prev, &dentry::d_lru);

		spin_lock(dentry_lock(d));
		rcu_read_lock();
		if (!lock_for_kill(d)) {
			bool can_free = d->d_flags & DF_KILLED;

			rcu_read_unlock();
			d_shrink_del(d);
			spin_unlock(dentry_lock(d));
			if (can_free)
				dentry_free(d);
			continue;
		}
		rcu_read_unlock();
		d_shrink_del(d);
		shrink_kill(d);
	}
}

static lru_walk_status dentry_lru_isolate(list_head *item, lru_item_list *lru, void *arg)
{
	auto *freeable = static_cast<list_head *>(arg);
	dentry *d = container_of(item, &dentry::d_lru);

	// The LRU lock nests outside dentry locks only by try-lock.
	if (!spin_trylock(dentry_lock(d)))
		return walk_skip;
	if (d->d_lockref.count) {
		d_lru_isolate(lru, d);
		spin_unlock(dentry_lock(d));
		return walk_removed;
	}
	if (d->d_flags & DF_RECENT) {
		d->d_flags &= ~DF_RECENT;
		spin_unlock(dentry_lock(d));
		return walk_rotate;
	}
	d_lru_shrink_move(lru, d, freeable);
	spin_unlock(dentry_lock(d));
	return walk_removed;
}

long prune_dcache_sb(super_block *sb, shrink_request *sc)
{
	LIST_HEAD(dispose);
	long freed = static_cast<long>(list_lru_shrink_walk(&sb->s_dentry_lru, sc, dentry_lru_isolate, &dispose));

	shrink_dentry_list(&dispose);
	return freed;
}

static lru_walk_status dentry_lru_isolate_shrink(list_head *item, lru_item_list *lru, void *arg)
{
	auto *freeable = static_cast<list_head *>(arg);
	dentry *d = container_of(item, &dentry::d_lru);

	if (!spin_trylock(dentry_lock(d)))
		return walk_skip;
	d_lru_shrink_move(lru, d, freeable);
	spin_unlock(dentry_lock(d));
	return walk_removed;
}

void shrink_dcache_sb(super_block *sb)
{
	do {
		LIST_HEAD(dispose);
		unsigned long batch = 1024;

		list_lru_walk_one(&sb->s_dentry_lru, 0, nullptr, dentry_lru_isolate_shrink, &dispose, &batch);
		shrink_dentry_list(&dispose);
	} while (list_lru_count_one(&sb->s_dentry_lru, 0, nullptr) > 0);
}

void d_prune_aliases(inode *inode)
{
	LIST_HEAD(dispose);

	spin_lock(&inode->i_lock);
	for (dentry *d : hlist_entries<&dentry::d_alias>(&inode->i_dentry)) {
		spin_lock(dentry_lock(d));
		if (!d->d_lockref.count)
			to_shrink_list(d, &dispose);
		spin_unlock(dentry_lock(d));
	}
	spin_unlock(&inode->i_lock);
	shrink_dentry_list(&dispose);
}

void d_mark_dontcache(inode *inode)
{
	spin_lock(&inode->i_lock);
	for (dentry *d : hlist_entries<&dentry::d_alias>(&inode->i_dentry)) {
		spin_lock(dentry_lock(d));
		d->d_flags |= DF_NO_CACHE;
		spin_unlock(dentry_lock(d));
	}
	inode->i_state |= INO_NO_CACHE;
	spin_unlock(&inode->i_lock);
}

unsigned long vfs_pressure_ratio(unsigned long count)
{
	unsigned long pressure = static_cast<unsigned long>(READ_ONCE(sysctl_vfs_cache_pressure));
	unsigned long denom = static_cast<unsigned long>(READ_ONCE(sysctl_vfs_cache_pressure_denom));

	return count / denom * pressure + (count % denom) * pressure / denom;
}

// ---- Name snapshots ----

void take_dentry_name_snapshot(dentry_name_copy *snapshot, dentry *d)
{
	rcu_read_guard rcu;

	for (;;) {
		unsigned int seq = read_seqcount_begin(&d->d_seq);
		const char *s = __atomic_load_n(&d->d_name.name, __ATOMIC_ACQUIRE);

		snapshot->name.len = READ_ONCE(d->d_name.len);
		snapshot->name.hash = READ_ONCE(d->d_name.hash);
		if (s == d->d_iname) {
			memcpy(snapshot->inline_name, s, DNAME_INLINE_LEN);
			snapshot->name.name = snapshot->inline_name;
		} else {
			if (!atomic_inc_not_zero(&external_name(s)->count))
				continue;
			snapshot->name.name = s;
		}
		if (!read_seqcount_retry(&d->d_seq, seq))
			return;
		release_dentry_name_snapshot(snapshot);
	}
}

void release_dentry_name_snapshot(dentry_name_copy *snapshot)
{
	if (snapshot->name.name != snapshot->inline_name)
		put_long_name(external_name(snapshot->name.name));
}

// ---- Hashing ----

void __d_rehash(dentry *d)
{
	hlist_bl_head *b = d_bucket(d->d_name.hash);

	hlist_bl_lock(b);
	hlist_bl_add_head_rcu(&d->d_hash, b);
	hlist_bl_unlock(b);
}

void d_rehash(dentry *d)
{
	spin_lock(dentry_lock(d));
	__d_rehash(d);
	spin_unlock(dentry_lock(d));
}

void ___d_drop(dentry *d)
{
	// Self-parented dentries are hashed on their super block's roots.
	hlist_bl_head *b = IS_ROOT(d) ? &d->d_sb->s_roots : d_bucket(d->d_name.hash);

	hlist_bl_lock(b);
	__hlist_bl_del(&d->d_hash);
	hlist_bl_unlock(b);
}

void __d_drop(dentry *d)
{
	if (d_unhashed(d))
		return;
	___d_drop(d);
	WRITE_ONCE(d->d_hash.pprev, static_cast<hlist_bl_node **>(nullptr));
	// Lockless walkers that sampled the old count now fail their check.
	write_seqcount_invalidate(&d->d_seq);
}

void d_drop(dentry *d)
{
	spin_lock(dentry_lock(d));
	__d_drop(d);
	spin_unlock(dentry_lock(d));
}

// ---- Lookup ----

bool d_same_name(const dentry *d, const dentry *parent, const qstr *name)
{
	if (likely(!(parent->d_flags & DF_HAS_COMPARE_OP))) {
		if (d->d_name.len != name->len)
			return false;
		return dentry_cmp(d, name->name, name->len) == 0;
	}
	return parent->d_op->d_compare(d, d->d_name.len, d->d_name.name, name) == 0;
}

static dentry *__d_lookup_rcu_op_compare(const dentry *parent, const qstr *name, unsigned int *seqp)
{
	u32 hash = name->hash;

	for (dentry *d : hlist_bl_entries<&dentry::d_hash>(d_bucket(hash))) {
		unsigned int seq;
		unsigned int tlen;
		const char *tname;

		if (READ_ONCE(d->d_parent) != parent)
			continue;
		for (;;) {
			seq = raw_seqcount_begin(&d->d_seq);
			if (seq & 1) {
				cpu_relax();
				continue;
			}
			if (READ_ONCE(d->d_parent) != parent || d_unhashed(d) || READ_ONCE(d->d_name.hash) != hash)
				break;
			tlen = READ_ONCE(d->d_name.len);
			tname = __atomic_load_n(&d->d_name.name, __ATOMIC_ACQUIRE);
			if (!read_seqcount_retry(&d->d_seq, seq))
				break;
			cpu_relax();
		}
		if (READ_ONCE(d->d_parent) != parent || d_unhashed(d) || READ_ONCE(d->d_name.hash) != hash)
			continue;
		if (parent->d_op->d_compare(d, tlen, tname, name) != 0)
			continue;
		*seqp = seq;
		return d;
	}
	return nullptr;
}

dentry *__d_lookup_rcu(const dentry *parent, const qstr *name, unsigned int *seqp)
{
	u64 hashlen = qstr_hash_len(*name);
	const char *str = name->name;

	if (unlikely(parent->d_flags & DF_HAS_COMPARE_OP))
		return __d_lookup_rcu_op_compare(parent, name, seqp);

	// One pass with plain loads; the caller validates the returned count
	// before trusting anything read here.
	for (dentry *d : hlist_bl_entries<&dentry::d_hash>(d_bucket(hashlen_hash(hashlen)))) {
		unsigned int seq = raw_seqcount_begin(&d->d_seq);

		if (READ_ONCE(d->d_parent) != parent)
			continue;
		if (d_unhashed(d))
			continue;
		if (hashlen_create(READ_ONCE(d->d_name.hash), READ_ONCE(d->d_name.len)) != hashlen)
			continue;
		if (dentry_cmp(d, str, hashlen_len(hashlen)) != 0)
			continue;
		*seqp = seq & ~1u;
		return d;
	}
	return nullptr;
}

dentry *__d_lookup(const dentry *parent, const qstr *name)
{
	u32 hash = name->hash;
	dentry *found = nullptr;
	rcu_read_guard rcu;

	for (dentry *d : hlist_bl_entries<&dentry::d_hash>(d_bucket(hash))) {
		if (READ_ONCE(d->d_name.hash) != hash)
			continue;
		spin_lock(dentry_lock(d));
		if (d->d_parent == parent && !d_unhashed(d) && d_same_name(d, parent, name)) {
			d->d_lockref.count++;
			found = d;
		}
		spin_unlock(dentry_lock(d));
		if (found)
			break;
	}
	return found;
}

dentry *d_lookup(const dentry *parent, const qstr *name)
{
	dentry *d;
	unsigned int seq;

	do {
		seq = read_seqbegin(&rename_lock);
		d = __d_lookup(parent, name);
		if (d)
			break;
	} while (read_seqretry(&rename_lock, seq));
	return d;
}

dentry *d_hash_and_lookup(dentry *dir, qstr *name)
{
	name->hash = full_name_hash(dir, name->name, name->len);
	if (dir->d_flags & DF_HAS_HASH_OP) {
		int err = dir->d_op->d_hash(dir, name);

		if (unlikely(err < 0))
			return ERR_PTR<dentry>(err);
	}
	return d_lookup(dir, name);
}

// ---- Parallel lookup ----

// The directory change bracket: odd while a dentry of the directory leaves
// the in-lookup state, so that d_alloc_parallel's samples notice.
static unsigned int start_dir_add(inode *dir)
{
	for (;;) {
		unsigned int n = READ_ONCE(dir->i_dir_seq);

		if (!(n & 1) && __atomic_compare_exchange_n(&dir->i_dir_seq, &n, n + 1, false, __ATOMIC_SEQ_CST,
							    __ATOMIC_RELAXED))
			return n;
		cpu_relax();
	}
}

static void end_dir_add(inode *dir, unsigned int n, wait_queue_head *wq)
{
	__atomic_store_n(&dir->i_dir_seq, n + 2, __ATOMIC_RELEASE);
	if (wq)
		wake_up_all(wq);
}

wait_queue_head *__d_lookup_unhash(dentry *d)
{
	hlist_bl_head *b = in_lookup_bucket(d->d_parent, d->d_name.hash);
	wait_queue_head *wq;

	hlist_bl_lock(b);
	d->d_flags &= ~DF_IN_LOOKUP;
	__hlist_bl_del(&d->d_in_lookup_hash);
	wq = d->d_wait;
	d->d_wait = nullptr;
	hlist_bl_unlock(b);
	INIT_LIST_HEAD(&d->d_lru);
	INIT_HLIST_NODE(&d->d_alias);
	return wq;
}

void __d_lookup_unhash_wake(dentry *d)
{
	spin_lock(dentry_lock(d));
	wait_queue_head *wq = __d_lookup_unhash(d);
	// Woken under the dentry's lock: a waiter sees the state change only
	// after every entry of the queue was handled.
	if (wq)
		wake_up_all(wq);
	spin_unlock(dentry_lock(d));
}

// Sleeps until the dentry leaves the in-lookup state (dentry lock held).
static void d_wait_lookup(dentry *d)
{
	if (!d_in_lookup(d))
		return;
	DEFINE_WAIT(wait);
	wait_queue_head *wq = d->d_wait;

	do {
		prepare_to_wait(wq, &wait, TS_UNINTERRUPTIBLE);
		spin_unlock(dentry_lock(d));
		schedule();
		spin_lock(dentry_lock(d));
	} while (d_in_lookup(d));
	// The finished lookup woke the whole queue under this lock; its head
	// may be gone now, so the entry is not taken off it again.
	__set_current_state(TS_RUNNING);
}

dentry *d_alloc_parallel(dentry *parent, const qstr *name, wait_queue_head *wq)
{
	u32 hash = name->hash;
	hlist_bl_head *b = in_lookup_bucket(parent, hash);
	dentry *newd = __d_alloc(parent->d_sb, name);
	dentry *d;
	unsigned int seq, r_seq, d_seq;

	if (unlikely(!newd))
		return ERR_PTR<dentry>(-ENOMEM);
	newd->d_flags |= DF_IN_LOOKUP;
	spin_lock(dentry_lock(parent));
	newd->d_parent = dget_dlock(parent);
	hlist_add_head(&newd->d_sib, &parent->d_children);
	if (parent->d_flags & DF_UNCONNECTED)
		newd->d_flags |= DF_UNCONNECTED;
	spin_unlock(dentry_lock(parent));

retry:
	rcu_read_lock();
	seq = __atomic_load_n(&parent->d_inode->i_dir_seq, __ATOMIC_ACQUIRE);
	r_seq = read_seqbegin(&rename_lock);
	d = __d_lookup_rcu(parent, name, &d_seq);
	if (unlikely(d)) {
		if (!lockref_get_not_dead(&d->d_lockref)) {
			rcu_read_unlock();
			goto retry;
		}
		if (read_seqcount_retry(&d->d_seq, d_seq)) {
			rcu_read_unlock();
			dput(d);
			goto retry;
		}
		rcu_read_unlock();
		dput(newd);
		return d;
	}
	if (unlikely(read_seqretry(&rename_lock, r_seq) || (seq & 1))) {
		rcu_read_unlock();
		goto retry;
	}

	hlist_bl_lock(b);
	if (unlikely(READ_ONCE(parent->d_inode->i_dir_seq) != seq)) {
		hlist_bl_unlock(b);
		rcu_read_unlock();
		goto retry;
	}
	for (dentry *other : hlist_bl_entries<&dentry::d_in_lookup_hash>(b)) {
		if (other->d_name.hash != hash || other->d_parent != parent || !d_same_name(other, parent, name))
			continue;
		hlist_bl_unlock(b);
		if (!lockref_get_not_dead(&other->d_lockref)) {
			rcu_read_unlock();
			goto retry;
		}
		rcu_read_unlock();
		spin_lock(dentry_lock(other));
		d_wait_lookup(other);
		if (likely(other->d_name.hash == hash && other->d_parent == parent && !d_unhashed(other) &&
			   d_same_name(other, parent, name))) {
			spin_unlock(dentry_lock(other));
			dput(newd);
			return other;
		}
		spin_unlock(dentry_lock(other));
		dput(other);
		goto retry;
	}
	rcu_read_unlock();
	newd->d_wait = wq;
	hlist_bl_add_head(&newd->d_in_lookup_hash, b);
	hlist_bl_unlock(b);
	return newd;
}

// ---- Binding ----

// The type field for an inode, caching what the operation tables say in the
// inode's operation flags (inode lock held by the binding callers).
static u32 d_flags_for_inode(inode *inode)
{
	u32 add = DE_TYPE_REGULAR;

	if (!inode)
		return DE_TYPE_NEGATIVE;
	if (S_ISDIR(inode->i_mode)) {
		add = DE_TYPE_DIR;
		if (unlikely(!(inode->i_opflags & IOP_LOOKUP))) {
			if (unlikely(!inode->i_op->lookup))
				add = DE_TYPE_LOOKUPLESS_DIR;
			else
				inode->i_opflags |= IOP_LOOKUP;
		}
	} else if (unlikely(!(inode->i_opflags & IOP_NOFOLLOW)) && inode->i_op->get_link) {
		add = DE_TYPE_SYMLINK;
	} else {
		if (unlikely(!(inode->i_opflags & IOP_NOFOLLOW)))
			inode->i_opflags |= IOP_NOFOLLOW;
		if (unlikely(!S_ISREG(inode->i_mode)))
			add = DE_TYPE_SPECIAL;
	}
	if (unlikely(inode->i_flags & S_AUTOMOUNT))
		add |= DF_AUTOMOUNT;
	return add;
}

// Binds (inode lock and dentry lock held).
static void __d_bind(dentry *d, inode *inode)
{
	u32 add = d_flags_for_inode(inode);

	if ((d->d_flags & (DF_ON_LRU | DF_ON_SHRINK_LIST)) == DF_ON_LRU)
		count_add(nr_dentry_negative, -1);
	hlist_add_head(&d->d_alias, &inode->i_dentry);
	write_seqcount_begin(&d->d_seq);
	__d_set_inode_and_type(d, inode, add);
	write_seqcount_end(&d->d_seq);
}

static void __d_instantiate(dentry *d, inode *inode)
{
	WARN_ON(d_in_lookup(d));
	spin_lock(dentry_lock(d));
	__d_bind(d, inode);
	spin_unlock(dentry_lock(d));
}

void d_instantiate(dentry *d, inode *inode)
{
	BUG_ON(!hlist_unhashed(&d->d_alias));
	if (inode) {
		spin_lock(&inode->i_lock);
		__d_instantiate(d, inode);
		spin_unlock(&inode->i_lock);
	}
}

void d_instantiate_new(dentry *d, inode *inode)
{
	BUG_ON(!hlist_unhashed(&d->d_alias));
	BUG_ON(!inode);
	spin_lock(&inode->i_lock);
	__d_instantiate(d, inode);
	WARN_ON(!(inode->i_state & INO_INITIALISING));
	inode->i_state &= ~(INO_INITIALISING | INO_CREATING);
	smp_mb();
	wake_up_var(&inode->i_state);
	spin_unlock(&inode->i_lock);
}

dentry *d_make_root(inode *root_inode)
{
	dentry *res;

	if (!root_inode)
		return nullptr;
	res = d_alloc_anon(root_inode->i_sb);
	if (res)
		d_instantiate(res, root_inode);
	else
		iput(root_inode);
	return res;
}

// The add step: bind (when an inode is given, its lock held by the caller
// and released here), install operations, hash, and end an in-lookup state.
static void __d_add(dentry *d, inode *inode, const dentry_ops *ops)
{
	wait_queue_head *wq = nullptr;
	::inode *dir = nullptr;
	unsigned int n = 0;

	spin_lock(dentry_lock(d));
	if (unlikely(d_in_lookup(d))) {
		dir = d->d_parent->d_inode;
		n = start_dir_add(dir);
		wq = __d_lookup_unhash(d);
	}
	if (ops)
		d_set_d_op(d, ops);
	if (inode)
		__d_bind(d, inode);
	__d_rehash(d);
	if (dir)
		end_dir_add(dir, n, wq);
	spin_unlock(dentry_lock(d));
	if (inode)
		spin_unlock(&inode->i_lock);
}

void d_add(dentry *d, inode *inode)
{
	if (inode)
		spin_lock(&inode->i_lock);
	__d_add(d, inode, nullptr);
}

// The first alias, referenced (inode lock held).
static dentry *__d_find_any_alias(inode *inode)
{
	if (hlist_empty(&inode->i_dentry))
		return nullptr;
	return dget(container_of(inode->i_dentry.first, &dentry::d_alias));
}

dentry *d_find_any_alias(inode *inode)
{
	spin_lock(&inode->i_lock);
	dentry *d = __d_find_any_alias(inode);
	spin_unlock(&inode->i_lock);
	return d;
}

dentry *d_find_alias(inode *inode)
{
	dentry *found = nullptr;

	if (hlist_empty(&inode->i_dentry))
		return nullptr;
	spin_lock(&inode->i_lock);
	if (S_ISDIR(inode->i_mode)) {
		found = __d_find_any_alias(inode);
	} else {
		for (dentry *d : hlist_entries<&dentry::d_alias>(&inode->i_dentry)) {
			spin_lock(dentry_lock(d));
			if (!d_unhashed(d))
				found = dget_dlock(d);
			spin_unlock(dentry_lock(d));
			if (found)
				break;
		}
	}
	spin_unlock(&inode->i_lock);
	return found;
}

// The child of p1 on p2's way up, or null when p1 is not above p2.
static dentry *d_ancestor(dentry *p1, dentry *p2)
{
	for (dentry *p = p2; !IS_ROOT(p); p = p->d_parent)
		if (p->d_parent == p1)
			return p;
	return nullptr;
}

// ---- Moving (rename_lock written) ----

static void copy_name(dentry *d, dentry *target)
{
	long_name_block *old_name = dname_external(d) ? external_name(d->d_name.name) : nullptr;

	if (unlikely(dname_external(target))) {
		atomic_inc(&external_name(target->d_name.name)->count);
		d->d_name = target->d_name;
	} else {
		memcpy(d->d_iname, target->d_name.name, target->d_name.len + 1);
		__atomic_store_n(&d->d_name.name, static_cast<const char *>(d->d_iname), __ATOMIC_RELEASE);
		d->d_name.len = target->d_name.len;
		d->d_name.hash = target->d_name.hash;
	}
	if (old_name)
		put_long_name(old_name);
}

template <typename T> static void swap_values(T &a, T &b)
{
	T tmp = a;

	a = b;
	b = tmp;
}

static void swap_names(dentry *d, dentry *target)
{
	bool ext_d = dname_external(d), ext_t = dname_external(target);

	if (ext_d && ext_t) {
		swap_values(d->d_name.name, target->d_name.name);
	} else if (ext_t) {
		memcpy(target->d_iname, d->d_name.name, d->d_name.len + 1);
		d->d_name.name = target->d_name.name;
		target->d_name.name = target->d_iname;
	} else if (ext_d) {
		memcpy(d->d_iname, target->d_name.name, target->d_name.len + 1);
		target->d_name.name = d->d_name.name;
		d->d_name.name = d->d_iname;
	} else {
		char tmp[DNAME_INLINE_LEN];

		memcpy(tmp, d->d_iname, DNAME_INLINE_LEN);
		memcpy(d->d_iname, target->d_iname, DNAME_INLINE_LEN);
		memcpy(target->d_iname, tmp, DNAME_INLINE_LEN);
	}
	swap_values(d->d_name.len, target->d_name.len);
	swap_values(d->d_name.hash, target->d_name.hash);
}

static void d_relink(dentry *d)
{
	if (!hlist_unhashed(&d->d_sib))
		__hlist_del(&d->d_sib);
	hlist_add_head(&d->d_sib, &d->d_parent->d_children);
}

// Moves d into target's place: d takes target's parent and name (with
// exchange, target takes d's). Parent locks are taken so that two moves can
// never wait on each other: the ancestor side first.
static void __d_move(dentry *d, dentry *target, bool exchange)
{
	dentry *old_parent = d->d_parent, *p;
	wait_queue_head *wq = nullptr;
	::inode *dir = nullptr;
	unsigned int n = 0;

	WARN_ON(!d->d_inode);
	if (WARN_ON(d == target))
		return;
	p = d_ancestor(old_parent, target);
	if (IS_ROOT(d)) {
		BUG_ON(p);
		spin_lock(dentry_lock(target->d_parent));
	} else if (!p) {
		spin_lock(dentry_lock(target->d_parent));
		spin_lock(dentry_lock(old_parent));
	} else {
		BUG_ON(p == d);
		spin_lock(dentry_lock(old_parent));
		if (p != target)
			spin_lock(dentry_lock(target->d_parent));
	}
	spin_lock(dentry_lock(d));
	spin_lock(dentry_lock(target));

	if (unlikely(d_in_lookup(target))) {
		dir = target->d_parent->d_inode;
		n = start_dir_add(dir);
		wq = __d_lookup_unhash(target);
	}

	write_seqcount_begin(&d->d_seq);
	write_seqcount_begin(&target->d_seq);
	if (!d_unhashed(d))
		___d_drop(d);
	if (!d_unhashed(target))
		___d_drop(target);

	d->d_parent = target->d_parent;
	if (!exchange) {
		copy_name(d, target);
		target->d_hash.pprev = nullptr;
		d->d_parent->d_lockref.count++;
		if (d != old_parent)
			WARN_ON(!--old_parent->d_lockref.count);
	} else {
		target->d_parent = old_parent;
		swap_names(d, target);
		d_relink(target);
		__d_rehash(target);
	}
	d_relink(d);
	__d_rehash(d);

	write_seqcount_end(&target->d_seq);
	write_seqcount_end(&d->d_seq);
	if (dir)
		end_dir_add(dir, n, wq);

	if (d->d_parent != old_parent)
		spin_unlock(dentry_lock(d->d_parent));
	if (d != old_parent)
		spin_unlock(dentry_lock(old_parent));
	spin_unlock(dentry_lock(target));
	spin_unlock(dentry_lock(d));
}

void d_move(dentry *d, dentry *target)
{
	write_seqlock(&rename_lock);
	__d_move(d, target, false);
	write_sequnlock(&rename_lock);
}

// Moves a directory's existing alias into d's place (rename_lock written).
// The alias's old parent directory must not change meanwhile: unless the
// parents are the same, its rename mutex and inode lock are tried, and a
// contended one gives -ESTALE so that the lookup is retried.
static int __d_unalias(dentry *d, dentry *alias)
{
	mutex *m1 = nullptr;
	rw_semaphore *m2 = nullptr;
	int ret = -ESTALE;

	if (alias->d_parent != d->d_parent) {
		m1 = &d->d_sb->s_vfs_rename_mutex;
		if (!mutex_trylock(m1)) {
			m1 = nullptr;
			goto out;
		}
		m2 = &alias->d_parent->d_inode->i_rwsem;
		if (!down_read_trylock(m2)) {
			m2 = nullptr;
			goto out;
		}
	}
	if (alias->d_op && alias->d_op->d_alias_move_trylock && !alias->d_op->d_alias_move_trylock(alias))
		goto out;
	__d_move(alias, d, false);
	if (alias->d_op && alias->d_op->d_alias_move_unlock)
		alias->d_op->d_alias_move_unlock(alias);
	ret = 0;
out:
	if (m2)
		up_read(m2);
	if (m1)
		mutex_unlock(m1);
	return ret;
}

static DEFINE_RATELIMIT_STATE(loop_warning, 5 * HZ, 10);

dentry *d_splice_alias_ops(inode *inode, dentry *d, const dentry_ops *ops)
{
	if (IS_ERR(inode))
		return ERR_PTR<dentry>(PTR_ERR(inode));
	BUG_ON(!d_unhashed(d));

	if (inode) {
		spin_lock(&inode->i_lock);
		if (S_ISDIR(inode->i_mode)) {
			dentry *alias = __d_find_any_alias(inode);

			if (unlikely(alias)) {
				// The reference keeps it an alias while the locks change.
				spin_unlock(&inode->i_lock);
				write_seqlock(&rename_lock);
				if (unlikely(d_ancestor(alias, d) || alias == d->d_parent)) {
					write_sequnlock(&rename_lock);
					dput(alias);
					if (__ratelimit(&loop_warning))
						pr_warn("VFS: Lookup of '%s' in %s %s would have caused loop\n",
							d->d_name.name, inode->i_sb->s_type->name, inode->i_sb->s_id);
					alias = ERR_PTR<dentry>(-ELOOP);
				} else if (!IS_ROOT(alias)) {
					dentry *old_parent = dget(alias->d_parent);
					int err = __d_unalias(d, alias);

					write_sequnlock(&rename_lock);
					if (err) {
						dput(alias);
						alias = ERR_PTR<dentry>(err);
					}
					dput(old_parent);
				} else {
					__d_move(alias, d, false);
					write_sequnlock(&rename_lock);
				}
				iput(inode);
				return alias;
			}
		}
	}
	__d_add(d, inode, ops);
	return nullptr;
}

dentry *d_splice_alias(inode *inode, dentry *d) { return d_splice_alias_ops(inode, d, nullptr); }

static dentry *__d_obtain_alias(inode *inode, bool disconnected)
{
	dentry *res, *newd;
	u32 add;

	if (!inode)
		return ERR_PTR<dentry>(-ESTALE);
	if (IS_ERR(inode))
		return ERR_PTR<dentry>(PTR_ERR(inode));

	res = d_find_any_alias(inode);
	if (res)
		goto out;
	newd = d_alloc_anon(inode->i_sb);
	if (!newd) {
		res = ERR_PTR<dentry>(-ENOMEM);
		goto out;
	}
	spin_lock(&inode->i_lock);
	res = __d_find_any_alias(inode);
	if (res) {
		spin_unlock(&inode->i_lock);
		dput(newd);
		goto out;
	}
	add = d_flags_for_inode(inode);
	if (disconnected)
		add |= DF_UNCONNECTED;
	spin_lock(dentry_lock(newd));
	__d_set_inode_and_type(newd, inode, add);
	hlist_add_head(&newd->d_alias, &inode->i_dentry);
	if (!disconnected) {
		hlist_bl_lock(&newd->d_sb->s_roots);
		hlist_bl_add_head(&newd->d_hash, &newd->d_sb->s_roots);
		hlist_bl_unlock(&newd->d_sb->s_roots);
	}
	spin_unlock(dentry_lock(newd));
	spin_unlock(&inode->i_lock);
	// The inode's reference now belongs to the dentry.
	return newd;
out:
	iput(inode);
	return res;
}

dentry *d_obtain_alias(inode *inode) { return __d_obtain_alias(inode, true); }

dentry *d_obtain_root(inode *inode) { return __d_obtain_alias(inode, false); }

dentry *d_add_ci(dentry *d, inode *inode, qstr *name)
{
	dentry *found = d_hash_and_lookup(d->d_parent, name), *res;

	if (found) {
		iput(inode);
		return found;
	}
	if (d_in_lookup(d)) {
		found = d_alloc_parallel(d->d_parent, name, d->d_wait);
		if (IS_ERR(found) || !d_in_lookup(found)) {
			iput(inode);
			return found;
		}
	} else {
		found = d_alloc(d->d_parent, name);
		if (!found) {
			iput(inode);
			return ERR_PTR<dentry>(-ENOMEM);
		}
	}
	res = d_splice_alias(inode, found);
	if (res) {
		if (d_in_lookup(found))
			__d_lookup_unhash_wake(found);
		dput(found);
		return res;
	}
	return found;
}

unsigned long d_parent_ino(dentry *d)
{
	unsigned long ret;

	{
		rcu_read_guard rcu;
		unsigned int seq = raw_seqcount_begin(&d->d_seq);
		dentry *parent = READ_ONCE(d->d_parent);
		inode *iparent = d_inode_rcu(parent);

		if (likely(!(seq & 1) && iparent)) {
			ret = iparent->i_ino;
			if (!read_seqcount_retry(&d->d_seq, seq))
				return ret;
		}
	}
	spin_lock(dentry_lock(d));
	ret = d->d_parent->d_inode->i_ino;
	spin_unlock(dentry_lock(d));
	return ret;
}

void d_mark_tmpfile(file *f, inode *inode)
{
	dentry *d = f->f_path.dentry;

	BUG_ON(dname_external(d) || !hlist_unhashed(&d->d_alias) || !d_unlinked(d));
	spin_lock(dentry_lock(d->d_parent));
	spin_lock(dentry_lock(d));
	d->d_name.len = static_cast<u32>(
		snprintf(d->d_iname, DNAME_INLINE_LEN, "#%llu", static_cast<unsigned long long>(inode->i_ino)));
	spin_unlock(dentry_lock(d));
	spin_unlock(dentry_lock(d->d_parent));
}

void d_tmpfile(file *f, inode *inode)
{
	dentry *d = f->f_path.dentry;

	drop_nlink(inode);
	__mark_inode_dirty(inode, INO_META_DIRTY | INO_DATASYNC_META_DIRTY | INO_PAGES_DIRTY);
	d_mark_tmpfile(f, inode);
	d_instantiate(d, inode);
}

// ---- Tree walks ----

enum walk_verdict {
	D_WALK_CONTINUE,	// visit this dentry's children
	D_WALK_QUIT,		// stop at once
	D_WALK_NORETRY,		// go on, but do not restart after a rename
	D_WALK_SKIP,		// do not descend here
};

static dentry *d_sib_entry(hlist_node *n) { return n ? container_of(n, &dentry::d_sib) : nullptr; }

// Visits start and every descendant, each under its own lock (with its
// parent's held while descending). The first pass runs beside renames and is
// abandoned if one happened; the retry, if the callback allows it, holds
// rename_lock's spin lock for the whole pass.
static void d_walk(dentry *start, void *data, walk_verdict (*enter)(void *, dentry *))
{
	bool locked = false, retry = true;
	unsigned int seq;

again:
	if (!locked)
		seq = read_seqbegin(&rename_lock);
	else
		read_seqlock_excl(&rename_lock);
	dentry *this_parent = start, *d;
	spin_lock(dentry_lock(this_parent));

	switch (enter(data, this_parent)) {
	case D_WALK_CONTINUE:
		break;
	case D_WALK_QUIT:
	case D_WALK_SKIP:
		goto out_unlock;
	case D_WALK_NORETRY:
		retry = false;
		break;
	}
repeat:
	d = d_sib_entry(this_parent->d_children.first);
resume:
	for (; d; d = d_sib_entry(d->d_sib.next)) {
		if (unlikely(d->d_flags & DF_CURSOR))
			continue;
		spin_lock(dentry_lock(d));
		switch (enter(data, d)) {
		case D_WALK_CONTINUE:
			break;
		case D_WALK_QUIT:
			spin_unlock(dentry_lock(d));
			goto out_unlock;
		case D_WALK_NORETRY:
			retry = false;
			break;
		case D_WALK_SKIP:
			spin_unlock(dentry_lock(d));
			continue;
		}
		if (!hlist_empty(&d->d_children)) {
			spin_unlock(dentry_lock(this_parent));
			this_parent = d;
			goto repeat;
		}
		spin_unlock(dentry_lock(d));
	}

	// This level is done: go back up and on with the next live sibling.
	rcu_read_lock();
	while (this_parent != start) {
		d = this_parent;
		this_parent = d->d_parent;
		spin_unlock(dentry_lock(d));
		spin_lock(dentry_lock(this_parent));
		// A rename may have sent us up the wrong parent.
		if (!locked && read_seqretry(&rename_lock, seq))
			goto rename_retry;
		for (d = d_sib_entry(d->d_sib.next); d; d = d_sib_entry(d->d_sib.next))
			if (likely(!(d->d_flags & DF_KILLED))) {
				rcu_read_unlock();
				goto resume;
			}
	}
	if (!locked && read_seqretry(&rename_lock, seq))
		goto rename_retry;
	rcu_read_unlock();

out_unlock:
	spin_unlock(dentry_lock(this_parent));
	if (locked)
		read_sequnlock_excl(&rename_lock);
	return;

rename_retry:
	spin_unlock(dentry_lock(this_parent));
	rcu_read_unlock();
	if (!retry)
		return;
	locked = true;
	goto again;
}

bool is_subdir(dentry *new_dentry, dentry *old_dentry)
{
	if (new_dentry == old_dentry)
		return true;

	rcu_read_guard rcu;
	unsigned int seq = read_seqbegin(&rename_lock);
	bool res = d_ancestor(old_dentry, new_dentry);

	if (read_seqretry(&rename_lock, seq)) {
		// Deep chains still finish: the second look excludes renames.
		read_seqlock_excl(&rename_lock);
		res = d_ancestor(old_dentry, new_dentry);
		read_sequnlock_excl(&rename_lock);
	}
	return res;
}

struct select_data {
	dentry *start;
	long found;
	dentry *victim;
	list_head dispose;
};

static walk_verdict select_rule(select_data *data)
{
	if (list_empty(&data->dispose))
		return D_WALK_CONTINUE;
	return need_resched() ? D_WALK_QUIT : D_WALK_NORETRY;
}

static walk_verdict select_collect(void *arg, dentry *d)
{
	auto *data = static_cast<select_data *>(arg);

	if (d != data->start) {
		if (d->d_flags & DF_ON_SHRINK_LIST) {
			data->found++;
		} else if (d->d_lockref.count < 0) {
			data->found++;
		} else if (!d->d_lockref.count) {
			to_shrink_list(d, &data->dispose);
			data->found++;
		}
	}
	return select_rule(data);
}

// The second pass: one dentry of another task's shrink list becomes the victim
// (kept by the RCU read section the walk leaves open).
static walk_verdict select_collect2(void *arg, dentry *d)
{
	auto *data = static_cast<select_data *>(arg);

	if (d != data->start && !d->d_lockref.count) {
		if (d->d_flags & DF_ON_SHRINK_LIST) {
			rcu_read_lock();
			data->victim = d;
			return D_WALK_QUIT;
		}
		to_shrink_list(d, &data->dispose);
	}
	return select_rule(data);
}

void shrink_dcache_parent(dentry *parent)
{
	for (;;) {
		select_data data = { .start = parent, .found = 0, .victim = nullptr, .dispose = {} };

		INIT_LIST_HEAD(&data.dispose);
		d_walk(parent, &data, select_collect);
		if (!list_empty(&data.dispose)) {
			shrink_dentry_list(&data.dispose);
			continue;
		}
		cond_resched();
		if (!data.found)
			break;

		// What was found sits on other lists or is dying: kill one of
		// those ourselves, its owner will free it.
		d_walk(parent, &data, select_collect2);
		if (data.victim) {
			dentry *v = data.victim;

			spin_lock(dentry_lock(v));
			if (lock_for_kill(v)) {
				rcu_read_unlock();
				shrink_kill(v);
			} else {
				spin_unlock(dentry_lock(v));
				rcu_read_unlock();
			}
		}
		if (!list_empty(&data.dispose))
			shrink_dentry_list(&data.dispose);
	}
}

static walk_verdict umount_check(void *arg, dentry *d)
{
	auto *start = static_cast<dentry *>(arg);

	if (!hlist_empty(&d->d_children))
		return D_WALK_CONTINUE;
	if (d == start && d->d_lockref.count == 1)
		return D_WALK_CONTINUE;
	inode *node = d->d_inode;
	WARN(1, "BUG: Dentry %p{i=%lx,n=%pd}  still in use (%d) [unmount of %s %s]\n", d,
	     node ? node->i_ino : 0ul, d, d->d_lockref.count, d->d_sb->s_type ? d->d_sb->s_type->name : "",
	     d->d_sb->s_id);
	return D_WALK_CONTINUE;
}

static void sweep_tree(dentry *root)
{
	shrink_dcache_parent(root);
	d_walk(root, root, umount_check);
	d_drop(root);
	dput(root);
}

void shrink_dcache_for_umount(super_block *sb)
{
	if (WARN(down_read_trylock(&sb->s_umount), "s_umount should've been locked"))
		up_read(&sb->s_umount);

	dentry *root = sb->s_root;
	sb->s_root = nullptr;
	if (root)
		sweep_tree(root);
	while (!hlist_bl_empty(&sb->s_roots))
		sweep_tree(dget(container_of(hlist_bl_first(&sb->s_roots), &dentry::d_hash)));
}

static walk_verdict d_genocide_kill(void *arg, dentry *d)
{
	if (d != arg) {
		if (d_unhashed(d) || !d->d_inode)
			return D_WALK_SKIP;
		if (!(d->d_flags & DF_SWEPT)) {
			d->d_flags |= DF_SWEPT;
			d->d_lockref.count--;
		}
	}
	return D_WALK_CONTINUE;
}

void d_genocide(dentry *parent) { d_walk(parent, parent, d_genocide_kill); }

void d_delete(dentry *d)
{
	inode *node = d->d_inode;

	spin_lock(&node->i_lock);
	spin_lock(dentry_lock(d));
	if (d->d_lockref.count == 1) {
		// The only user: the dentry turns negative (and may leave the hash).
		if (READ_ONCE(negative_unhash_setting))
			__d_drop(d);
		d->d_flags &= ~DF_NO_MOUNT;
		dentry_unlink_inode(d);
	} else {
		// Others keep it with its inode; new lookups miss it.
		__d_drop(d);
		spin_unlock(dentry_lock(d));
		spin_unlock(&node->i_lock);
	}
}

// ---- Statistics and settings ----

static unsigned long dentry_stat[6] = { 0, 0, 45, 0, 0, 0 };

static int proc_nr_dentry(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	dentry_stat[0] = static_cast<unsigned long>(count_sum(nr_dentry));
	dentry_stat[1] = static_cast<unsigned long>(count_sum(nr_dentry_unused));
	dentry_stat[4] = static_cast<unsigned long>(count_sum(nr_dentry_negative));
	return proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
}

static int hundred = 100;

static const ctl_table vm_dcache_sysctls[] = {
	{ .procname = "vfs_cache_pressure", .data = &sysctl_vfs_cache_pressure, .maxlen = sizeof(int),
	  .mode = 0644, .handler = proc_dointvec_minmax, .poll = nullptr, .bound_min = SYSCTL_ZERO,
	  .bound_max = nullptr },
	{ .procname = "vfs_cache_pressure_denom", .data = &sysctl_vfs_cache_pressure_denom, .maxlen = sizeof(int),
	  .mode = 0644, .handler = proc_dointvec_minmax, .poll = nullptr, .bound_min = &hundred,
	  .bound_max = nullptr },
};

static const ctl_table fs_dcache_sysctls[] = {
	{ .procname = "dentry-state", .data = dentry_stat, .maxlen = sizeof(dentry_stat), .mode = 0444,
	  .handler = proc_nr_dentry, .poll = nullptr, .bound_min = nullptr, .bound_max = nullptr },
	{ .procname = "dentry-negative", .data = &negative_unhash_setting, .maxlen = sizeof(int), .mode = 0644,
	  .handler = proc_dointvec_minmax, .poll = nullptr, .bound_min = SYSCTL_ZERO, .bound_max = SYSCTL_ONE },
};

static int init_fs_dcache_sysctls()
{
	__register_sysctl_init("vm", vm_dcache_sysctls, "vm_dcache_sysctls", ARRAY_SIZE(vm_dcache_sysctls));
	__register_sysctl_init("fs", fs_dcache_sysctls, "fs_dcache_sysctls", ARRAY_SIZE(fs_dcache_sysctls));
	return 0;
}
fs_initcall(init_fs_dcache_sysctls);

// ---- Start-up ----

static int set_dhash_entries(char *str)
{
	if (!str)
		return 0;
	dhash_entries = simple_strtoul(str, &str, 0);
	return 1;
}
__setup("dhash_entries=", set_dhash_entries);

static void dcache_init_early()
{
	unsigned int bits;

	dentry_bucket_table = static_cast<hlist_bl_head *>(
		alloc_large_system_hash("Dentry cache", sizeof(hlist_bl_head), dhash_entries, 13,
					HASH_EARLY | HASH_ZERO, &bits, nullptr, 2, 0));
	d_hash_shift = 32 - bits;
}

static void dcache_init()
{
	kmem_cache_args args = {};

	args.align = 8;
	args.useroffset = __builtin_offsetof(dentry, d_iname);
	args.usersize = DNAME_INLINE_LEN;
	dentry_cache = __kmem_cache_create_args("dentry", sizeof(dentry), &args,
						SLAB_RECLAIM_ACCOUNT | SLAB_PANIC | SLAB_ACCOUNT);
}

void vfs_caches_init_early()
{
	// parallel_lookup_table is static, so already zero.
	dcache_init_early();
	inode_init_early();
}

void vfs_caches_init()
{
	kmem_cache_args args = {};

	args.useroffset = 0;
	args.usersize = PATH_MAX;
	names_cachep = __kmem_cache_create_args("names_cache", PATH_MAX, &args, SLAB_HWCACHE_ALIGN | SLAB_PANIC);
	dcache_init();
	inode_init();
	files_init();
	files_maxfiles_init();
	mnt_init();
}
