// The boot memory map as architecture setup leaves it: the options that change
// it, the kernel image and RAM disk reservations, and the low/high boundaries.
#include <arch/setup.h>
#include <vorna/cmdline.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/initrd.h>
#include <vorna/kernel.h>
#include <vorna/memblock.h>
#include <vorna/panic.h>
#include <vorna/pfn.h>
#include <vorna/printk.h>
#include <vorna/root_dev.h>
#include <vorna/string.h>

bool user_mem_map;
bool usermem;

unsigned long low_mem_start_pfn, low_mem_end_pfn, mem_end_pfn;
unsigned long high_mem_start_pfn, high_mem_end_pfn;

unsigned long initrd_start_va, initrd_end_va;
bool initrd_below_ok;

// Frames from here on are high memory.
constexpr unsigned long HIGHMEM_START_PFN = 0x20000;

// Bytes of page record per frame, for the cost of memory below the first RAM page.
constexpr unsigned long PAGE_RECORD_SIZE = 36;

constexpr phys_addr_t PHYS_ALL = ~phys_addr_t(0);

// "mem=size[@start]": every word describes one region, and together they
// replace the memory found so far.
int __init early_parse_mem(char *p)
{
	if (!p) {
		pr_err("mem parameter is empty, do nothing\n");
		return -EINVAL;
	}
	if (!usermem) {
		usermem = true;
		user_mem_map = true;
		memblock_remove(0, PHYS_ALL);
	}
	phys_addr_t start = 0;
	phys_addr_t size = phys_addr_t(memparse(p, &p));
	if (*p == '@')
		start = phys_addr_t(memparse(p + 1, &p));
	memblock_add(start, size);
	return 0;
}
early_param("mem", early_parse_mem);

// "memmap=size@start" adds memory, "memmap=size$start" adds and reserves it.
int __init early_parse_memmap(char *p)
{
	if (!p)
		return -EINVAL;
	if (!strncmp(p, "exactmap", 8)) {
		pr_err("\"memmap=exactmap\" invalid on MIPS\n");
		return 0;
	}

	char *oldp = p;
	phys_addr_t size = phys_addr_t(memparse(p, &p));
	if (p == oldp)
		return -EINVAL;

	phys_addr_t start;
	if (*p == '@') {
		start = phys_addr_t(memparse(p + 1, &p));
		memblock_add(start, size);
	} else if (*p == '$') {
		start = phys_addr_t(memparse(p + 1, &p));
		memblock_add(start, size);
		memblock_reserve(start, size);
	} else if (*p == '#') {
		pr_err("\"memmap=nn#ss\" (force ACPI data) invalid on MIPS\n");
		return -EINVAL;
	} else {
		pr_err("\"memmap\" invalid format!\n");
		return -EINVAL;
	}

	if (*p)
		return -EINVAL;
	user_mem_map = true;
	return 0;
}
early_param("memmap", early_parse_memmap);

// The RAM disk words come as "rd_start=" and "rd_size=" in either order. The
// loader may write the start sign-extended to 64 bits; the address is the low
// 32 bits. A bare word names nothing.
int __init rd_start_early(char *p)
{
	if (!p)
		return -EINVAL;
	unsigned long start = static_cast<u32>(memparse(p, nullptr));
	initrd_start_va = start;
	initrd_end_va += start;
	return 0;
}
early_param("rd_start", rd_start_early);

int __init rd_size_early(char *p)
{
	if (!p)
		return -EINVAL;
	initrd_end_va += static_cast<u32>(memparse(p, nullptr));
	return 0;
}
early_param("rd_size", rd_size_early);

// First RAM-disk check: a usable start, reached through the cached segment
// whatever segment the loader named.
static void __init init_initrd()
{
	if (!initrd_start_va || initrd_end_va <= initrd_start_va) {
		initrd_start_va = initrd_end_va = 0;
		return;
	}
	if (initrd_start_va & (PAGE_SIZE - 1)) {
		pr_err("initrd start must be page aligned\n");
		initrd_start_va = initrd_end_va = 0;
		return;
	}
	initrd_start_va = CKSEG0ADDR(initrd_start_va);
	initrd_end_va = CKSEG0ADDR(initrd_end_va);
	root_dev = ROOT_DEV_RAM0;
}

// Second check, once the end of low memory is known: reserve it or drop it.
static void __init finalize_initrd()
{
	unsigned long size = initrd_end_va - initrd_start_va;

	if (!size) {
		pr_info("Initrd not found or empty");
		goto disable;
	}
	if (CPHYSADDR(initrd_end_va) > PFN_PHYS(low_mem_end_pfn)) {
		pr_err("Initrd extends beyond end of memory");
		goto disable;
	}
	memblock_reserve(CPHYSADDR(initrd_start_va), size);
	initrd_below_ok = true;
	pr_info("Initial ramdisk at: 0x%lx (%lu bytes)\n", initrd_start_va, size);
	return;
disable:
	pr_cont(" - disabling initrd\n");
	initrd_start_va = 0;
	initrd_end_va = 0;
}

void __init bootmem_init(phys_addr_t kernel_start, phys_addr_t kernel_end)
{
	phys_addr_t ramstart = memblock_start_of_DRAM();
	phys_addr_t ramend = memblock_end_of_DRAM();

	init_initrd();

	memblock_reserve(kernel_start, kernel_end - kernel_start);
	if (ramstart) {
		// Page records exist from frame 0 on, so memory below RAM costs them too.
		unsigned long pages = ramstart >> PAGE_SHIFT;
		memblock_reserve(0, ramstart);
		pr_info("Wasting %lu bytes for tracking %lu unused pages\n", pages * PAGE_RECORD_SIZE,
			pages);
	}

	low_mem_start_pfn = 0;
	mem_end_pfn = ramend >> PAGE_SHIFT;
	low_mem_end_pfn = 0;
	for (unsigned long i = 0; i < memblock.memory.cnt; i++) {
		const memblock_range *r = &memblock.memory.regions[i];
		unsigned long start = r->base >> PAGE_SHIFT;
		unsigned long end = (r->base + r->size) >> PAGE_SHIFT;
		if (start >= HIGHMEM_START_PFN)
			continue;
		low_mem_end_pfn = max(low_mem_end_pfn, min(end, HIGHMEM_START_PFN));
	}

	if (low_mem_start_pfn >= low_mem_end_pfn)
		panic("Incorrect memory mapping !!!");

	if (mem_end_pfn > HIGHMEM_START_PFN) {
		low_mem_end_pfn = HIGHMEM_START_PFN;
		high_mem_start_pfn = HIGHMEM_START_PFN;
		high_mem_end_pfn = mem_end_pfn;
	}

	finalize_initrd();
}
