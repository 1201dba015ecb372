// Mappings of device memory.
#include <arch/io.h>

void *ioremap_prot(phys_addr_t phys, unsigned long size, unsigned long prot)
{
	// Stand-in: only uncached ranges below 512 MiB, through the uncached segment;
	// anything else needs page tables and is refused.
	phys_addr_t last = static_cast<phys_addr_t>(phys + size - 1);

	if (!size || last < phys)
		return nullptr;
	if ((prot & _CACHE_MASK) != _CACHE_UNCACHED || last >= 0x20000000)
		return nullptr;
	return reinterpret_cast<void *>(static_cast<uintptr_t>(CKSEG1ADDR(phys)));
}

void iounmap(const volatile void *addr)
{
	// Stand-in: ioremap_prot hands out only the fixed uncached segment,
	// which needs no unmapping.
}
