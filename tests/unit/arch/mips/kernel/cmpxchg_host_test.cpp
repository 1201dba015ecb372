// A misaligned byte or half-word atomic is a kernel bug: it would rewrite bytes
// of a neighbouring value, so it stops instead of going on.
#include <gtest/gtest.h>

#include <arch/cmpxchg.h>

namespace {

alignas(4) u8 bytes[8];

}

TEST(CmpxchgSmallDeath, MisalignedHalfWordExchangeIsABug)
{
	EXPECT_EXIT(__xchg_small(bytes + 1, 0, 2), testing::ExitedWithCode(2), "");
	EXPECT_EXIT(__xchg_small(bytes + 3, 0, 2), testing::ExitedWithCode(2), "");
}

TEST(CmpxchgSmallDeath, MisalignedHalfWordCompareExchangeIsABug)
{
	EXPECT_EXIT(__cmpxchg_small(bytes + 1, 0, 1, 2), testing::ExitedWithCode(2), "");
}

TEST(CmpxchgSmallDeath, UnsupportedSizeIsABug)
{
	EXPECT_EXIT(__xchg_small(bytes, 0, 4), testing::ExitedWithCode(2), "");
}
