// The ISA DMA channel registry: claims are single atomic exchanges, so two
// claimants of one channel cannot both succeed.
#include <vorna/dma.h>
#include <vorna/errno.h>
#include <vorna/panic.h>
#include <vorna/printk.h>

struct dma_channel {
	unsigned int busy;
	const char *owner;
};

// Channel 4 links the two controllers.
static dma_channel dma_chan_busy[MAX_DMA_CHANNELS] = {
	{ 0, nullptr }, { 0, nullptr }, { 0, nullptr }, { 0, nullptr },
	{ 1, "cascade" }, { 0, nullptr }, { 0, nullptr }, { 0, nullptr },
};

int request_dma(unsigned int dmanr, const char *device_id)
{
	if (dmanr >= MAX_DMA_CHANNELS)
		return -EINVAL;
	if (__atomic_exchange_n(&dma_chan_busy[dmanr].busy, 1u, __ATOMIC_SEQ_CST) != 0)
		return -EBUSY;
	dma_chan_busy[dmanr].owner = device_id;
	return 0;
}

void free_dma(unsigned int dmanr)
{
	if (dmanr >= MAX_DMA_CHANNELS) {
		pr_warn("Trying to free DMA%d\n", dmanr);
		return;
	}
	if (__atomic_exchange_n(&dma_chan_busy[dmanr].busy, 0u, __ATOMIC_SEQ_CST) == 0)
		pr_warn("Trying to free free DMA%d\n", dmanr);
}
