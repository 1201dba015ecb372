// Red-black trees against std::set on a large random workload with repeated keys:
// the cached tree must hold exactly the reference's records, equal keys in
// insertion order, with the colour rules intact. Host only.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>
#include <vector>

#include <vorna/rbtree.h>

#include "rbtree_check.h"

namespace {

struct rec {
	rb_node node;
	long key;
	long seq;	// insertion number: orders equal keys in the reference
};

s64 key_of(const rb_node *n)
{
	return container_of(const_cast<rb_node *>(n), &rec::node)->key;
}

bool less(rb_node *a, const rb_node *b)
{
	return key_of(a) < key_of(b);
}

}

TEST(RbtreeHost, MatchesStdSetWithRepeatedKeys)
{
	constexpr int N = 20000;
	std::vector<rec> recs(N);
	std::vector<int> live;			// indices of records in the tree
	std::set<std::pair<long, long>> ref;	// (key, seq)
	rb_root_cached root = RB_ROOT_CACHED;
	std::mt19937 gen(2024);
	long seq = 0;

	for (rec &r : recs)
		rb_clear_node(&r.node);

	for (int step = 0; step < 200000; step++) {
		bool add = live.empty() || (live.size() < N && gen() % 100 < 55);

		if (add) {
			int i = gen() % N;
			while (!rb_node_is_empty(&recs[i].node))
				i = gen() % N;
			rec *r = &recs[i];
			r->key = gen() % 3000;	// many repeats
			r->seq = seq++;
			rb_add_cached(&r->node, &root, less);
			ref.insert({r->key, r->seq});
			live.push_back(i);
		} else {
			size_t at = gen() % live.size();
			rec *r = &recs[live[at]];
			rb_erase_cached(&r->node, &root);
			rb_clear_node(&r->node);
			ASSERT_EQ(ref.erase({r->key, r->seq}), 1u);
			live[at] = live.back();
			live.pop_back();
		}

		if (ref.empty())
			ASSERT_EQ(root.leftmost, nullptr);
		else
			ASSERT_EQ(container_of(root.leftmost, &rec::node)->seq, ref.begin()->second);

		if (step % 1000 == 0) {
			rb_check_result c = rb_check(&root.root, key_of, N);
			ASSERT_STREQ(c.error, "ok") << "step " << step;
			ASSERT_EQ(size_t(c.count), ref.size());
			auto it = ref.begin();
			for (rec *r : rb_entries<&rec::node>(&root)) {
				ASSERT_EQ(r->key, it->first);
				ASSERT_EQ(r->seq, it->second);
				++it;
			}
		}
	}
}
