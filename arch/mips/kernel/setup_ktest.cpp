// What architecture setup left behind on the running board: the resource trees,
// the machine's name and the memory boundaries.
#include <arch/page.h>
#include <arch/setup.h>
#include <vorna/ioport.h>
#include <vorna/ktest.h>
#include <vorna/memblock.h>
#include <vorna/string.h>

extern "C" char _text_start[], _etext[], _edata[], __bss_start[], __bss_stop[];

namespace {

u32 phys(const char *sym)
{
	return CPHYSADDR(reinterpret_cast<uintptr_t>(sym));
}

// One System RAM resource per memory region, in order, the image's three parts
// in the first.
void memory_resources()
{
	const resource *res = iomem_resource.child;

	for (unsigned long i = 0; i < memblock.memory.cnt; i++) {
		const memblock_range *r = &memblock.memory.regions[i];
		while (res && strcmp(res->name, "System RAM"))
			res = res->sibling;
		KTEST_ASSERT(res);
		KTEST_EXPECT(res->start == r->base);
		KTEST_EXPECT(res->end == r->base + r->size - 1);
		KTEST_EXPECT(res->flags == (RES_MEM | RES_SYSRAM | RES_BUSY));
		if (i == 0) {
			const resource *code = res->child;
			KTEST_ASSERT(code);
			KTEST_EXPECT(!strcmp(code->name, "Kernel code"));
			KTEST_EXPECT(code->start == phys(_text_start) && code->end == phys(_etext) - 1);
			const resource *data = code->sibling;
			KTEST_ASSERT(data);
			KTEST_EXPECT(!strcmp(data->name, "Kernel data"));
			KTEST_EXPECT(data->start == phys(_etext) && data->end == phys(_edata) - 1);
			const resource *bss = data->sibling;
			KTEST_ASSERT(bss);
			KTEST_EXPECT(!strcmp(bss->name, "Kernel bss"));
			KTEST_EXPECT(bss->start == phys(__bss_start) && bss->end == phys(__bss_stop) - 1);
			KTEST_EXPECT(!bss->sibling);
		} else {
			KTEST_EXPECT(!res->child);
		}
		res = res->sibling;
	}
}

void legacy_io_resources()
{
	static const struct {
		const char *name;
		u32 start, end;
		unsigned long flags;
	} want[] = {
		{ "dma1", 0x00, 0x1f, RES_IO | RES_BUSY },
		{ "timer", 0x40, 0x5f, RES_IO | RES_BUSY },
		{ "keyboard", 0x60, 0x6f, RES_IO },
		{ "dma page reg", 0x80, 0x8f, RES_IO | RES_BUSY },
		{ "dma2", 0xc0, 0xdf, RES_IO | RES_BUSY },
	};
	const resource *res = ioport_resource.child;

	for (auto &w : want) {
		while (res && res->start < w.start)
			res = res->sibling;
		KTEST_ASSERT(res);
		KTEST_EXPECT(!strcmp(res->name, w.name));
		KTEST_EXPECT(res->start == w.start && res->end == w.end && res->flags == w.flags);
	}
}

void machine_and_boundaries()
{
	KTEST_EXPECT(!strcmp(mips_get_machine_name(), "mti,malta"));
	KTEST_EXPECT(low_mem_start_pfn == 0);
	KTEST_EXPECT(low_mem_end_pfn > 0 && low_mem_end_pfn <= 0x20000);
	KTEST_EXPECT(mem_end_pfn == memblock_end_of_DRAM() >> PAGE_SHIFT);
	// The whole image is reserved.
	KTEST_EXPECT(memblock_is_region_reserved(phys(_text_start), phys(__bss_stop) - phys(_text_start)));
}

// QEMU's monitor passes "rngseed"; once credited, its text is wiped.
void rng_seed_is_wiped()
{
	const char *seed = fw_getenv("rngseed");

	KTEST_EXPECT(!seed || !seed[0]);
}

} // namespace

KTEST_SUITE(setup, "setup",
	    { "memory_resources", memory_resources },
	    { "legacy_io_resources", legacy_io_resources },
	    { "machine_and_boundaries", machine_and_boundaries },
	    { "rng_seed_is_wiped", rng_seed_is_wiped });
