// The inode cache: allocation, references, the final put and eviction, the LRU
// of unused inodes, the global inode hash with its find-or-create operations,
// and the time, link-count and ownership helpers file systems call on inodes.
#include <vorna/panic.h>
#include <vorna/capability.h>
#include <vorna/cred.h>
#include <vorna/fs.h>
#include <vorna/init.h>
#include <vorna/kdev_t.h>
#include <vorna/list_lru.h>
#include <vorna/mm.h>
#include <vorna/pagemap.h>
#include <vorna/percpu.h>
#include <vorna/preempt.h>
#include <vorna/percpu_counter.h>
#include <vorna/printk.h>
#include <vorna/rcupdate.h>
#include <vorna/sched.h>
#include <vorna/shrinker.h>
#include <vorna/slab.h>
#include <vorna/sscanf.h>
#include <vorna/sysctl.h>
#include <vorna/string.h>
#include <vorna/timekeeping.h>
#include <vorna/wait_bit.h>
#include <vorna/writeback.h>

#include "internals.h"

static unsigned int i_hash_mask;
static unsigned int i_hash_shift;
static hlist_head *inode_hashtable;
static DEFINE_SPINLOCK(inode_hash_lock);

static kmem_cache *inode_cachep;
static percpu_counter nr_inodes;
static percpu_counter nr_unused;

// Every inode starts with these: no operations, and opens fail with ENXIO.
static const inode_operations empty_iops = {};
static const mapping_operations empty_aops = {};

static int no_open(inode *node, file *f)
{
	(void)node;
	(void)f;
	return -ENXIO;
}

static const file_operations no_open_fops = { .open = no_open };

// Bucket of (super block, value): the super block's address is mixed in so that
// equal numbers of different file systems spread over the table.
unsigned int inode_hash_index(const super_block *sb, unsigned long hashval, unsigned int shift, unsigned int mask)
{
	constexpr u32 golden = 0x61C88647;
	u32 v = static_cast<u32>(hashval);
	u32 t = (v * static_cast<u32>(reinterpret_cast<uintptr>(sb))) ^ ((golden + v) / 64);

	t = t ^ ((t ^ golden) >> shift);
	return t & mask;
}

static hlist_head *inode_bucket(const super_block *sb, unsigned long hashval)
{
	return inode_hashtable + inode_hash_index(sb, hashval, i_hash_shift, i_hash_mask);
}

// Waits on a state bit use the shared variable queues keyed by the state word's
// address plus the bit number.
static void *inode_state_key(inode *node, int bit) { return reinterpret_cast<char *>(&node->i_state) + bit; }

wait_queue_head *inode_bit_waitqueue(bit_wait_entry *wqe, inode *node, int bit)
{
	void *key = inode_state_key(node, bit);

	init_wait_var_entry(wqe, key, 0);
	return __var_waitqueue(key);
}

// The caller changed the bit; the barrier orders that before the queue test.
static void inode_wake_up_bit(inode *node, int bit)
{
	smp_mb();
	wake_up_var(inode_state_key(node, bit));
}

// Sleeps until set-up of the inode ended (INO_INITIALISING clear).
static void wait_on_inode(inode *node)
{
	wait_var_event(inode_state_key(node, 0),
		       [node] { return !(READ_ONCE(node->i_state) & INO_INITIALISING); });
}

static void __iget(inode *node) { atomic_inc(&node->i_count); }

// Allocation and initialisation.

void address_space_init_once(address_space *mapping)
{
	memset(mapping, 0, sizeof(*mapping));
	xa_init_flags(&mapping->i_pages, XA_FLAGS_LOCK_IRQ | XA_FLAGS_ACCOUNT);
	init_rwsem(&mapping->i_mmap_rwsem);
	INIT_LIST_HEAD(&mapping->i_private_list);
	spin_lock_init(&mapping->i_private_lock);
	mapping->i_mmap = RB_ROOT_CACHED;
}

void inode_init_once(inode *node)
{
	memset(node, 0, sizeof(*node));
	INIT_HLIST_NODE(&node->i_hash);
	INIT_LIST_HEAD(&node->i_devices);
	INIT_LIST_HEAD(&node->io_link);
	INIT_LIST_HEAD(&node->wb_link);
	INIT_LIST_HEAD(&node->i_lru);
	INIT_LIST_HEAD(&node->i_sb_list);
	address_space_init_once(&node->i_data);
	node->i_size_seqcount = SEQCNT_ZERO;
}

static void init_once(void *object) { inode_init_once(static_cast<inode *>(object)); }

int inode_init_always_gfp(super_block *sb, inode *node, gfp_t gfp)
{
	address_space *const mapping = &node->i_data;

	(void)gfp;
	node->i_sb = sb;
	node->i_blkbits = sb->s_blocksize_bits;
	node->i_flags = 0;
	node->i_state = 0;
	atomic64_set(&node->i_sequence, 0);
	atomic_set(&node->i_count, 1);
	node->i_op = &empty_iops;
	node->i_fop = &no_open_fops;
	node->i_ino = 0;
	node->__i_nlink = 1;
	node->i_opflags = 0;
	if (sb->s_xattr)
		node->i_opflags |= IOP_XATTR;
	if (sb->s_type && (sb->s_type->fs_flags & FS_MGTIME))
		node->i_opflags |= IOP_MGTIME;
	node->i_uid = 0;
	node->i_gid = 0;
	atomic_set(&node->i_writecount, 0);
	atomic_set(&node->i_readcount, 0);
	node->i_size = 0;
	node->i_write_hint = 0;
	node->i_blocks = 0;
	node->i_bytes = 0;
	node->i_generation = 0;
	node->i_pipe = nullptr;
	node->i_rdev = 0;
	node->dirtied_at = 0;
	node->times_dirtied_at = 0;
	node->wb_ctx = nullptr;
	node->wb_frn_winner = 0;
	node->wb_frn_avg_time = 0;
	node->wb_frn_history = 0;
	spin_lock_init(&node->i_lock);
	init_rwsem(&node->i_rwsem);
	atomic_set(&node->i_dio_count, 0);

	mapping->a_ops = &empty_aops;
	mapping->host = node;
	mapping->flags = 0;
	mapping->wb_err = 0;
	atomic_set(&mapping->i_mmap_writable, 0);
	mapping_set_gfp_mask(mapping, GFP_HIGHUSER_MOVABLE);
	mapping->i_private_data = nullptr;
	mapping->resume_index = 0;
	init_rwsem(&mapping->invalidate_lock);
	if (sb->s_iflags & SB_I_STABLE_WRITES)
		mapping_set_stable_writes(mapping);
	node->i_private = nullptr;
	node->i_mapping = mapping;
	INIT_HLIST_HEAD(&node->i_dentry);
	node->i_acl = ACL_NOT_CACHED;
	node->i_default_acl = ACL_NOT_CACHED;
	node->i_fsnotify_mask = 0;
	node->i_flctx = nullptr;
	percpu_counter_inc(&nr_inodes);
	return 0;
}

static void free_inode_nonrcu(inode *node) { kmem_cache_free(inode_cachep, node); }

static void i_callback(rcu_head *head)
{
	inode *node = container_of(head, &inode::i_rcu);

	if (node->free_inode)
		node->free_inode(node);
	else
		free_inode_nonrcu(node);
}

inode *alloc_inode(super_block *sb)
{
	const super_ops *ops = sb->s_op;
	inode *node;

	if (ops->alloc_inode)
		node = ops->alloc_inode(sb);
	else
		node = static_cast<inode *>(kmem_cache_alloc_lru(inode_cachep, &sb->s_inode_lru, GFP_KERNEL));
	if (!node)
		return nullptr;

	if (unlikely(inode_init_always_gfp(sb, node, GFP_KERNEL))) {
		if (ops->destroy_inode) {
			ops->destroy_inode(node);
			if (!ops->free_inode)
				return nullptr;
		}
		node->free_inode = ops->free_inode;
		i_callback(&node->i_rcu);
		return nullptr;
	}
	return node;
}

void inode_sb_list_add(inode *node)
{
	super_block *sb = node->i_sb;

	spin_lock(&sb->s_inode_list_lock);
	list_add(&node->i_sb_list, &sb->s_inodes);
	spin_unlock(&sb->s_inode_list_lock);
}

static void inode_sb_list_del(inode *node)
{
	super_block *sb = node->i_sb;

	if (list_empty(&node->i_sb_list))
		return;
	spin_lock(&sb->s_inode_list_lock);
	list_del_init(&node->i_sb_list);
	spin_unlock(&sb->s_inode_list_lock);
}

inode *new_inode(super_block *sb)
{
	inode *node = alloc_inode(sb);

	if (node)
		inode_sb_list_add(node);
	return node;
}

static bool inode_has_buffers(const inode *node) { return !list_empty(&node->i_data.i_private_list); }

static void __destroy_inode(inode *node)
{
	super_block *sb = node->i_sb;

	BUG_ON(inode_has_buffers(node));
	inode_detach_wb(node);
	__fsnotify_inode_delete(node);
	locks_free_lock_context(node);
	if (!node->__i_nlink) {
		WARN_ON(atomic_long_read(&sb->s_remove_count) == 0);
		atomic_long_dec(&sb->s_remove_count);
	}
	if (node->i_acl && node->i_acl != ACL_NOT_CACHED)
		posix_acl_release(node->i_acl);
	if (node->i_default_acl && node->i_default_acl != ACL_NOT_CACHED)
		posix_acl_release(node->i_default_acl);
	percpu_counter_dec(&nr_inodes);
}

void destroy_inode(inode *node)
{
	const super_ops *ops = node->i_sb->s_op;

	BUG_ON(!list_empty(&node->i_lru));
	__destroy_inode(node);
	if (ops->destroy_inode) {
		ops->destroy_inode(node);
		if (!ops->free_inode)
			return;
	}
	node->free_inode = ops->free_inode;
	call_rcu(&node->i_rcu, i_callback);
}

// Ending the set-up of a new inode.

void unlock_new_inode(inode *node)
{
	spin_lock(&node->i_lock);
	WARN_ON(!(node->i_state & INO_INITIALISING));
	node->i_state &= ~(INO_INITIALISING | INO_CREATING);
	inode_wake_up_bit(node, 0);
	spin_unlock(&node->i_lock);
}

void discard_new_inode(inode *node)
{
	spin_lock(&node->i_lock);
	WARN_ON(!(node->i_state & INO_INITIALISING));
	node->i_state &= ~INO_INITIALISING;
	inode_wake_up_bit(node, 0);
	spin_unlock(&node->i_lock);
	iput(node);
}

// References.

void ihold(inode *node) { WARN_ON(atomic_inc_return(&node->i_count) < 2); }

inode *igrab(inode *node)
{
	spin_lock(&node->i_lock);
	if (node->i_state & (INO_FREE_PENDING | INO_EVICTING)) {
		// Being freed: whoever looks it up again waits for the end of that.
		spin_unlock(&node->i_lock);
		return nullptr;
	}
	__iget(node);
	spin_unlock(&node->i_lock);
	return node;
}

void iput_not_last(inode *node) { WARN_ON(atomic_dec_return(&node->i_count) == 0); }

int inode_just_drop(inode *node)
{
	(void)node;
	return 1;
}

// Without a drop_inode operation: drop what no name reaches.
static int generic_drop_inode(inode *node) { return !inode_nlink(node) || inode_unhashed(node); }

// The LRU of unused inodes.

static void __inode_add_lru(inode *node, bool rotate)
{
	if (node->i_state & INO_NOT_LRU)
		return;
	if (atomic_read(&node->i_count))
		return;
	if (!(node->i_sb->s_flags & SB_ACTIVE))
		return;
	if (list_lru_add_obj(&node->i_sb->s_inode_lru, &node->i_lru))
		percpu_counter_inc(&nr_unused);
	else if (rotate)
		node->i_state |= INO_RECENT;
}

void inode_add_lru(inode *node) { __inode_add_lru(node, false); }

static void inode_lru_list_del(inode *node)
{
	if (list_lru_del_obj(&node->i_sb->s_inode_lru, &node->i_lru))
		percpu_counter_dec(&nr_unused);
}

// With i_lock held; releases it while sleeping.
static void inode_wait_for_lru_isolating(inode *node) __no_lock_analysis
{
	if (!(node->i_state & INO_LRU_ISOLATING))
		return;

	bit_wait_entry wqe;
	wait_queue_head *wq = inode_bit_waitqueue(&wqe, node, 2);

	for (;;) {
		prepare_to_wait_event(wq, &wqe.entry, TS_UNINTERRUPTIBLE);
		if (!(node->i_state & INO_LRU_ISOLATING))
			break;
		spin_unlock(&node->i_lock);
		schedule();
		spin_lock(&node->i_lock);
	}
	finish_wait(wq, &wqe.entry);
	WARN_ON(node->i_state & INO_LRU_ISOLATING);
}

void clear_inode(inode *node)
{
	// The page cache may still be deleting its last folio under the tree's lock.
	xa_lock_irq(&node->i_data.i_pages);
	BUG_ON(node->i_data.nrpages);
	BUG_ON(!xa_empty(&node->i_data.i_pages));
	xa_unlock_irq(&node->i_data.i_pages);
	BUG_ON(!list_empty(&node->i_data.i_private_list));
	BUG_ON(!(node->i_state & INO_EVICTING));
	BUG_ON(node->i_state & INO_CLEARED);
	BUG_ON(!list_empty(&node->wb_link));
	node->i_state = INO_EVICTING | INO_CLEARED;
}

// Tears down an inode whose state has INO_EVICTING and that is on no LRU.
static void evict(inode *node)
{
	const super_ops *op = node->i_sb->s_op;

	BUG_ON(!(node->i_state & INO_EVICTING));
	BUG_ON(!list_empty(&node->i_lru));

	if (!list_empty(&node->io_link))
		inode_io_list_del(node);
	inode_sb_list_del(node);

	spin_lock(&node->i_lock);
	inode_wait_for_lru_isolating(node);
	inode_wait_for_writeback(node);
	spin_unlock(&node->i_lock);

	if (op->evict_inode) {
		op->evict_inode(node);
	} else {
		truncate_inode_pages_final(&node->i_data);
		clear_inode(node);
	}
	if (S_ISCHR(node->i_mode) && node->i_cdev)
		cd_forget(node);

	remove_inode_hash(node);

	// Lookups that met it in eviction sleep on bit 0; it is unhashed now, so a
	// new search will not find it again.
	spin_lock(&node->i_lock);
	inode_wake_up_bit(node, 0);
	BUG_ON(node->i_state != (INO_EVICTING | INO_CLEARED));
	spin_unlock(&node->i_lock);

	destroy_inode(node);
}

static void dispose_list(list_head *head)
{
	while (!list_empty(head)) {
		inode *node = list_first_entry(head, inode, i_lru);

		list_del_init(&node->i_lru);
		evict(node);
		cond_resched();
	}
}

// The last reference is gone; i_lock is held and released here.
static void iput_final(inode *node) __no_lock_analysis
{
	super_block *sb = node->i_sb;
	const super_ops *op = sb->s_op;
	int drop;

	WARN_ON(node->i_state & INO_INITIALISING);
	if (op->drop_inode)
		drop = op->drop_inode(node);
	else
		drop = generic_drop_inode(node);

	if (!drop && !(node->i_state & INO_NO_CACHE) && (sb->s_flags & SB_ACTIVE)) {
		__inode_add_lru(node, true);
		spin_unlock(&node->i_lock);
		return;
	}

	if (!drop) {
		// Kept by its file system but not cached: write it out before it goes.
		node->i_state |= INO_FREE_PENDING;
		spin_unlock(&node->i_lock);
		write_inode_now(node, 1);
		spin_lock(&node->i_lock);
		WARN_ON(node->i_state & INO_INITIALISING);
		node->i_state &= ~INO_FREE_PENDING;
	}

	node->i_state |= INO_EVICTING;
	if (!list_empty(&node->i_lru))
		inode_lru_list_del(node);
	spin_unlock(&node->i_lock);
	evict(node);
}

void iput(inode *node)
{
	if (!node)
		return;
retry:
	// One atomic step from a count above 1: two last puts cannot both pass here.
	if (atomic_add_unless(&node->i_count, -1, 1))
		return;

	if ((READ_ONCE(node->i_state) & INO_TIMES_DIRTY) && inode_nlink(node)) {
		// Lazy timestamps reach the file system before the inode is cached.
		__mark_inode_dirty(node, INO_META_DIRTY);
		goto retry;
	}

	spin_lock(&node->i_lock);
	if (unlikely((node->i_state & INO_TIMES_DIRTY) && inode_nlink(node))) {
		spin_unlock(&node->i_lock);
		goto retry;
	}
	if (!atomic_dec_and_test(&node->i_count)) {
		spin_unlock(&node->i_lock);
		return;
	}
	iput_final(node);
}

void evict_inodes(super_block *sb)
{
	LIST_HEAD(dispose);

again:
	spin_lock(&sb->s_inode_list_lock);
	for (inode *node : list_entries<&inode::i_sb_list>(&sb->s_inodes)) {
		if (atomic_read(&node->i_count))
			continue;
		spin_lock(&node->i_lock);
		if (atomic_read(&node->i_count) ||
		    (node->i_state & (INO_INITIALISING | INO_FREE_PENDING | INO_EVICTING))) {
			spin_unlock(&node->i_lock);
			continue;
		}
		node->i_state |= INO_EVICTING;
		inode_lru_list_del(node);
		spin_unlock(&node->i_lock);
		list_add(&node->i_lru, &dispose);

		if (need_resched()) {
			spin_unlock(&sb->s_inode_list_lock);
			cond_resched();
			dispose_list(&dispose);
			goto again;
		}
	}
	spin_unlock(&sb->s_inode_list_lock);
	dispose_list(&dispose);
}

// The LRU scan: under the LRU lock, inode locks only by try-lock.
static lru_walk_status inode_lru_isolate(list_head *item, lru_item_list *lru, void *arg) __no_lock_analysis
{
	list_head *freeable = static_cast<list_head *>(arg);
	inode *node = container_of(item, &inode::i_lru);

	if (!spin_trylock(&node->i_lock))
		return walk_skip;

	if (atomic_read(&node->i_count) || (node->i_state & ~INO_RECENT)) {
		// In use or busy: the final put, sync or the last page leaving puts it back.
		list_lru_isolate(lru, &node->i_lru);
		spin_unlock(&node->i_lock);
		percpu_counter_dec(&nr_unused);
		return walk_removed;
	}

	if (node->i_state & INO_RECENT) {
		node->i_state &= ~INO_RECENT;
		spin_unlock(&node->i_lock);
		return walk_rotate;
	}

	if (inode_has_buffers(node) || !xa_empty(&node->i_data.i_pages)) {
		// Strip its cache in place; the inode itself goes on a later pass.
		WARN_ON(node->i_state & (INO_LRU_ISOLATING | INO_FREE_PENDING | INO_EVICTING));
		node->i_state |= INO_LRU_ISOLATING;
		spin_unlock(&node->i_lock);
		spin_unlock(&lru->lock);
		if (remove_inode_buffers(node))
			invalidate_mapping_pages(&node->i_data, 0, ~0ul);
		spin_lock(&node->i_lock);
		WARN_ON(!(node->i_state & INO_LRU_ISOLATING));
		node->i_state &= ~INO_LRU_ISOLATING;
		inode_wake_up_bit(node, 2);
		spin_unlock(&node->i_lock);
		return walk_relock;
	}

	WARN_ON(node->i_state & INO_INITIALISING);
	node->i_state |= INO_EVICTING;
	list_lru_isolate_move(lru, &node->i_lru, freeable);
	spin_unlock(&node->i_lock);
	percpu_counter_dec(&nr_unused);
	return walk_removed;
}

long prune_icache_sb(super_block *sb, shrink_request *sc)
{
	LIST_HEAD(freeable);
	unsigned long nr = sc->nr_to_scan;
	long freed = static_cast<long>(
		list_lru_walk_one(&sb->s_inode_lru, sc->nid, sc->memcg, inode_lru_isolate, &freeable, &nr));

	sc->nr_to_scan = nr;
	dispose_list(&freeable);
	return freed;
}

// Small helpers.

void inode_set_flags(inode *node, unsigned int flags, unsigned int mask)
{
	WARN_ON_ONCE(flags & ~mask);
	u32 old = READ_ONCE(node->i_flags);
	u32 next;

	do {
		next = (old & ~mask) | flags;
	} while (!__atomic_compare_exchange_n(&node->i_flags, &old, next, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED));
}

bool inode_needs_sync(inode *node)
{
	if ((node->i_sb->s_flags & SB_SYNCHRONOUS) || (node->i_flags & S_SYNC))
		return true;
	if (S_ISDIR(node->i_mode) && ((node->i_sb->s_flags & SB_DIRSYNC) || (node->i_flags & S_DIRSYNC)))
		return true;
	return false;
}

void inode_nohighmem(inode *node) { mapping_set_gfp_mask(node->i_mapping, GFP_USER); }

static long sum_nonneg(percpu_counter *c)
{
	s64 v = percpu_counter_sum(c);

	return v < 0 ? 0 : static_cast<long>(v);
}

long get_nr_inodes() { return sum_nonneg(&nr_inodes); }
long get_nr_inodes_unused() { return sum_nonneg(&nr_unused); }

unsigned long get_nr_dirty_inodes()
{
	long n = get_nr_inodes() - get_nr_inodes_unused();

	return n > 0 ? static_cast<unsigned long>(n) : 0;
}

// fs.inode-nr and fs.inode-state: inodes and unused inodes (then five zeros).
static long inodes_stat[7];

static int proc_nr_inodes(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	inodes_stat[0] = get_nr_inodes();
	inodes_stat[1] = get_nr_inodes_unused();
	return proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
}

static const ctl_table inodes_sysctls[] = {
	{ .procname = "inode-nr", .data = &inodes_stat, .maxlen = 2 * sizeof(long), .mode = 0444,
	  .handler = proc_nr_inodes },
	{ .procname = "inode-state", .data = &inodes_stat, .maxlen = sizeof(inodes_stat), .mode = 0444,
	  .handler = proc_nr_inodes },
};

static int __init init_fs_inode_sysctls()
{
	__register_sysctl_init("fs", inodes_sysctls, "inodes_sysctls", ARRAY_SIZE(inodes_sysctls));
	return 0;
}
fs_initcall(init_fs_inode_sysctls);

// The inode hash.

void __insert_inode_hash(inode *node, unsigned long hashval)
{
	hlist_head *b = inode_bucket(node->i_sb, hashval);

	spin_lock(&inode_hash_lock);
	spin_lock(&node->i_lock);
	hlist_add_head_rcu(&node->i_hash, b);
	spin_unlock(&node->i_lock);
	spin_unlock(&inode_hash_lock);
}

void __remove_inode_hash(inode *node)
{
	spin_lock(&inode_hash_lock);
	spin_lock(&node->i_lock);
	hlist_del_init_rcu(&node->i_hash);
	spin_unlock(&node->i_lock);
	spin_unlock(&inode_hash_lock);
}

// The match is in eviction and its i_lock is held: sleep until eviction woke
// bit 0 after unhashing it. Queued before i_lock goes, so no wake-up is missed.
static void __wait_on_freeing_inode(inode *node, bool hash_locked, bool rcu_locked) __no_lock_analysis
{
	if (inode_unhashed(node)) {
		// Eviction has already passed its wake-up.
		WARN_ON(hash_locked);
		spin_unlock(&node->i_lock);
		return;
	}

	bit_wait_entry wqe;
	wait_queue_head *wq = inode_bit_waitqueue(&wqe, node, 0);

	prepare_to_wait_event(wq, &wqe.entry, TS_UNINTERRUPTIBLE);
	spin_unlock(&node->i_lock);
	if (rcu_locked)
		rcu_read_unlock();
	if (hash_locked)
		spin_unlock(&inode_hash_lock);
	schedule();
	finish_wait(wq, &wqe.entry);
	if (hash_locked)
		spin_lock(&inode_hash_lock);
	if (rcu_locked)
		rcu_read_lock();
}

// Searches a chain: under the hash lock, or under RCU without it.
template <typename Match>
static inode *find_inode_common(super_block *sb, hlist_head *head, Match match, bool hash_locked) __no_lock_analysis
{
repeat:
	for (hlist_node *pos = rcu_dereference(head->first); pos; pos = rcu_dereference(pos->next)) {
		inode *node = container_of(pos, &inode::i_hash);

		if (node->i_sb != sb || !match(node))
			continue;
		spin_lock(&node->i_lock);
		if (node->i_state & (INO_FREE_PENDING | INO_EVICTING)) {
			__wait_on_freeing_inode(node, hash_locked, !hash_locked);
			goto repeat;
		}
		if (unlikely(node->i_state & INO_CREATING)) {
			spin_unlock(&node->i_lock);
			return static_cast<inode *>(ERR_PTR(-ESTALE));
		}
		__iget(node);
		spin_unlock(&node->i_lock);
		return node;
	}
	return nullptr;
}

static inode *find_inode(super_block *sb, hlist_head *head, int (*test)(inode *, void *), void *data,
			 bool hash_locked)
{
	return find_inode_common(sb, head, [&](inode *n) { return test(n, data) != 0; }, hash_locked);
}

static inode *find_inode_fast(super_block *sb, hlist_head *head, unsigned long ino, bool hash_locked)
{
	return find_inode_common(sb, head, [&](inode *n) { return n->i_ino == ino; }, hash_locked);
}

// A referenced match: wait for its set-up; null when it was unhashed meanwhile
// (its set-up failed), with the reference dropped.
static inode *wait_for_found(inode *node)
{
	wait_on_inode(node);
	if (unlikely(inode_unhashed(node))) {
		iput(node);
		return nullptr;
	}
	return node;
}

inode *iget_locked(super_block *sb, unsigned long ino)
{
	hlist_head *head = inode_bucket(sb, ino);
	inode *node;

again:
	rcu_read_lock();
	node = find_inode_fast(sb, head, ino, false);
	rcu_read_unlock();
	if (node) {
		if (IS_ERR(node))
			return nullptr;
		node = wait_for_found(node);
		if (!node)
			goto again;
		return node;
	}

	node = alloc_inode(sb);
	if (!node)
		return nullptr;

	spin_lock(&inode_hash_lock);
	inode *old = find_inode_fast(sb, head, ino, true);
	if (!old) {
		node->i_ino = ino;
		spin_lock(&node->i_lock);
		node->i_state = INO_INITIALISING;
		hlist_add_head_rcu(&node->i_hash, head);
		spin_unlock(&node->i_lock);
		spin_unlock(&inode_hash_lock);
		inode_sb_list_add(node);
		return node;
	}
	spin_unlock(&inode_hash_lock);
	destroy_inode(node);
	if (IS_ERR(old))
		return nullptr;
	node = wait_for_found(old);
	if (!node)
		goto again;
	return node;
}

inode *inode_insert5(inode *node, unsigned long hashval, int (*test)(inode *, void *), int (*set)(inode *, void *),
		     void *data)
{
	hlist_head *head = inode_bucket(node->i_sb, hashval);
	inode *old;

again:
	spin_lock(&inode_hash_lock);
	old = find_inode(node->i_sb, head, test, data, true);
	if (unlikely(old)) {
		spin_unlock(&inode_hash_lock);
		if (IS_ERR(old))
			return nullptr;
		old = wait_for_found(old);
		if (!old)
			goto again;
		return old;
	}

	if (set && unlikely(set(node, data))) {
		spin_unlock(&inode_hash_lock);
		return nullptr;
	}

	spin_lock(&node->i_lock);
	node->i_state |= INO_INITIALISING;
	hlist_add_head_rcu(&node->i_hash, head);
	spin_unlock(&node->i_lock);
	spin_unlock(&inode_hash_lock);

	if (list_empty(&node->i_sb_list))
		inode_sb_list_add(node);
	return node;
}

inode *ilookup5_nowait(super_block *sb, unsigned long hashval, int (*test)(inode *, void *), void *data)
{
	spin_lock(&inode_hash_lock);
	inode *node = find_inode(sb, inode_bucket(sb, hashval), test, data, true);
	spin_unlock(&inode_hash_lock);
	return IS_ERR(node) ? nullptr : node;
}

inode *ilookup5(super_block *sb, unsigned long hashval, int (*test)(inode *, void *), void *data)
{
	inode *node;

	do {
		node = ilookup5_nowait(sb, hashval, test, data);
		if (!node)
			return nullptr;
		node = wait_for_found(node);
	} while (!node);
	return node;
}

inode *iget5_locked(super_block *sb, unsigned long hashval, int (*test)(inode *, void *),
		    int (*set)(inode *, void *), void *data)
{
	inode *node = ilookup5(sb, hashval, test, data);

	if (!node) {
		inode *fresh = alloc_inode(sb);

		if (fresh) {
			node = inode_insert5(fresh, hashval, test, set, data);
			if (unlikely(node != fresh))
				destroy_inode(fresh);
		}
	}
	return node;
}

inode *iget5_locked_rcu(super_block *sb, unsigned long hashval, int (*test)(inode *, void *),
			int (*set)(inode *, void *), void *data)
{
	hlist_head *head = inode_bucket(sb, hashval);
	inode *node;

again:
	rcu_read_lock();
	node = find_inode(sb, head, test, data, false);
	rcu_read_unlock();
	if (node) {
		if (IS_ERR(node))
			return nullptr;
		node = wait_for_found(node);
		if (!node)
			goto again;
		return node;
	}

	inode *fresh = alloc_inode(sb);
	if (fresh) {
		node = inode_insert5(fresh, hashval, test, set, data);
		if (unlikely(node != fresh))
			destroy_inode(fresh);
	}
	return node;
}

inode *ilookup(super_block *sb, unsigned long ino)
{
	hlist_head *head = inode_bucket(sb, ino);
	inode *node;

	do {
		rcu_read_lock();
		node = find_inode_fast(sb, head, ino, false);
		rcu_read_unlock();
		if (!node || IS_ERR(node))
			return nullptr;
		node = wait_for_found(node);
	} while (!node);
	return node;
}

inode *find_inode_nowait(super_block *sb, unsigned long hashval, int (*match)(inode *, unsigned long, void *),
			 void *data)
{
	inode *found = nullptr;

	spin_lock(&inode_hash_lock);
	for (inode *node : hlist_entries<&inode::i_hash>(inode_bucket(sb, hashval))) {
		if (node->i_sb != sb)
			continue;
		int m = match(node, hashval, data);
		if (m == 0)
			continue;
		if (m == 1)
			found = node;
		break;
	}
	spin_unlock(&inode_hash_lock);
	return found;
}

// Lockless, for callers inside an RCU read section; no reference taken.
template <typename Match> static inode *find_rcu(super_block *sb, hlist_head *head, Match match)
{
	for (hlist_node *pos = rcu_dereference(head->first); pos; pos = rcu_dereference(pos->next)) {
		inode *node = container_of(pos, &inode::i_hash);

		if (node->i_sb == sb && !(READ_ONCE(node->i_state) & (INO_FREE_PENDING | INO_EVICTING)) &&
		    match(node))
			return node;
	}
	return nullptr;
}

inode *find_inode_rcu(super_block *sb, unsigned long hashval, int (*test)(inode *, void *), void *data)
{
	return find_rcu(sb, inode_bucket(sb, hashval), [&](inode *n) { return test(n, data) != 0; });
}

inode *find_inode_by_ino_rcu(super_block *sb, unsigned long ino)
{
	return find_rcu(sb, inode_bucket(sb, ino), [&](inode *n) { return n->i_ino == ino; });
}

int insert_inode_locked(inode *node)
{
	super_block *sb = node->i_sb;
	unsigned long ino = node->i_ino;
	hlist_head *head = inode_bucket(sb, ino);

	for (;;) {
		inode *old = nullptr;

		spin_lock(&inode_hash_lock);
		for (inode *n : hlist_entries<&inode::i_hash>(head)) {
			if (n->i_ino != ino || n->i_sb != sb)
				continue;
			spin_lock(&n->i_lock);
			if (n->i_state & (INO_FREE_PENDING | INO_EVICTING)) {
				spin_unlock(&n->i_lock);
				continue;
			}
			old = n;
			break;
		}
		if (likely(!old)) {
			spin_lock(&node->i_lock);
			node->i_state |= INO_INITIALISING | INO_CREATING;
			hlist_add_head_rcu(&node->i_hash, head);
			spin_unlock(&node->i_lock);
			spin_unlock(&inode_hash_lock);
			return 0;
		}
		if (unlikely(old->i_state & INO_CREATING)) {
			spin_unlock(&old->i_lock);
			spin_unlock(&inode_hash_lock);
			return -EBUSY;
		}
		__iget(old);
		spin_unlock(&old->i_lock);
		spin_unlock(&inode_hash_lock);
		wait_on_inode(old);
		if (unlikely(!inode_unhashed(old))) {
			iput(old);
			return -EBUSY;
		}
		iput(old);
	}
}

int insert_inode_locked4(inode *node, unsigned long hashval, int (*test)(inode *, void *), void *data)
{
	spin_lock(&node->i_lock);
	node->i_state |= INO_CREATING;
	spin_unlock(&node->i_lock);

	inode *old = inode_insert5(node, hashval, test, nullptr, data);
	if (old != node) {
		iput(old);
		return -EBUSY;
	}
	return 0;
}

// Inode numbers.

static DEFINE_PER_CPU(unsigned int, last_ino);
static atomic_t shared_last_ino;
constexpr unsigned int LAST_INO_BATCH = 1024;

unsigned int get_next_ino()
{
	preempt_disable();
	unsigned int *p = this_cpu_ptr(&last_ino);
	unsigned int res = *p;

	if (unlikely((res & (LAST_INO_BATCH - 1)) == 0))
		res = static_cast<unsigned int>(atomic_add_return(LAST_INO_BATCH, &shared_last_ino)) - LAST_INO_BATCH;
	res++;
	// 0 means "no inode number" to some callers.
	if (unlikely(!res))
		res++;
	*p = res;
	preempt_enable();
	return res;
}

static bool ino_unused(super_block *sb, unsigned long ino)
{
	rcu_read_lock();
	bool unused = !find_rcu(sb, inode_bucket(sb, ino), [&](inode *n) { return n->i_ino == ino; });
	rcu_read_unlock();
	return unused;
}

unsigned long iunique(super_block *sb, unsigned long max_reserved)
{
	static DEFINE_SPINLOCK(iunique_lock);
	static unsigned long counter;
	unsigned long res;

	spin_lock(&iunique_lock);
	do {
		if (counter <= max_reserved)
			counter = max_reserved + 1;
		res = counter++;
	} while (!ino_unused(sb, res));
	spin_unlock(&iunique_lock);
	return res;
}

// Boot.

static unsigned long ihash_entries;

static int __init set_ihash_entries(char *str)
{
	if (!str)
		return 0;
	ihash_entries = simple_strtoul(str, &str, 0);
	return 1;
}
__setup("ihash_entries=", set_ihash_entries);

void __init inode_init_early()
{
	inode_hashtable = static_cast<hlist_head *>(alloc_large_system_hash(
		"Inode-cache", sizeof(hlist_head), ihash_entries, 14, HASH_EARLY | HASH_ZERO, &i_hash_shift,
		&i_hash_mask, 0, 0));
}

void __init inode_init()
{
	inode_cachep = kmem_cache_create("inode_cache", sizeof(inode), 0,
					 SLAB_RECLAIM_ACCOUNT | SLAB_PANIC | SLAB_ACCOUNT, init_once);
	if (percpu_counter_init(&nr_inodes, 0, GFP_KERNEL) || percpu_counter_init(&nr_unused, 0, GFP_KERNEL))
		panic("inode counters");
}
