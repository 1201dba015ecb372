// The maple tree: encodings, root stores, the store kinds and their edge cases,
// iteration, randomised store/erase/insert sequences held to a reference model
// and a structural checker after every operation (with allocation failures
// injected), free-range searches, duplication and destruction. Portable: runs
// natively and under qemu-mips.
#include <gtest/gtest.h>

#include <leak_check.h>
#include <test_support.h>
#include <vorna/errno.h>
#include <vorna/maple_tree.h>
#include <vorna/slab.h>
#include <vorna/sprintf.h>
#include <warn_record.h>

#include "maple_check.h"

namespace {

using ul = unsigned long;

// Distinct user pointers (4-byte aligned, never internal values).
char objects[4096] __attribute__((aligned(4)));
void *obj(ul i) { return &objects[(i % 1024) * 4]; }

const char *ok(const char *err) { return err ? err : ""; }

struct xorshift {
	u32 s;
	u32 next()
	{
		s ^= s << 13;
		s ^= s >> 17;
		s ^= s << 5;
		return s;
	}
	u32 below(u32 n) { return next() % n; }
};

void maple_test_init()
{
	if (!maple_node_cache)
		maple_tree_init();
}

// Every test starts from a known allocator state and ends with nothing leaked
// (the node cache is the program's) and, where it says so, no new warning.
struct env : leak_check {
	unsigned int warns = warn_count;
	env() : leak_check(maple_test_init) {}
};

mt_model model;

}

TEST(MapleTree, Encoding)
{
	EXPECT_EQ(sizeof(maple_node), 64 * sizeof(long));
	EXPECT_EQ(reinterpret_cast<ul>(MAPLE_ZERO_ENTRY), 0x406ul);
	EXPECT_EQ(reinterpret_cast<ul>(mt_mk_internal(-ENOMEM)), ~0ul - 0x2dul);
	EXPECT_TRUE(mt_is_error(mt_mk_internal(-EEXIST)));
	EXPECT_EQ(mt_error(mt_mk_internal(-EBUSY)), -EBUSY);
	EXPECT_FALSE(mt_is_error(mt_mk_internal(1000)));
	EXPECT_EQ(mt_slots[maple_leaf], 32);
	EXPECT_EQ(mt_pivots[maple_alloc_range], 20);
	EXPECT_EQ(mt_min_slots[maple_range], 14);
	if (sizeof(long) == 4) {
		EXPECT_EQ(sizeof(maple_node), 256u);
		EXPECT_EQ(reinterpret_cast<ul>(mt_mk_internal(-EEXIST)), 0xffffffbeul);
	}
}

TEST(MapleTree, RootEntryAndExpansion)
{
	env e;
	maple_tree mt;
	mt_init(&mt);

	// A pointer at index 0 alone lives in the root word.
	ASSERT_EQ(mtree_store(&mt, 0, obj(1), GFP_KERNEL), 0);
	EXPECT_EQ(mt.root, obj(1));
	EXPECT_EQ(mt_height(&mt), 0u);
	EXPECT_EQ(mtree_load(&mt, 0), obj(1));
	EXPECT_EQ(mtree_load(&mt, 1), nullptr);

	// Anything else expands it into a leaf.
	ASSERT_EQ(mtree_store_range(&mt, 5, 9, obj(2), GFP_KERNEL), 0);
	EXPECT_EQ(mt_height(&mt), 1u);
	model.clear();
	model.store(0, 0, obj(1));
	model.store(5, 9, obj(2));
	EXPECT_STREQ(ok(mt_check(&mt, &model)), "");
	mtree_destroy(&mt);
	EXPECT_EQ(mt.root, nullptr);

	// An internal value at 0 builds a one-leaf tree; the zero entry reads as null.
	mt_init(&mt);
	ASSERT_EQ(mtree_store(&mt, 0, MAPLE_ZERO_ENTRY, GFP_KERNEL), 0);
	EXPECT_EQ(mt_height(&mt), 1u);
	EXPECT_EQ(mtree_load(&mt, 0), nullptr);
	MA_STATE(mas, &mt, 0, 0);
	EXPECT_EQ(mas_walk(&mas), MAPLE_ZERO_ENTRY);
	mtree_destroy(&mt);

	// [5, 9] into an empty tree: null, entry, null.
	mt_init(&mt);
	ASSERT_EQ(mtree_store_range(&mt, 5, 9, obj(3), GFP_KERNEL), 0);
	MA_STATE(m2, &mt, 0, 0);
	EXPECT_EQ(mas_find_range(&m2, ~0ul), nullptr);
	EXPECT_EQ(m2.index, 0ul);
	EXPECT_EQ(m2.last, 4ul);
	EXPECT_EQ(mas_find_range(&m2, ~0ul), obj(3));
	EXPECT_EQ(m2.last, 9ul);
	EXPECT_EQ(mas_find_range(&m2, ~0ul), nullptr);
	EXPECT_EQ(m2.index, 10ul);
	EXPECT_EQ(m2.last, ~0ul);
	mtree_destroy(&mt);
	EXPECT_EQ(e.leaked(), 0);
	EXPECT_EQ(warn_count, e.warns);
}

TEST(MapleTree, EntryPointEdgeCases)
{
	env e;
	maple_tree mt;
	mt_init(&mt);

	ASSERT_EQ(mtree_store_range(&mt, 10, 20, obj(1), GFP_KERNEL), 0);
	struct {
		ul first, last;
		int want;
	} inserts[] = {
		{ 15, 15, -EEXIST },	// inside an entry
		{ 5, 10, -EEXIST },	// overlapping its start
		{ 20, 25, -EEXIST },	// overlapping its end
		{ 0, ~0ul, -EEXIST },	// the whole space over an entry
		{ 9, 9, 0 },		// empty, beside it
		{ 21, 30, 0 },
		{ 30, 30, -EEXIST },
		{ 7, 5, -EINVAL },	// first > last
	};
	for (auto &t : inserts)
		EXPECT_EQ(mtree_insert_range(&mt, t.first, t.last, obj(2), GFP_KERNEL), t.want) << t.first;
	EXPECT_EQ(mtree_load(&mt, 15), obj(1));
	EXPECT_EQ(mtree_load(&mt, 9), obj(2));

	// Reserved internal words are refused with a warning; the zero entry is stored.
	unsigned int warns = warn_count;
	EXPECT_EQ(mtree_store(&mt, 40, mt_mk_internal(256), GFP_KERNEL), -EINVAL);
	EXPECT_EQ(mtree_insert(&mt, 40, mt_mk_internal(0), GFP_KERNEL), -EINVAL);
	EXPECT_GT(warn_count, warns);
	EXPECT_EQ(mtree_store_range(&mt, 8, 7, obj(1), GFP_KERNEL), -EINVAL);
	EXPECT_EQ(mtree_store(&mt, 40, MAPLE_ZERO_ENTRY, GFP_KERNEL), 0);
	EXPECT_EQ(mtree_load(&mt, 40), nullptr);
	EXPECT_EQ(mtree_insert(&mt, 40, obj(3), GFP_KERNEL), -EEXIST);

	// Erase removes the whole range holding the index, once.
	EXPECT_EQ(mtree_erase(&mt, 12), obj(1));
	EXPECT_EQ(mtree_erase(&mt, 12), nullptr);
	EXPECT_EQ(mtree_load(&mt, 10), nullptr);
	EXPECT_EQ(mtree_load(&mt, 20), nullptr);
	model.clear();
	model.store(9, 9, obj(2));
	model.store(21, 30, obj(2));
	model.store(40, 40, MAPLE_ZERO_ENTRY);
	EXPECT_STREQ(ok(mt_check(&mt, &model)), "");
	mtree_destroy(&mt);
	EXPECT_EQ(e.leaked(), 0);
}

TEST(MapleTree, NullStoreMergesAndRetries)
{
	env e;
	maple_tree mt;
	mt_init(&mt);

	// null [0,4], A [5,7], null [8,20], B [21, max]
	ASSERT_EQ(mtree_store_range(&mt, 5, 7, obj(1), GFP_KERNEL), 0);
	ASSERT_EQ(mtree_store_range(&mt, 21, ~0ul, obj(2), GFP_KERNEL), 0);
	MA_STATE(mas, &mt, 5, 7);
	spin_lock(&mt.lock);
	// The first allocation fails; the retry starts again from [5, 7].
	test_alloc_fail_nth(1);
	EXPECT_EQ(mas_store_gfp(&mas, nullptr, GFP_KERNEL), 0);
	spin_unlock(&mt.lock);
	model.clear();
	model.store(21, ~0ul, obj(2));
	EXPECT_STREQ(ok(mt_check(&mt, &model)), "");
	MA_STATE(m2, &mt, 3, 3);
	EXPECT_EQ(mas_walk(&m2), nullptr);
	EXPECT_EQ(m2.index, 0ul);
	EXPECT_EQ(m2.last, 20ul);
	mtree_destroy(&mt);
	EXPECT_EQ(e.leaked(), 0);
}

TEST(MapleTree, Iteration)
{
	env e;
	maple_tree mt;
	mt_init(&mt);

	for (ul i = 1; i <= 200; i++)
		ASSERT_EQ(mtree_store_range(&mt, i * 10, i * 10 + 4, obj(i), GFP_KERNEL), 0);
	ASSERT_GE(mt_height(&mt), 2u);

	// mas_find: the range holding index first, then the following ones, then
	// null with the cursor still active.
	MA_STATE(mas, &mt, 12, 12);
	EXPECT_EQ(mas_find(&mas, 35), obj(1));
	EXPECT_EQ(mas_find(&mas, 35), obj(2));
	EXPECT_EQ(mas_find(&mas, 35), obj(3));
	EXPECT_EQ(mas_find(&mas, 35), nullptr);
	EXPECT_EQ(mas.status, MAS_ACTIVE);

	// mas_next overflows at its limit and resumes with a wider one.
	MA_STATE(m2, &mt, 20, 20);
	EXPECT_EQ(mas_walk(&m2), obj(2));
	EXPECT_EQ(mas_next(&m2, 24), nullptr);
	EXPECT_EQ(m2.status, MAS_OVERFLOW);
	EXPECT_EQ(mas_next(&m2, 1000), obj(3));

	// Across leaves in both directions.
	MA_STATE(m3, &mt, 0, 0);
	ul n = 0;
	void *entry;
	while ((entry = mas_next(&m3, ~0ul)))
		EXPECT_EQ(entry, obj(++n));
	EXPECT_EQ(n, 200ul);
	EXPECT_EQ(m3.status, MAS_OVERFLOW);
	MA_STATE(m4, &mt, ~0ul, ~0ul);
	while ((entry = mas_prev(&m4, 0)))
		EXPECT_EQ(entry, obj(n--));
	EXPECT_EQ(n, 0ul);
	EXPECT_EQ(m4.status, MAS_UNDERFLOW);

	// mas_prev at its limit underflows.
	MA_STATE(m5, &mt, 100, 100);
	EXPECT_EQ(mas_prev(&m5, 100), nullptr);
	EXPECT_EQ(m5.status, MAS_UNDERFLOW);

	// mt_find and mt_find_after.
	ul idx = 5;
	EXPECT_EQ(mt_find(&mt, &idx, 4), nullptr);
	EXPECT_EQ(idx, 5ul);
	EXPECT_EQ(mt_find(&mt, &idx, 100), obj(1));
	EXPECT_EQ(idx, 15ul);
	idx = 2006;
	EXPECT_EQ(mt_find(&mt, &idx, ~0ul), nullptr);
	EXPECT_EQ(mt_next(&mt, 1000, ~0ul), obj(101));
	EXPECT_EQ(mt_prev(&mt, 1000, 0), obj(99));
	ASSERT_EQ(mtree_store_range(&mt, 5000, ~0ul, obj(7), GFP_KERNEL), 0);
	idx = 3000;
	EXPECT_EQ(mt_find(&mt, &idx, ~0ul), obj(7));
	EXPECT_EQ(idx, 0ul);
	EXPECT_EQ(mt_find_after(&mt, &idx, ~0ul), nullptr);

	// find_rev: at or before the cursor.
	MA_STATE(m6, &mt, 27, 27);
	EXPECT_EQ(mas_find_rev(&m6, 0), obj(2));
	EXPECT_EQ(mas_find_rev(&m6, 0), obj(1));
	EXPECT_EQ(mas_find_rev(&m6, 0), nullptr);
	mtree_destroy(&mt);
	EXPECT_EQ(e.leaked(), 0);
	EXPECT_EQ(warn_count, e.warns);
}

namespace {

// Ranges of a tree, empty ones included.
ul count_ranges(maple_tree *mt)
{
	MA_STATE(mas, mt, 0, 0);
	ul n = 0;

	mas_find_range(&mas, ~0ul);
	do {
		n++;
	} while (mas.last != ~0ul && (mas_find_range(&mas, ~0ul), true));
	return n;
}

}

TEST(MapleTree, SplitAndPush)
{
	env e;
	maple_tree mt;
	static const unsigned int flag_sets[] = { 0u, MAPLE_ALLOC_RANGE };

	for (unsigned int flags : flag_sets) {
		mt_init_flags(&mt, flags);
		// 31 ranges fit into one leaf; 33 do not.
		for (ul i = 1; i <= 15; i++)
			ASSERT_EQ(mtree_store(&mt, i * 100, obj(i), GFP_KERNEL), 0);
		EXPECT_EQ(mt_height(&mt), 1u);
		EXPECT_EQ(count_ranges(&mt), 31ul);
		ASSERT_EQ(mtree_store(&mt, 1600, obj(16), GFP_KERNEL), 0);
		EXPECT_EQ(mt_height(&mt), 2u);
		void *root = reinterpret_cast<void *>(reinterpret_cast<ul>(mt.root) & ~2ul);
		EXPECT_EQ((reinterpret_cast<ul>(root) >> 3) & 0xf,
			  flags ? ul(maple_alloc_range) : ul(maple_range));
		EXPECT_STREQ(ok(mt_check(&mt, nullptr)), "");
		EXPECT_EQ(mt_count_nodes(&mt), 3ul);
		// Filling the left leaf moves ranges into its sibling while that has
		// room: a third leaf is needed only when both are nearly full.
		ul i = 0;
		while (mt_count_nodes(&mt) == 3) {
			ASSERT_LT(i, 200ul);
			ASSERT_EQ(mtree_store(&mt, 1 + i * 2, obj(100 + i), GFP_KERNEL), 0);
			i++;
		}
		EXPECT_STREQ(ok(mt_check(&mt, nullptr)), "");
		EXPECT_GE(count_ranges(&mt), 58ul);
		mtree_destroy(&mt);
	}
	EXPECT_EQ(e.leaked(), 0);
	EXPECT_EQ(warn_count, e.warns);
}

namespace {

char op_fault[128];
#define FAIL_OP(...) do { snprintf(op_fault, sizeof(op_fault), __VA_ARGS__); test_alloc_reset(); return false; } while (0)

// One random operation, mirrored in the model.
bool random_op(maple_tree *mt, xorshift *rng, ul space, bool fail)
{
	ul a = rng->below(space), len;
	switch (rng->below(4)) {
	case 0: len = 0; break;
	case 1: len = rng->below(4); break;
	case 2: len = rng->below(64); break;
	default: len = rng->below(space / 64 + 1); break;
	}
	ul b = a + len < space ? a + len : space - 1;
	if (rng->below(space > 10000 ? 2000 : 50) == 0)
		b = ~0ul;
	void *entry = rng->below(5) ? obj(rng->next()) : nullptr;
	if (rng->below(40) == 0)
		entry = MAPLE_ZERO_ENTRY;
	unsigned int op = rng->below(10);

	// Either one allocation fails (the retry paths recover) or all do (the
	// operation fails and the tree stays as it was).
	if (fail && rng->below(3))
		test_alloc_fail_nth(1 + rng->below(3));
	else if (fail)
		test_alloc_fail_after(rng->below(2));
	if (op < 5) {
		gfp_t gfp = rng->below(2) ? GFP_KERNEL : GFP_NOWAIT;
		int ret = mtree_store_range(mt, a, b, entry, gfp);
		if (!ret)
			model.store(a, b, entry);
		else if (ret != -ENOMEM)
			FAIL_OP("store returned %d", ret);
	} else if (op < 7) {
		if (!entry)
			entry = obj(a);
		int ret = mtree_insert_range(mt, a, b, entry, GFP_KERNEL);
		bool busy = model.occupied(a, b);
		if (!ret && busy)
			FAIL_OP("insert over an entry succeeded");
		if (!ret)
			model.store(a, b, entry);
		else if (ret != -ENOMEM && !(busy && ret == -EEXIST))
			FAIL_OP("insert returned %d", ret);
	} else if (op < 9) {
		const mt_model::range *r = model.find(a);
		void *want = r ? r->entry : nullptr;
		ul first = r ? r->first : 0, last = r ? r->last : 0;
		spin_lock(&mt->lock);
		MA_STATE(mas, mt, a, a);
		void *got = mas_erase(&mas);
		spin_unlock(&mt->lock);
		if (got != want)
			FAIL_OP("erase returned %p, not %p", got, want);
		if (want && !mas_is_err(&mas))
			model.store(first, last, nullptr);
	} else {
		// Preallocated store; a failed reservation leaves the cursor reset.
		spin_lock(&mt->lock);
		MA_STATE(mas, mt, a, b);
		int ret = mas_preallocate(&mas, entry, GFP_NOWAIT);
		if (!ret) {
			mas_store_prealloc(&mas, entry);
			model.store(a, b, entry);
		} else {
			EXPECT_EQ(ret, -ENOMEM);
			EXPECT_EQ(mas.status, MAS_START);
			EXPECT_EQ(mas.node, nullptr);
			EXPECT_EQ(mas.sheaf, nullptr);
			EXPECT_EQ(mas.alloc, nullptr);
			EXPECT_EQ(mas.flags & MA_STATE_PREALLOC, 0);
		}
		spin_unlock(&mt->lock);
	}
	test_alloc_reset();
	return true;
}

bool random_sequence(unsigned int flags, u32 seed, ul space, unsigned int ops, unsigned int *max_height)
{
	maple_tree mt;
	xorshift rng = { seed };

	mt_init_flags(&mt, flags);
	model.clear();
	for (unsigned int i = 0; i < ops; i++) {
		bool fail = rng.below(4) == 0;
		if (!random_op(&mt, &rng, space, fail)) {
			EXPECT_STREQ(op_fault, "") << "seed " << seed << " op " << i;
			mtree_destroy(&mt);
			return false;
		}
		const char *err = mt_check(&mt, &model);
		if (err) {
			EXPECT_STREQ(err, "") << "seed " << seed << " op " << i;
			mtree_destroy(&mt);
			return false;
		}
		if (mt_height(&mt) > *max_height)
			*max_height = mt_height(&mt);
		if (rng.below(64) == 0)
			test_rcu_grace_period();
	}
	for (ul i = 0; i < 64; i++) {
		ul idx = rng.below(space);
		void *want = model.load(idx) == MAPLE_ZERO_ENTRY ? nullptr : model.load(idx);
		if (mtree_load(&mt, idx) != want) {
			EXPECT_EQ(mtree_load(&mt, idx), want) << idx;
			return false;
		}
	}
	mtree_destroy(&mt);
	return true;
}

}

TEST(MapleTree, RandomSequences)
{
	env e;
	unsigned int height = 0;
	struct {
		unsigned int flags;
		ul space;
		unsigned int ops;
	} runs[] = {
		{ 0, 100, 600 },
		{ 0, 5000, 3000 },
		{ MAPLE_ALLOC_RANGE, 3000, 3000 },
		{ MAPLE_USE_RCU, 3000, 2000 },
		{ MAPLE_ALLOC_RANGE | MAPLE_USE_RCU | MAPLE_LOCK_EXTERN, 1000000, 8000 },
	};
	u32 seed = 1;
	for (auto &r : runs) {
		if (!random_sequence(r.flags, seed++, r.space, r.ops, &height))
			return;
	}
	EXPECT_GE(height, 3u);
	EXPECT_EQ(e.leaked(), 0);
	EXPECT_EQ(warn_count, e.warns);
}

TEST(MapleTree, GrowAndShrink)
{
	env e;
	maple_tree mt;

	// Dense single-index entries grow the tree to height 3 or more, then
	// erasing them in a scattered order merges it back down.
	static const unsigned int flag_sets[] = { 0u, MAPLE_ALLOC_RANGE | MAPLE_USE_RCU };
	for (unsigned int flags : flag_sets) {
		mt_init_flags(&mt, flags);
		model.clear();
		const ul n = 1200;
		for (ul i = 0; i < n; i++) {
			ul idx = (i * 7919) % n;
			ASSERT_EQ(mtree_store(&mt, idx * 2, obj(idx), GFP_KERNEL), 0);
			model.store(idx * 2, idx * 2, obj(idx));
			if (i % 64 == 0)
				test_rcu_grace_period();	// replaced nodes wait for one
		}
		ASSERT_STREQ(ok(mt_check(&mt, &model)), "");
		EXPECT_GE(mt_height(&mt), 3u);
		for (ul i = 0; i < n; i++) {
			ul idx = (i * 4099) % n;
			ASSERT_EQ(mtree_erase(&mt, idx * 2), obj(idx));
			model.store(idx * 2, idx * 2, nullptr);
			ASSERT_STREQ(ok(mt_check(&mt, &model)), "") << i;
			if (i % 64 == 0)
				test_rcu_grace_period();
		}
		EXPECT_EQ(mt.root, nullptr);
		mtree_destroy(&mt);
	}
	EXPECT_EQ(e.leaked(), 0);
	EXPECT_EQ(warn_count, e.warns);
}

TEST(MapleTree, ExactFitNeedsNoMemory)
{
	env e;
	maple_tree mt;
	mt_init(&mt);

	for (ul i = 0; i < 100; i++)
		ASSERT_EQ(mtree_store_range(&mt, i * 10, i * 10 + 5, obj(i), GFP_KERNEL), 0);
	test_alloc_fail_after(0);
	EXPECT_EQ(mtree_store_range(&mt, 500, 505, obj(7), GFP_KERNEL), 0);		// exact fit
	EXPECT_EQ(mtree_store_range(&mt, 500, 507, obj(8), GFP_KERNEL), 0);		// slot store
	EXPECT_EQ(mtree_store_range(&mt, 1000, 1003, obj(8), GFP_KERNEL), 0);	// append
	EXPECT_EQ(mtree_store_range(&mt, 100, 300, obj(9), GFP_KERNEL), -ENOMEM);	// spanning
	test_alloc_reset();
	EXPECT_EQ(mtree_load(&mt, 503), obj(8));
	EXPECT_EQ(mtree_load(&mt, 510), obj(51));
	EXPECT_EQ(mtree_load(&mt, 1001), obj(8));
	EXPECT_EQ(mtree_load(&mt, 200), obj(20));
	EXPECT_STREQ(ok(mt_check(&mt, nullptr)), "");
	mtree_destroy(&mt);
	EXPECT_EQ(e.leaked(), 0);
}

TEST(MapleTree, EmptyArea)
{
	env e;
	maple_tree mt;
	mt_init_flags(&mt, MAPLE_ALLOC_RANGE);

	MA_STATE(mas, &mt, 0, 0);
	EXPECT_EQ(mas_empty_area(&mas, 10, 100, 5), 0);
	EXPECT_EQ(mas.index, 10ul);
	EXPECT_EQ(mas.last, 14ul);
	mas_reset(&mas);
	EXPECT_EQ(mas_empty_area_rev(&mas, 10, 100, 5), 0);
	EXPECT_EQ(mas.index, 96ul);
	EXPECT_EQ(mas.last, 100ul);
	mas_reset(&mas);
	EXPECT_EQ(mas_empty_area(&mas, 10, 100, 0), -EINVAL);
	EXPECT_EQ(mas_empty_area(&mas, 100, 10, 1), -EINVAL);
	EXPECT_EQ(mas_empty_area(&mas, 10, 13, 5), -EINVAL);
	EXPECT_EQ(mas.status, MAS_START);

	// A single root entry at 0.
	ASSERT_EQ(mtree_store(&mt, 0, obj(1), GFP_KERNEL), 0);
	mas_reset(&mas);
	EXPECT_EQ(mas_empty_area(&mas, 0, 100, 1), 0);
	EXPECT_EQ(mas.index, 1ul);
	mas_reset(&mas);
	EXPECT_EQ(mas_empty_area(&mas, 0, 0, 1), -EBUSY);
	mtree_destroy(&mt);

	// Searches against the model's free runs.
	mt_init_flags(&mt, MAPLE_ALLOC_RANGE);
	model.clear();
	xorshift rng = { 77 };
	for (ul i = 0; i < 3000; i++) {
		ul a = rng.below(100000), b = a + rng.below(40);
		ASSERT_EQ(mtree_store_range(&mt, a, b, obj(i), GFP_KERNEL), 0);
		model.store(a, b, obj(i));
		if (i % 64 == 0)
			test_rcu_grace_period();
	}
	ASSERT_STREQ(ok(mt_check(&mt, &model)), "");
	for (ul t = 0; t < 300; t++) {
		ul size = 1 + rng.below(t < 150 ? 8 : 120);
		ul min = rng.below(100000), max = min + size - 1 + rng.below(20000);
		// The lowest and highest free run of size within [min, max].
		long lo = -1, hi = -1;
		for (ul s = min; s + size - 1 <= max; s++) {
			if (!model.occupied(s, s + size - 1)) {
				lo = s;
				break;
			}
			const mt_model::range *r = model.find(s);
			if (r && r->last > s)
				s = r->last;
		}
		for (ul s = max - size + 1; s >= min && s <= max; s--) {
			if (!model.occupied(s, s + size - 1)) {
				hi = s;
				break;
			}
		}
		mas_reset(&mas);
		int ret = mas_empty_area(&mas, min, max, size);
		if (lo < 0) {
			EXPECT_EQ(ret, -EBUSY);
		} else {
			ASSERT_EQ(ret, 0) << min << " " << max << " " << size;
			EXPECT_EQ(mas.index, ul(lo)) << min << " " << max << " " << size;
			EXPECT_EQ(mas.last, lo + size - 1);
		}
		mas_reset(&mas);
		ret = mas_empty_area_rev(&mas, min, max, size);
		if (hi < 0) {
			EXPECT_EQ(ret, -EBUSY);
		} else {
			ASSERT_EQ(ret, 0) << min << " " << max << " " << size;
			EXPECT_EQ(mas.index, ul(hi)) << min << " " << max << " " << size;
		}
	}

	// Allocation stores where the search found room.
	ul start;
	EXPECT_EQ(mtree_alloc_range(&mt, &start, obj(1), 50, 0, ~0ul, GFP_KERNEL), 0);
	EXPECT_FALSE(model.occupied(start, start + 49));
	EXPECT_EQ(mtree_load(&mt, start + 49), obj(1));
	EXPECT_EQ(mtree_alloc_rrange(&mt, &start, obj(2), 10, 0, 99999, GFP_KERNEL), 0);
	EXPECT_LE(start + 9, 99999ul);
	EXPECT_EQ(mtree_load(&mt, start), obj(2));
	EXPECT_EQ(mtree_alloc_range(&mt, &start, mt_mk_internal(3), 1, 0, 100, GFP_KERNEL), -EINVAL);
	EXPECT_STREQ(ok(mt_check(&mt, nullptr)), "");
	mtree_destroy(&mt);

	maple_tree plain;
	mt_init(&plain);
	EXPECT_EQ(mtree_alloc_range(&plain, &start, obj(1), 1, 0, 10, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(e.leaked(), 0);
}

TEST(MapleTree, AllocCyclic)
{
	env e;
	maple_tree mt;
	mt_init_flags(&mt, MAPLE_ALLOC_RANGE);
	ul start, next = 11;

	// From 11 in [1, 10]: wraps to 1.
	EXPECT_EQ(mtree_alloc_cyclic(&mt, &start, obj(1), 1, 10, &next, GFP_KERNEL), 1);
	EXPECT_EQ(start, 1ul);
	EXPECT_EQ(next, 2ul);
	EXPECT_EQ(mtree_alloc_cyclic(&mt, &start, obj(2), 1, 10, &next, GFP_KERNEL), 0);
	EXPECT_EQ(start, 2ul);
	for (ul i = 3; i <= 10; i++)
		EXPECT_EQ(mtree_alloc_cyclic(&mt, &start, obj(i), 1, 10, &next, GFP_KERNEL), 0);
	EXPECT_EQ(mtree_alloc_cyclic(&mt, &start, obj(11), 1, 10, &next, GFP_KERNEL), -EBUSY);

	// Handing out the last index marks the tree wrapped.
	next = ~0ul;
	EXPECT_EQ(mtree_alloc_cyclic(&mt, &start, obj(12), 100, ~0ul, &next, GFP_KERNEL), 0);
	EXPECT_EQ(start, ~0ul);
	EXPECT_EQ(next, 0ul);
	EXPECT_TRUE(mt.flags & MAPLE_ALLOC_WRAPPED);
	EXPECT_EQ(mtree_alloc_cyclic(&mt, &start, obj(13), 100, ~0ul, &next, GFP_KERNEL), 1);
	EXPECT_EQ(start, 100ul);
	EXPECT_FALSE(mt.flags & MAPLE_ALLOC_WRAPPED);
	mtree_destroy(&mt);
	EXPECT_EQ(e.leaked(), 0);
}

TEST(MapleTree, DupAndDestroy)
{
	env e;
	maple_tree src, dst;

	static const unsigned int flag_sets[] = { 0u, MAPLE_ALLOC_RANGE, MAPLE_ALLOC_RANGE | MAPLE_USE_RCU };
	for (unsigned int flags : flag_sets) {
		mt_init_flags(&src, flags);
		model.clear();
		xorshift rng = { 99 + flags };
		for (ul i = 0; i < 2000; i++) {
			ul a = rng.below(50000), b = a + rng.below(10);
			ASSERT_EQ(mtree_store_range(&src, a, b, obj(i), GFP_KERNEL), 0);
			model.store(a, b, obj(i));
			if (i % 64 == 0)
				test_rcu_grace_period();
		}
		test_rcu_grace_period();
		long before = test_alloc_live();
		ul nodes = mt_count_nodes(&src);

		mt_init_flags(&dst, flags ^ MAPLE_USE_RCU);
		EXPECT_EQ(mtree_dup(&src, &dst, GFP_KERNEL), -EINVAL);
		mt_init_flags(&dst, flags);
		ASSERT_EQ(mtree_store(&dst, 5, obj(1), GFP_KERNEL), 0);
		EXPECT_EQ(mtree_dup(&src, &dst, GFP_KERNEL), -EINVAL);
		mtree_destroy(&dst);

		// Failures part-way leave the target empty and free what was built.
		for (long n = 0; n < 6; n++) {
			mt_init_flags(&dst, flags);
			test_alloc_fail_after(n * 7);
			EXPECT_EQ(mtree_dup(&src, &dst, GFP_KERNEL), -ENOMEM);
			test_alloc_reset();
			EXPECT_EQ(dst.root, nullptr);
			test_rcu_grace_period();
			EXPECT_EQ(test_alloc_live(), before);
		}

		mt_init_flags(&dst, flags);
		ASSERT_EQ(mtree_dup(&src, &dst, GFP_KERNEL), 0);
		EXPECT_EQ(mt_height(&dst), mt_height(&src));
		EXPECT_STREQ(ok(mt_check(&dst, &model)), "");
		EXPECT_EQ(mt_count_nodes(&dst), nodes);
		EXPECT_EQ(test_alloc_live(), before + long(nodes));

		// Destruction returns every node.
		mtree_destroy(&dst);
		EXPECT_EQ(dst.root, nullptr);
		EXPECT_EQ(mt_height(&dst), 0u);
		test_rcu_grace_period();
		EXPECT_EQ(test_alloc_live(), before);
		mtree_destroy(&src);
		test_rcu_grace_period();
		EXPECT_EQ(test_alloc_live(), before - long(nodes));
	}

	// A root entry is copied as it is.
	mt_init(&src);
	mt_init(&dst);
	ASSERT_EQ(mtree_store(&src, 0, obj(3), GFP_KERNEL), 0);
	ASSERT_EQ(mtree_dup(&src, &dst, GFP_KERNEL), 0);
	EXPECT_EQ(dst.root, obj(3));
	mtree_destroy(&src);
	mtree_destroy(&dst);
	EXPECT_EQ(e.leaked(), 0);
	EXPECT_EQ(warn_count, e.warns);
}

TEST(MapleTree, RcuModeReplacesAndMarksDead)
{
	env e;
	maple_tree mt;
	mt_init_flags(&mt, MAPLE_USE_RCU);

	for (ul i = 0; i < 10; i++)
		ASSERT_EQ(mtree_store_range(&mt, i * 10, i * 10 + 5, obj(i), GFP_KERNEL), 0);
	maple_node *old = reinterpret_cast<maple_node *>(reinterpret_cast<ul>(mt.root) & ~0xfful);

	// A write inside one range of the leaf builds a new leaf; the old one is
	// dead and waits for a grace period.
	test_rcu_grace_period();
	long live = test_alloc_live();
	ASSERT_EQ(mtree_store_range(&mt, 22, 23, obj(50), GFP_KERNEL), 0);
	maple_node *now = reinterpret_cast<maple_node *>(reinterpret_cast<ul>(mt.root) & ~0xfful);
	EXPECT_NE(now, old);
	EXPECT_EQ(old->parent, reinterpret_cast<ul>(old));
	EXPECT_EQ(test_alloc_live(), live + 1);
	EXPECT_EQ(test_rcu_pending(), 1);
	test_rcu_grace_period();
	EXPECT_EQ(test_alloc_live(), live);
	EXPECT_EQ(mtree_load(&mt, 21), obj(2));
	EXPECT_EQ(mtree_load(&mt, 23), obj(50));
	EXPECT_STREQ(ok(mt_check(&mt, nullptr)), "");

	// Destruction in RCU mode frees the nodes only after the grace period.
	mtree_destroy(&mt);
	EXPECT_EQ(test_alloc_live(), live);
	EXPECT_EQ(mt.root, nullptr);
	EXPECT_EQ(e.leaked(), 0);
	EXPECT_EQ(warn_count, e.warns);
}

TEST(MapleTree, PreallocateAndNodeCounts)
{
	env e;
	maple_tree mt;
	mt_init(&mt);

	// A pointer at index 0 of an empty tree needs no node.
	MA_STATE(mas, &mt, 0, 0);
	ASSERT_EQ(mas_preallocate(&mas, obj(1), GFP_KERNEL), 0);
	EXPECT_EQ(mas.store_type, STORE_ROOT);
	EXPECT_EQ(mas.sheaf, nullptr);
	EXPECT_EQ(mas.alloc, nullptr);
	mas_store_prealloc(&mas, obj(1));
	EXPECT_EQ(mt.root, obj(1));

	// Height 3: a split at a leaf whose parent has room reserves 2 * (3 - 2) + 1.
	for (ul i = 1; i <= 900; i++)
		ASSERT_EQ(mtree_store(&mt, i * 4, obj(i), GFP_KERNEL), 0);
	ASSERT_EQ(mt_height(&mt), 3u);
	// (2 * (3 - 1) + 1 when the parent is full too.)
	ul splits = 0, near = 0;
	for (ul i = 1; i <= 900; i++) {
		MA_STATE(m, &mt, i * 4 + 1, i * 4 + 1);
		ASSERT_EQ(mas_preallocate(&m, obj(7), GFP_KERNEL), 0);
		if (m.store_type == STORE_SPLIT) {
			unsigned int n = kmem_cache_sheaf_size(m.sheaf);
			splits++;
			near += n == 3;
			EXPECT_TRUE(n == 3 || n == 5) << n;
		}
		mas_destroy(&m);
		EXPECT_EQ(m.sheaf, nullptr);
		EXPECT_EQ(m.flags & MA_STATE_PREALLOC, 0);
	}
	EXPECT_GT(splits, 0ul);
	EXPECT_GT(near, 0ul);

	// A failed preallocation leaves the cursor reset with nothing reserved.
	MA_STATE(m2, &mt, 100, 2000);
	test_alloc_fail_after(0);
	EXPECT_EQ(mas_preallocate(&m2, obj(3), GFP_KERNEL), -ENOMEM);
	test_alloc_reset();
	EXPECT_EQ(m2.status, MAS_START);
	EXPECT_EQ(m2.node, nullptr);
	EXPECT_EQ(m2.sheaf, nullptr);
	EXPECT_EQ(m2.alloc, nullptr);
	EXPECT_EQ(m2.flags & MA_STATE_PREALLOC, 0);
	EXPECT_EQ(m2.node_request, 0ul);
	mtree_destroy(&mt);
	EXPECT_EQ(e.leaked(), 0);
	EXPECT_EQ(warn_count, e.warns);
}

TEST(MapleTree, SpanningAcrossFullLeaves)
{
	env e;
	maple_tree mt;
	static const unsigned int flag_sets[] = { 0u, MAPLE_ALLOC_RANGE | MAPLE_USE_RCU };

	// Writes that cross from one nearly full leaf into the next stage up to
	// two full leaves at once: the rebuild splits them three ways.
	for (unsigned int flags : flag_sets) {
		mt_init_flags(&mt, flags);
		model.clear();
		// Back-to-back ranges: a write across a leaf boundary cuts one range
		// on each side and keeps all the others.
		for (ul i = 0; i < 2000; i++) {
			ASSERT_EQ(mtree_store_range(&mt, i * 10, i * 10 + 9, obj(i), GFP_KERNEL), 0);
			model.store(i * 10, i * 10 + 9, obj(i));
			if (i % 64 == 0)
				test_rcu_grace_period();
		}
		ul index = 0, crossings = 0;
		while (index < 19000) {
			MA_STATE(mas, &mt, index, index);
			mas_walk(&mas);
			ul edge = mas.max;	// the leaf's last index
			if (edge >= 19900)
				break;
			// Fill both leaves to all 32 slots first.
			ASSERT_EQ(mtree_store(&mt, mas.min, obj(5000 + crossings), GFP_KERNEL), 0);
			model.store(mas.min, mas.min, obj(5000 + crossings));
			MA_STATE(right, &mt, edge + 1, edge + 1);
			mas_walk(&right);
			ASSERT_EQ(mtree_store(&mt, right.max, obj(6000 + crossings), GFP_KERNEL), 0);
			model.store(right.max, right.max, obj(6000 + crossings));
			void *entry = (crossings % 3 == 2) ? nullptr : obj(3000 + crossings);
			ASSERT_EQ(mtree_store_range(&mt, edge - 2, edge + 2, entry, GFP_KERNEL), 0);
			model.store(edge - 2, edge + 2, entry);
			ASSERT_STREQ(ok(mt_check(&mt, &model)), "") << edge;
			crossings++;
			index = edge + 400;
			test_rcu_grace_period();
		}
		EXPECT_GT(crossings, 20ul);
		mtree_destroy(&mt);
	}
	EXPECT_EQ(e.leaked(), 0);
	EXPECT_EQ(warn_count, e.warns);
}
