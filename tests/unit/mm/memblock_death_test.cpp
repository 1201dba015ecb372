// Boot memory map: the failures that stop the system. Host only (death tests).
#include <gtest/gtest.h>
#include <unistd.h>

#include <arch/page.h>
#include <vorna/memblock.h>

namespace {

// Each death test starts a fresh copy of the program: the map is empty and
// may not grow.
class MemblockDeath : public testing::Test {
protected:
	static void SetUpTestSuite() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The kernel log goes to standard output; the death test reads standard error.
void log_to_stderr() { dup2(2, 1); }

void fill_memory(unsigned int n)
{
	log_to_stderr();
	for (unsigned int i = 0; i < n; i++)
		memblock_add(0x100000 + i * 0x2000, 0x1000);
}

void fill_reserved(unsigned int n)
{
	log_to_stderr();
	for (unsigned int i = 0; i < n; i++)
		memblock_reserve(0x100000 + i * 0x2000, 0x1000);
}

TEST_F(MemblockDeath, HundredTwentyNinthMemoryRangePanics)
{
	EXPECT_EXIT({ fill_memory(128); _exit(memblock.memory.cnt == 128 ? 0 : 1); },
		    testing::ExitedWithCode(0), "");
	EXPECT_EXIT(fill_memory(129), testing::ExitedWithCode(2),
		    "Kernel panic - not syncing: memblock: cannot resize memory array");
}

TEST_F(MemblockDeath, HundredTwentyNinthReservedRangePanics)
{
	EXPECT_EXIT(fill_reserved(129), testing::ExitedWithCode(2),
		    "Kernel panic - not syncing: memblock: cannot resize reserved array");
}

TEST_F(MemblockDeath, SplittingAFullListPanics)
{
	// Isolating needs room for two more entries.
	EXPECT_EXIT({ fill_memory(127); memblock_remove(0x100800, 0x100); },
		    testing::ExitedWithCode(2), "cannot resize memory array");
}

TEST_F(MemblockDeath, FailedAllocationNamesTheCaller)
{
	EXPECT_EXIT({ log_to_stderr(); (void)__memblock_alloc_or_panic(0x1000, 8, "setup_zero_page"); },
		    testing::ExitedWithCode(2),
		    "Kernel panic - not syncing: setup_zero_page: Failed to allocate 0x0*1000 bytes");
}

// The debug switch cannot be turned off again: only a child may set it.
void dump_with_debug()
{
	char debug[] = "debug";

	log_to_stderr();
	early_memblock(debug);
	memblock_add(0x1000, 0x1000);
	__memblock_reserve(0x1800, 0x10, NUMA_NO_NODE, MEMBLOCK_RSRV_KERN);
	memblock_dump_all();
	_exit(0);
}

TEST_F(MemblockDeath, DumpInDebugMode)
{
	EXPECT_EXIT(dump_with_debug(), testing::ExitedWithCode(0),
		    "memblock_add: \\[0x00001000-0x00001fff\\].*"
		    "MEMBLOCK configuration:\n"
		    " memory size = 0x00001000 reserved size = 0x00000010\n"
		    " memory.cnt  = 0x1\n"
		    " memory\\[0x0\\]\t\\[0x00001000-0x00001fff\\], 0x00001000 bytes flags: 0x0\n"
		    " reserved.cnt  = 0x1\n"
		    " reserved\\[0x0\\]\t\\[0x00001800-0x0000180f\\], 0x00000010 bytes flags: 0x20\n");
}

} // namespace
