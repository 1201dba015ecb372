// The XArray against std::map on the same keys: building an index from empty
// (and tearing it down) and looking every key up, for dense and sparse keys.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include <test_support.h>
#include <vorna/xarray.h>

#include "../../unit/lib/xarray_env.h"

namespace {

constexpr u32 KEYS = 100000;

// Dense: 0..KEYS-1 in a shuffled order. Sparse: random 32-bit keys.
const std::vector<u32> &keys(bool dense)
{
	static std::vector<u32> sets[2];
	std::vector<u32> &k = sets[dense];

	if (k.empty()) {
		std::mt19937 rng(2024);
		for (u32 i = 0; i < KEYS; i++)
			k.push_back(dense ? i : static_cast<u32>(rng()));
		std::shuffle(k.begin(), k.end(), rng);
	}
	return k;
}

void *item(u32 key) { return xa_mk_value(key & 0x7fffffff); }

void xarray_store(benchmark::State &state)
{
	const std::vector<u32> &k = keys(state.range(0));
	xa_test_init();

	for (auto _ : state) {
		DEFINE_XARRAY(xa);
		for (u32 key : k)
			xa_store(&xa, key, item(key), GFP_KERNEL);
		xa_destroy(&xa);
		test_rcu_grace_period();
	}
	state.SetItemsProcessed(state.iterations() * k.size());
}

void map_store(benchmark::State &state)
{
	const std::vector<u32> &k = keys(state.range(0));

	for (auto _ : state) {
		std::map<u32, void *> map;
		for (u32 key : k)
			map[key] = item(key);
		benchmark::DoNotOptimize(map.size());
	}
	state.SetItemsProcessed(state.iterations() * k.size());
}

void xarray_load(benchmark::State &state)
{
	const std::vector<u32> &k = keys(state.range(0));
	xa_test_init();
	DEFINE_XARRAY(xa);
	for (u32 key : k)
		xa_store(&xa, key, item(key), GFP_KERNEL);

	for (auto _ : state) {
		for (u32 key : k)
			benchmark::DoNotOptimize(xa_load(&xa, key));
	}
	state.SetItemsProcessed(state.iterations() * k.size());
	xa_destroy(&xa);
	test_rcu_grace_period();
}

void map_load(benchmark::State &state)
{
	const std::vector<u32> &k = keys(state.range(0));
	std::map<u32, void *> map;
	for (u32 key : k)
		map[key] = item(key);

	for (auto _ : state) {
		for (u32 key : k)
			benchmark::DoNotOptimize(map.find(key)->second);
	}
	state.SetItemsProcessed(state.iterations() * k.size());
}

}

// Argument 1: dense keys; 0: sparse keys.
BENCHMARK(xarray_store)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(map_store)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(xarray_load)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(map_load)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
