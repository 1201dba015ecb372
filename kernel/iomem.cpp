// memremap: a kernel address for a physical range that may be RAM or device
// memory, from the direct map or a new mapping, as the resource tree and the
// kinds the caller accepts allow.
#include <arch/cacheflush.h>
#include <arch/direct-map.h>
#include <arch/io.h>
#include <arch/pgtable-bits.h>
#include <vorna/device.h>
#include <vorna/errno.h>
#include <vorna/io.h>
#include <vorna/ioport.h>
#include <vorna/kernel.h>
#include <vorna/mmzone.h>
#include <vorna/panic.h>
#include <vorna/pfn.h>
#include <vorna/printk.h>

// Where ioremap places its mappings; anything else came from the direct map.
constexpr unsigned long IOREMAP_START = 0xc0000000ul;
constexpr unsigned long IOREMAP_END = 0xff7fe000ul;

static void *try_ram_remap(phys_addr_t offset, size_t size, unsigned long flags)
{
	unsigned long pfn = offset >> PAGE_SHIFT;

	// The direct map covers RAM below high memory only.
	if (pfn_valid(pfn) && !is_highmem(page_zone(pfn_to_page_inline(pfn))))
		return __va(offset);
	return nullptr;
}

void *memremap(phys_addr_t offset, size_t size, unsigned long flags)
{
	int is_ram = region_intersects(offset, size, RES_SYSTEM_RAM, IORES_DESC_NONE);
	void *addr = nullptr;

	if (!flags)
		return nullptr;

	if (is_ram == REGION_MIXED) {
		WARN_ONCE(1, "memremap attempted on mixed range %pa size: %#lx\n", &offset,
			  static_cast<unsigned long>(size));
		return nullptr;
	}

	if (flags & REMAP_WB) {
		if (is_ram == REGION_INTERSECTS)
			addr = try_ram_remap(offset, size, flags);
		if (!addr)
			addr = ioremap_prot(offset, size, _page_cachable_default);
	}

	// A RAM range gets no second, differently cached mapping: that would
	// alias the direct map's.
	if (!addr && is_ram == REGION_INTERSECTS && flags != REMAP_WB) {
		WARN_ONCE(1, "memremap attempted on ram %pa size: %#lx\n", &offset,
			  static_cast<unsigned long>(size));
		return nullptr;
	}

	if (!addr && (flags & REMAP_WT))
		addr = ioremap_prot(offset, size, _CACHE_UNCACHED);
	if (!addr && (flags & REMAP_WC))
		addr = ioremap_prot(offset, size, _CACHE_UNCACHED_ACCELERATED);
	return addr;
}

void memunmap(void *addr)
{
	auto a = reinterpret_cast<unsigned long>(addr);

	if (a >= IOREMAP_START && a < IOREMAP_END)
		iounmap(addr);
}

static void devm_memremap_release(device *dev, void *res)
{
	memunmap(*static_cast<void **>(res));
}

static int devm_memremap_match(device *dev, void *res, void *match_data)
{
	return *static_cast<void **>(res) == match_data;
}

void *devm_memremap(device *dev, phys_addr_t offset, size_t size, unsigned long flags)
{
	auto **ptr = static_cast<void **>(devres_alloc(devm_memremap_release, sizeof(void *), GFP_KERNEL));
	if (!ptr)
		return ERR_PTR(-ENOMEM);

	void *addr = memremap(offset, size, flags);
	if (!addr) {
		devres_free(ptr);
		return ERR_PTR(-ENXIO);
	}
	*ptr = addr;
	devres_add(dev, ptr);
	return addr;
}

void devm_memunmap(device *dev, void *addr)
{
	WARN_ON(devres_release(dev, devm_memremap_release, devm_memremap_match, addr));
}
