// Delay loop counts from loops per jiffy, in 32-bit arithmetic as the kernel
// does it: the products must not overflow before the final shift.
#include <arch/cpu-info.h>
#include <gtest/gtest.h>
#include <vorna/delay.h>

cpu_info_record cpu_data[NR_CPUS];

namespace {

TEST(Delay, LoopCounts)
{
	static const struct {
		unsigned long lpj, n, scale, loops;
	} cases[] = {
		{ 500000, 1, 0x68dbc, 50 },		// one microsecond
		{ 500000, 1000, 500, 58 },		// one microsecond in nanoseconds
		{ 1000000, 1, 0x68dbc, 100 },
		{ 1000000, 1000, 0x68dbc, 100000 },
		{ 1000000, 5000, 0x68dbc, 500003 },	// lpj x us alone exceeds 32 bits
		{ 4000000, 20000, 0x68dbc, 8000060 },
		{ 0, 1000, 0x68dbc, 0 },
	};
	for (auto &c : cases)
		EXPECT_EQ(delay_loops(c.lpj, c.n, c.scale), c.loops) << c.lpj << " " << c.n;
}

} // namespace
