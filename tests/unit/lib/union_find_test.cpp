// Union-find: the rank rules, path splitting, and random unions against a
// relabelling reference. Runs natively and under qemu-mips.
#include <gtest/gtest.h>

#include <vorna/union_find.h>

TEST(UnionFind, RanksGrowOnlyOnTies)
{
	uf_node a, b, c;
	uf_node_init(&a);
	uf_node_init(&b);
	uf_node_init(&c);

	uf_union(&a, &b);
	EXPECT_EQ(b.parent, &a);
	EXPECT_EQ(a.parent, &a);
	EXPECT_EQ(a.rank, 1u);

	// A singleton joins under the higher root whichever side it is on.
	uf_union(&c, &b);
	EXPECT_EQ(c.parent, &a);
	EXPECT_EQ(a.rank, 1u);
	EXPECT_EQ(uf_find(&c), &a);

	uf_union(&a, &c);	// already one set
	EXPECT_EQ(a.rank, 1u);
	EXPECT_EQ(a.parent, &a);
}

TEST(UnionFind, FindSplitsThePath)
{
	// n0 -> n1 -> n2 -> n3 (the root).
	uf_node n[4];
	for (int i = 0; i < 4; i++)
		n[i] = { i < 3 ? &n[i + 1] : &n[3], unsigned(i) };

	EXPECT_EQ(uf_find(&n[0]), &n[3]);
	EXPECT_EQ(n[0].parent, &n[2]);	// its former grandparent
	EXPECT_EQ(n[1].parent, &n[3]);
	EXPECT_EQ(n[2].parent, &n[3]);
	EXPECT_EQ(n[3].parent, &n[3]);
}

TEST(UnionFind, RandomUnionsMatchReference)
{
	constexpr int N = 200;
	static uf_node n[N];
	static int label[N];
	u32 s = 12345;

	for (int i = 0; i < N; i++) {
		uf_node_init(&n[i]);
		label[i] = i;
	}
	for (int step = 0; step < 400; step++) {
		s = s * 1103515245 + 12345;
		int x = (s >> 8) % N;
		s = s * 1103515245 + 12345;
		int y = (s >> 8) % N;

		uf_union(&n[x], &n[y]);
		int from = label[y], to = label[x];
		for (int i = 0; i < N; i++)
			if (label[i] == from)
				label[i] = to;

		for (int i = 0; i < N; i++) {
			// A parent always outranks its child.
			if (n[i].parent != &n[i]) {
				ASSERT_GT(n[i].parent->rank, n[i].rank) << "step " << step;
			}
			// Ranks stay logarithmic.
			ASSERT_LE(n[i].rank, 8u);
		}
		for (int k = 0; k < 20; k++) {
			s = s * 1103515245 + 12345;
			int a = (s >> 8) % N;
			s = s * 1103515245 + 12345;
			int b = (s >> 8) % N;
			ASSERT_EQ(uf_find(&n[a]) == uf_find(&n[b]), label[a] == label[b]) << "step " << step;
		}
	}
}
