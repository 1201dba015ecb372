// The inode cache, super blocks and the registry on the running board, with a
// tiny file-system type: registration, a tree from get_tree_nodev, cached and
// evicted inodes, find-or-create races and last-put races on two processors,
// and the tear-down that must free everything.
#include <vorna/completion.h>
#include <vorna/cpumask.h>
#include <vorna/dcache.h>
#include <vorna/delay.h>
#include <vorna/errno.h>
#include <vorna/fs.h>
#include <vorna/kdev_t.h>
#include <vorna/kernel.h>
#include <vorna/ktest.h>
#include <vorna/kthread.h>
#include <vorna/list_lru.h>
#include <vorna/pagemap.h>
#include <vorna/rcupdate.h>
#include <vorna/sched.h>
#include <vorna/shrinker.h>
#include <vorna/slab.h>
#include <vorna/string.h>

#include "internals.h"

namespace {

int allocated;	// inodes of the test type handed out
int freed;	// and given back after their grace period
int evicted;	// evict_inode calls

inode *ktfs_alloc_inode(super_block *sb)
{
	(void)sb;
	inode *node = static_cast<inode *>(kmalloc(sizeof(inode), GFP_KERNEL));
	if (!node)
		return nullptr;
	inode_init_once(node);
	__atomic_add_fetch(&allocated, 1, __ATOMIC_SEQ_CST);
	return node;
}

void ktfs_free_inode(inode *node)
{
	__atomic_add_fetch(&freed, 1, __ATOMIC_SEQ_CST);
	kfree(node);
}

void ktfs_evict_inode(inode *node)
{
	__atomic_add_fetch(&evicted, 1, __ATOMIC_SEQ_CST);
	truncate_inode_pages_final(&node->i_data);
	clear_inode(node);
}

const super_ops ktfs_sops = {
	.alloc_inode = ktfs_alloc_inode,
	.free_inode = ktfs_free_inode,
	.evict_inode = ktfs_evict_inode,
};

int ktfs_fill_super(super_block *sb, fs_context *fc)
{
	(void)fc;
	sb->s_op = &ktfs_sops;
	sb->s_time_gran = 1;
	inode *root = new_inode(sb);
	if (!root)
		return -ENOMEM;
	root->i_ino = 1;
	root->i_mode = S_IFDIR | 0755;
	sb->s_root = d_make_root(root);
	return sb->s_root ? 0 : -ENOMEM;
}

int ktfs_get_tree(fs_context *fc) { return get_tree_nodev(fc, ktfs_fill_super); }

const fs_context_ops ktfs_context_ops = { .get_tree = ktfs_get_tree };

int ktfs_init_fs_context(fs_context *fc)
{
	fc->ops = &ktfs_context_ops;
	return 0;
}

// Trees made without a root dentry evict their unused inodes here; with a root,
// the shutdown does it.
void ktfs_kill_sb(super_block *sb)
{
	if (!sb->s_root)
		evict_inodes(sb);
	kill_anon_super(sb);
}

filesystem_type ktfs_type = {
	.name = "inode_ktestfs",
	.init_fs_context = ktfs_init_fs_context,
	.kill_sb = ktfs_kill_sb,
};

// A super block of the test type without a root dentry, born and active,
// unlocked, holding one active reference.
super_block *new_ktfs_sb()
{
	fs_context *fc = fs_context_for_mount(&ktfs_type, 0);
	if (IS_ERR(fc))
		return nullptr;
	super_block *sb = sget_fc(fc, nullptr, set_anon_super_fc);
	put_fs_context(fc);
	if (IS_ERR(sb))
		return nullptr;
	sb->s_op = &ktfs_sops;
	sb->s_time_gran = 1;
	sb->s_flags |= SB_ACTIVE | SB_BORN;
	up_write(&sb->s_umount);
	return sb;
}

// A mounted tree of the test type, unlocked; its context holds the root.
fs_context *mount_ktfs(super_block **sbp)
{
	fs_context *fc = fs_context_for_mount(&ktfs_type, 0);
	if (IS_ERR(fc))
		return nullptr;
	if (vfs_get_tree(fc)) {
		put_fs_context(fc);
		return nullptr;
	}
	*sbp = fc->root->d_sb;
	up_write(&(*sbp)->s_umount);
	return fc;
}

int live_inodes() { return __atomic_load_n(&allocated, __ATOMIC_SEQ_CST) - __atomic_load_n(&freed, __ATOMIC_SEQ_CST); }

void count_ktfs(super_block *sb, void *arg)
{
	if (sb->s_type == &ktfs_type)
		++*static_cast<int *>(arg);
}

void registry()
{
	filesystem_type other = { .name = "inode_ktestfs" };

	KTEST_ASSERT_EQ(register_filesystem(&ktfs_type), 0);
	KTEST_EXPECT_EQ(register_filesystem(&ktfs_type), -EBUSY);
	KTEST_EXPECT_EQ(register_filesystem(&other), -EBUSY);
	filesystem_type *t = get_fs_type("inode_ktestfs");
	KTEST_EXPECT(t == &ktfs_type);
	if (t)
		put_filesystem(t);
	// No subtype flag: a dotted name is refused.
	KTEST_EXPECT(get_fs_type("inode_ktestfs.sub") == nullptr);
	KTEST_EXPECT_EQ(unregister_filesystem(&ktfs_type), 0);
	KTEST_EXPECT(get_fs_type("inode_ktestfs") == nullptr);
	KTEST_EXPECT_EQ(unregister_filesystem(&ktfs_type), -EINVAL);
}

// A tree comes and goes: unused inodes stay cached on the LRU and are found
// again; the last deactivation evicts and frees every inode, the root's too,
// and gives back the anonymous device number.
void tree_lifecycle()
{
	super_block *sb;
	int base = live_inodes();

	KTEST_ASSERT_EQ(register_filesystem(&ktfs_type), 0);
	fs_context *fc = mount_ktfs(&sb);
	KTEST_ASSERT(fc);
	dev_t dev = sb->s_dev;
	KTEST_EXPECT_EQ(MAJOR(dev), 0u);
	KTEST_EXPECT(MINOR(dev) != 0);
	KTEST_EXPECT(sb->s_flags & SB_BORN);
	KTEST_EXPECT(sb->s_flags & SB_ACTIVE);

	for (unsigned long i = 0; i < 8; i++) {
		inode *node = iget_locked(sb, 100 + i);
		KTEST_ASSERT(node);
		KTEST_EXPECT(node->i_state & INO_INITIALISING);
		node->i_mode = S_IFREG | 0644;
		unlock_new_inode(node);
		iput(node);
	}
	KTEST_EXPECT_EQ(list_lru_count_one(&sb->s_inode_lru, 0, nullptr), 8ul);
	KTEST_EXPECT_EQ(live_inodes() - base, 9);

	inode *again = ilookup(sb, 103);
	KTEST_ASSERT(again);
	KTEST_EXPECT_EQ(again->i_ino, 103ul);
	KTEST_EXPECT_EQ(atomic_read(&again->i_count), 1);
	KTEST_EXPECT(!(again->i_state & INO_INITIALISING));
	iput(again);
	KTEST_EXPECT(ilookup(sb, 200) == nullptr);

	int n = 0;
	iterate_supers(count_ktfs, &n);
	KTEST_EXPECT_EQ(n, 1);

	// The cache shrinker, asked for eight: the inode used again since it was
	// cached goes to the tail for one more round, the other seven go.
	shrink_request req = {};
	req.gfp_mask = GFP_KERNEL;
	req.nr_to_scan = 8;
	KTEST_EXPECT_EQ(sb->s_shrink->count(sb->s_shrink, &req), 8ul);
	KTEST_EXPECT_EQ(sb->s_shrink->scan(sb->s_shrink, &req), 7ul);
	rcu_barrier();
	KTEST_EXPECT_EQ(live_inodes() - base, 2);
	req.nr_to_scan = 64;
	KTEST_EXPECT_EQ(sb->s_shrink->scan(sb->s_shrink, &req), 1ul);
	KTEST_EXPECT(ilookup(sb, 103) == nullptr);
	KTEST_EXPECT_EQ(sb->s_shrink->count(sb->s_shrink, &req), SHRINK_EMPTY);

	put_fs_context(fc);
	rcu_barrier();
	KTEST_EXPECT_EQ(live_inodes(), base);
	n = 0;
	iterate_supers(count_ktfs, &n);
	KTEST_EXPECT_EQ(n, 0);

	dev_t reuse;
	KTEST_EXPECT_EQ(get_anon_bdev(&reuse), 0);
	KTEST_EXPECT_EQ(reuse, dev);
	free_anon_bdev(reuse);
	KTEST_EXPECT_EQ(unregister_filesystem(&ktfs_type), 0);
}

// The last put of an unlinked inode evicts it at once; a linked one stays
// cached until the LRU or the unmount takes it.
void iput_evicts_unlinked()
{
	super_block *sb;
	int base = live_inodes();

	KTEST_ASSERT_EQ(register_filesystem(&ktfs_type), 0);
	sb = new_ktfs_sb();
	KTEST_ASSERT(sb);

	inode *gone = new_inode(sb);
	KTEST_ASSERT(gone);
	gone->i_ino = 300;
	insert_inode_hash(gone);
	clear_nlink(gone);
	KTEST_EXPECT_EQ(atomic_long_read(&sb->s_remove_count), 1);
	int before = evicted;
	iput(gone);
	KTEST_EXPECT_EQ(evicted - before, 1);
	rcu_barrier();
	KTEST_EXPECT_EQ(atomic_long_read(&sb->s_remove_count), 0);
	KTEST_EXPECT(ilookup(sb, 300) == nullptr);

	inode *kept = new_inode(sb);
	KTEST_ASSERT(kept);
	kept->i_ino = 301;
	insert_inode_hash(kept);
	before = evicted;
	iput(kept);
	KTEST_EXPECT_EQ(evicted - before, 0);
	KTEST_EXPECT(!list_empty(&kept->i_lru));
	KTEST_EXPECT_EQ(list_lru_count_one(&sb->s_inode_lru, 0, nullptr), 1ul);
	KTEST_EXPECT_EQ(live_inodes() - base, 1);

	// The last deactivation evicts the cached one and frees everything.
	int n = 0;
	iterate_supers(count_ktfs, &n);
	KTEST_EXPECT_EQ(n, 1);
	dev_t dev = sb->s_dev;
	KTEST_EXPECT_EQ(MAJOR(dev), 0u);
	KTEST_EXPECT(MINOR(dev) != 0);
	deactivate_super(sb);
	rcu_barrier();
	KTEST_EXPECT_EQ(live_inodes(), base);
	n = 0;
	iterate_supers(count_ktfs, &n);
	KTEST_EXPECT_EQ(n, 0);
	dev_t reuse;
	KTEST_EXPECT_EQ(get_anon_bdev(&reuse), 0);
	KTEST_EXPECT_EQ(reuse, dev);
	free_anon_bdev(reuse);
	KTEST_EXPECT_EQ(unregister_filesystem(&ktfs_type), 0);
}

// Two threads, on two processors when there are two, run one function each
// after a common start; the caller's thread is the first.
// One turn of a busy wait; with one processor the other thread must get to run.
void spin_once()
{
	cpu_relax();
	if (num_online_cpus() == 1)
		cond_resched();
}

struct pair_run {
	int (*fn)(void *arg, int who);
	void *arg;
	int go;
	int results[2];
	completion done;
};

int pair_thread(void *p)
{
	auto *pr = static_cast<pair_run *>(p);

	while (!__atomic_load_n(&pr->go, __ATOMIC_ACQUIRE))
		spin_once();
	pr->results[1] = pr->fn(pr->arg, 1);
	complete(&pr->done);
	return ktest_sleep_until_stopped();
}

bool run_pair(pair_run *pr)
{
	unsigned int other = num_online_cpus() > 1 ? 1 : 0;
	ktest_pin_cpu pin(0);

	init_completion(&pr->done);
	pr->go = 0;
	task_struct *k = kthread_create_on_cpu(pair_thread, pr, other, "ktest-inode/%u");
	if (IS_ERR(k))
		return false;
	wake_up_process(k);
	__atomic_store_n(&pr->go, 1, __ATOMIC_RELEASE);
	pr->results[0] = pr->fn(pr->arg, 0);
	wait_for_completion(&pr->done);
	kthread_stop(k);
	return true;
}

struct race_state {
	super_block *sb;
	int sets;
	inode *got[2];
};

int test_77(inode *node, void *data)
{
	(void)data;
	return node->i_ino == 77;
}

int set_77(inode *node, void *data)
{
	__atomic_add_fetch(&static_cast<race_state *>(data)->sets, 1, __ATOMIC_SEQ_CST);
	node->i_ino = 77;
	return 0;
}

int iget5_racer(void *arg, int who)
{
	auto *rs = static_cast<race_state *>(arg);
	inode *node = iget5_locked(rs->sb, 77, test_77, set_77, rs);

	if (node && (node->i_state & INO_INITIALISING)) {
		// The creator: the other one must wait for this set-up to end.
		msleep(20);
		node->i_mode = S_IFREG | 0600;
		unlock_new_inode(node);
	}
	rs->got[who] = node;
	return 0;
}

// Two find-or-creates of one key: one creates, the other waits for its set-up
// and gets the same inode with a second reference.
void iget5_race()
{
	super_block *sb;

	KTEST_ASSERT_EQ(register_filesystem(&ktfs_type), 0);
	sb = new_ktfs_sb();
	KTEST_ASSERT(sb);

	race_state rs = { sb, 0, { nullptr, nullptr } };
	pair_run pr = { iget5_racer, &rs, 0, { 0, 0 }, {} };
	KTEST_EXPECT(run_pair(&pr));
	KTEST_EXPECT_EQ(rs.sets, 1);
	KTEST_EXPECT(rs.got[0] && rs.got[0] == rs.got[1]);
	if (rs.got[0]) {
		KTEST_EXPECT_EQ(atomic_read(&rs.got[0]->i_count), 2);
		KTEST_EXPECT_EQ(rs.got[0]->i_mode, static_cast<umode_t>(S_IFREG | 0600));
	}
	iput(rs.got[0]);
	iput(rs.got[1]);

	deactivate_super(sb);
	rcu_barrier();
	KTEST_EXPECT_EQ(unregister_filesystem(&ktfs_type), 0);
}

struct put_race {
	inode *nodes[64];
	int round;
	int arrived;
};

int last_put_racer(void *arg, int who)
{
	auto *pr = static_cast<put_race *>(arg);

	for (int i = 0; i < 64; i++) {
		// Meet the other thread, then both put at once.
		__atomic_add_fetch(&pr->arrived, 1, __ATOMIC_SEQ_CST);
		while (__atomic_load_n(&pr->arrived, __ATOMIC_SEQ_CST) < 2 * (i + 1))
			spin_once();
		iput(pr->nodes[i]);
	}
	(void)who;
	return 0;
}

// Two puts of an unlinked inode held twice, on two processors at once: exactly
// one of them is the last and evicts it, every time.
void last_put_race()
{
	super_block *sb;
	put_race state = {};

	KTEST_ASSERT_EQ(register_filesystem(&ktfs_type), 0);
	sb = new_ktfs_sb();
	KTEST_ASSERT(sb);

	for (int i = 0; i < 64; i++) {
		inode *node = new_inode(sb);
		KTEST_ASSERT(node);
		node->i_ino = 1000 + i;
		insert_inode_hash(node);
		clear_nlink(node);
		ihold(node);
		state.nodes[i] = node;
	}
	int before = evicted;
	pair_run pr = { last_put_racer, &state, 0, { 0, 0 }, {} };
	KTEST_EXPECT(run_pair(&pr));
	KTEST_EXPECT_EQ(evicted - before, 64);
	KTEST_EXPECT_EQ(atomic_long_read(&sb->s_remove_count), 0);

	deactivate_super(sb);
	rcu_barrier();
	KTEST_EXPECT_EQ(unregister_filesystem(&ktfs_type), 0);
}

// insert_inode_locked refuses a number a live inode holds; a fresh number is
// taken with INO_CREATING, which lookups do not see until set-up ends.
void insert_locked()
{
	super_block *sb;

	KTEST_ASSERT_EQ(register_filesystem(&ktfs_type), 0);
	sb = new_ktfs_sb();
	KTEST_ASSERT(sb);

	inode *live = iget_locked(sb, 500);
	KTEST_ASSERT(live);
	unlock_new_inode(live);

	inode *dup = new_inode(sb);
	KTEST_ASSERT(dup);
	dup->i_ino = 500;
	KTEST_EXPECT_EQ(insert_inode_locked(dup), -EBUSY);
	iput(dup);

	inode *fresh = new_inode(sb);
	KTEST_ASSERT(fresh);
	fresh->i_ino = 501;
	KTEST_EXPECT_EQ(insert_inode_locked(fresh), 0);
	KTEST_EXPECT_EQ(fresh->i_state & (INO_INITIALISING | INO_CREATING), INO_INITIALISING | INO_CREATING);
	KTEST_EXPECT(ilookup(sb, 501) == nullptr);
	unlock_new_inode(fresh);
	inode *found = ilookup(sb, 501);
	KTEST_EXPECT(found == fresh);
	iput(found);
	iput(fresh);
	iput(live);

	deactivate_super(sb);
	rcu_barrier();
	KTEST_EXPECT_EQ(unregister_filesystem(&ktfs_type), 0);
}

// Inode numbers: fresh ones are never 0 and never repeat; iunique starts
// above the reserved range.
void inode_numbers()
{
	unsigned int last = 0;

	for (int i = 0; i < 3000; i++) {
		unsigned int ino = get_next_ino();
		KTEST_EXPECT(ino != 0);
		KTEST_EXPECT(ino != last);
		last = ino;
	}

	super_block *sb;
	KTEST_ASSERT_EQ(register_filesystem(&ktfs_type), 0);
	sb = new_ktfs_sb();
	KTEST_ASSERT(sb);
	inode *taken = iget_locked(sb, 0x70000001ul);
	KTEST_ASSERT(taken);
	unlock_new_inode(taken);
	// The first candidate is in use: the next one comes back.
	KTEST_EXPECT_EQ(iunique(sb, 0x70000000ul), 0x70000002ul);
	iput(taken);
	deactivate_super(sb);
	rcu_barrier();
	KTEST_EXPECT_EQ(unregister_filesystem(&ktfs_type), 0);
}

} // namespace

KTEST_SUITE(inode, "inode",
	{ "inode_registry", registry },
	{ "inode_tree_lifecycle", tree_lifecycle },
	{ "inode_iput_evicts_unlinked", iput_evicts_unlinked },
	{ "inode_iget5_race", iget5_race },
	{ "inode_last_put_race", last_put_race },
	{ "inode_insert_locked", insert_locked },
	{ "inode_numbers", inode_numbers },
);
