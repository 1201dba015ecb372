// Lock-free lists and the light-weight queue: order of removal, and removals
// that must not happen.
#include <gtest/gtest.h>

#include <test_support.h>
#include <vorna/llist.h>
#include <vorna/lwq.h>

TEST(LocklessList, PushPopNewestFirst)
{
	lockless_list list = LLIST_HEAD_INIT(list);
	lockless_list_node a, b, c;

	EXPECT_TRUE(llist_add(&a, &list));	// was empty
	EXPECT_FALSE(llist_add(&b, &list));
	EXPECT_FALSE(llist_add(&c, &list));

	EXPECT_EQ(llist_del_first(&list), &c);
	EXPECT_EQ(llist_del_first(&list), &b);
	EXPECT_EQ(llist_del_first(&list), &a);
	EXPECT_EQ(llist_del_first(&list), nullptr);
	EXPECT_TRUE(llist_empty(&list));
}

TEST(LocklessList, DelFirstThisOnlyTakesTheFirst)
{
	lockless_list list = LLIST_HEAD_INIT(list);
	lockless_list_node a, b;

	llist_add(&a, &list);
	llist_add(&b, &list);
	EXPECT_FALSE(llist_del_first_this(&list, &a));
	EXPECT_EQ(list.first, &b);
	EXPECT_EQ(b.next, &a);
	EXPECT_TRUE(llist_del_first_this(&list, &b));
	EXPECT_EQ(list.first, &a);
	lockless_list empty = LLIST_HEAD_INIT(empty);
	EXPECT_FALSE(llist_del_first_this(&empty, &a));
}

TEST(LocklessList, ReverseOrder)
{
	lockless_list list = LLIST_HEAD_INIT(list);
	lockless_list_node n[4];

	EXPECT_EQ(llist_reverse_order(nullptr), nullptr);
	for (auto &node : n)
		llist_add(&node, &list);
	lockless_list_node *first = llist_reverse_order(llist_del_all(&list));
	EXPECT_TRUE(llist_empty(&list));
	for (int i = 0; i < 4; i++) {
		ASSERT_EQ(first, &n[i]);
		first = first->next;
	}
	EXPECT_EQ(first, nullptr);
}

TEST(LightWeightQueue, DequeueInArrivalOrder)
{
	lwq q;
	lockless_list_node n[5];

	lwq_init(&q);
	EXPECT_EQ(__lwq_dequeue(&q), nullptr);
	EXPECT_EQ(test_locks_held(), 0);

	// ready empty, three nodes on the new list pushed one after the other
	EXPECT_TRUE(lwq_enqueue(&n[0], &q));
	EXPECT_FALSE(lwq_enqueue(&n[1], &q));
	EXPECT_FALSE(lwq_enqueue(&n[2], &q));
	EXPECT_EQ(__lwq_dequeue(&q), &n[0]);
	EXPECT_EQ(q.ready, &n[1]);
	EXPECT_TRUE(llist_empty(&q.new_));

	// Later arrivals wait behind the ready chain.
	lwq_enqueue(&n[3], &q);
	EXPECT_EQ(__lwq_dequeue(&q), &n[1]);
	EXPECT_EQ(__lwq_dequeue(&q), &n[2]);
	EXPECT_EQ(__lwq_dequeue(&q), &n[3]);
	EXPECT_EQ(__lwq_dequeue(&q), nullptr);
	EXPECT_EQ(q.ready, nullptr);
	EXPECT_EQ(test_locks_held(), 0);
}

TEST(LightWeightQueue, DequeueAllJoinsReadyAndNew)
{
	lwq q;
	lockless_list_node n[5];

	lwq_init(&q);
	EXPECT_EQ(lwq_dequeue_all(&q), nullptr);
	for (int i = 0; i < 3; i++)
		lwq_enqueue(&n[i], &q);
	EXPECT_EQ(__lwq_dequeue(&q), &n[0]);	// ready now holds 1, 2
	lwq_enqueue(&n[3], &q);
	lwq_enqueue(&n[4], &q);

	lockless_list_node *all = lwq_dequeue_all(&q);
	for (int i = 1; i < 5; i++) {
		ASSERT_EQ(all, &n[i]);
		all = all->next;
	}
	EXPECT_EQ(all, nullptr);
	EXPECT_TRUE(lwq_empty(&q));

	// Only new nodes: the reversed chain alone.
	lwq_enqueue(&n[0], &q);
	lwq_enqueue(&n[1], &q);
	all = lwq_dequeue_all(&q);
	EXPECT_EQ(all, &n[0]);
	EXPECT_EQ(all->next, &n[1]);
	EXPECT_EQ(n[1].next, nullptr);
	EXPECT_EQ(test_locks_held(), 0);
}
