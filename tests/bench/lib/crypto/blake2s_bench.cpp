// BLAKE2s over the same 1 MiB buffer: ours against the C implementation behind
// Python's hashlib.blake2s, called through the embedded interpreter (one call
// per hash, so its call overhead is a few microseconds against milliseconds of
// hashing). Both digests are checked equal first. "blake2s_ratio" times the two
// alternately and reports ours / hashlib's time as the counter "ratio".
#include <Python.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <vorna/blake2s.h>

namespace {

constexpr size_t SIZE = 1 << 20;

struct peer {
	std::vector<u8> data;
	PyObject *blake2s = nullptr;	// hashlib.blake2s
	PyObject *bytes = nullptr;	// the same buffer as a Python object

	peer() : data(SIZE)
	{
		for (size_t i = 0; i < SIZE; i++)
			data[i] = static_cast<u8>(i * 2654435761u >> 13);
		Py_InitializeEx(0);
		PyObject *hashlib = PyImport_ImportModule("hashlib");
		if (hashlib)
			blake2s = PyObject_GetAttrString(hashlib, "blake2s");
		bytes = PyBytes_FromStringAndSize(reinterpret_cast<const char *>(data.data()), SIZE);
		if (!blake2s || !bytes) {
			PyErr_Print();
			std::exit(1);
		}
		u8 ours[32], theirs[32];
		blake2s_ours(ours);
		hash_python(theirs);
		if (std::memcmp(ours, theirs, 32)) {
			std::fprintf(stderr, "blake2s: digest differs from hashlib.blake2s\n");
			std::exit(1);
		}
	}

	void blake2s_ours(u8 *out) { ::blake2s(out, data.data(), nullptr, 32, SIZE, 0); }

	void hash_python(u8 *out)
	{
		PyObject *h = PyObject_CallOneArg(blake2s, bytes);
		PyObject *d = h ? PyObject_CallMethod(h, "digest", nullptr) : nullptr;
		if (!d) {
			PyErr_Print();
			std::exit(1);
		}
		std::memcpy(out, PyBytes_AsString(d), 32);
		Py_DECREF(d);
		Py_DECREF(h);
	}
};

peer &the_peer()
{
	static peer p;
	return p;
}

void blake2s_vorna(benchmark::State &state)
{
	peer &p = the_peer();
	u8 out[32];

	for (auto _ : state) {
		p.blake2s_ours(out);
		benchmark::DoNotOptimize(out);
	}
	state.SetBytesProcessed(state.iterations() * SIZE);
}

void blake2s_hashlib(benchmark::State &state)
{
	peer &p = the_peer();
	u8 out[32];

	for (auto _ : state) {
		p.hash_python(out);
		benchmark::DoNotOptimize(out);
	}
	state.SetBytesProcessed(state.iterations() * SIZE);
}

void blake2s_ratio(benchmark::State &state)
{
	using clock = std::chrono::steady_clock;
	peer &p = the_peer();
	clock::duration ours{}, theirs{};
	u8 out[32];

	for (auto _ : state) {
		auto t0 = clock::now();
		p.blake2s_ours(out);
		auto t1 = clock::now();
		p.hash_python(out);
		auto t2 = clock::now();
		ours += t1 - t0;
		theirs += t2 - t1;
		benchmark::DoNotOptimize(out);
	}
	state.counters["ratio"] = double(ours.count()) / double(theirs.count());
}

}	// namespace

BENCHMARK(blake2s_vorna)->Unit(benchmark::kMillisecond);
BENCHMARK(blake2s_hashlib)->Unit(benchmark::kMillisecond);
BENCHMARK(blake2s_ratio)->Unit(benchmark::kMillisecond);
