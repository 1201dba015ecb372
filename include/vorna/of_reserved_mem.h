// Reserved memory regions named by the device tree's /reserved-memory children.
#pragma once

#include <vorna/types.h>

struct device;
struct device_node;
struct reserved_mem_region;

struct reserved_mem_region_ops {
	int (*device_init)(reserved_mem_region *rmem, device *dev);
	void (*device_release)(reserved_mem_region *rmem, device *dev);
};

struct reserved_mem_region {
	const char *name;		// node name with unit address, in the blob
	int fdt_node;			// structure offset in the boot blob
	const reserved_mem_region_ops *ops;
	phys_addr_t base;
	phys_addr_t size;
	void *priv;
};

// A region type: compatible regions get `setup` run on their table row.
struct reserved_mem_type {
	const char *name;
	const char *type;
	const char *compatible;
	int (*setup)(reserved_mem_region *rmem);
};

constexpr int MAX_RESERVED_REGIONS = 64;

int fdt_scan_reserved_mem();
void fdt_scan_reserved_mem_reg_nodes();
void fdt_reserved_mem_save_node(int node, const char *uname, phys_addr_t base, phys_addr_t size);
int early_init_dt_alloc_reserved_memory_arch(phys_addr_t size, phys_addr_t align, phys_addr_t start,
					     phys_addr_t end, bool nomap, phys_addr_t *res_base);
reserved_mem_region *of_reserved_mem_lookup(device_node *np);

// The region table as it stands (for diagnostics and tests).
reserved_mem_region *of_reserved_mem_table(int *count);
