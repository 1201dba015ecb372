// The module bit operations on a multi-word array, with the interrupt state
// restored as found.
#include <arch/bitops.h>
#include <arch/irqflags.h>
#include <gtest/gtest.h>

namespace {

TEST(MipsBitops, WordAndMaskAndResults)
{
	unsigned long w[3] = { 0, 0, 0 };

	__mips_set_bit(0, w);
	__mips_set_bit(37, w);
	__mips_set_bit(95, w);
	EXPECT_EQ(w[0], 1ul);
	EXPECT_EQ(w[1], 1ul << 5);
	EXPECT_EQ(w[2], 1ul << 31);
	__mips_clear_bit(0, w);
	__mips_change_bit(38, w);
	EXPECT_EQ(w[0], 0ul);
	EXPECT_EQ(w[1], 3ul << 5);

	EXPECT_EQ(__mips_test_and_set_bit_lock(64, w), 0);
	EXPECT_EQ(__mips_test_and_set_bit_lock(64, w), 1);
	EXPECT_EQ(__mips_test_and_clear_bit(95, w), 1);
	EXPECT_EQ(__mips_test_and_clear_bit(95, w), 0);
	EXPECT_EQ(w[2], 1ul);
	EXPECT_EQ(__mips_test_and_change_bit(37, w), 1);
	EXPECT_EQ(__mips_test_and_change_bit(36, w), 0);
	EXPECT_EQ(w[1], (1ul << 6) | (1ul << 4));
}

TEST(MipsBitops, RestoresTheInterruptState)
{
	unsigned long w = 0;

	test_irqs_disabled = false;
	__mips_set_bit(3, &w);
	EXPECT_FALSE(test_irqs_disabled);
	test_irqs_disabled = true;
	__mips_test_and_change_bit(3, &w);
	EXPECT_TRUE(test_irqs_disabled);
	test_irqs_disabled = false;
	EXPECT_EQ(w, 0ul);
}

} // namespace
