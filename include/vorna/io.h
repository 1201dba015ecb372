// Kernel mappings of physical ranges that may be RAM or device memory.
#pragma once

#include <vorna/types.h>

struct device;

// Mapping kinds a caller accepts; combinable.
constexpr unsigned long REMAP_WB = 1;	// write-back, cached
constexpr unsigned long REMAP_WT = 2;	// write-through
constexpr unsigned long REMAP_WC = 4;	// write-combining

// The mapped address, or null.
[[nodiscard]] void *memremap(phys_addr_t offset, size_t size, unsigned long flags);
void memunmap(void *addr);
// memremap undone when the driver detaches: the address, or an error pointer
// (-ENXIO when mapping failed, -ENOMEM when the record could not be had).
[[nodiscard]] void *devm_memremap(device *dev, phys_addr_t offset, size_t size, unsigned long flags);
void devm_memunmap(device *dev, void *addr);
