// The boot-time thread limit from the machine's free memory: an eighth of
// memory for kernel stacks, the floor and ceiling, and products that would not
// fit in 64 bits. Runs natively and under qemu-mips.
#include <gtest/gtest.h>

#include "kernel/internals.h"

namespace {

constexpr u64 page = 4096;
constexpr u64 stack = 8192;

TEST(ThreadLimit, EighthOfMemoryClamped)
{
	struct {
		u64 pages;
		int limit;
	} rows[] = {
		{ 0, 600 },				// nothing free: the floor
		{ 1024, 600 },				// 4 MiB: 64 stacks' worth, below the floor
		{ 9600, 600 },				// exactly the floor
		{ 9616, 601 },				// just above it
		{ 65536, 4096 },			// 256 MiB
		{ 60000, 3750 },
		{ 65537, 4096 },			// rounds down
		{ 1ull << 34, 0x3fffffff },		// 64 TiB: 2^30 stacks, above the ceiling
		{ 1ull << 50, 0x3fffffff },		// product fits exactly (51 + 13 bits)
		{ 1ull << 51, 0x3fffffff },		// product would need 65 bits
		{ ~0ull, 0x3fffffff },
	};
	for (auto &r : rows)
		EXPECT_EQ(thread_limit_for(r.pages, page, stack), r.limit) << "pages " << r.pages;
}

TEST(ThreadLimit, CeilingIsReachedExactly)
{
	// 2^30 - 1 stacks' worth of memory is exactly the ceiling, one stack less is below it.
	u64 pages_per_thread = stack * 8 / page;
	EXPECT_EQ(thread_limit_for(MAX_THREADS * pages_per_thread, page, stack), MAX_THREADS);
	EXPECT_EQ(thread_limit_for((MAX_THREADS - 1) * pages_per_thread, page, stack), MAX_THREADS - 1);
}

}
