// Timer queues: signed 64-bit ordering, the earliest node, insertion order
// among equal expiry times, and the once-only warnings. Runs natively and under
// qemu-mips.
#include <gtest/gtest.h>

#include <vorna/timerqueue.h>
#include <warn_record.h>

#include "rbtree_check.h"

namespace {

constexpr int POOL = 64;
timerqueue_node pool[POOL];

s64 key_of(const rb_node *n)
{
	return container_of(const_cast<rb_node *>(n), &timerqueue_node::node)->expires;
}

u32 rng_state = 9;

u32 rng()
{
	rng_state ^= rng_state << 13;
	rng_state ^= rng_state >> 17;
	rng_state ^= rng_state << 5;
	return rng_state;
}

// Expiry times on both sides of 0 and beyond 32 bits.
const s64 times[] = {
	-(s64(1) << 40), -5, 0, 3, 3, 0x7fffffff, s64(0x80000000), s64(1) << 33,
	(s64(1) << 62) + 1, -(s64(1) << 62),
};

}

TEST(Timerqueue, EqualExpiryKeepsInsertionOrder)
{
	timer_queue q;
	timerqueue_init_head(&q);
	for (int i = 0; i < 3; i++) {
		timerqueue_init(&pool[i]);
		pool[i].expires = 100;
	}
	EXPECT_EQ(timerqueue_getnext(&q), nullptr);
	EXPECT_TRUE(timerqueue_add(&q, &pool[0]));
	EXPECT_FALSE(timerqueue_add(&q, &pool[1]));
	EXPECT_FALSE(timerqueue_add(&q, &pool[2]));
	EXPECT_EQ(timerqueue_getnext(&q), &pool[0]);
	EXPECT_EQ(timerqueue_iterate_next(&pool[0]), &pool[1]);
	EXPECT_EQ(timerqueue_iterate_next(&pool[1]), &pool[2]);
	EXPECT_EQ(timerqueue_iterate_next(&pool[2]), nullptr);
	EXPECT_EQ(timerqueue_iterate_next(nullptr), nullptr);

	EXPECT_TRUE(timerqueue_del(&q, &pool[0]));
	EXPECT_EQ(timerqueue_getnext(&q), &pool[1]);
	EXPECT_TRUE(timerqueue_del(&q, &pool[2]));
	EXPECT_FALSE(timerqueue_del(&q, &pool[1]));
	EXPECT_EQ(timerqueue_getnext(&q), nullptr);
	EXPECT_EQ(q.root.leftmost, nullptr);
	EXPECT_TRUE(rb_node_is_empty(&pool[1].node));
}

TEST(Timerqueue, RandomChangesKeepTheEarliestFirst)
{
	timer_queue q;
	bool queued[POOL] = {};
	int n = 0;

	timerqueue_init_head(&q);
	for (int i = 0; i < POOL; i++)
		timerqueue_init(&pool[i]);
	for (int step = 0; step < 3000; step++) {
		int i = rng() % POOL;

		if (!queued[i]) {
			pool[i].expires = times[rng() % ARRAY_SIZE(times)] + s64(rng() % 3);
			// It becomes the earliest only when strictly before every other.
			bool earliest = true;
			for (int k = 0; k < POOL; k++)
				if (queued[k] && pool[k].expires <= pool[i].expires)
					earliest = false;
			ASSERT_EQ(timerqueue_add(&q, &pool[i]), earliest) << "step " << step;
			queued[i] = true;
			n++;
		} else {
			queued[i] = false;
			n--;
			ASSERT_EQ(timerqueue_del(&q, &pool[i]), n > 0) << "step " << step;
		}

		// Walk in order: non-decreasing expiry, every queued node once.
		int seen = 0;
		timerqueue_node *prev = nullptr;
		for (timerqueue_node *t = timerqueue_getnext(&q); t; t = timerqueue_iterate_next(t)) {
			ASSERT_TRUE(queued[t - pool]);
			if (prev) {
				ASSERT_LE(prev->expires, t->expires) << "step " << step;
			}
			prev = t;
			seen++;
		}
		ASSERT_EQ(seen, n) << "step " << step;
		ASSERT_STREQ(rb_check(&q.root.root, key_of, POOL).error, "ok");
	}
}

TEST(Timerqueue, MisuseWarnsOnce)
{
	timer_queue q;
	timerqueue_node a, b;

	timerqueue_init_head(&q);
	timerqueue_init(&a);
	timerqueue_init(&b);
	a.expires = 1;
	b.expires = 2;
	timerqueue_add(&q, &a);
	timerqueue_add(&q, &b);
	timerqueue_del(&q, &b);

	unsigned int before = warn_count;
	// Deleting an unqueued node warns and leaves the queue as it was, even
	// though the node's stale child links still point into the tree.
	EXPECT_TRUE(timerqueue_del(&q, &b));
	EXPECT_EQ(warn_count, before + 1);
	EXPECT_TRUE(timerqueue_del(&q, &b));
	EXPECT_EQ(warn_count, before + 1);
	EXPECT_EQ(timerqueue_getnext(&q), &a);
	EXPECT_EQ(timerqueue_iterate_next(&a), nullptr);
	EXPECT_STREQ(rb_check(&q.root.root, key_of, 4).error, "ok");
}
