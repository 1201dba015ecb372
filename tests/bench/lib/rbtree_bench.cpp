// Red-black tree insert, lookup and erase against std::set on the same random
// keys. The intrusive tree allocates nothing; std::set allocates a node per key.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include <vorna/rbtree.h>

namespace {

struct item {
	rb_node node;
	u32 key;
};

item *entry(rb_node *n)
{
	return container_of(n, &item::node);
}

void insert(rb_root *root, item *it)
{
	rb_node **link = &root->node, *parent = nullptr;

	while (*link) {
		parent = *link;
		link = it->key < entry(parent)->key ? &parent->left : &parent->right;
	}
	rb_link_node(&it->node, parent, link);
	rb_insert_color(&it->node, root);
}

// One comparison per level, as std::set's find does: the lowest key not below
// the one sought, then a check for equality.
item *lookup(const rb_root *root, u32 key)
{
	rb_node *n = root->node, *best = nullptr;

	while (n) {
		if (entry(n)->key < key) {
			n = n->right;
		} else {
			best = n;
			n = n->left;
		}
	}
	return best && entry(best)->key == key ? entry(best) : nullptr;
}

// Distinct random keys, and the same keys in another random order for lookups
// and erasures.
struct keyset {
	std::vector<u32> keys, shuffled;

	explicit keyset(size_t n)
	{
		std::mt19937 gen(n);
		std::set<u32> seen;
		while (keys.size() < n) {
			u32 k = gen();
			if (seen.insert(k).second)
				keys.push_back(k);
		}
		shuffled = keys;
		std::shuffle(shuffled.begin(), shuffled.end(), gen);
	}
};

void rbtree_insert(benchmark::State &state)
{
	keyset ks(state.range(0));
	std::vector<item> items(ks.keys.size());
	for (size_t i = 0; i < items.size(); i++)
		items[i].key = ks.keys[i];

	for (auto _ : state) {
		rb_root root = RB_ROOT;
		for (item &it : items)
			insert(&root, &it);
		benchmark::DoNotOptimize(root.node);
	}
	state.SetItemsProcessed(state.iterations() * items.size());
}

void set_insert(benchmark::State &state)
{
	keyset ks(state.range(0));

	for (auto _ : state) {
		std::set<u32> s;
		for (u32 k : ks.keys)
			s.insert(k);
		benchmark::DoNotOptimize(s);
		state.PauseTiming();	// the set's teardown is not insertion
		s.clear();
		state.ResumeTiming();
	}
	state.SetItemsProcessed(state.iterations() * ks.keys.size());
}

void rbtree_lookup(benchmark::State &state)
{
	keyset ks(state.range(0));
	std::vector<item> items(ks.keys.size());
	rb_root root = RB_ROOT;
	for (size_t i = 0; i < items.size(); i++) {
		items[i].key = ks.keys[i];
		insert(&root, &items[i]);
	}

	for (auto _ : state)
		for (u32 k : ks.shuffled)
			benchmark::DoNotOptimize(lookup(&root, k));
	state.SetItemsProcessed(state.iterations() * ks.keys.size());
}

void set_lookup(benchmark::State &state)
{
	keyset ks(state.range(0));
	std::set<u32> s(ks.keys.begin(), ks.keys.end());

	for (auto _ : state)
		for (u32 k : ks.shuffled)
			benchmark::DoNotOptimize(s.find(k));
	state.SetItemsProcessed(state.iterations() * ks.keys.size());
}

// Erase by key on both sides: a lookup, then the removal.
void rbtree_erase(benchmark::State &state)
{
	keyset ks(state.range(0));
	std::vector<item> items(ks.keys.size());
	for (size_t i = 0; i < items.size(); i++)
		items[i].key = ks.keys[i];

	for (auto _ : state) {
		state.PauseTiming();
		rb_root root = RB_ROOT;
		for (item &it : items)
			insert(&root, &it);
		state.ResumeTiming();
		for (u32 k : ks.shuffled)
			rb_erase(&lookup(&root, k)->node, &root);
		benchmark::DoNotOptimize(root.node);
	}
	state.SetItemsProcessed(state.iterations() * ks.keys.size());
}

void set_erase(benchmark::State &state)
{
	keyset ks(state.range(0));

	for (auto _ : state) {
		state.PauseTiming();
		std::set<u32> s(ks.keys.begin(), ks.keys.end());
		state.ResumeTiming();
		for (u32 k : ks.shuffled)
			s.erase(k);
		benchmark::DoNotOptimize(s);
	}
	state.SetItemsProcessed(state.iterations() * ks.keys.size());
}

}

BENCHMARK(rbtree_insert)->Arg(1 << 10)->Arg(1 << 16);
BENCHMARK(set_insert)->Arg(1 << 10)->Arg(1 << 16);
BENCHMARK(rbtree_lookup)->Arg(1 << 10)->Arg(1 << 16);
BENCHMARK(set_lookup)->Arg(1 << 10)->Arg(1 << 16);
BENCHMARK(rbtree_erase)->Arg(1 << 10)->Arg(1 << 16);
BENCHMARK(set_erase)->Arg(1 << 10)->Arg(1 << 16);
