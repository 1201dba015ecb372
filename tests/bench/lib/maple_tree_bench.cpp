// The maple tree against std::map keyed by range start: building an index of
// ranges from empty in a shuffled order (and tearing it down), and looking up
// random indices inside and between the ranges.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include <test_support.h>
#include <vorna/maple_tree.h>

namespace {

constexpr unsigned long RANGES = 100000;
constexpr unsigned long STRIDE = 16;	// range k is [k * 16, k * 16 + 7]

struct span {
	unsigned long last;
	void *entry;
};

void *item(unsigned long k) { return reinterpret_cast<void *>((k + 1) << 3); }

const std::vector<unsigned long> &order()
{
	static std::vector<unsigned long> o;
	if (o.empty()) {
		std::mt19937 rng(2024);
		for (unsigned long k = 0; k < RANGES; k++)
			o.push_back(k);
		std::shuffle(o.begin(), o.end(), rng);
	}
	return o;
}

const std::vector<unsigned long> &probes()
{
	static std::vector<unsigned long> p;
	if (p.empty()) {
		std::mt19937 rng(7);
		for (unsigned long i = 0; i < RANGES; i++)
			p.push_back(rng() % (RANGES * STRIDE));
	}
	return p;
}

void init_cache()
{
	if (!maple_node_cache)
		maple_tree_init();
}

void *map_lookup(const std::map<unsigned long, span> &map, unsigned long index)
{
	auto it = map.upper_bound(index);
	if (it == map.begin())
		return nullptr;
	--it;
	return index <= it->second.last ? it->second.entry : nullptr;
}

void maple_store(benchmark::State &state)
{
	init_cache();
	for (auto _ : state) {
		maple_tree mt;
		mt_init(&mt);
		unsigned long n = 0;
		for (unsigned long k : order()) {
			mtree_store_range(&mt, k * STRIDE, k * STRIDE + 7, item(k), GFP_KERNEL);
			// Grace periods pass while a system runs; replaced nodes go then.
			if (++n % 1024 == 0)
				test_rcu_grace_period();
		}
		mtree_destroy(&mt);
		test_rcu_grace_period();
	}
	state.SetItemsProcessed(state.iterations() * RANGES);
}

void map_store(benchmark::State &state)
{
	for (auto _ : state) {
		std::map<unsigned long, span> map;
		for (unsigned long k : order())
			map[k * STRIDE] = { k * STRIDE + 7, item(k) };
		benchmark::DoNotOptimize(map.size());
	}
	state.SetItemsProcessed(state.iterations() * RANGES);
}

void maple_load(benchmark::State &state)
{
	init_cache();
	maple_tree mt;
	mt_init(&mt);
	for (unsigned long k : order()) {
		mtree_store_range(&mt, k * STRIDE, k * STRIDE + 7, item(k), GFP_KERNEL);
		test_rcu_grace_period();
	}
	for (auto _ : state) {
		for (unsigned long index : probes())
			benchmark::DoNotOptimize(mtree_load(&mt, index));
	}
	state.SetItemsProcessed(state.iterations() * RANGES);
	mtree_destroy(&mt);
	test_rcu_grace_period();
}

void map_load(benchmark::State &state)
{
	std::map<unsigned long, span> map;
	for (unsigned long k : order())
		map[k * STRIDE] = { k * STRIDE + 7, item(k) };
	for (auto _ : state) {
		for (unsigned long index : probes())
			benchmark::DoNotOptimize(map_lookup(map, index));
	}
	state.SetItemsProcessed(state.iterations() * RANGES);
}

}

BENCHMARK(maple_store)->Unit(benchmark::kMillisecond);
BENCHMARK(map_store)->Unit(benchmark::kMillisecond);
BENCHMARK(maple_load)->Unit(benchmark::kMillisecond);
BENCHMARK(map_load)->Unit(benchmark::kMillisecond);
