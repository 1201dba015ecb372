// The dentry cache on a test super block whose inodes are never evicted:
// the dentries' d_iput counts the inode references they give back.
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/dcache.h>
#include <vorna/completion.h>
#include <vorna/fs.h>
#include <vorna/fs_struct.h>
#include <vorna/sched_task.h>
#include <vorna/jiffies.h>
#include <vorna/kthread.h>
#include <vorna/ktest.h>
#include <vorna/list_lru.h>
#include <arch/processor.h>
#include <vorna/sched.h>
#include <vorna/shrinker.h>
#include <vorna/slab.h>
#include <vorna/smp.h>
#include <vorna/stat.h>
#include <vorna/string.h>
#include <vorna/super.h>
#include <vorna/wait.h>

#include "internals.h"

namespace {

constexpr int NR_FILES = 8;

struct test_fs {
	super_block sb;
	inode dir;
	inode subdir;		// reached without a path first
	inode files[NR_FILES];
	int iputs;		// inode references given back by dentries
};

test_fs *fs;

void count_iput(dentry *, inode *) { __atomic_fetch_add(&fs->iputs, 1, __ATOMIC_RELAXED); }

dentry *no_lookup(inode *, dentry *, unsigned int) { return nullptr; }

const dentry_ops test_dops = { .d_iput = count_iput };
const inode_operations dir_iops = { .lookup = no_lookup };
const inode_operations file_iops = {};

void init_inode(inode *i, umode_t mode, unsigned long ino)
{
	i->i_mode = mode;
	i->i_op = S_ISDIR(mode) ? &dir_iops : &file_iops;
	i->i_sb = &fs->sb;
	i->i_ino = ino;
	spin_lock_init(&i->i_lock);
}

// A super block with a root directory dentry; null when memory ran out.
dentry *setup()
{
	fs = static_cast<test_fs *>(kzalloc(sizeof(test_fs), GFP_KERNEL));
	if (!fs)
		return nullptr;
	if (list_lru_init(&fs->sb.s_dentry_lru)) {
		kfree(fs);
		return nullptr;
	}
	set_default_d_op(&fs->sb, &test_dops);
	init_rwsem(&fs->sb.s_umount);
	init_inode(&fs->dir, S_IFDIR | 0755, 1);
	init_inode(&fs->subdir, S_IFDIR | 0755, 100);
	for (int i = 0; i < NR_FILES; i++)
		init_inode(&fs->files[i], S_IFREG | 0644, 2 + i);
	dentry *root = d_alloc_anon(&fs->sb);
	if (root)
		d_instantiate(root, &fs->dir);
	return root;
}

void teardown(dentry *root)
{
	if (root) {
		shrink_dcache_sb(&fs->sb);
		dput(root);
	}
	list_lru_destroy(&fs->sb.s_dentry_lru);
	kfree(fs);
	fs = nullptr;
}

qstr name_in(dentry *parent, const char *s)
{
	u64 hl = hashlen_string(parent, s);

	return { .len = hashlen_len(hl), .hash = hashlen_hash(hl), .name = s };
}

dentry *add_child(dentry *root, const char *s, inode *i)
{
	dentry *d = d_alloc_name(root, s);

	if (d)
		d_add(d, i);
	return d;
}

void alloc_bind_lookup_kill()
{
	dentry *root = setup();
	KTEST_ASSERT(root);
	KTEST_EXPECT(d_is_dir(root));
	KTEST_EXPECT(IS_ROOT(root));

	dentry *child = add_child(root, "passwd", &fs->files[0]);
	KTEST_ASSERT(child);
	KTEST_EXPECT(d_is_reg(child));
	KTEST_EXPECT(!d_unhashed(child));
	KTEST_EXPECT_EQ(child->d_parent, root);
	KTEST_EXPECT_EQ(d_count(root), 2u);

	qstr q = name_in(root, "passwd");
	dentry *found = d_lookup(root, &q);
	KTEST_EXPECT_EQ(found, child);
	KTEST_EXPECT_EQ(d_count(child), 2u);
	dput(found);

	unsigned int seq = 1;
	rcu_read_lock();
	found = __d_lookup_rcu(root, &q, &seq);
	bool stable = found && !read_seqcount_retry(&found->d_seq, seq);
	rcu_read_unlock();
	KTEST_EXPECT_EQ(found, child);
	KTEST_EXPECT(stable);
	KTEST_EXPECT_EQ(seq & 1, 0u);

	// Same name, other parent or other length: not found.
	qstr other = name_in(child, "passwd");
	KTEST_EXPECT(!d_lookup(root, &other));
	qstr shorter = name_in(root, "passw");
	KTEST_EXPECT(!d_lookup(root, &shorter));

	// The last put of a hashed dentry caches it on the LRU; a second one marks
	// it recently used.
	dput(child);
	KTEST_EXPECT_EQ(d_count(child), 0u);
	KTEST_EXPECT(child->d_flags & DF_ON_LRU);
	KTEST_EXPECT(!(child->d_flags & DF_RECENT));
	KTEST_EXPECT_EQ(list_lru_count_one(&fs->sb.s_dentry_lru, 0, nullptr), 1u);
	KTEST_EXPECT_EQ(fs->iputs, 0);
	found = d_lookup(root, &q);
	KTEST_EXPECT_EQ(found, child);
	dput(found);
	KTEST_EXPECT(child->d_flags & DF_RECENT);

	// Unhashed, its last put kills it: the inode goes back and the parent
	// loses its reference.
	found = d_lookup(root, &q);
	KTEST_ASSERT(found);
	d_drop(found);
	dput(found);
	KTEST_EXPECT_EQ(fs->iputs, 1);
	KTEST_EXPECT_EQ(d_count(root), 1u);
	KTEST_EXPECT(!d_lookup(root, &q));
	KTEST_EXPECT(hlist_empty(&fs->files[0].i_dentry));
	KTEST_EXPECT_EQ(list_lru_count_one(&fs->sb.s_dentry_lru, 0, nullptr), 0u);

	// A negative dentry is found too, and kills without an inode.
	dentry *neg = add_child(root, "missing", nullptr);
	KTEST_ASSERT(neg);
	KTEST_EXPECT(d_is_negative(neg));
	qstr mq = name_in(root, "missing");
	found = d_lookup(root, &mq);
	KTEST_EXPECT_EQ(found, neg);
	dput(found);
	d_drop(neg);
	dput(neg);
	KTEST_EXPECT_EQ(fs->iputs, 1);

	teardown(root);
}

long_name_block *long_name_of(const dentry *d)
{
	return reinterpret_cast<long_name_block *>(const_cast<char *>(d->d_name.name) -
						   __builtin_offsetof(long_name_block, name));
}

void short_and_long_names()
{
	static const char n35[] = "abcdefghijklmnopqrstuvwxyz012345678";
	static const char n36[] = "abcdefghijklmnopqrstuvwxyz0123456789";
	static_assert(sizeof(n35) == 36 && sizeof(n36) == 37);

	dentry *root = setup();
	KTEST_ASSERT(root);
	dentry *a = add_child(root, n35, &fs->files[0]);
	dentry *b = add_child(root, n36, &fs->files[1]);
	KTEST_ASSERT(a && b);
	KTEST_EXPECT_EQ(a->d_name.name, static_cast<const char *>(a->d_iname));
	KTEST_EXPECT(b->d_name.name != b->d_iname);
	KTEST_EXPECT_EQ(atomic_read(&long_name_of(b)->count), 1);
	KTEST_EXPECT(!memcmp(b->d_name.name, n36, 37));

	qstr q = name_in(root, n36);
	dentry *found = d_lookup(root, &q);
	KTEST_EXPECT_EQ(found, b);
	dput(found);

	// A snapshot shares a long name and copies a short one.
	dentry_name_copy snap_a, snap_b;
	take_dentry_name_snapshot(&snap_a, a);
	take_dentry_name_snapshot(&snap_b, b);
	KTEST_EXPECT_EQ(snap_b.name.name, b->d_name.name);
	KTEST_EXPECT_EQ(atomic_read(&long_name_of(b)->count), 2);
	KTEST_EXPECT(!strcmp(snap_a.name.name, n35));
	KTEST_EXPECT_EQ(snap_a.name.len, 35u);

	// Renaming a onto b's name shares the long name a third time; the
	// snapshot keeps it valid after b is gone.
	d_move(a, b);
	KTEST_EXPECT_EQ(a->d_name.name, b->d_name.name);
	KTEST_EXPECT_EQ(atomic_read(&long_name_of(a)->count), 3);
	KTEST_EXPECT(d_unhashed(b));
	found = d_lookup(root, &q);
	KTEST_EXPECT_EQ(found, a);
	dput(found);
	dput(b);
	KTEST_EXPECT_EQ(atomic_read(&long_name_of(a)->count), 2);
	release_dentry_name_snapshot(&snap_b);
	release_dentry_name_snapshot(&snap_a);
	KTEST_EXPECT_EQ(atomic_read(&long_name_of(a)->count), 1);
	KTEST_EXPECT(!strcmp(a->d_name.name, n36));
	dput(a);
	teardown(root);
}

void shrink_unused()
{
	dentry *root = setup();
	KTEST_ASSERT(root);
	char names[NR_FILES][4];
	dentry *d[NR_FILES];

	for (int i = 0; i < NR_FILES; i++) {
		names[i][0] = 'f';
		names[i][1] = static_cast<char>('0' + i);
		names[i][2] = 0;
		d[i] = add_child(root, names[i], &fs->files[i]);
		KTEST_ASSERT(d[i]);
	}
	for (auto *x : d)
		dput(x);
	KTEST_EXPECT_EQ(list_lru_count_one(&fs->sb.s_dentry_lru, 0, nullptr), static_cast<unsigned long>(NR_FILES));
	KTEST_EXPECT_EQ(d_count(root), static_cast<unsigned int>(NR_FILES + 1));

	// f0 used again: the scan gives it a second pass and frees the rest.
	qstr q0 = name_in(root, names[0]);
	dentry *again = d_lookup(root, &q0);
	KTEST_EXPECT_EQ(again, d[0]);
	dput(again);
	// f1 in use: the scan takes it off the LRU without freeing it.
	qstr q1 = name_in(root, names[1]);
	dentry *held = d_lookup(root, &q1);
	KTEST_EXPECT_EQ(held, d[1]);

	shrink_request sc = {};
	sc.gfp_mask = GFP_KERNEL;
	sc.nr_to_scan = NR_FILES;
	long freed = prune_dcache_sb(&fs->sb, &sc);
	KTEST_EXPECT_EQ(freed, static_cast<long>(NR_FILES - 1));
	KTEST_EXPECT_EQ(fs->iputs, NR_FILES - 2);
	KTEST_EXPECT_EQ(list_lru_count_one(&fs->sb.s_dentry_lru, 0, nullptr), 1u);
	KTEST_EXPECT(!(d[0]->d_flags & DF_RECENT));
	KTEST_EXPECT(!(d[1]->d_flags & DF_ON_LRU));
	KTEST_EXPECT_EQ(d_count(root), 3u);

	dput(held);
	shrink_dcache_sb(&fs->sb);
	KTEST_EXPECT_EQ(fs->iputs, NR_FILES);
	KTEST_EXPECT_EQ(list_lru_count_one(&fs->sb.s_dentry_lru, 0, nullptr), 0u);
	KTEST_EXPECT_EQ(d_count(root), 1u);
	teardown(root);
}

// ---- Lockless lookup against renames on the other CPU ----

struct race {
	dentry *root;
	dentry *moving;
	qstr names[2];
	bool stop;
	int renames;
	int failed_allocs;
	completion done;
};

int renamer(void *arg)
{
	auto *r = static_cast<race *>(arg);
	int cur = 0;

	while (!__atomic_load_n(&r->stop, __ATOMIC_ACQUIRE)) {
		dentry *target = d_alloc(r->root, &r->names[cur ^ 1]);

		if (!target) {
			r->failed_allocs++;
			break;
		}
		d_add(target, nullptr);
		d_move(r->moving, target);
		dput(target);
		cur ^= 1;
		__atomic_store_n(&r->renames, r->renames + 1, __ATOMIC_RELEASE);
		if ((r->renames & 63) == 0)
			cond_resched();
	}
	complete(&r->done);
	return ktest_sleep_until_stopped();
}

void lockless_lookup_races_rename()
{
	unsigned int self = raw_smp_processor_id();
	unsigned int other = self;

	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)
		if (cpu != self && cpumask_test_cpu(cpu, cpu_online_mask))
			other = cpu;
	if (other == self)
		return;		// one processor: nothing runs beside the reader

	ktest_pin_cpu pin(self);
	dentry *root = setup();
	KTEST_ASSERT(root);
	race *r = static_cast<race *>(kzalloc(sizeof(race), GFP_KERNEL));
	KTEST_ASSERT(r);
	r->root = root;
	r->names[0] = name_in(root, "alpha");
	r->names[1] = name_in(root, "a-much-longer-name-that-lives-outside-the-dentry");
	init_completion(&r->done);
	r->moving = add_child(root, "alpha", &fs->files[0]);
	KTEST_ASSERT(r->moving);

	task_struct *t = kthread_create_on_cpu(renamer, r, other, "ktest-dcache/%u");
	KTEST_ASSERT(!IS_ERR(t));
	wake_up_process(t);

	int validated[2] = {}, wrong_name = 0, wrong_parent = 0, wrong_kind = 0, found_locked[2] = {};
	while (!__atomic_load_n(&r->renames, __ATOMIC_ACQUIRE))
		cpu_relax();
	// Long enough for both names to be seen many times, however the host
	// schedules the two processors; bounded in time all the same.
	unsigned long deadline = jiffies + 20 * HZ;
	for (int i = 0; !(i >= 50000 && __atomic_load_n(&r->renames, __ATOMIC_ACQUIRE) >= 1000 &&
			  validated[0] && validated[1]) && time_before(jiffies, deadline); i++) {
		for (int n = 0; n < 2; n++) {
			const qstr &q = r->names[n];
			unsigned int seq;

			rcu_read_lock();
			dentry *d = __d_lookup_rcu(root, &q, &seq);
			if (d) {
				// What a path walk would go on with, confirmed by the sequence.
				// The renamer's target of the moment is a negative
				// dentry of the other name.
				dentry *parent = READ_ONCE(d->d_parent);
				inode *ino = d_inode_rcu(d);
				u32 len = READ_ONCE(d->d_name.len);
				bool same = len == q.len && !memcmp(READ_ONCE(d->d_name.name), q.name, q.len);
				if (!read_seqcount_retry(&d->d_seq, seq)) {
					validated[n]++;
					wrong_name += !same;
					wrong_parent += parent != root;
					wrong_kind += (d == r->moving) != (ino != nullptr);
				}
			}
			rcu_read_unlock();

			if ((i & 15) == 0) {
				dentry *l = d_lookup(root, &q);
				// (Its name may have moved on since: no rename lock is held.)
				if (l) {
					found_locked[n]++;
					dput(l);
				}
			}
		}
	}
	__atomic_store_n(&r->stop, true, __ATOMIC_RELEASE);
	wait_for_completion(&r->done);
	kthread_stop(t);

	KTEST_EXPECT_EQ(wrong_name, 0);
	KTEST_EXPECT_EQ(wrong_parent, 0);
	KTEST_EXPECT_EQ(wrong_kind, 0);
	KTEST_EXPECT(validated[0] > 0 && validated[1] > 0);
	KTEST_EXPECT(r->renames > 0);
	KTEST_EXPECT_EQ(r->failed_allocs, 0);
	KTEST_EXPECT(found_locked[0] + found_locked[1] > 0);
	// Settled: the dentry is found under exactly its current name.
	int cur = (r->renames & 1);
	dentry *l = d_lookup(root, &r->names[cur]);
	KTEST_EXPECT_EQ(l, r->moving);
	dput(l);
	KTEST_EXPECT(!d_lookup(root, &r->names[cur ^ 1]));

	dput(r->moving);
	kfree(r);
	teardown(root);
}

// ---- Parallel lookups ----

struct parallel {
	dentry *root;
	qstr name;
	dentry *result;
	completion started, done;
};

int second_lookup(void *arg)
{
	auto *p = static_cast<parallel *>(arg);
	DECLARE_WAIT_QUEUE_HEAD(wq);

	complete(&p->started);
	p->result = d_alloc_parallel(p->root, &p->name, &wq);
	complete(&p->done);
	return ktest_sleep_until_stopped();
}

void parallel_lookup_waits_for_first()
{
	dentry *root = setup();
	KTEST_ASSERT(root);
	parallel *p = static_cast<parallel *>(kzalloc(sizeof(parallel), GFP_KERNEL));
	KTEST_ASSERT(p);
	p->root = root;
	p->name = name_in(root, "shared");
	init_completion(&p->started);
	init_completion(&p->done);

	DECLARE_WAIT_QUEUE_HEAD(wq);
	dentry *first = d_alloc_parallel(root, &p->name, &wq);
	KTEST_ASSERT(!IS_ERR(first));
	KTEST_EXPECT(d_in_lookup(first));
	KTEST_EXPECT(d_unhashed(first));

	task_struct *t = kthread_run(second_lookup, p, "ktest-dlookup");
	KTEST_ASSERT(!IS_ERR(t));
	wait_for_completion(&p->started);
	// The second lookup waits while the first is in progress.
	KTEST_EXPECT(!wait_for_completion_timeout(&p->done, HZ / 10));

	d_add(first, &fs->files[0]);
	KTEST_EXPECT(!d_in_lookup(first));
	KTEST_EXPECT(wait_for_completion_timeout(&p->done, 5 * HZ));
	KTEST_EXPECT_EQ(p->result, first);
	KTEST_EXPECT_EQ(d_count(first), 2u);
	kthread_stop(t);

	// A lookup of a name already hashed returns it at once.
	dentry *again = d_alloc_parallel(root, &p->name, &wq);
	KTEST_EXPECT_EQ(again, first);
	dput(again);
	dput(p->result);
	dput(first);
	kfree(p);
	teardown(root);
}


// ---- A task's working directory ----

struct fs_probe {
	path p;
	fs_struct *shared;	// the record the thread started with
	int unshare_ret;
	bool private_copy;
	unsigned int count_after_set, count_after_same;
	path seen;
	completion done;
};

int fs_worker(void *arg)
{
	auto *pr = static_cast<fs_probe *>(arg);

	pr->shared = get_current()->fs;
	pr->unshare_ret = unshare_fs_struct();
	fs_struct *fs = get_current()->fs;
	pr->private_copy = fs != pr->shared && fs->users == 1;
	set_fs_pwd(fs, &pr->p);
	pr->count_after_set = d_count(pr->p.dentry);
	set_fs_pwd(fs, &pr->p);
	pr->count_after_same = d_count(pr->p.dentry);
	path root;
	rcu_read_lock();
	get_fs_root_and_pwd_rcu(fs, &root, &pr->seen);
	rcu_read_unlock();
	complete(&pr->done);
	return ktest_sleep_until_stopped();
}

void private_working_directory()
{
	dentry *root = setup();
	KTEST_ASSERT(root);
	dentry *dir = add_child(root, "home", &fs->files[0]);
	fs_probe *pr = static_cast<fs_probe *>(kzalloc(sizeof(fs_probe), GFP_KERNEL));
	KTEST_ASSERT(dir && pr);
	pr->p.dentry = dir;
	init_completion(&pr->done);

	task_struct *t = kthread_run(fs_worker, pr, "ktest-fs");
	KTEST_ASSERT(!IS_ERR(t));
	wait_for_completion(&pr->done);
	KTEST_EXPECT_EQ(pr->unshare_ret, 0);
	KTEST_EXPECT(pr->private_copy);
	KTEST_EXPECT_EQ(pr->count_after_set, 2u);
	KTEST_EXPECT_EQ(pr->count_after_same, 2u);
	KTEST_EXPECT_EQ(pr->seen.dentry, dir);
	// The record it shared before does not see the change.
	KTEST_EXPECT(pr->shared->pwd.dentry != dir);

	// Its exit drops the private record and with it the reference.
	kthread_stop(t);
	KTEST_EXPECT(ktest_wait_until([&] { return d_count(dir) == 1; }));
	dput(dir);
	kfree(pr);
	teardown(root);
}

// ---- Tree sweeps ----

void sweeps_and_delete()
{
	dentry *root = setup();
	KTEST_ASSERT(root);
	// A pinned tree, as an in-memory file system keeps it: a/b/c and a/n.
	dentry *a = add_child(root, "a", &fs->files[0]);
	dentry *b = a ? add_child(a, "b", &fs->files[1]) : nullptr;
	dentry *c = b ? add_child(b, "c", &fs->files[2]) : nullptr;
	dentry *n = a ? add_child(a, "n", nullptr) : nullptr;
	KTEST_ASSERT(c && n);
	KTEST_EXPECT(is_subdir(c, a));
	KTEST_EXPECT(is_subdir(a, a));
	KTEST_EXPECT(!is_subdir(a, c));

	// The sweep drops the pins of hashed positive dentries once, negative ones
	// are left alone.
	KTEST_EXPECT_EQ(d_count(a), 3u);
	d_genocide(root);
	d_genocide(root);
	KTEST_EXPECT_EQ(d_count(a), 2u);
	KTEST_EXPECT_EQ(d_count(b), 1u);
	KTEST_EXPECT_EQ(d_count(c), 0u);
	KTEST_EXPECT_EQ(d_count(n), 1u);
	dput(n);

	shrink_dcache_parent(root);
	KTEST_EXPECT_EQ(fs->iputs, 3);
	KTEST_EXPECT_EQ(d_count(root), 1u);
	KTEST_EXPECT(hlist_empty(&root->d_children));

	// d_delete: shared, the dentry keeps its inode but leaves the hash; alone,
	// it turns negative and stays findable.
	dentry *x = add_child(root, "x", &fs->files[3]);
	dentry *y = add_child(root, "y", &fs->files[4]);
	KTEST_ASSERT(x && y);
	dentry *other = dget(x);
	d_delete(x);
	KTEST_EXPECT(d_unhashed(other));
	KTEST_EXPECT(d_really_is_positive(other));
	qstr qx = name_in(root, "x");
	KTEST_EXPECT(!d_lookup(root, &qx));
	dput(other);
	dput(x);
	KTEST_EXPECT_EQ(fs->iputs, 4);
	d_delete(y);
	KTEST_EXPECT_EQ(fs->iputs, 5);
	KTEST_EXPECT(d_is_negative(y));
	qstr qy = name_in(root, "y");
	dentry *found = d_lookup(root, &qy);
	KTEST_EXPECT_EQ(found, y);
	dput(found);
	dput(y);

	// The unmount sweep kills what is left, the root included.
	fs->sb.s_root = root;
	down_write(&fs->sb.s_umount);
	shrink_dcache_for_umount(&fs->sb);
	up_write(&fs->sb.s_umount);
	KTEST_EXPECT(!fs->sb.s_root);
	KTEST_EXPECT_EQ(fs->iputs, 6);
	KTEST_EXPECT_EQ(list_lru_count_one(&fs->sb.s_dentry_lru, 0, nullptr), 0u);
	teardown(nullptr);
}

// ---- Binding after lookups ----

void splice_and_obtain()
{
	dentry *root = setup();
	KTEST_ASSERT(root);
	KTEST_EXPECT(!d_make_root(nullptr));
	KTEST_EXPECT_EQ(PTR_ERR(d_obtain_root(nullptr)), -ESTALE);

	// A directory reached without a path gets an anonymous root, the same
	// one the second time (whose inode reference is then given back).
	atomic_set(&fs->subdir.i_count, 10);
	dentry *anon = d_obtain_root(&fs->subdir);
	KTEST_ASSERT(!IS_ERR(anon));
	KTEST_EXPECT(IS_ROOT(anon));
	KTEST_EXPECT(!d_unhashed(anon));
	KTEST_EXPECT(d_is_dir(anon));
	dentry *again = d_obtain_root(&fs->subdir);
	KTEST_EXPECT_EQ(again, anon);
	KTEST_EXPECT_EQ(atomic_read(&fs->subdir.i_count), 9);
	dput(again);

	// Looked up by name later, the anonymous alias moves into the name's
	// place instead of a second alias being made.
	qstr q = name_in(root, "sub");
	dentry *d = d_alloc(root, &q);
	KTEST_ASSERT(d);
	dentry *res = d_splice_alias(&fs->subdir, d);
	KTEST_EXPECT_EQ(res, anon);
	KTEST_EXPECT_EQ(anon->d_parent, root);
	KTEST_EXPECT_EQ(atomic_read(&fs->subdir.i_count), 8);
	dput(d);
	dentry *found = d_lookup(root, &q);
	KTEST_EXPECT_EQ(found, anon);
	dput(found);
	KTEST_EXPECT(hlist_bl_empty(&fs->sb.s_roots));

	// A file's lookup result is bound in place.
	dentry *f = d_alloc_name(root, "file");
	KTEST_ASSERT(f);
	KTEST_EXPECT(!d_splice_alias(&fs->files[0], f));
	KTEST_EXPECT(d_is_reg(f) && !d_unhashed(f));
	found = d_find_alias(&fs->files[0]);
	KTEST_EXPECT_EQ(found, f);
	dput(found);
	dput(f);
	dput(res);
	teardown(root);
}

} // namespace

KTEST_SUITE(dcache, "dcache",
	{"alloc, bind, look up, cache on the LRU and kill", alloc_bind_lookup_kill},
	{"names of 35 bytes stay inline; 36 bytes are shared by renames and snapshots", short_and_long_names},
	{"the LRU scan frees unused dentries, gives recent ones a second pass", shrink_unused},
	{"lockless lookups racing renames on the other CPU only confirm what they found", lockless_lookup_races_rename},
	{"a parallel lookup of the same name waits for the first and returns its dentry", parallel_lookup_waits_for_first},
	{"a task's private working directory holds one reference, dropped at exit", private_working_directory},
	{"sweeps of a tree: pins dropped once, unused dentries shrunk, the unmount sweep; d_delete", sweeps_and_delete},
	{"an anonymous directory alias is found again and moves into its name at lookup", splice_and_obtain},
);
