// The kernel's snprintf against the host C library's on integer, string and
// padded formats, and on a mix like a log line.
#include <benchmark/benchmark.h>

#include <vorna/panic.h>
#include <vorna/sprintf.h>

int ref_snprintf(char *buf, size_t size, const char *fmt, ...);

void __warn_printk(const char *file, int line, bool once, const char *fmt, ...)
{
	// The formats here raise no warnings.
	__builtin_trap();
}

namespace {

using formatter = int (*)(char *, size_t, const char *, ...);

constexpr size_t SIZE = 96;

unsigned long long mix(unsigned long long i)
{
	return i * 0x9e3779b97f4a7c15ull;
}

void integers(benchmark::State &state, formatter f)
{
	char buf[SIZE];
	unsigned long long i = 0;

	for (auto _ : state) {
		unsigned long long v = mix(++i);
		benchmark::DoNotOptimize(f(buf, SIZE, "%d", static_cast<int>(v)));
		benchmark::DoNotOptimize(f(buf, SIZE, "%u", static_cast<unsigned int>(v >> 40)));
		benchmark::DoNotOptimize(f(buf, SIZE, "%llu", v));
		benchmark::DoNotOptimize(f(buf, SIZE, "%llx", v));
		benchmark::DoNotOptimize(f(buf, SIZE, "%lld", static_cast<long long>(v)));
		benchmark::ClobberMemory();
	}
}

void strings(benchmark::State &state, formatter f)
{
	char buf[SIZE];
	static const char *const names[] = {"eth0", "sda1", "kworker/0:1", "ttyS0", ""};
	unsigned int i = 0;

	for (auto _ : state) {
		const char *s = names[++i % 5];
		benchmark::DoNotOptimize(f(buf, SIZE, "%s", s));
		benchmark::DoNotOptimize(f(buf, SIZE, "device %s attached to %s", s, "pci0000:00"));
		benchmark::DoNotOptimize(f(buf, SIZE, "%.3s/%s", s, s));
		benchmark::ClobberMemory();
	}
}

void padded(benchmark::State &state, formatter f)
{
	char buf[SIZE];
	unsigned long long i = 0;

	for (auto _ : state) {
		unsigned long long v = mix(++i);
		benchmark::DoNotOptimize(f(buf, SIZE, "%08x", static_cast<unsigned int>(v)));
		benchmark::DoNotOptimize(f(buf, SIZE, "%-16s|", "name"));
		benchmark::DoNotOptimize(f(buf, SIZE, "%12llu", v >> 20));
		benchmark::DoNotOptimize(f(buf, SIZE, "%#018llx", v));
		benchmark::DoNotOptimize(f(buf, SIZE, "%-8d|%5d", static_cast<int>(v), static_cast<int>(i)));
		benchmark::ClobberMemory();
	}
}

void log_line(benchmark::State &state, formatter f)
{
	char buf[SIZE];
	unsigned long long i = 0;

	for (auto _ : state) {
		unsigned long long v = mix(++i);
		benchmark::DoNotOptimize(f(buf, SIZE, "[%5llu.%06lu] %s: irq %d, status %#x\n",
					   v >> 44, static_cast<unsigned long>(i % 1000000), "eth0",
					   static_cast<int>(i & 255), static_cast<unsigned int>(v)));
		benchmark::ClobberMemory();
	}
}

}

BENCHMARK_CAPTURE(integers, vorna, snprintf);
BENCHMARK_CAPTURE(integers, libc, ref_snprintf);
BENCHMARK_CAPTURE(strings, vorna, snprintf);
BENCHMARK_CAPTURE(strings, libc, ref_snprintf);
BENCHMARK_CAPTURE(padded, vorna, snprintf);
BENCHMARK_CAPTURE(padded, libc, ref_snprintf);
BENCHMARK_CAPTURE(log_line, vorna, snprintf);
BENCHMARK_CAPTURE(log_line, libc, ref_snprintf);
