// memremap of RAM and of device registers.
#include <vorna/gfp.h>
#include <vorna/highmem.h>
#include <vorna/io.h>
#include <vorna/ktest.h>
#include <vorna/mmzone.h>
#include <vorna/pfn.h>

namespace {

void memremap_ram_gives_the_direct_map()
{
	page *p = alloc_page(GFP_KERNEL);
	KTEST_ASSERT(p != nullptr);

	auto *direct = static_cast<volatile u32 *>(page_address(p));
	*direct = 0x5eed1234;
	void *addr = memremap(page_to_phys(p), PAGE_SIZE, REMAP_WB);
	KTEST_EXPECT(addr == page_address(p));
	// Nothing to undo for the direct map: the page stays reachable.
	memunmap(addr);
	KTEST_EXPECT_EQ(*direct, 0x5eed1234u);
	// No kinds: nothing.
	KTEST_EXPECT(memremap(page_to_phys(p), PAGE_SIZE, 0) == nullptr);
	__free_page(p);
}

// The board's FPGA registers are no RAM: write-through asks for an uncached
// mapping.
void memremap_device_range_is_uncached()
{
	constexpr phys_addr_t fpga = 0x1f000000;

	void *addr = memremap(fpga, PAGE_SIZE, REMAP_WT);
	KTEST_EXPECT(addr == reinterpret_cast<void *>(0xbf000000ul));
	memunmap(addr);
}

} // namespace

KTEST_SUITE(iomem, "services",
	{ "memremap_ram_gives_the_direct_map", memremap_ram_gives_the_direct_map },
	{ "memremap_device_range_is_uncached", memremap_device_range_is_uncached });
