// Host-only ID allocator tests: random allocation and release held to std::set
// and std::map.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include <test_support.h>
#include <vorna/idr.h>

#include "xa_check.h"
#include "xarray_env.h"

TEST(IdaModel, LowestFreeIdInRange)
{
	xa_test_init();
	test_alloc_reset();
	long live = test_alloc_live();
	DEFINE_IDA(ida);
	std::set<unsigned int> used;
	std::mt19937 rng(4242);

	for (int op = 0; op < 15000; op++) {
		if (used.empty() || rng() % 3) {
			unsigned int min = (rng() % 2) ? rng() % 5000 : rng() % 200000;
			unsigned int max = (rng() % 4) ? min + rng() % 3000 : ~0u;
			unsigned int expect = min;
			while (used.count(expect))
				expect++;
			if (rng() % 16 == 0)
				test_alloc_fail_nth(1 + rng() % 2);
			int id = ida_alloc_range(&ida, min, max, GFP_KERNEL);
			test_alloc_reset();
			if (expect > max || expect > 0x7fffffffu) {
				ASSERT_EQ(id, -ENOSPC);
			} else {
				ASSERT_EQ(id, static_cast<int>(expect)) << "min " << min << " max " << max;
				used.insert(id);
			}
		} else {
			auto it = used.lower_bound(rng() % 200000);
			if (it == used.end())
				it = used.begin();
			ida_free(&ida, *it);
			used.erase(it);
		}
		if (op % 2000 == 0) {
			unsigned int from = rng() % 200000;
			auto it = used.lower_bound(from);
			int first = ida_find_first_range(&ida, from, ~0u);
			// Only the first present leaf is searched: when from's own leaf
			// holds ids, the answer is there or nowhere.
			unsigned int leaf = from / IDA_BITMAP_BITS;
			auto in_leaf = used.lower_bound(leaf * IDA_BITMAP_BITS);
			bool leaf_present = in_leaf != used.end() && *in_leaf / IDA_BITMAP_BITS == leaf;
			int expect = -ENOENT;
			if (it != used.end() && (!leaf_present || *it / IDA_BITMAP_BITS == leaf))
				expect = static_cast<int>(*it);
			ASSERT_EQ(first, expect) << "from " << from;
		}
	}
	ida_destroy(&ida);
	test_rcu_grace_period();
	EXPECT_EQ(test_alloc_live(), live);
}

TEST(IdrModel, RandomAllocationAndRemoval)
{
	xa_test_init();
	test_alloc_reset();
	long live = test_alloc_live();
	DEFINE_IDR(idr);
	std::map<int, void *> model;
	std::mt19937 rng(31337);
	static char objects[16] __attribute__((aligned(4)));

	for (int op = 0; op < 30000; op++) {
		if (model.empty() || rng() % 3) {
			int start = (rng() % 4) ? rng() % 3000 : rng() % 0x7fffffff;
			int end = (rng() % 3) ? start + 1 + rng() % 2000 : 0;
			void *ptr = (rng() % 8) ? &objects[(rng() % 4) * 4] : nullptr;
			int expect = start;
			while (model.count(expect))
				expect++;
			int id = idr_alloc(&idr, ptr, start, end, GFP_KERNEL);
			if (end > 0 && expect >= end) {
				ASSERT_EQ(id, -ENOSPC);
			} else {
				ASSERT_EQ(id, expect);
				model[id] = ptr;
			}
		} else {
			auto it = model.lower_bound(rng() % 3000);
			if (it == model.end())
				it = model.begin();
			ASSERT_EQ(idr_remove(&idr, it->first), it->second);
			model.erase(it);
		}
		if (op % 1000 == 0) {
			xa_check_result r = xa_check(&idr.tree, XA_CHECK_IDR);
			ASSERT_EQ(r.fault, nullptr) << r.fault;
			int id = 0;
			auto it = model.begin();
			for (void *p; (p = idr_get_next(&idr, &id)) != nullptr; id++) {
				while (it != model.end() && !it->second)
					++it;
				ASSERT_NE(it, model.end());
				ASSERT_EQ(id, it->first);
				ASSERT_EQ(p, it->second);
				++it;
			}
			while (it != model.end() && !it->second)
				++it;
			ASSERT_EQ(it, model.end());
		}
	}
	idr_destroy(&idr);
	test_rcu_grace_period();
	EXPECT_EQ(test_alloc_live(), live);
}
