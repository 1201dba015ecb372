// Lists: ring operations, poisoning, the corruption reports (each leaving the
// list as it was), the typed views, hash lists and list_sort's ordering rules.
#include <gtest/gtest.h>

#include <vorna/list.h>
#include <vorna/list_sort.h>

#include "report_capture.h"

namespace {

struct item {
	int key;
	int seq;
	list_head node;
};

// The ring through head holds exactly want[0..n) in order, and every prev
// link matches.
void expect_ring(const list_head *head, item *const *want, int n)
{
	const list_head *pos = head;

	for (int i = 0; i < n; i++) {
		ASSERT_EQ(pos->next, &want[i]->node) << "entry " << i;
		ASSERT_EQ(pos->next->prev, pos) << "entry " << i;
		pos = pos->next;
	}
	ASSERT_EQ(pos->next, head);
	ASSERT_EQ(head->prev, pos);
}

// Links of a few list_heads, to show that a refused operation changed nothing.
struct links {
	list_head *const *heads;
	int n;
	list_head *saved[8][2];

	links(list_head *const *h, int count) : heads(h), n(count)
	{
		for (int i = 0; i < n; i++) {
			saved[i][0] = heads[i]->next;
			saved[i][1] = heads[i]->prev;
		}
	}
	bool unchanged() const
	{
		for (int i = 0; i < n; i++)
			if (heads[i]->next != saved[i][0] || heads[i]->prev != saved[i][1])
				return false;
		return true;
	}
};

list_head *const junk = reinterpret_cast<list_head *>(0x5a5a50);

bool ends_with(const char *s, const char *tail)
{
	unsigned long n = __builtin_strlen(s), t = __builtin_strlen(tail);
	return n >= t && !__builtin_strcmp(s + n - t, tail);
}

}  // namespace

TEST(List, AddDeleteMoveSplice)
{
	LIST_HEAD(head);
	LIST_HEAD(other);
	item a{1, 0, {}}, b{2, 0, {}}, c{3, 0, {}}, d{4, 0, {}};

	EXPECT_TRUE(list_empty(&head));
	list_add_tail(&b.node, &head);
	list_add(&a.node, &head);
	list_add_tail(&c.node, &head);
	{
		item *want[] = {&a, &b, &c};
		expect_ring(&head, want, 3);
	}
	EXPECT_TRUE(list_is_first(&a.node, &head));
	EXPECT_TRUE(list_is_last(&c.node, &head));
	EXPECT_FALSE(list_is_singular(&head));

	list_move_tail(&a.node, &head);
	{
		item *want[] = {&b, &c, &a};
		expect_ring(&head, want, 3);
	}

	list_add(&d.node, &other);
	EXPECT_TRUE(list_is_singular(&other));
	list_splice_init(&other, &head);
	EXPECT_TRUE(list_empty(&other));
	{
		item *want[] = {&d, &b, &c, &a};
		expect_ring(&head, want, 4);
	}

	list_del_init(&c.node);
	EXPECT_EQ(c.node.next, &c.node);
	EXPECT_EQ(c.node.prev, &c.node);
	list_replace(&b.node, &c.node);
	{
		item *want[] = {&d, &c, &a};
		expect_ring(&head, want, 3);
	}
	EXPECT_EQ(report_warnings(), 0u) << report_text();
}

TEST(List, DeletionPoisonsOrReinitialises)
{
	LIST_HEAD(head);
	item a{}, b{};

	list_add_tail(&a.node, &head);
	list_add_tail(&b.node, &head);
	list_del(&a.node);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(a.node.next), 0x100u);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(a.node.prev), 0x122u);
	{
		item *want[] = {&b};
		expect_ring(&head, want, 1);
	}

	// Readers standing on an entry deleted under RCU can still go on.
	list_del_rcu(&b.node);
	EXPECT_EQ(b.node.next, &head);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(b.node.prev), 0x122u);
	EXPECT_TRUE(list_empty(&head));
	EXPECT_EQ(head.prev, &head);
}

TEST(List, TypedViews)
{
	LIST_HEAD(head);
	item items[4];

	for (int i = 0; i < 4; i++) {
		items[i] = {i * 10, i, {}};
		list_add_tail(&items[i].node, &head);
	}

	int seen = 0;
	for (item *it : list_entries<&item::node>(&head))
		EXPECT_EQ(it->key, 10 * seen++);
	EXPECT_EQ(seen, 4);

	// The body may delete the record it is given.
	for (item *it : list_entries<&item::node>(&head))
		if (it->key % 20 == 0)
			list_del(&it->node);
	{
		item *want[] = {&items[1], &items[3]};
		expect_ring(&head, want, 2);
	}

	seen = 0;
	for (item *it : list_entries_reverse<&item::node>(&head))
		EXPECT_EQ(it->seq, seen++ == 0 ? 3 : 1);
	EXPECT_EQ(seen, 2);

	EXPECT_EQ(list_first_entry_or_null<&item::node>(&head), &items[1]);
	EXPECT_EQ(list_next_entry<&item::node>(&items[1]), &items[3]);
	EXPECT_EQ(list_entry(head.prev, item, node), &items[3]);
	LIST_HEAD(empty);
	EXPECT_EQ(list_first_entry_or_null<&item::node>(&empty), nullptr);
	int rcu_seen = 0;
	for (item *it : list_entries_rcu<&item::node>(&head))
		rcu_seen += it->seq;
	EXPECT_EQ(rcu_seen, 1 + 3);
	for (item *it : list_entries_rcu<&item::node>(&empty))
		rcu_seen += 100 + it->seq;
	EXPECT_EQ(rcu_seen, 4);
}

// Each refused insertion prints its report (with the description of the
// neighbour where one is given) and changes no link.
TEST(ListReport, Insertion)
{
	for (int i = 0; i < 4; i++) {
		LIST_HEAD(head);
		item a{}, b{}, n{};
		list_head *all[] = {&head, &a.node, &b.node, &n.node};

		list_add_tail(&a.node, &head);
		list_add_tail(&b.node, &head);
		n.node = {junk, junk};

		const char *want;
		switch (i) {
		case 0:
			head.prev = nullptr;
			want = report_expect("list_add corruption. prev is NULL.\n");
			break;
		case 1:
			head.next = nullptr;
			want = report_expect("list_add corruption. next is NULL.\n");
			break;
		case 2:
			b.node.prev = junk;
			want = report_expect_dump(&b.node,
				"list_add corruption. next->prev should be prev (%px), but was %px. (next=%px).\n",
				&a.node, junk, &b.node);
			break;
		default:
			a.node.next = junk;
			want = report_expect_dump(&a.node,
				"list_add corruption. prev->next should be next (%px), but was %px. (prev=%px).\n",
				&b.node, junk, &a.node);
			break;
		}
		links before(all, 4);
		report_clear();
		switch (i) {
		case 0:
			list_add_tail(&n.node, &head);
			break;
		case 1:
			list_add(&n.node, &head);
			break;
		case 2:
			list_add(&n.node, &a.node);
			break;
		default:
			list_add_tail(&n.node, &b.node);
			break;
		}
		EXPECT_STREQ(report_text(), want) << "case " << i;
		EXPECT_EQ(report_warnings(), 1u) << "case " << i;
		EXPECT_TRUE(before.unchanged()) << "case " << i;
	}
}

TEST(ListReport, DoubleAdd)
{
	LIST_HEAD(head);
	item a{}, b{};
	list_head *all[] = {&head, &a.node, &b.node};

	list_add_tail(&a.node, &head);
	list_add_tail(&b.node, &head);
	links before(all, 3);

	report_clear();
	list_add(&a.node, &head);
	EXPECT_STREQ(report_text(), report_expect("list_add double add: new=%px, prev=%px, next=%px.\n",
						  &a.node, &head, &a.node));
	report_clear();
	list_add_tail(&b.node, &head);
	EXPECT_STREQ(report_text(), report_expect("list_add double add: new=%px, prev=%px, next=%px.\n",
						  &b.node, &b.node, &head));
	EXPECT_TRUE(before.unchanged());
	EXPECT_TRUE(ends_with(report_last_file(), "lib/list_debug.cpp")) << report_last_file();
}

// Each refused deletion prints its report and leaves the neighbours alone; the
// entry is still poisoned (list_del) or reinitialised (list_del_init).
TEST(ListReport, Deletion)
{
	list_head *const P1 = LIST_POISON1, *const P2 = LIST_POISON2;

	for (int i = 0; i < 7; i++) {
		LIST_HEAD(head);
		item a{}, b{};
		list_head *all[] = {&head, &b.node};

		list_add_tail(&a.node, &head);
		list_add_tail(&b.node, &head);

		const char *want;
		bool reinit = false;
		switch (i) {
		case 0:
			a.node.next = nullptr;
			want = report_expect("list_del corruption, %px->next is NULL\n", &a.node);
			break;
		case 1:
			a.node.prev = nullptr;
			want = report_expect("list_del corruption, %px->prev is NULL\n", &a.node);
			break;
		case 2:
			// A second deletion: both poisons, the first one is reported.
			list_del(&a.node);
			want = report_expect_dump(P1, "list_del corruption, %px->next is LIST_POISON1 (%px)\n",
						  &a.node, P1);
			break;
		case 3:
			// Deleted under RCU, then deleted again.
			list_del_rcu(&a.node);
			want = report_expect_dump(P2, "list_del corruption, %px->prev is LIST_POISON2 (%px)\n",
						  &a.node, P2);
			break;
		case 4:
			head.next = junk;
			want = report_expect_dump(&head,
				"list_del corruption. prev->next should be %px, but was %px. (prev=%px)\n",
				&a.node, junk, &head);
			break;
		case 5:
			b.node.prev = junk;
			want = report_expect_dump(&b.node,
				"list_del corruption. next->prev should be %px, but was %px. (next=%px)\n",
				&a.node, junk, &b.node);
			break;
		default:
			b.node.prev = junk;
			reinit = true;
			want = report_expect_dump(&b.node,
				"list_del corruption. next->prev should be %px, but was %px. (next=%px)\n",
				&a.node, junk, &b.node);
			break;
		}
		links before(all, 2);
		report_clear();
		if (reinit)
			list_del_init(&a.node);
		else
			list_del(&a.node);
		EXPECT_STREQ(report_text(), want) << "case " << i;
		EXPECT_EQ(report_warnings(), 1u) << "case " << i;
		EXPECT_TRUE(before.unchanged()) << "case " << i;
		if (reinit) {
			EXPECT_EQ(a.node.next, &a.node);
			EXPECT_EQ(a.node.prev, &a.node);
		} else {
			EXPECT_EQ(a.node.next, P1) << "case " << i;
			EXPECT_EQ(a.node.prev, P2) << "case " << i;
		}
	}
}

TEST(ListReport, ValidArgumentsReportNothing)
{
	LIST_HEAD(head);
	item a{}, n{};

	list_add(&a.node, &head);
	report_clear();
	EXPECT_TRUE(__list_add_valid_or_report(&n.node, &head, &a.node));
	EXPECT_TRUE(__list_del_entry_valid_or_report(&a.node));
	EXPECT_EQ(report_warnings(), 0u);
	EXPECT_STREQ(report_text(), "");
}

TEST(HashList, AddDeletePoison)
{
	HLIST_HEAD(h);
	hlist_node a, b, c;

	INIT_HLIST_NODE(&a);
	EXPECT_TRUE(hlist_unhashed(&a));
	hlist_add_head(&a, &h);
	hlist_add_behind(&c, &a);
	hlist_add_before(&b, &c);
	EXPECT_EQ(h.first, &a);
	EXPECT_EQ(a.next, &b);
	EXPECT_EQ(b.next, &c);
	EXPECT_EQ(c.next, nullptr);
	EXPECT_EQ(b.pprev, &a.next);
	EXPECT_EQ(c.pprev, &b.next);

	hlist_del(&b);
	EXPECT_EQ(a.next, &c);
	EXPECT_EQ(c.pprev, &a.next);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(b.next), 0x100u);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(b.pprev), 0x122u);

	hlist_del_rcu(&a);
	EXPECT_EQ(h.first, &c);
	EXPECT_EQ(c.pprev, &h.first);
	EXPECT_EQ(a.next, &c);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(a.pprev), 0x122u);

	hlist_del_init(&c);
	EXPECT_TRUE(hlist_empty(&h));
	EXPECT_TRUE(hlist_unhashed(&c));
	hlist_del_init(&c);	// unhashed: nothing to do
	EXPECT_TRUE(hlist_empty(&h));
}

// list_sort: stability, ring integrity and the comparison's arguments.
namespace {

struct sort_log {
	int calls;
	int self_calls;
	int self_seq[8];
	int older_first_violations;
};

int cmp_key(void *priv, const list_head *a, const list_head *b)
{
	auto *log = static_cast<sort_log *>(priv);
	const item *x = list_entry(a, item, node), *y = list_entry(b, item, node);

	log->calls++;
	if (a == b) {
		if (log->self_calls < 8)
			log->self_seq[log->self_calls] = x->seq;
		log->self_calls++;
		return 0;
	}
	// Merges only join neighbouring runs of the input, the older first.
	if (x->seq >= y->seq)
		log->older_first_violations++;
	return x->key - y->key;
}

item sort_items[2048];

void build(list_head *head, int n, int (*key)(int i))
{
	INIT_LIST_HEAD(head);
	for (int i = 0; i < n; i++) {
		sort_items[i] = {key(i), i, {}};
		list_add_tail(&sort_items[i].node, head);
	}
}

}  // namespace

TEST(ListSort, EmptyAndSingleNeverCompare)
{
	LIST_HEAD(head);
	sort_log log{};

	list_sort(&log, &head, cmp_key);
	EXPECT_TRUE(list_empty(&head));
	EXPECT_EQ(head.prev, &head);

	build(&head, 1, [](int) { return 5; });
	list_sort(&log, &head, cmp_key);
	EXPECT_EQ(log.calls, 0);
	item *want[] = {&sort_items[0]};
	expect_ring(&head, want, 1);
}

TEST(ListSort, StableAndRingIntact)
{
	static const int sizes[] = {2, 3, 7, 64, 257, 1000, 2048};

	for (int n : sizes) {
		LIST_HEAD(head);
		sort_log log{};

		// Few distinct keys, so that many are equal.
		build(&head, n, [](int i) { return static_cast<int>((i * 2654435761u) >> 7) % 13; });
		list_sort(&log, &head, cmp_key);

		int count = 0;
		const item *prev = nullptr;
		for (item *it : list_entries<&item::node>(&head)) {
			if (prev) {
				ASSERT_LE(prev->key, it->key) << "n " << n;
				if (prev->key == it->key) {
					ASSERT_LT(prev->seq, it->seq) << "n " << n << " equal keys reordered";
				}
			}
			ASSERT_EQ(it->node.prev, prev ? &prev->node : &head) << "n " << n;
			prev = it;
			count++;
		}
		EXPECT_EQ(count, n);
		EXPECT_EQ(head.prev, &prev->node);
		EXPECT_EQ(log.older_first_violations, 0) << "n " << n;
	}
}

// The final linking walk runs without comparisons, so every 256th node of it
// is handed to the comparison twice. For 1024 entries the last merge joins the
// oldest run (entries 0-511) with the rest (512-1023): sorted input walks the
// newer half, reversed input the older one.
TEST(ListSort, SelfComparisonEvery256NodesOfTheFinalWalk)
{
	LIST_HEAD(head);
	sort_log log{};

	build(&head, 1024, [](int i) { return i; });
	list_sort(&log, &head, cmp_key);
	ASSERT_EQ(log.self_calls, 2);
	EXPECT_EQ(log.self_seq[0], 512 + 255);
	EXPECT_EQ(log.self_seq[1], 512 + 511);

	log = {};
	build(&head, 1024, [](int i) { return -i; });
	list_sort(&log, &head, cmp_key);
	ASSERT_EQ(log.self_calls, 2);
	// The older run, sorted, runs from entry 511 down to entry 0.
	EXPECT_EQ(log.self_seq[0], 511 - 255);
	EXPECT_EQ(log.self_seq[1], 0);
	EXPECT_EQ(list_entry(head.next, item, node)->seq, 1023);

	log = {};
	build(&head, 511, [](int i) { return i; });
	list_sort(&log, &head, cmp_key);
	EXPECT_EQ(log.self_calls, 0);
}
