// The maple tree in RCU mode with readers on other threads: lookups and
// iterations that race node replacement see every stable entry, never a
// half-built node and never freed memory (AddressSanitizer watches). Host only.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include <test_support.h>
#include <vorna/maple_tree.h>

#include "maple_check.h"

namespace {

constexpr unsigned long STABLE = 200, STEP = 1000;
char stable[STABLE * 4] __attribute__((aligned(4)));
char churn[4096] __attribute__((aligned(4)));

void *stable_entry(unsigned long k) { return &stable[k * 4]; }

}

TEST(MapleTreeRcu, ReadersRaceWriters)
{
	if (!maple_node_cache)
		maple_tree_init();
	maple_tree mt;
	mt_init_flags(&mt, MAPLE_USE_RCU | MAPLE_ALLOC_RANGE);
	for (unsigned long k = 0; k < STABLE; k++)
		ASSERT_EQ(mtree_store(&mt, k * STEP, stable_entry(k), GFP_KERNEL), 0);

	std::atomic<bool> done{false};
	std::atomic<long> bad_loads{0}, bad_walks{0}, walks{0};
	auto reader = [&](unsigned int seed) {
		std::mt19937 rng(seed);
		while (!done.load()) {
			unsigned long k = rng() % STABLE;
			if (mtree_load(&mt, k * STEP) != stable_entry(k))
				bad_loads++;
			// A full iteration sees the stable entries once each, in order.
			unsigned long next = 0;
			rcu_read_lock();
			MA_STATE(mas, &mt, 0, 0);
			void *entry;
			while ((entry = mas_find(&mas, ~0ul))) {
				if (entry >= static_cast<void *>(stable) && entry < static_cast<void *>(stable + sizeof(stable))) {
					if (next >= STABLE || entry != stable_entry(next) || mas.index != next * STEP) {
						if (!bad_walks++)
							fprintf(stderr, "walk: expected %lu at %lu, got entry %ld at [%lx, %lx]\n",
								next, next * STEP,
								(long)((static_cast<char *>(entry) - stable) / 4), mas.index, mas.last);
					}
					next++;
				}
			}
			rcu_read_unlock();
			if (next != STABLE)
				bad_walks++;
			walks++;
			// Leave room for the writer's grace periods.
			std::this_thread::sleep_for(std::chrono::microseconds(200));
		}
	};
	std::thread r1(reader, 1), r2(reader, 2);

	std::mt19937 rng(3);
	for (unsigned long i = 0; i < 8000; i++) {
		unsigned long k = rng() % STABLE;
		unsigned long a = k * STEP + 1 + rng() % (STEP - 2);
		unsigned long b = a + rng() % 40;
		if (b >= (k + 1) * STEP)
			b = (k + 1) * STEP - 1;
		if (rng() % 3)
			ASSERT_EQ(mtree_store_range(&mt, a, b, &churn[(i % 1024) * 4], GFP_KERNEL), 0);
		else
			ASSERT_EQ(mtree_store_range(&mt, a, b, nullptr, GFP_KERNEL), 0);
		if (i % 256 == 0)
			test_rcu_grace_period();
	}
	done = true;
	r1.join();
	r2.join();
	EXPECT_EQ(bad_loads.load(), 0);
	EXPECT_EQ(bad_walks.load(), 0);
	EXPECT_GT(walks.load(), 0);
	EXPECT_STREQ(mt_check(&mt, nullptr) ? mt_check(&mt, nullptr) : "", "");
	mtree_destroy(&mt);
	test_rcu_grace_period();
}
