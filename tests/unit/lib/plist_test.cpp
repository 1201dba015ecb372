// Priority lists: the cases that decide where a node goes, and random adds,
// deletions and requeues against an ordered array, with the leader circle
// checked after every step. Runs natively and under qemu-mips.
#include <gtest/gtest.h>

#include <vorna/plist.h>
#include <warn_record.h>

namespace {

constexpr int POOL = 48;
plist_node pool[POOL];

// The leader circle must hold exactly the first node of each priority group,
// in ascending order both ways round; a single group keeps its leader's link
// empty, and so does every node that leads nothing.
const char *check(const priority_list *head)
{
	const plist_node *leaders[POOL];
	int groups = 0, n = 0;
	const plist_node *prev = nullptr;

	for (const list_head *p = head->node_list.next; p != &head->node_list; p = p->next) {
		const plist_node *node = list_entry(const_cast<list_head *>(p), plist_node, node_list);
		if (p->next->prev != p)
			return "broken node_list back link";
		if (++n > POOL)
			return "node_list loops";
		if (prev && node->prio < prev->prio)
			return "priorities out of order";
		if (!prev || node->prio != prev->prio)
			leaders[groups++] = node;
		else if (!list_empty(&node->prio_list))
			return "a follower is on the leader circle";
		prev = node;
	}
	if (groups == 0)
		return "ok";
	if (groups == 1)
		return list_empty(&leaders[0]->prio_list) ? "ok" : "a single group's leader is linked";
	for (int i = 0; i < groups; i++) {
		const plist_node *next = list_entry(leaders[i]->prio_list.next, plist_node, prio_list);
		const plist_node *back = list_entry(leaders[i]->prio_list.prev, plist_node, prio_list);
		if (next != leaders[(i + 1) % groups])
			return "leader circle forward link wrong";
		if (back != leaders[(i + groups - 1) % groups])
			return "leader circle backward link wrong";
	}
	return "ok";
}

// The list as pool indices, -1 terminated.
void order(const priority_list *head, int *out)
{
	int i = 0;
	for (const list_head *p = head->node_list.next; p != &head->node_list && i < POOL; p = p->next)
		out[i++] = int(list_entry(const_cast<list_head *>(p), plist_node, node_list) - pool);
	out[i] = -1;
}

void setup(priority_list *head, const int *prios, int n)
{
	plist_head_init(head);
	for (int i = 0; i < n; i++) {
		plist_node_init(&pool[i], prios[i]);
		plist_add(&pool[i], head);
	}
}

void expect_order(const priority_list *head, const int *want, int n)
{
	int got[POOL + 1];
	order(head, got);
	for (int i = 0; i < n; i++)
		EXPECT_EQ(got[i], want[i]) << "position " << i;
	EXPECT_EQ(got[n], -1);
	EXPECT_STREQ(check(head), "ok");
}

u32 rng_state = 5;

u32 rng()
{
	rng_state ^= rng_state << 13;
	rng_state ^= rng_state >> 17;
	rng_state ^= rng_state << 5;
	return rng_state;
}

}

TEST(Plist, AddOrdersByPriorityThenArrival)
{
	priority_list head;
	static const int prios[] = {5, 1, 5, 3};
	setup(&head, prios, 4);

	static const int want[] = {1, 3, 0, 2};
	expect_order(&head, want, 4);
	EXPECT_EQ(plist_first(&head), &pool[1]);
	EXPECT_EQ(plist_last(&head), &pool[2]);
	// Leaders 1, 3 and the first 5; the second 5 leads nothing.
	EXPECT_FALSE(list_empty(&pool[1].prio_list));
	EXPECT_FALSE(list_empty(&pool[3].prio_list));
	EXPECT_FALSE(list_empty(&pool[0].prio_list));
	EXPECT_TRUE(list_empty(&pool[2].prio_list));
}

TEST(Plist, DeleteLeaderHandsOverToItsGroup)
{
	priority_list head;
	static const int prios[] = {2, 2, 7};
	setup(&head, prios, 3);

	plist_del(&pool[0], &head);
	EXPECT_FALSE(list_empty(&pool[1].prio_list));
	static const int want[] = {1, 2};
	expect_order(&head, want, 2);
	EXPECT_TRUE(plist_node_empty(&pool[0]));
	EXPECT_TRUE(list_empty(&pool[0].prio_list));

	plist_del(&pool[1], &head);
	plist_del(&pool[2], &head);
	EXPECT_TRUE(plist_head_empty(&head));
}

TEST(Plist, RequeueMovesBehindItsEquals)
{
	priority_list head;

	// Two equal nodes swap.
	static const int two[] = {4, 4};
	setup(&head, two, 2);
	plist_requeue(&pool[0], &head);
	static const int want_two[] = {1, 0};
	expect_order(&head, want_two, 2);

	// One group of three: the first goes to the end.
	static const int three[] = {4, 4, 4};
	setup(&head, three, 3);
	plist_requeue(&pool[0], &head);
	static const int want_three[] = {1, 2, 0};
	expect_order(&head, want_three, 3);

	// The last group's leader goes to the end of the list, not in front
	// of the first group.
	static const int tail[] = {1, 5, 5};
	setup(&head, tail, 3);
	plist_requeue(&pool[1], &head);
	static const int want_tail[] = {0, 2, 1};
	expect_order(&head, want_tail, 3);

	// A middle group's leader stays in front of the next group.
	static const int mid[] = {1, 5, 5, 5, 9};
	setup(&head, mid, 5);
	plist_requeue(&pool[1], &head);
	static const int want_mid[] = {0, 2, 3, 1, 4};
	expect_order(&head, want_mid, 5);

	// Alone at its priority, or last: nothing changes.
	static const int alone[] = {1, 5, 9};
	setup(&head, alone, 3);
	plist_requeue(&pool[1], &head);
	plist_requeue(&pool[2], &head);
	static const int want_alone[] = {0, 1, 2};
	expect_order(&head, want_alone, 3);
}

TEST(Plist, AddingAListedNodeWarns)
{
	priority_list head, other;
	static const int prios[] = {3};
	setup(&head, prios, 1);
	plist_head_init(&other);
	plist_node_init(&pool[1], 1);

	unsigned int before = warn_count;
	plist_add(&pool[1], &other);
	EXPECT_EQ(warn_count, before);
	plist_add(&pool[0], &other);	// still on head: warned, added anyway
	EXPECT_EQ(warn_count, before + 1);
	static const int want[] = {1, 0};
	expect_order(&other, want, 2);
}

TEST(Plist, RandomOperationsMatchReference)
{
	priority_list head;
	int ref[POOL], n = 0;	// pool indices in the expected order
	bool listed[POOL] = {};

	plist_head_init(&head);
	for (int i = 0; i < POOL; i++)
		plist_node_init(&pool[i], 0);
	rng_state = 31337;
	for (int step = 0; step < 6000; step++) {
		int i = rng() % POOL;
		int op = rng() % 3;

		if (!listed[i]) {
			pool[i].prio = int(rng() % 9) - 4;
			plist_add(&pool[i], &head);
			int at = n;
			while (at > 0 && pool[ref[at - 1]].prio > pool[i].prio)
				at--;
			for (int k = n; k > at; k--)
				ref[k] = ref[k - 1];
			ref[at] = i;
			n++;
			listed[i] = true;
		} else {
			int at = 0;
			while (ref[at] != i)
				at++;
			for (int k = at; k < n - 1; k++)
				ref[k] = ref[k + 1];
			n--;
			if (op == 0) {
				plist_del(&pool[i], &head);
				listed[i] = false;
			} else {
				plist_requeue(&pool[i], &head);
				int to = at;
				while (to < n && pool[ref[to]].prio == pool[i].prio)
					to++;
				for (int k = n; k > to; k--)
					ref[k] = ref[k - 1];
				ref[to] = i;
				n++;
			}
		}
		int got[POOL + 1];
		order(&head, got);
		for (int k = 0; k < n; k++)
			ASSERT_EQ(got[k], ref[k]) << "step " << step << " position " << k;
		ASSERT_EQ(got[n], -1) << "step " << step;
		ASSERT_STREQ(check(&head), "ok") << "step " << step;
	}
}

#ifdef VORNA_HOSTED
TEST(PlistDeathTest, RequeueOnEmptyListOrOfUnlistedNodeStops)
{
	priority_list head;
	plist_head_init(&head);
	plist_node_init(&pool[0], 1);
	EXPECT_EXIT(plist_requeue(&pool[0], &head), testing::ExitedWithCode(2), "");
	plist_node_init(&pool[1], 1);
	plist_add(&pool[1], &head);
	EXPECT_EXIT(plist_requeue(&pool[0], &head), testing::ExitedWithCode(2), "");
}
#endif
