// Red-black trees: random insertions and erasures against a sorted array with
// the full structural check after every step; the cached leftmost; erasure cases
// on hand-built trees; the augmented callbacks' values and call order; post-order
// walks that free as they go; replacement. Runs natively and under qemu-mips.
#include <gtest/gtest.h>
#include <string.h>

#include <vorna/rbtree.h>
#include <vorna/rbtree_augmented.h>

#include "rbtree_check.h"

namespace {

struct item {
	rb_node node;
	long key;
	long val;	// augmented trees: the value whose subtree maximum is kept
	long max;	// augmented trees: the largest val below and at this node
	bool seen;
};

constexpr int POOL = 400;
item pool[POOL];

s64 key_of(const rb_node *n)
{
	return container_of(const_cast<rb_node *>(n), &item::node)->key;
}

item *entry(rb_node *n)
{
	return n ? container_of(n, &item::node) : nullptr;
}

u32 rng_state = 1;

u32 rng()
{
	rng_state ^= rng_state << 13;
	rng_state ^= rng_state >> 17;
	rng_state ^= rng_state << 5;
	return rng_state;
}

// Plain ordered insertion with the key compare the callers write themselves.
void insert(rb_root *root, item *it)
{
	rb_node **link = &root->node, *parent = nullptr;

	while (*link) {
		parent = *link;
		link = it->key < key_of(parent) ? &parent->left : &parent->right;
	}
	rb_link_node(&it->node, parent, link);
	rb_insert_color(&it->node, root);
}

bool less(rb_node *a, const rb_node *b)
{
	return key_of(a) < key_of(b);
}

// Sorted reference of the keys in the tree.
struct ref_set {
	long keys[POOL];
	int n;

	int find(long k) const
	{
		for (int i = 0; i < n; i++)
			if (keys[i] == k)
				return i;
		return -1;
	}
	void add(long k)
	{
		int i = n++;
		for (; i > 0 && keys[i - 1] > k; i--)
			keys[i] = keys[i - 1];
		keys[i] = k;
	}
	void remove(int i)
	{
		for (n--; i < n; i++)
			keys[i] = keys[i + 1];
	}
};

// The tree's keys forwards and backwards against the reference.
const char *same_keys(const rb_root *root, const ref_set &ref)
{
	int i = 0;
	for (rb_node *n = rb_first(root); n; n = rb_next(n), i++)
		if (i >= ref.n || key_of(n) != ref.keys[i])
			return "forward walk differs";
	if (i != ref.n)
		return "forward walk too short";
	for (rb_node *n = rb_last(root); n; n = rb_prev(n))
		if (--i < 0 || key_of(n) != ref.keys[i])
			return "backward walk differs";
	return i == 0 ? "ok" : "backward walk too short";
}

int log2_floor(long v)
{
	int l = 0;
	while (v >>= 1)
		l++;
	return l;
}

// Hand-built trees: link nodes in the given colours, bypassing the fix-up.
void hang(rb_root *root, item *it, item *parent, bool left, unsigned long color)
{
	rb_set_parent_color(&it->node, parent ? &parent->node : nullptr, color);
	it->node.left = it->node.right = nullptr;
	if (!parent)
		root->node = &it->node;
	else if (left)
		parent->node.left = &it->node;
	else
		parent->node.right = &it->node;
}

void reset_pool()
{
	memset(pool, 0, sizeof(pool));
	for (int i = 0; i < POOL; i++) {
		pool[i].key = i;
		rb_clear_node(&pool[i].node);
	}
}

}

TEST(Rbtree, RandomInsertEraseMatchesSortedArray)
{
	rb_root root = RB_ROOT;
	static ref_set ref;

	reset_pool();
	ref.n = 0;
	rng_state = 0x1234567;
	for (int step = 0; step < 4000; step++) {
		// Keys 0..POOL-1 map to pool slots; a slot is in the tree or empty.
		item *it = &pool[rng() % POOL];
		int at = ref.find(it->key);

		if (at < 0) {
			insert(&root, it);
			ref.add(it->key);
		} else {
			rb_erase(&it->node, &root);
			rb_clear_node(&it->node);
			ref.remove(at);
		}
		rb_check_result r = rb_check(&root, key_of, POOL);
		ASSERT_STREQ(r.error, "ok") << "step " << step;
		ASSERT_EQ(r.count, ref.n) << "step " << step;
		ASSERT_STREQ(same_keys(&root, ref), "ok") << "step " << step;
	}
	EXPECT_GT(ref.n, POOL / 4);
	EXPECT_LT(ref.n, POOL * 3 / 4);
}

TEST(Rbtree, AscendingInsertionStaysBalanced)
{
	rb_root root = RB_ROOT;

	reset_pool();
	for (int i = 0; i < POOL; i++) {
		insert(&root, &pool[i]);
		rb_check_result r = rb_check(&root, key_of, POOL);
		ASSERT_STREQ(r.error, "ok") << "after " << i;
		// Counting the null leaf, the longest path is at most twice the
		// black height, which itself is at most log2(n + 1) + 1.
		ASSERT_LE(r.depth, 2 * r.black_height) << "after " << i;
		ASSERT_LE(r.depth, 2 * (log2_floor(i + 2) + 1)) << "after " << i;
	}
	EXPECT_EQ(key_of(rb_first(&root)), 0);
	EXPECT_EQ(key_of(rb_last(&root)), POOL - 1);
}

TEST(Rbtree, EmptyAndSingleNode)
{
	rb_root root = RB_ROOT;
	item a = {};

	EXPECT_TRUE(rb_root_is_empty(&root));
	EXPECT_EQ(rb_first(&root), nullptr);
	EXPECT_EQ(rb_last(&root), nullptr);
	EXPECT_EQ(rb_first_postorder(&root), nullptr);

	insert(&root, &a);
	EXPECT_EQ(root.node, &a.node);
	EXPECT_TRUE(rb_is_black(&a.node));
	EXPECT_EQ(rb_parent(&a.node), nullptr);
	EXPECT_EQ(rb_next(&a.node), nullptr);
	EXPECT_EQ(rb_prev(&a.node), nullptr);
	EXPECT_FALSE(rb_node_is_empty(&a.node));

	rb_erase(&a.node, &root);
	EXPECT_TRUE(rb_root_is_empty(&root));
	// Erasing does not clear the node; callers that test it later must.
	EXPECT_FALSE(rb_node_is_empty(&a.node));
	rb_clear_node(&a.node);
	EXPECT_TRUE(rb_node_is_empty(&a.node));
	EXPECT_EQ(rb_next(&a.node), nullptr);
	EXPECT_EQ(rb_prev(&a.node), nullptr);
}

TEST(Rbtree, EraseWithSuccessorAsDirectRightChild)
{
	// 20B(10B, 30B(-, 40R)); erasing 20 moves 30 up, 40 turns black.
	rb_root root = RB_ROOT;
	item n[4] = {};
	long keys[] = {10, 20, 30, 40};
	for (int i = 0; i < 4; i++)
		n[i].key = keys[i];
	hang(&root, &n[1], nullptr, false, RB_BLACK);
	hang(&root, &n[0], &n[1], true, RB_BLACK);
	hang(&root, &n[2], &n[1], false, RB_BLACK);
	hang(&root, &n[3], &n[2], false, RB_RED);
	ASSERT_STREQ(rb_check(&root, key_of, 4).error, "ok");

	rb_erase(&n[1].node, &root);
	rb_check_result r = rb_check(&root, key_of, 4);
	EXPECT_STREQ(r.error, "ok");
	EXPECT_EQ(r.count, 3);
	EXPECT_EQ(root.node, &n[2].node);
	EXPECT_EQ(n[2].node.left, &n[0].node);
	EXPECT_EQ(n[2].node.right, &n[3].node);
	EXPECT_TRUE(rb_is_black(&n[3].node));
}

TEST(Rbtree, EraseWithDeeperSuccessor)
{
	// 20B(10B(5R), 40R(30B, 50B)): the successor 30 sits below 40; it is
	// black and leaves a black gap that must be rebalanced.
	rb_root root = RB_ROOT;
	item n[6] = {};
	long keys[] = {5, 10, 20, 30, 40, 50};
	for (int i = 0; i < 6; i++)
		n[i].key = keys[i];
	hang(&root, &n[2], nullptr, false, RB_BLACK);
	hang(&root, &n[1], &n[2], true, RB_BLACK);
	hang(&root, &n[0], &n[1], true, RB_RED);
	hang(&root, &n[4], &n[2], false, RB_RED);
	hang(&root, &n[3], &n[4], true, RB_BLACK);
	hang(&root, &n[5], &n[4], false, RB_BLACK);
	ASSERT_STREQ(rb_check(&root, key_of, 6).error, "ok");

	rb_erase(&n[2].node, &root);
	rb_check_result r = rb_check(&root, key_of, 6);
	EXPECT_STREQ(r.error, "ok");
	EXPECT_EQ(r.count, 5);
	EXPECT_EQ(root.node, &n[3].node);
	long expect[] = {5, 10, 30, 40, 50};
	int i = 0;
	for (rb_node *p = rb_first(&root); p; p = rb_next(p))
		EXPECT_EQ(key_of(p), expect[i++]);
	EXPECT_EQ(i, 5);
}

TEST(Rbtree, CachedLeftmostFollowsRandomChanges)
{
	rb_root_cached root = RB_ROOT_CACHED;
	static ref_set ref;

	reset_pool();
	ref.n = 0;
	rng_state = 77;
	for (int step = 0; step < 3000; step++) {
		item *it = &pool[rng() % 64];	// few keys: the minimum changes often
		int at = ref.find(it->key);

		if (at < 0) {
			rb_node *r = rb_add_cached(&it->node, &root, less);
			bool was_min = ref.n == 0 || it->key < ref.keys[0];
			ASSERT_EQ(r, was_min ? &it->node : nullptr) << "step " << step;
			ref.add(it->key);
		} else {
			rb_erase_cached(&it->node, &root);
			ref.remove(at);
		}
		ASSERT_STREQ(rb_check(&root.root, key_of, POOL).error, "ok") << "step " << step;
		ASSERT_EQ(rb_first_cached(&root), rb_first(&root.root)) << "step " << step;
	}
}

TEST(Rbtree, AddCachedKeepsEqualKeysInInsertionOrder)
{
	rb_root_cached root = RB_ROOT_CACHED;
	item n[6] = {};
	long keys[] = {5, 5, 3, 5, 3, 9};

	for (int i = 0; i < 6; i++)
		n[i].key = keys[i];
	EXPECT_EQ(rb_add_cached(&n[0].node, &root, less), &n[0].node);	// first node
	EXPECT_EQ(rb_add_cached(&n[1].node, &root, less), nullptr);	// equal: after
	EXPECT_EQ(rb_add_cached(&n[2].node, &root, less), &n[2].node);	// smaller
	EXPECT_EQ(rb_add_cached(&n[3].node, &root, less), nullptr);
	EXPECT_EQ(rb_add_cached(&n[4].node, &root, less), nullptr);	// equal to the minimum
	EXPECT_EQ(rb_add_cached(&n[5].node, &root, less), nullptr);
	EXPECT_EQ(root.leftmost, &n[2].node);

	item *expect[] = {&n[2], &n[4], &n[0], &n[1], &n[3], &n[5]};
	int i = 0;
	for (item *it : rb_entries<&item::node>(&root))
		EXPECT_EQ(it, expect[i++]);
	EXPECT_EQ(i, 6);

	// Erasing the leftmost hands the cache to its successor, down to empty.
	for (int k = 0; k < 6; k++) {
		ASSERT_EQ(root.leftmost, &expect[k]->node);
		rb_erase_cached(&expect[k]->node, &root);
	}
	EXPECT_EQ(root.leftmost, nullptr);
	EXPECT_TRUE(rb_root_is_empty(&root.root));
}

TEST(Rbtree, EntriesViewAllowsErasingTheCurrentRecord)
{
	rb_root root = RB_ROOT;

	reset_pool();
	for (int i = 0; i < 50; i++)
		insert(&root, &pool[(i * 7) % 50]);
	long expect = 0;
	for (item *it : rb_entries<&item::node>(&root)) {
		EXPECT_EQ(it->key, expect);
		expect++;
		if (it->key % 2)
			rb_erase(&it->node, &root);
	}
	EXPECT_EQ(expect, 50);
	rb_check_result r = rb_check(&root, key_of, 50);
	EXPECT_STREQ(r.error, "ok");
	EXPECT_EQ(r.count, 25);
}

TEST(Rbtree, PostorderVisitsChildrenFirstAndSurvivesFreeing)
{
	rb_root root = RB_ROOT;

	reset_pool();
	rng_state = 99;
	for (int i = 0; i < 200; i++) {
		item *it = &pool[rng() % POOL];
		if (rb_node_is_empty(&it->node))
			insert(&root, it);
	}
	long count = rb_check(&root, key_of, POOL).count;
	long visited = 0;

	for (rb_node *n = rb_first_postorder(&root), *next; n; n = next) {
		item *it = entry(n);
		// Both children come first; the node is read only before it is freed.
		EXPECT_TRUE(!n->left || entry(n->left)->seen);
		EXPECT_TRUE(!n->right || entry(n->right)->seen);
		EXPECT_FALSE(it->seen);
		it->seen = true;
		visited++;
		next = rb_next_postorder(n);
		// "Free" it: the walk must not look at it again.
		memset(&it->node, 0x5a, sizeof(it->node));
	}
	EXPECT_EQ(visited, count);
	EXPECT_EQ(rb_next_postorder(nullptr), nullptr);
}

TEST(Rbtree, ReplaceNodeTakesPlaceColourAndChildren)
{
	for (int rcu = 0; rcu < 2; rcu++) {
		rb_root root = RB_ROOT;

		reset_pool();
		for (int i = 0; i < 31; i++)
			insert(&root, &pool[i]);
		static const long victims[] = {0, 15, 7, 30};
		for (long victim_key : victims) {
			item *victim = nullptr;
			for (item *it : rb_entries<&item::node>(&root))
				if (it->key == victim_key)
					victim = it;
			ASSERT_NE(victim, nullptr);
			item *fresh = &pool[100 + victim_key];
			fresh->key = victim_key;
			unsigned long pc = victim->node.parent_color;
			rb_node *l = victim->node.left, *r = victim->node.right;

			if (rcu)
				rb_replace_node_rcu(&victim->node, &fresh->node, &root);
			else
				rb_replace_node(&victim->node, &fresh->node, &root);
			EXPECT_EQ(fresh->node.parent_color, pc);
			EXPECT_EQ(fresh->node.left, l);
			EXPECT_EQ(fresh->node.right, r);
			rb_check_result res = rb_check(&root, key_of, 31);
			EXPECT_STREQ(res.error, "ok") << "key " << victim_key;
			EXPECT_EQ(res.count, 31);
			bool found = false;
			for (item *it : rb_entries<&item::node>(&root)) {
				EXPECT_NE(it, victim);
				found |= it == fresh;
			}
			EXPECT_TRUE(found);
		}
	}
}

// Augmented trees: each node keeps the largest val of its subtree.
namespace {

long compute_max(const rb_node *n)
{
	long m = entry(const_cast<rb_node *>(n))->val;
	if (n->left && entry(n->left)->max > m)
		m = entry(n->left)->max;
	if (n->right && entry(n->right)->max > m)
		m = entry(n->right)->max;
	return m;
}

struct call {
	char kind;	// 'p'ropagate, 'c'opy, 'r'otate
	rb_node *a, *b;
};
call calls[64];
int ncalls;

void record(char kind, rb_node *a, rb_node *b)
{
	if (ncalls < 64)
		calls[ncalls] = { kind, a, b };
	ncalls++;
}

void aug_propagate(rb_node *n, rb_node *stop)
{
	record('p', n, stop);
	for (; n != stop; n = rb_parent(n))
		entry(n)->max = compute_max(n);
}

void aug_copy(rb_node *old_node, rb_node *new_node)
{
	record('c', old_node, new_node);
	entry(new_node)->max = entry(old_node)->max;
}

void aug_rotate(rb_node *old_node, rb_node *new_node)
{
	record('r', old_node, new_node);
	entry(new_node)->max = entry(old_node)->max;
	entry(old_node)->max = compute_max(old_node);
}

constexpr rb_augment_callbacks aug = { aug_propagate, aug_copy, aug_rotate };

void aug_insert(rb_root *root, item *it)
{
	rb_node **link = &root->node, *parent = nullptr;

	// The values on the way down must be right before the fix-up runs.
	it->max = it->val;
	while (*link) {
		parent = *link;
		if (entry(parent)->max < it->val)
			entry(parent)->max = it->val;
		link = it->key < key_of(parent) ? &parent->left : &parent->right;
	}
	rb_link_node(&it->node, parent, link);
	rb_insert_augmented(&it->node, root, &aug);
}

// Every node's kept value against one computed from scratch.
bool max_ok(const rb_node *n, long *out)
{
	if (!n) {
		*out = -1;
		return true;
	}
	long l, r;
	if (!max_ok(n->left, &l) || !max_ok(n->right, &r))
		return false;
	long m = entry(const_cast<rb_node *>(n))->val;
	m = l > m ? l : m;
	m = r > m ? r : m;
	*out = m;
	return entry(const_cast<rb_node *>(n))->max == m;
}

}

TEST(RbtreeAugmented, RandomChangesKeepSubtreeValues)
{
	rb_root root = RB_ROOT;
	long top;

	reset_pool();
	rng_state = 4242;
	for (int step = 0; step < 3000; step++) {
		item *it = &pool[rng() % 128];

		if (rb_node_is_empty(&it->node)) {
			it->val = rng() % 1000;
			aug_insert(&root, it);
		} else {
			rb_erase_augmented(&it->node, &root, &aug);
			rb_clear_node(&it->node);
		}
		ASSERT_STREQ(rb_check(&root, key_of, POOL).error, "ok") << "step " << step;
		ASSERT_TRUE(max_ok(root.node, &top)) << "step " << step;
	}
}

TEST(RbtreeAugmented, InsertReportsEachRotation)
{
	// Ascending keys 0, 1, 2: the third insertion rotates left at the root.
	rb_root root = RB_ROOT;

	reset_pool();
	aug_insert(&root, &pool[0]);
	aug_insert(&root, &pool[1]);
	ncalls = 0;
	aug_insert(&root, &pool[2]);
	ASSERT_EQ(ncalls, 1);
	EXPECT_EQ(calls[0].kind, 'r');
	EXPECT_EQ(calls[0].a, &pool[0].node);
	EXPECT_EQ(calls[0].b, &pool[1].node);

	// 2, 0, 1: a double rotation, at the parent and then the grandparent.
	root = RB_ROOT;
	reset_pool();
	aug_insert(&root, &pool[2]);
	aug_insert(&root, &pool[0]);
	ncalls = 0;
	aug_insert(&root, &pool[1]);
	ASSERT_EQ(ncalls, 2);
	EXPECT_EQ(calls[0].kind, 'r');
	EXPECT_EQ(calls[0].a, &pool[0].node);
	EXPECT_EQ(calls[0].b, &pool[1].node);
	EXPECT_EQ(calls[1].kind, 'r');
	EXPECT_EQ(calls[1].a, &pool[2].node);
	EXPECT_EQ(calls[1].b, &pool[1].node);
	EXPECT_EQ(root.node, &pool[1].node);
}

TEST(RbtreeAugmented, EraseCallbackOrder)
{
	// 20B(10B(5R), 40R(30B(-, 35R), 50B)): erasing 20 takes the deeper
	// successor 30, whose right child 35 fills its place.
	rb_root root = RB_ROOT;
	item n[7] = {};
	long keys[] = {5, 10, 20, 30, 35, 40, 50};
	for (int i = 0; i < 7; i++) {
		n[i].key = keys[i];
		n[i].val = keys[i];
	}
	hang(&root, &n[2], nullptr, false, RB_BLACK);
	hang(&root, &n[1], &n[2], true, RB_BLACK);
	hang(&root, &n[0], &n[1], true, RB_RED);
	hang(&root, &n[5], &n[2], false, RB_RED);
	hang(&root, &n[3], &n[5], true, RB_BLACK);
	hang(&root, &n[4], &n[3], false, RB_RED);
	hang(&root, &n[6], &n[5], false, RB_BLACK);
	static const int bottom_up[] = {0, 4, 6, 1, 3, 5, 2};
	for (int i : bottom_up)
		n[i].max = compute_max(&n[i].node);
	long top;
	ASSERT_TRUE(max_ok(root.node, &top));

	ncalls = 0;
	rb_erase_augmented(&n[2].node, &root, &aug);
	ASSERT_EQ(ncalls, 3);
	// The successor takes the erased node's value, its old parent is redone
	// up to (not including) the successor, then the successor's own path.
	EXPECT_EQ(calls[0].kind, 'c');
	EXPECT_EQ(calls[0].a, &n[2].node);
	EXPECT_EQ(calls[0].b, &n[3].node);
	EXPECT_EQ(calls[1].kind, 'p');
	EXPECT_EQ(calls[1].a, &n[5].node);
	EXPECT_EQ(calls[1].b, &n[3].node);
	EXPECT_EQ(calls[2].kind, 'p');
	EXPECT_EQ(calls[2].a, &n[3].node);
	EXPECT_EQ(calls[2].b, nullptr);
	EXPECT_STREQ(rb_check(&root, key_of, 7).error, "ok");
	EXPECT_TRUE(max_ok(root.node, &top));
	EXPECT_EQ(top, 50);

	// A leaf: only its parent's path is redone. The black leaf 50 leaves a
	// gap that recolouring under the red 40 closes, without rotations.
	ncalls = 0;
	rb_erase_augmented(&n[6].node, &root, &aug);
	ASSERT_EQ(ncalls, 1);
	EXPECT_EQ(calls[0].kind, 'p');
	EXPECT_EQ(calls[0].a, &n[5].node);
	EXPECT_EQ(calls[0].b, nullptr);
	EXPECT_STREQ(rb_check(&root, key_of, 7).error, "ok");
	EXPECT_TRUE(max_ok(root.node, &top));
	EXPECT_EQ(top, 40);
}
