// Per-device coherent memory pools carved from reserved memory.
#pragma once

struct reserved_mem_region;

// Start-up handler of "shared-dma-pool" regions: 0, or -EINVAL for a reusable one.
int rmem_dma_setup(reserved_mem_region *rmem);
