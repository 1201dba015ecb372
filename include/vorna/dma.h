// The eight legacy ISA DMA channels of the south bridge, handed out by number.
#pragma once

constexpr unsigned int MAX_DMA_CHANNELS = 8;

// 0, -EINVAL for a channel of 8 or more, -EBUSY when it is claimed.
[[nodiscard]] int request_dma(unsigned int dmanr, const char *device_id);
void free_dma(unsigned int dmanr);
