// The ISA DMA channel registry. The warning of the second free is matched by
// the boot case.
#include <vorna/dma.h>
#include <vorna/errno.h>
#include <vorna/ktest.h>

namespace {

void dma_channels_are_claimed_once()
{
	// Channel 4 links the two controllers and is never free.
	KTEST_EXPECT_EQ(request_dma(4, "ktest"), -EBUSY);
	KTEST_EXPECT_EQ(request_dma(8, "ktest"), -EINVAL);
	KTEST_EXPECT_EQ(request_dma(3, "ktest"), 0);
	KTEST_EXPECT_EQ(request_dma(3, "ktest2"), -EBUSY);
	free_dma(3);
	free_dma(3);	// "Trying to free free DMA3"
	KTEST_EXPECT_EQ(request_dma(3, "ktest"), 0);
	free_dma(3);
}

} // namespace

KTEST_SUITE(dma, "services",
	{ "dma_channels_are_claimed_once", dma_channels_are_claimed_once });
