// Host-only XArray tests: random operations held to std::map, and lockless
// readers running against a writer that grows and shrinks the tree.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <test_support.h>
#include <vorna/xarray.h>

#include "xa_check.h"
#include "xarray_env.h"

namespace {

// Indices where trees change shape: low, around leaf and level edges, the top.
u32 pick_index(std::mt19937 &rng)
{
	static const u32 edges[] = { 0, 1, 63, 64, 4095, 4096, 262143, 262144, 0x3fffffff, 0x40000000,
				     0xfffffffe, 0xffffffff };
	switch (rng() % 4) {
	case 0:
		return edges[rng() % (sizeof(edges) / sizeof(edges[0]))];
	case 1:
		return rng() % 200;
	case 2:
		return rng() % 100000;
	default:
		return rng();
	}
}

}

TEST(XArrayModel, RandomOperationsMatchAMap)
{
	xa_test_init();
	test_alloc_reset();
	long live = test_alloc_live();
	DEFINE_XARRAY(xa);
	std::map<u32, unsigned long> model;
	std::set<u32> marked[XA_MAX_MARKS];
	std::mt19937 rng(12345);

	for (int round = 0; round < 40; round++) {
		for (int op = 0; op < 250; op++) {
			u32 index = pick_index(rng);
			unsigned long value = rng() & 0x7fffffff;
			switch (rng() % 6) {
			case 0:
			case 1: {
				// Now and then the first node allocation fails and is retried.
				if (rng() % 8 == 0)
					test_alloc_fail_nth(1);
				void *old = xa_store(&xa, index, xa_mk_value(value), GFP_KERNEL);
				test_alloc_reset();
				auto it = model.find(index);
				ASSERT_EQ(old, it == model.end() ? nullptr : xa_mk_value(it->second));
				model[index] = value;
				break;
			}
			case 2: {
				void *old = xa_erase(&xa, index);
				auto it = model.find(index);
				ASSERT_EQ(old, it == model.end() ? nullptr : xa_mk_value(it->second));
				model.erase(index);
				for (auto &m : marked)
					m.erase(index);
				break;
			}
			case 3:
			case 4: {
				// Mark an existing index, or try an absent one.
				auto it = model.lower_bound(index);
				if (it != model.end() && rng() % 2)
					index = it->first;
				xa_mark_t mark = rng() % XA_MAX_MARKS;
				xa_set_mark(&xa, index, mark);
				if (model.count(index))
					marked[mark].insert(index);
				break;
			}
			default: {
				auto it = model.lower_bound(index);
				if (it != model.end())
					index = it->first;
				xa_mark_t mark = rng() % XA_MAX_MARKS;
				xa_clear_mark(&xa, index, mark);
				marked[mark].erase(index);
				break;
			}
			}
		}

		xa_check_result r = xa_check(&xa, XA_CHECK_PLAIN);
		ASSERT_EQ(r.fault, nullptr) << r.fault << " in round " << round;

		// Everything present, in order, and nothing else.
		u32 index;
		void *entry;
		auto it = model.begin();
		xa_for_each(&xa, index, entry) {
			ASSERT_NE(it, model.end());
			ASSERT_EQ(index, it->first);
			ASSERT_EQ(entry, xa_mk_value(it->second));
			++it;
		}
		ASSERT_EQ(it, model.end());
		for (xa_mark_t mark = 0; mark < XA_MAX_MARKS; mark++) {
			auto m = marked[mark].begin();
			xa_for_each_marked(&xa, index, entry, mark) {
				ASSERT_NE(m, marked[mark].end()) << "extra " << index << " mark " << mark;
				ASSERT_EQ(index, *m) << "mark " << mark;
				++m;
			}
			ASSERT_EQ(m, marked[mark].end()) << "missing " << *m << " mark " << mark;
			ASSERT_EQ(xa_marked(&xa, mark), !marked[mark].empty());
		}
		// Searches bounded on both sides.
		u32 lo = pick_index(rng);
		u32 hi = lo + (rng() % 5000);
		if (hi < lo)
			hi = 0xffffffff;
		auto first = model.lower_bound(lo);
		index = lo;
		entry = xa_find(&xa, &index, hi, XA_PRESENT);
		if (first == model.end() || first->first > hi) {
			ASSERT_EQ(entry, nullptr);
		} else {
			ASSERT_EQ(index, first->first);
			ASSERT_EQ(entry, xa_mk_value(first->second));
		}
	}

	xa_destroy(&xa);
	test_rcu_grace_period();
	EXPECT_EQ(test_alloc_live(), live);
}

TEST(XArrayModel, AllocationMatchesTheLowestFreeIndex)
{
	xa_test_init();
	test_alloc_reset();
	long live = test_alloc_live();
	DEFINE_XARRAY_ALLOC1(xa);
	std::set<u32> used;
	std::mt19937 rng(777);

	for (int op = 0; op < 10000; op++) {
		if (used.empty() || rng() % 3) {
			u32 min = (rng() % 4) ? 1 : 1 + rng() % 3000;
			u32 max = min + rng() % 3000;
			u32 expect = min;
			while (used.count(expect) && expect <= max)
				expect++;
			u32 id;
			int err = xa_alloc(&xa, &id, xa_mk_value(op), XA_LIMIT(min, max), GFP_KERNEL);
			if (expect > max) {
				ASSERT_EQ(err, -EBUSY);
			} else {
				ASSERT_EQ(err, 0);
				ASSERT_EQ(id, expect);
				used.insert(id);
			}
		} else {
			auto it = used.lower_bound(rng() % 6000);
			if (it == used.end())
				it = used.begin();
			ASSERT_NE(xa_erase(&xa, *it), nullptr);
			used.erase(it);
		}
		if (op % 1000 == 0) {
			xa_check_result r = xa_check(&xa, XA_CHECK_FREE);
			ASSERT_EQ(r.fault, nullptr) << r.fault;
		}
	}
	xa_destroy(&xa);
	test_rcu_grace_period();
	EXPECT_EQ(test_alloc_live(), live);
}

TEST(XArrayRcu, ReadersNeverSeeAFreedNodeOrAWrongEntry)
{
	xa_test_init();
	test_alloc_reset();
	long live = test_alloc_live();
	DEFINE_XARRAY(xa);
	std::atomic<bool> stop{ false };
	std::atomic<long> reads{ 0 }, hits{ 0 }, faults{ 0 };

	// Index i only ever holds the value i, so a reader can tell a wrong
	// entry from a right one whatever the writer is doing.
	static const u32 indices[] = { 0, 1, 2, 63, 64, 65, 4096, 300000, 0x7fffffff, 0xffffffff };
	auto reader = [&] {
		std::mt19937 rng(std::hash<std::thread::id>()(std::this_thread::get_id()));
		while (!stop.load(std::memory_order_relaxed)) {
			u32 index = indices[rng() % (sizeof(indices) / sizeof(indices[0]))];
			void *entry = xa_load(&xa, index);
			if (entry) {
				hits++;
				if (!xa_is_value(entry) || xa_to_value(entry) != (index & 0x7fffffff))
					faults++;
			}
			// A walk through whatever is there, under one read-side section.
			if (rng() % 16 == 0) {
				XA_STATE(xas, &xa, 0);
				rcu_read_lock();
				for (void *e = xas_find(&xas, 0xffffffff); e; e = xas_find(&xas, 0xffffffff)) {
					if (xas_retry(&xas, e))
						continue;
					if (xa_to_value(e) != (xas.index & 0x7fffffff))
						faults++;
				}
				rcu_read_unlock();
			}
			reads++;
		}
	};

	std::thread readers[2] = { std::thread(reader), std::thread(reader) };
	std::mt19937 rng(99);
	// Enough operations, and enough reads beside them to have raced.
	for (long op = 0; op < 60000 || (reads.load() < 20000 && op < 20000000); op++) {
		u32 index = indices[rng() % (sizeof(indices) / sizeof(indices[0]))];
		if (rng() % 2)
			xa_store(&xa, index, xa_mk_value(index & 0x7fffffff), GFP_KERNEL);
		else
			xa_erase(&xa, index);
		if (op % 64 == 0)
			test_rcu_grace_period();
	}
	stop = true;
	for (auto &t : readers)
		t.join();

	EXPECT_EQ(faults.load(), 0);
	EXPECT_GE(reads.load(), 20000);
	EXPECT_GT(hits.load(), 0);
	xa_destroy(&xa);
	test_rcu_grace_period();
	EXPECT_EQ(test_alloc_live(), live);
}
